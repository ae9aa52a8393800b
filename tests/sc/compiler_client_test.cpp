// The compiler's client interface: creation, chip to target kind, length limits, result codes.
#include <gtest/gtest.h>

#include <cstring>

#include "sc/compiler_test_client.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/target/target_set.h"

namespace {

// Drives the compiler through its client calls: create a handle, compile with it, destroy it.
// TestCompilerClient supplies the callbacks and tracks the blocks handed out, so an empty live set
// after destroy shows that nothing leaked. Other tests go below that path to check the chip and
// result-code mappings, the flag helpers and the writing of constants into a result record.
// Creation can return a handle that already carries an error, so a non-null handle alone does not
// mean that compiling will work.
TEST(CompilerClient, CreationRefusesMissingRecordsAndRequiredCallbacks) {
    TestCompilerClient client;
    CompilerCreateOut out{};
    EXPECT_EQ(scCreateCompiler(nullptr, &out, SC_INTERFACE_VERSION), nullptr);
    CompilerCreateInfo info = client.Info(71, 40);
    EXPECT_EQ(scCreateCompiler(&info, nullptr, SC_INTERFACE_VERSION), nullptr);

    struct Case {
        const char* field;
        void (*clear)(CompilerCreateInfo*);
    };
    const Case required[] = {
        {"alloc", [](CompilerCreateInfo* i) { i->alloc = nullptr; }},
        {"free", [](CompilerCreateInfo* i) { i->free = nullptr; }},
        {"query hook", [](CompilerCreateInfo* i) { i->queryHook = nullptr; }},
        {"file open", [](CompilerCreateInfo* i) { i->fileOpen = nullptr; }},
        {"file close", [](CompilerCreateInfo* i) { i->fileClose = nullptr; }},
        {"file write", [](CompilerCreateInfo* i) { i->fileWrite = nullptr; }},
        {"file read", [](CompilerCreateInfo* i) { i->fileRead = nullptr; }},
    };
    for (const Case& c : required) {
        // A fresh record for each case leaves exactly one callback missing, so a refusal can be
        // put down to the field named in the message.
        CompilerCreateInfo bad = client.Info(71, 40);
        c.clear(&bad);
        EXPECT_EQ(scCreateCompiler(&bad, &out, SC_INTERFACE_VERSION), nullptr) << c.field;
    }
    // Refused without calling anything.
    EXPECT_EQ(client.allocCalls, 0u);

    // The notify hook and the output-block allocator are optional.
    info.notify = nullptr;
    info.allocOutputBlock = nullptr;
    CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
    ASSERT_NE(handle, nullptr);
    uint32_t zero[3] = {};
    EXPECT_EQ(std::memcmp(&out, zero, sizeof zero), 0) << "the out record is never written";
    EXPECT_EQ(scDestroyCompiler(handle), 0);
}

TEST(CompilerClient, HandleLivesInClientMemoryAndNullHandlesGiveThree) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(71, 40);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(client.live.count(handle)) << "the handle came from the alloc callback";
    // The compiler is a block of its own beside the handle, and both have to come from the
    // client's allocator.
    EXPECT_TRUE(client.live.count(handle->compiler));
    EXPECT_EQ(handle->targetKind, SC_TARGET_IXAR_1BC);
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty()) << "destroy frees every block through the free callback";

    CompileRequest request{};
    TestResultRecord record{};
    EXPECT_EQ(scCompile(nullptr, &request, &record), 3);
    EXPECT_EQ(scDestroyCompiler(nullptr), 3);
}

