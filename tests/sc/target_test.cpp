// Target base behaviour (option mask, constant reservation and allocation, program-information
// recording) and the target sets (per kind, stage switches, release).
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/ir/block.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/target/target_set.h"
#include "sc/target/unit_targets.h"
#include "support/ir_test_compiler.h"

namespace {

// Picks the target by kind alone, with -1 in place of a family. The caller owns the handle and
// ends it with scDestroyCompiler, and the client has to outlive it because its counters follow the
// allocations up to the end.
CompilerHandle* CreateKind(TestCompilerClient& client, int32_t kind) {
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = kind;
    CompilerCreateOut out{};
    return scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
}

// Gives each test a fresh compiler with a unified unit. handle is owned here, while compiler and
// target are borrowed from it and are not valid after TearDown.
class TargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = CreateKind(client, SC_TARGET_IXAR_1A);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use compiler
        // and target without checking them.
        ASSERT_NE(handle, nullptr);
        compiler = handle->compiler;
        target = compiler->CurrentTarget();
    }
    // Runs while the client member still exists, so the memory goes back to a live client.
    void TearDown() override { scDestroyCompiler(handle); }

    // Runs body under the compiler's recovery point; the internal error code it failed with, or 0.
    template <class F>
    int32_t UnderRecovery(F body) {
        // Cleared first, so that a code left by an earlier failure cannot be taken for one from
        // this body.
        compiler->SetErrorCode(0);
        // setjmp gives 0 on the first pass, which runs the body. A failure inside jumps back here
        // with a nonzero value and the body is skipped. The jump runs no destructors, so a body
        // should not own objects that need theirs.
        if (setjmp(*compiler->ArmRecovery()) == 0) body();
        // Reached on both ways out. The recovery point belongs to this call's frame and must not
        // stay armed after the return, since a later jump to it would be undefined.
        compiler->DisarmRecovery();
        return compiler->ErrorCode();
    }

    TestCompilerClient client;
    CompilerHandle* handle = nullptr;
    Compiler* compiler = nullptr;
    Target* target = nullptr;
};

TEST_F(TargetTest, ResetOptionMaskAllowsZeroToFiftyFive) {
    // The unit has already added options of its own, such as 131, so the reset is needed to see
    // the base mask alone.
    target->ResetOptionMask();
    EXPECT_TRUE(target->IsOptionAllowed(0));
    EXPECT_TRUE(target->IsOptionAllowed(55));
    EXPECT_FALSE(target->IsOptionAllowed(56));
    EXPECT_FALSE(target->IsOptionAllowed(143));
    EXPECT_FALSE(target->IsOptionAllowed(144));
    // Single options can be changed on top of the reset mask, both outside the range 0 to 55 and
    // inside it.
    target->AllowOption(100);
    EXPECT_TRUE(target->IsOptionAllowed(100));
    target->DisallowOption(3);
    EXPECT_FALSE(target->IsOptionAllowed(3));
}

TEST_F(TargetTest, UnitMasksAddTheirOwnOptions) {
    EXPECT_TRUE(target->IsOptionAllowed(131)) << "unified unit allows 129 to 138";
    EXPECT_FALSE(target->IsOptionAllowed(79)) << "and refuses 79";
    // A second client keeps the allocations of the split compiler apart from those of the fixture.
    TestCompilerClient splitClient;
    CompilerHandle* split = CreateKind(splitClient, SC_TARGET_OBEL_1);
    ASSERT_NE(split, nullptr);
    TargetSet* set = split->compiler->GetTargetSet();
    // The two units of a split set have separate masks: 74 is allowed on the vertex unit and
    // refused on the pixel unit.
    EXPECT_TRUE(set->vertex->IsOptionAllowed(74));
    EXPECT_FALSE(set->pixel->IsOptionAllowed(74));
    EXPECT_TRUE(set->pixel->IsOptionAllowed(124));
    scDestroyCompiler(split);
}