TEST(CompilerClient, ChipToTargetKind) {
    struct Row {
        int32_t family, revision, kind;
    };
    // The rows sit on both sides of each revision boundary. Family 71 gives kind 7 from revision
    // 41 to 60 and kind 6 at 40 and 61; family 81 gives kind 10 from 21 to 40 and kind 8 at 20 and
    // 41. Families without a mapping, such as 64 and 91, give 0.
    const Row rows[] = {
        {26, 0, 1},  {57, 9, 1},  {29, 0, 2},  {65, 3, 2},  {60, 0, 3},  {63, 0, 3},  {70, 0, 5},
        {71, 40, 6}, {71, 41, 7}, {71, 60, 7}, {71, 61, 6}, {72, 50, 7}, {75, 0, 9},  {81, 20, 8},
        {81, 21, 10}, {81, 40, 10}, {81, 41, 8}, {82, 30, 10}, {91, 0, 0}, {0, 0, 0},  {64, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(scTargetKindForChip(r.family, r.revision), r.kind) << r.family << "/" << r.revision;
    }
}

TEST(CompilerClient, LengthLimitsAreCappedPerKind) {
    struct Row {
        int32_t kind;
        uint32_t pixelLimit, vertexLimit;
        uint32_t pixelExpected, vertexExpected;
    };
    // A limit of 0 asks for the kind's own cap, a smaller limit is kept and a larger one is cut:
    // for kind 1, 97 and 257 become 96 and 256, while 50 and 200 stay. Kinds 7 and 11 end with the
    // same limit on both sides, so 100 and 300 become 300 and 300.
    const Row rows[] = {
        {1, 0, 0, 96, 256},          {1, 50, 200, 50, 200},       {1, 97, 257, 96, 256},
        {2, 0, 0, 524, 256},         {3, 600, 2000, 512, 1024},   {3, 512, 1024, 512, 1024},
        {5, 0, 0, 0x3fffffff, 0x3fffffff}, {7, 100, 300, 300, 300},  {11, 0, 40, 40, 40},
    };
    for (const Row& r : rows) {
        TestCompilerClient client;
        CompilerCreateInfo info = client.Info(-1, 0);
        // The kind is set directly here, so the test does not depend on the chip mapping.
        info.explicitTargetKind = r.kind;
        info.pixelLengthLimit = r.pixelLimit;
        info.vertexLengthLimit = r.vertexLimit;
        CompilerCreateOut out{};
        CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        TargetSet* set = handle->compiler->GetTargetSet();
        EXPECT_EQ(set->pixel->maxInstructions, r.pixelExpected) << "kind " << r.kind;
        EXPECT_EQ(set->vertex->maxInstructions, r.vertexExpected) << "kind " << r.kind;
        scDestroyCompiler(handle);
        EXPECT_TRUE(client.live.empty());
    }
}

TEST(CompilerClient, KindWithoutTargetGivesTheNoTargetCode) {
    for (int32_t kind : {0, 4, 12, -5}) {
        TestCompilerClient client;
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = kind;
        CompilerCreateOut out{};
        CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr) << "the handle is returned with the error recorded";
        EXPECT_EQ(handle->compiler->ErrorCode(), SC_ERR_BAD_TARGET);
        EXPECT_EQ(handle->compiler->CurrentTarget(), nullptr);
        uint32_t il[4] = {};
        CompileRequest request;
        scTestRuntimeRequest(&request, il);
        TestResultRecord record{};
        EXPECT_EQ(scCompile(handle, &request, &record), 12) << "kind " << kind;
        // The error recorded at creation must outlast a compile; if the first call cleared it, the
        // second would run without a target.
        EXPECT_EQ(scCompile(handle, &request, &record), 12) << "a second compile on it too";
        EXPECT_EQ(scDestroyCompiler(handle), 0);
        EXPECT_TRUE(client.live.empty());
    }
}

TEST(CompilerClient, InternalCodesMapToClientResults) {
    // Each pair is the internal code, then the client's result. The mapping loses information: 4,
    // 10, 21, 22, 25 and -1 all become 5, so a client cannot get the internal code back from the
    // result.
    const int32_t expected[][2] = {{0, 0},   {1, 1},   {2, 2},   {3, 20},  {4, 5},   {5, 6},   {6, 7},
                                   {7, 8},   {8, 9},   {9, 10},  {10, 5},  {11, 11}, {12, 12}, {13, 4},
                                   {14, 13}, {17, 16}, {20, 19}, {21, 5},  {22, 5},  {25, 5},  {-1, 5}};
    for (const auto& row : expected) EXPECT_EQ(CompilerHandle::ResultCode(row[0]), row[1]) << row[0];
}

TEST(CompilerClient, SetAndTestFlag) {
    uint32_t bits[2] = {};
    // Flags are packed 32 to a word: 54 = 32 + 22, so it lands in bit 22 of the second word. Flags
    // 0 and 31 are the two ends of the first word.
    scSetFlag(bits, 54, 1);
    scSetFlag(bits, 0, 1);
    scSetFlag(bits, 31, 1);
    EXPECT_EQ(bits[0], 0x80000001u);
    EXPECT_EQ(bits[1], 1u << 22);
    EXPECT_EQ(scTestFlag(bits, 54), 1);
    EXPECT_EQ(scTestFlag(bits, 53), 0);
    scSetFlag(bits, 54, 0);
    EXPECT_EQ(bits[1], 0u);
}