TEST_F(TargetTest, ReserveConstantClearsOnlyNumbersOfTheSet) {
    // A set bit means a free constant, so all ones makes every constant free.
    std::memset(target->freeFloatConsts, 0xFF, sizeof target->freeFloatConsts);
    std::memset(target->freeIntConsts, 0xFF, sizeof target->freeIntConsts);
    target->ReserveConstant(RK_C, 255, compiler);
    // Number 255 is bit 31 of word 7 (255 = 7 * 32 + 31), the top bit of the set, so 0xFFFFFFFF
    // becomes 0x7FFFFFFF.
    EXPECT_EQ(target->freeFloatConsts[7], 0x7FFFFFFFu);
    uint32_t before[8];
    std::memcpy(before, target->freeFloatConsts, sizeof before);
    // These three must leave the set as it was: 256 is one past the end, -1 lies below it, and
    // RK_K is a kind for which no number is taken out.
    target->ReserveConstant(RK_C, 256, compiler);
    target->ReserveConstant(RK_C, -1, compiler);
    target->ReserveConstant(RK_K, 3, compiler);
    EXPECT_EQ(std::memcmp(before, target->freeFloatConsts, sizeof before), 0);

    compiler->SetOption(SC_OPT_INT_CONST_AS_LITERAL);
    target->ReserveConstant(RK_I, 0, compiler);
    EXPECT_EQ(target->freeIntConsts[0], 0xFFFFFFFFu) << "option 4 on: integer constants stay free";
    compiler->ClearOption(SC_OPT_INT_CONST_AS_LITERAL);
    target->ReserveConstant(RK_I, 0, compiler);
    // The same call with the option off does reserve the number: bit 0 goes and the rest stay
    // free.
    EXPECT_EQ(target->freeIntConsts[0], 0xFFFFFFFEu);
}

TEST_F(TargetTest, AllocateConstantRegisterSearchesFromThePosition) {
    std::memset(target->freeFloatConsts, 0, sizeof target->freeFloatConsts);
    // Only register 3 is free and the position is 0, so the search has a single possible answer.
    target->freeFloatConsts[0] = 1u << 3;
    target->nextFloatConst = 0;
    int32_t r = 0;
    EXPECT_EQ(UnderRecovery([&] { r = target->AllocateConstantRegister(RK_K, 0, 9, false, compiler); }), 0);
    EXPECT_EQ(r, 3);
    // The position moves to one past the register found, and the next search starts there.
    EXPECT_EQ(target->nextFloatConst, 4);
    // The fourth argument allows failure. Starting at 4 the search finds nothing, so the call
    // returns -1 without an error and the position becomes -1, which marks the search as run out.
    EXPECT_EQ(UnderRecovery([&] { r = target->AllocateConstantRegister(RK_K, 0, 9, true, compiler); }), 0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(target->nextFloatConst, -1);
    // With failure not allowed the same empty search raises the error. It leaves through the
    // recovery point, so the call must run under UnderRecovery.
    EXPECT_EQ(UnderRecovery([&] { target->AllocateConstantRegister(RK_K, 0, 9, false, compiler); }),
              SC_ERR_NO_LITERAL_REGISTER);
    EXPECT_EQ(target->AllocateConstantRegister(RK_C, 0, 9, false, compiler), 9) << "other kinds keep the number";
}

// A shader's input and output records do not outlive it: after the reset every record reads zero,
// those the last shader appended and those it never reached.
TEST_F(TargetTest, ShaderResetClearsTheRecordsItAppended) {
    for (uint32_t k = 0; k < 3; ++k) {
        // Appends by writing at the count and raising it, so the count and the filled records stay
        // in step.
        TargetIoRecord& r = target->inputs[target->inputCount++];
        r.kind = 7, r.value = static_cast<int32_t>(k) + 1, r.mask = 15, r.valid = 1, r.selects[3] = 3;
    }
    target->outputs[target->outputCount++].semantic[0] = 9;
    target->perShaderWord = 5;
    target->ResetShaderResources(compiler);
    EXPECT_EQ(target->inputCount, 0u);
    EXPECT_EQ(target->outputCount, 0u);
    EXPECT_EQ(target->perShaderWord, 0u);
    const TargetIoRecord zero{};
    // Goes over the whole array and not just up to inputCount, which is 0 by now and would leave
    // nothing to check.
    for (const TargetIoRecord& r : target->inputs) EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
    for (const TargetIoRecord& r : target->outputs) EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
}

// The search over a 256-bit set, by hand: bits {3}, {224-255}, {33, 36}, {64}, {255}.
TEST(TargetConstantSearch, FirstSetBitOnTheStride) {
    struct Case {
        // bits lists the numbers that are free. The search looks at start, start + step and so on,
        // and expected is the first of these that is free, or -1.
        std::vector<int32_t> bits;
        int32_t start, step, expected;
    } cases[] = {
        {{3}, 0, 1, 3},
        {{3}, 4, 1, -1},   // nothing at or past the start
        {{}, 0, 1, -1},
        {{3}, -1, 1, -1},  // a search that has run out stays out
        {{224, 225, 240, 255}, 0, 1, 224},  // the runtime's float literal registers
        {{224, 225, 240, 255}, 226, 1, 240},
        {{224, 225, 240, 255}, 241, 1, 255},
        {{255}, 255, 1, 255},
        {{255}, 256, 1, -1},
        {{33, 36}, 1, 4, 33},   // 1, 5, ..., 33
        {{33, 36}, 0, 4, 36},   // 0, 4, ..., 32, 36
        {{33, 36}, 2, 4, -1},   // 2, 6, ..., 34, 38: neither
        {{64}, 1, 3, 64},       // 1, 4, ..., 61, 64 across two empty words
        {{64}, 2, 3, -1},       // 2, 5, ..., 62, 65
        {{31, 32}, 31, 2, 31},
        {{32}, 30, 2, 32},      // from the last pair of one word into the next
    };
    for (const Case& c : cases) {
        uint32_t set[8] = {};
        // The upper part of the number picks the word and the low five bits pick the bit: 36 is
        // bit 4 of word 1.
        for (int32_t b : c.bits) set[b >> 5] |= 1u << (b & 31);
        EXPECT_EQ(Target::FindFreeConstant(set, c.start, c.step), c.expected)
            << "start " << c.start << " step " << c.step;
    }
}

// The constant kinds the target takes are the register-kind table's: the IR names a register by
// the same number it hands to the target.
TEST_F(TargetTest, ConstantKindsAreRegisterKinds) {
    const struct {
        int32_t kind;
        const char* name;
    } kinds[] = {{RK_C, "C"}, {RK_B, "B"}, {RK_I, "I"}, {RK_K, "K"}, {RK_KI, "KI"}, {RK_KB, "KB"}};
    for (const auto& k : kinds) EXPECT_STREQ(scRegKindInfo(k.kind).name, k.name) << k.kind;

    // The WHILE-loop register is a KI register the IR asks for by its register kind: it comes out of
    // the free integer literal set, once per shader.
    std::memset(target->freeIntConsts, 0, sizeof target->freeIntConsts);
    target->freeIntConsts[0] = 1u << 5;
    target->nextIntConst = 0;
    // -2 is neither a register number nor the -1 of a failed search, so a call that never assigned
    // r would be noticed.
    int32_t r = -2;
    EXPECT_EQ(UnderRecovery([&] { r = scIRContext(compiler)->IrWhileLoopConstNumber(); }), 0);
    EXPECT_EQ(r, 5);
    // Bit 5 was the only free one and the position is past it, so a new search could not find it
    // again. The second 5 has to be the stored number.
    EXPECT_EQ(scIRContext(compiler)->IrWhileLoopConstNumber(), 5) << "kept for the shader";
    // The position is one past register 5, which shows that the number came from the integer
    // search.
    EXPECT_EQ(target->nextIntConst, 6);
}

TEST_F(TargetTest, DeclaredConstantsAreCheckedAgainstTheUnitCounts) {
    std::memset(target->freeBoolConsts, 0xFF, sizeof target->freeBoolConsts);
    std::memset(target->freeIntConsts, 0xFF, sizeof target->freeIntConsts);
    struct Row {
        int32_t kind, number, error;
    };
    // The limits are checked on both sides: 31 is the last boolean and integer number and 255 the
    // last float one. RK_KI is held to the integer range as well.
    const Row rows[] = {
        {RK_B, 31, 0}, {RK_B, 32, SC_ERR_BOOL_CONST_RANGE}, {RK_C, 255, 0},
        {RK_C, 256, SC_ERR_FLOAT_CONST_RANGE}, {RK_C, -1, SC_ERR_FLOAT_CONST_RANGE},
        {RK_I, 31, 0}, {RK_KI, 32, SC_ERR_INT_CONST_RANGE},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(UnderRecovery([&] { target->DeclareConstant(r.kind, r.number, compiler); }), r.error)
            << r.kind << "/" << r.number;
    }
    // Only bit 31 is missing, so the refused number 32 left this word alone.
    EXPECT_EQ(target->freeBoolConsts[0], 0x7FFFFFFFu) << "boolean 31 reserved";
    EXPECT_EQ(target->freeIntConsts[0], 0x7FFFFFFFu) << "integer 31 reserved";

    // Option 4: the integer register becomes the next free literal register.
    compiler->SetOption(SC_OPT_INT_CONST_AS_LITERAL);
    // Back to the start, so that the first free integer register, 0, is the expected answer.
    target->nextIntConst = 0;
    int32_t r = -2;
    EXPECT_EQ(UnderRecovery([&] { r = target->DeclareConstant(RK_I, 20, compiler); }), 0);
    // The declared number 20 is not used: the result comes from the literal search, and the caller
    // has to work with the number returned.
    EXPECT_EQ(r, 0);
    // Bits 20 and 0 are both still set, so neither the declared register nor the one handed out
    // was removed from the set.
    EXPECT_EQ(target->freeIntConsts[0], 0x7FFFFFFFu) << "nothing reserved under option 4";
    compiler->ClearOption(SC_OPT_INT_CONST_AS_LITERAL);
}

TEST_F(TargetTest, BaseSlotsAnswerTheirDefaults) {
    uint32_t mask = 0;
    // The qualified name bypasses virtual dispatch. The object is a unified unit with overrides of
    // its own, and a plain call could answer with one of those instead of the base default.
    EXPECT_EQ(target->Target::InputWriteMask(&mask), 0x00010101u);
    EXPECT_EQ(target->Target::ExportWriteMask3(), 0u);
    EXPECT_EQ(target->Target::ExportOpcode(), OP_EXPORT_V);
    EXPECT_EQ(target->Target::AddressLoadOpcode(), OP_MOVA_GPR_INT);
    // The field is bits 16 to 23 of the word: 0x00AB0000 shifted down by 16 gives 0xAB.
    EXPECT_EQ(target->Target::IlOperandField(0, 0x00AB0000u), 0xABu);
    int32_t out = 0;
    EXPECT_EQ(target->Target::BufferResourceWithLimit(&out, compiler), -1);
    EXPECT_EQ(out, -1);
    // Filled with 5 first, so that both entries can be seen to have been written.
    int32_t starts[2] = {5, 5};
    target->Target::RegisterClassStarts(starts, compiler);
    EXPECT_EQ(starts[0], 0);
    EXPECT_EQ(starts[1], -1);
    EXPECT_TRUE(target->Target::OutputShiftInRange(2, nullptr));
    EXPECT_FALSE(target->Target::OutputShiftInRange(3, nullptr));
    EXPECT_TRUE(target->Target::Query67());
    EXPECT_FALSE(target->Target::Query65());
    EXPECT_EQ(target->Target::MakeCompare(0, nullptr, nullptr, compiler), nullptr) << "no flow graph: no error";
    // This slot has no usable default. It raises an error and leaves by a jump, so it needs the
    // recovery point, unlike the calls above.
    EXPECT_EQ(UnderRecovery([&] { target->Target::PrepareOutputs(nullptr, nullptr, compiler); }),
              SC_ERR_MISSING_SLOT_INSTR);
}

// A unit without a cost of its own weighs a loop body by its instructions, phis and markers not
// counted (the unrolling limits of literal-count loops ask every unit).
TEST(TargetBaseSlots, LoopBodyCostIsTheInstructionCount) {
    IrTestCompiler tc;
    tc.BeginShader();
    Block* b = tc.NewBlock();
    // The block holds four instructions, one phi and three moves, and the expected cost of 3
    // leaves out the phi.
    b->Append(tc.NewInst(OP_IR_PHI_NODE));
    for (int32_t k = 0; k < 3; ++k) b->Append(tc.NewInst(OP_MOV_V));
    EXPECT_EQ(tc.target->Target::LoopBodyCost(b), 3);
}

TEST_F(TargetTest, ProgramInformationRecording) {
    CompileRequest request{};
    // Guarded recording needs the vertex and geometry slots to hold the same request, so both get
    // this one. The second half of the test breaks that on purpose.
    handle->request[SLOT_VERTEX] = handle->request[SLOT_GEOMETRY] = &request;
    compiler->SetHandle(handle);
    // Starts from empty usage data, so that the exact values below come from this test alone.
    compiler->ResetPerShader();
    Target::MarkSamplerUsed(37, compiler);
    // Sampler 37 lands in bit 5, since 37 = 32 + 5: the set is one word and the number wraps
    // inside it.
    EXPECT_EQ(compiler->Usage().samplers, 1u << 5);
    Target::MarkTextureStageUsed(127, compiler);
    Target::MarkTextureStageUsed(128, compiler);  // past the set: ignored
    // Stage 127 is bit 31 of word 3, the last one of the set.
    EXPECT_EQ(compiler->Usage().textureStages[3], 0x80000000u);
    Target::CountFetch(3, compiler);
    Target::CountFetch(3, compiler);
    EXPECT_EQ(compiler->Usage().fetchCounts[3], 2);
    Target::NoteFetchChannel(2, 40, compiler);
    // The first index is the fetch, the second the word: channel 40 is bit 8 of word 1.
    EXPECT_EQ(compiler->Usage().fetchChannels[2][1], 1u << 8);
    Target::MarkResourceUsedAlt(65, compiler);
    EXPECT_TRUE(Target::IsResourceUsedAlt(65, compiler));
    EXPECT_FALSE(Target::IsResourceUsedAlt(64, compiler));

    // Different requests in the vertex and geometry slots: the guarded operations record nothing.
    CompileRequest other{};
    handle->request[SLOT_GEOMETRY] = &other;
    Target::MarkConstBufferUsed(1, compiler);
    EXPECT_EQ(compiler->Usage().constBuffers, 0u);
    Target::NoteFetchIndex(2, compiler);
    EXPECT_EQ(compiler->Usage().fetchIndices[0], 4u) << "fetch indices are recorded unguarded";
    // request and other are locals of this test, while the handle lives until TearDown. The slots
    // are cleared so that the handle does not keep pointers to objects that are gone.
    handle->request[SLOT_VERTEX] = handle->request[SLOT_GEOMETRY] = nullptr;
    compiler->SetHandle(nullptr);
}

struct SetCase {
    int32_t kind;
    bool unified;
    bool gen2;
    // The expected value of the three kind flags together. It is compared for equality, so an
    // extra flag fails as well as a missing one. Split sets do not check it and carry 0.
    uint32_t flagsAdded;
};

TEST(TargetSets, EachKindBuildsItsSet) {
    const SetCase cases[] = {
        {1, false, false, 0},
        {2, false, false, 0},
        {3, false, true, 0},
        {5, true, false, 0},
        {6, true, false, TGF_KIND_B},
        {7, true, false, TGF_KIND_A | TGF_KIND_C},
        {9, true, false, TGF_KIND_B},
        {11, true, true, TGF_KIND_A | TGF_KIND_C},
    };
    for (const SetCase& c : cases) {
        TestCompilerClient client;
        CompilerHandle* handle = CreateKind(client, c.kind);
        ASSERT_NE(handle, nullptr);
        TargetSet* set = handle->compiler->GetTargetSet();
        if (c.unified) {
            // A unified set has one target object behind all its stage pointers, so a change made
            // through one of them is seen through the others.
            EXPECT_EQ(set->vertex, set->pixel);
            EXPECT_EQ(set->geometry, set->pixel);
            EXPECT_EQ(set->compute, set->pixel);
            auto* unit = static_cast<UnifiedTargetGen1*>(set->pixel);
            EXPECT_EQ(unit->targetKind, c.kind);
            EXPECT_EQ(handle->compiler->CurrentTarget(), unit);
            // The second generation derives from the first, so the cast above fits both, and this
            // one tells them apart by giving null for the first.
            EXPECT_EQ(dynamic_cast<UnifiedTargetGen2*>(unit) != nullptr, c.gen2) << c.kind;
            EXPECT_EQ(unit->flags & (TGF_KIND_A | TGF_KIND_B | TGF_KIND_C), c.flagsAdded) << c.kind;
        } else {
            EXPECT_NE(set->vertex, set->pixel);
            EXPECT_EQ(set->geometry, nullptr);
            EXPECT_EQ(dynamic_cast<PixelTargetGen2*>(set->pixel) != nullptr, c.gen2) << c.kind;
            EXPECT_EQ(dynamic_cast<VertexTargetGen2*>(set->vertex) != nullptr, c.gen2) << c.kind;
            // Kind 2 is the only split kind here that leaves its number in the pixel target; 1 and
            // 3 keep 0.
            EXPECT_EQ(static_cast<PixelTargetGen1*>(set->pixel)->recordedKind, c.kind == 2 ? 2 : 0);
        }
        // Holder plus one target per distinct unit, released once each.
        const uint32_t before = client.frees;
        handle->compiler->ReleaseAll(true);
        // A unified set frees its one target and the holder, a split set two targets and the
        // holder; with the arenas that makes 5 or 6. Freeing the shared target once per stage
        // pointer would raise the count.
        EXPECT_EQ(client.frees - before, (c.unified ? 2u : 3u) + 3u) << "targets, holder and three arenas";
        // The pointer has to be cleared, because the destroy below works on the same compiler
        // after its set has gone.
        EXPECT_EQ(handle->compiler->GetTargetSet(), nullptr);
        scDestroyCompiler(handle);
        EXPECT_TRUE(client.live.empty());
    }
}

TEST(TargetSets, StageSwitching) {
    TestCompilerClient client;
    CompilerHandle* handle = CreateKind(client, SC_TARGET_OBEL_3);
    ASSERT_NE(handle, nullptr);
    Compiler* c = handle->compiler;
    TargetSet* set = c->GetTargetSet();
    // 7 and 9 are markers that differ from the usual 256, so a count that was restored can be told
    // from one left alone.
    set->pixel->floatConstCount = 7;
    set->vertex->floatConstCount = 9;
    c->SelectShaderStage(STAGE_PIXEL);
    EXPECT_EQ(c->CurrentTarget(), set->pixel);
    EXPECT_EQ(set->pixel->floatConstCount, 256);
    // Changed again while the pixel stage is already current: selecting the same stage must
    // restore the count too, not only a change of stage.
    set->pixel->floatConstCount = 7;
    c->SelectShaderStage(STAGE_PIXEL);
    EXPECT_EQ(set->pixel->floatConstCount, 256) << "every time";
    c->SelectShaderStage(STAGE_VERTEX);
    EXPECT_EQ(c->CurrentTarget(), set->vertex);
    EXPECT_EQ(set->vertex->floatConstCount, 9) << "a split vertex stage changes nothing";
    scDestroyCompiler(handle);

    TestCompilerClient unifiedClient;
    // handle and c now refer to a new compiler. set still belongs to the destroyed one and is not
    // used again.
    handle = CreateKind(unifiedClient, SC_TARGET_IXAR_1E);
    c = handle->compiler;
    Target* unit = c->CurrentTarget();
    for (int32_t stage : {STAGE_PIXEL, STAGE_VERTEX, STAGE_GEOMETRY, STAGE_COMPUTE}) {
        // Spoiled anew in each round, so each stage has to restore the count itself.
        unit->floatConstCount = 1;
        c->SelectShaderStage(stage);
        EXPECT_EQ(c->CurrentTarget(), unit);
        EXPECT_EQ(unit->floatConstCount, 256) << stage;
    }
    scDestroyCompiler(handle);
    EXPECT_TRUE(unifiedClient.live.empty());
}

}  // namespace