TEST(CompilerClient, ResultRecordConstantsRefuseWhenFull) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(71, 40);
    ASSERT_NE(handle, nullptr);
    TestResultRecord record{};
    ScLiteralEntry list[2] = {};
    ScRegisterEntry table[1] = {};
    record.list[SC_CONST_FLOAT] = list;
    record.listCapacity[SC_CONST_FLOAT] = 2;
    record.table[SC_CONST_INT] = table;
    record.tableCapacity[SC_CONST_INT] = 1;
    // The handle only points at this record, which lives on the stack along with its arrays.
    handle->result[SLOT_PIXEL] = &record;

    EXPECT_TRUE(handle->AddFloatConst(7, 0x3f800000, 2, false, true));
    // References share the float list with plain constants, so this takes the second and last
    // entry. The refused call after it must leave the count at 2.
    EXPECT_TRUE(handle->AddConstRef(9, -3, 5, 1, false));
    EXPECT_FALSE(handle->AddFloatConst(8, 0, 0, false, true)) << "the float list is full";
    EXPECT_EQ(record.listCount[SC_CONST_FLOAT], 2u);
    EXPECT_EQ(list[0].reg, 7u);
    EXPECT_EQ(list[0].kind, 1);
    EXPECT_EQ(list[0].value, 0x3f800000u);
    EXPECT_EQ(list[1].kind, -3);
    EXPECT_EQ(list[1].word4, 5u);

    EXPECT_TRUE(handle->AddIntConst(4, 11, 0, false, false));
    // Table entries are keyed by register and hold one value per component. Register 4 can
    // therefore take component 3 with the table at its capacity of 1, while register 5 would need
    // a new entry.
    EXPECT_TRUE(handle->AddIntConst(4, 12, 3, false, false)) << "same register, same entry";
    EXPECT_FALSE(handle->AddIntConst(5, 1, 0, false, false)) << "the table is full";
    EXPECT_EQ(record.tableCount[SC_CONST_INT], 1u);
    EXPECT_EQ(table[0].value[0], 11u);
    EXPECT_EQ(table[0].value[3], 12u);
    EXPECT_FALSE(handle->AddBoolConst(1, 1, 0, false, false)) << "no boolean table";
    EXPECT_FALSE(handle->AddFloatConst(1, 0, 0, true, true)) << "no vertex-side record";

    // Resource entries: the kind follows r2, r3, r5, r6 and r7; -1 words are stored as 0.
    ScLiteralEntry ints[4] = {};
    record.list[SC_CONST_INT] = ints;
    record.listCapacity[SC_CONST_INT] = 4;
    struct ResourceCase {
        int32_t r[9];
        int32_t kind;
    };
    // The names r2 to r7 count from one, so r2 is r[1] and r7 is r[6]. From the first row to the
    // second, r5 goes from 255 to 7 and r6 from -1 to 6, and the kind goes from 22 to 25. Setting
    // r2 as well gives 27, and adding r3 and r7 gives 29.
    const ResourceCase resources[] = {
        {{1, -1, 0, 4, 255, -1, -1, 8, 9}, 22},
        {{1, -1, 0, 4, 7, 6, -1, 8, -1}, 25},
        {{1, 2, 0, 4, 7, 6, -1, 8, 9}, 27},
        {{1, 2, 3, 4, 7, 6, 5, 8, 9}, 29},
    };
    for (const ResourceCase& rc : resources) EXPECT_TRUE(handle->AddIntConstFromResource(3, 1, rc.r, false));
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(ints[k].kind, resources[k].kind) << k;
    EXPECT_EQ(ints[1].extra[0], 0u);
    EXPECT_EQ(ints[1].extra[1], 6u);
    // The last row's inputs all differ, so a word filled from the wrong place shows up: 4 comes
    // from r[3], 2 from r[1] and 5 from r[6].
    EXPECT_EQ(ints[3].word3, 4u);
    EXPECT_EQ(ints[3].word4, 1u);
    EXPECT_EQ(ints[3].word5, 2u);
    EXPECT_EQ(ints[3].extra[2], 5u);
    EXPECT_FALSE(handle->AddIntConstFromResource(3, 1, resources[0].r, false)) << "the integer list is full";

    handle->CountMerge(false);
    EXPECT_EQ(record.mergeCount, 1u);
    // Detach the stack record before the handle is destroyed.
    handle->result[SLOT_PIXEL] = nullptr;
    scDestroyCompiler(handle);
}

}  // namespace