namespace {

TEST(TargetSets, InterfaceRangeBasesAndOutputPlacement) {
    // Slots 79 and 80 answer 0 except 1 (79, unified) and 3 (80, second unified generation);
    // slot 76 is false on the vertex units and true on the pixel and unified units.
    struct Row {
        int32_t kind;
        // The two come from different methods: vertexBase from MinIndexedRange on the vertex unit,
        // pixelBase from MinIndexedRangeAlt on the pixel unit. For kinds 5 and 11 both units are
        // the same object, which is how kind 5 can answer 1 and 0.
        int32_t vertexBase, pixelBase;
        bool vertexPlaces, pixelPlaces;
    };
    const Row rows[] = {{1, 0, 0, false, true}, {3, 0, 0, false, true}, {5, 1, 0, true, true}, {11, 1, 3, true, true}};
    for (const Row& r : rows) {
        TestCompilerClient client;
        CompilerHandle* handle = CreateKind(client, r.kind);
        ASSERT_NE(handle, nullptr);
        TargetSet* set = handle->compiler->GetTargetSet();
        EXPECT_EQ(set->vertex->MinIndexedRange(), r.vertexBase) << r.kind;
        EXPECT_EQ(set->pixel->MinIndexedRangeAlt(), r.pixelBase) << r.kind;
        EXPECT_EQ(set->vertex->Query76(), r.vertexPlaces) << r.kind;
        EXPECT_EQ(set->pixel->Query76(), r.pixelPlaces) << r.kind;
        scDestroyCompiler(handle);
    }
}

}  // namespace
