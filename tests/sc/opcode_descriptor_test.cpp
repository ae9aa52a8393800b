// Opcode descriptors: kinds, source counts, channel use, the simple slots and the emitter dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/emit/assembler.h"
#include "sc/ir/opcode_descriptor.h"
#include "test_arena_owner.h"

namespace {

// Records which instruction visit a descriptor's Accept called.
class RecordingAssembler final : public Assembler {
public:
    // Holds the visits in order of arrival. A test that reuses the recorder clears it first, so
    // that a whole-vector or size check speaks for the latest dispatches alone.
    std::vector<std::string> calls;
    IRInst* lastInst = nullptr;
    int32_t lastArg = 0;

    // The name is appended, while the instruction and the argument are overwritten, so lastInst
    // and lastArg describe the latest visit only.
    void Note(const char* name, IRInst* inst, int32_t arg) {
        calls.push_back(name);
        lastInst = inst;
        lastArg = arg;
    }
    bool CheckStackDepth() override { return false; }
    void FinishProgram() override {}
    // RecordConstWrites is handed nothing but an instruction, so a test must call this first to
    // give the assembler its compiler. The driver may be null there.
    void BeginShader(AssemblerDriver* driver, int32_t, Compiler* compiler) override {
        compiler_ = compiler;
        driver_ = driver;
    }
    void BeginAssembly() override {}
    void PrintStatistics() override {}
    uint32_t CodeSizeBytes() override { return 0; }
    void WriteProgram(uint32_t*, int32_t) override {}
    void VisitLoad(IRInst* i, int32_t a, Compiler*) override { Note("Load", i, a); }
    void VisitLoadC(IRInst* i, int32_t a, Compiler*) override { Note("LoadC", i, a); }
    void VisitFence(IRInst* i, int32_t a, Compiler*) override { Note("Fence", i, a); }
    void VisitDsLoad(IRInst* i, int32_t a, Compiler*) override { Note("DsLoad", i, a); }
    void VisitDsStore(IRInst* i, int32_t a, Compiler*) override { Note("DsStore", i, a); }
    void VisitStore(IRInst* i, int32_t a, Compiler*) override { Note("Store", i, a); }
    void VisitStoreB(IRInst* i, int32_t a, Compiler*) override { Note("StoreB", i, a); }
    void VisitLoadB(IRInst* i, int32_t a, Compiler*) override { Note("LoadB", i, a); }
    // Visits that take a block record nothing, so a wrongly dispatched instruction cannot hide
    // behind a block's entry in calls.
    bool VisitNode(Block*) override { return false; }
    bool AssembleList(IRInstList*, bool) override { return false; }
    void VisitAlu(IRInst* i, int32_t a, Compiler*) override { Note("Alu", i, a); }
    void VisitExport(IRInst* i, int32_t a, Compiler*) override { Note("Export", i, a); }
    void VisitExportRing(IRInst* i, int32_t a, Compiler*) override { Note("ExportRing", i, a); }
    void VisitMove(IRInst* i, int32_t a, Compiler*) override { Note("Move", i, a); }
    void VisitAddressLoad(IRInst* i, int32_t a, Compiler*) override { Note("AddressLoad", i, a); }
    void VisitScalarKill(IRInst* i, int32_t a, Compiler*) override { Note("ScalarKill", i, a); }
    void VisitKill(IRInst* i, int32_t a, Compiler*) override { Note("Kill", i, a); }
    void VisitVertexFetch(IRInst* i, int32_t a, Compiler*) override { Note("VertexFetch", i, a); }
    void VisitTextureFetch(IRInst* i, int32_t a, Compiler*) override { Note("TextureFetch", i, a); }
    bool VisitLoopHeader(Block*, IRInstList*, Compiler*) override { return false; }
    bool VisitIfHeader(Block*, IRInstList*, Compiler*) override { return false; }
    bool VisitIfHeaderS(Block*, IRInstList*, Compiler*) override { return false; }
    bool VisitGuardedJump(Block*, IRInstList*, bool*, AssemblerDriver*, Compiler*) override { return false; }
    bool VisitIfFooter(Block*, IRInstList*, Compiler*) override { return false; }
    bool VisitIfFooterS() override { return false; }
    bool VisitLoopFooter(Block*, IRInstList*, Compiler*) override { return false; }
    bool VisitPostLoopFooter(Block*, IRInstList*, Compiler*) override { return false; }
    bool VisitBreak(Block*, IRInstList*, Compiler*) override { return false; }
    bool VisitContinue(Block*, IRInstList*, Compiler*) override { return false; }
    bool VisitElse(Block*, IRInstList*, Compiler*) override { return false; }
    void ReservedHook() override {}
    uintptr_t EmitIfJump(bool, int32_t, int32_t) override { return 0; }
    void EmitLoopStart(int32_t, bool) override {}
    void EmitLoopEnd(int32_t) override {}
    void EmitCall(int32_t) override {}
    void EmitReturn() override {}
};

class DescriptorTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so a kind changed through SetKind in one test
    // does not reach the next.
    void SetUp() override { scBuildOpcodeDescriptors(table.get()); }
    // op must be FIRST_DESCRIBED_OPCODE or above: the control rows below it have no descriptor,
    // and this returns a reference.
    const OpcodeDescriptor& D(int32_t op) {
        const OpcodeDescriptor* d = scGetOpcodeDescriptor(table.get(), op);
        EXPECT_NE(d, nullptr) << op;
        return *d;
    }
    std::unique_ptr<OpcodeDescriptorTable> table = std::make_unique<OpcodeDescriptorTable>();
    // ChannelUse takes one of these views because the same opcode can be scalar on one unit and
    // vector on another, and because the tables differ in length.
    const OpcodeTableView unified = scOpcodeTable(OpcodeUnit::Unified);
    const OpcodeTableView pixel = scOpcodeTable(OpcodeUnit::Pixel);
    const OpcodeTableView vertex = scOpcodeTable(OpcodeUnit::Vertex);
};

TEST_F(DescriptorTest, ControlRowsHaveNoDescriptorAndEveryOtherRowItsOwn) {
    for (int32_t op = 0; op < FIRST_DESCRIBED_OPCODE; ++op) EXPECT_EQ(scGetOpcodeDescriptor(table.get(), op), nullptr);
    for (int32_t op = FIRST_DESCRIBED_OPCODE; op < IR_OPCODE_COUNT; ++op) {
        const OpcodeDescriptor& d = D(op);
        // Comparing the stored opcode with the index catches a table filled with a shift, which a
        // plain null check would let through.
        EXPECT_EQ(d.Opcode(), op);
        EXPECT_GE(d.Kind(), 0);
        EXPECT_LT(d.Kind(), OPCODE_KIND_COUNT);
    }
}

// The kind cannot be read off the name: OP_SETGT is binary, OP_SETGE is unary and OP_SETNE has no
// kind, so these rows are pinned one by one.
TEST_F(DescriptorTest, KindsOfRowsThatMatter) {
    const struct { int32_t op, kind; } cases[] = {
        {OP_CCALL, OPK_NONE},         {OP_SETNE, OPK_NONE},          {OP_SETGT, OPK_BINARY},
        {OP_SETGE, OPK_UNARY},        {OP_MOVA_FLOOR, OPK_ADDRESS_LOAD}, {OP_MOVA_FLOOR_192, OPK_NONE},
        {OP_CNDE_249, OPK_TERNARY},   {OP_EXPORT_V, OPK_EXPORT},     {OP_EXPORT_RING, OPK_EXPORT_RING},
        {OP_IR_PHI_NODE, OPK_PHI},    {OP_LOAD, OPK_LOAD},           {OP_CB_LOAD, OPK_LOAD},
        {OP_STORE, OPK_STORE},        {OP_SAMPLE_G_CA, OPK_FETCH_SPECIAL}, {OP_SAMPLEINFO, OPK_TEXTURE_FETCH},
        {OP_LDS_QPOP, OPK_UNARY},     {OP_LDS_CMP_XCHG, OPK_LDS_CMP_XCHG}, {OP_UMOD_PREVN, OPK_TERNARY},
    };
    for (const auto& c : cases) EXPECT_EQ(D(c.op).Kind(), c.kind) << "opcode " << c.op;
}

TEST_F(DescriptorTest, SourceCountsByKind) {
    // {opcode, the instruction's own source count, expected}
    const struct { int32_t op, own, expected; } cases[] = {
        {OP_SAMPLEINFO, 5, 0},     {OP_SAMPLE_CA, 5, 2},       {OP_SAMPLE_G_CA, 5, 4},
        {OP_FETCHTEXTUREMAP, 5, 1}, {OP_SAMPLE_G, 5, 3},        {OP_MULADD_V, 5, 3},
        {OP_ADD_V, 5, 2},          {OP_MOV_V, 5, 1},           {OP_DOT4_8S, 5, 8},
        {OP_EXPORT_RING, 4, 3},    {OP_IR_PHI_NODE, 6, 6},     {OP_MIX, 3, 3},
        {OP_IR_ENTRY, 5, 0},       {OP_PRED_SET_CLR, 5, 0},    {OP_IR_LOAD_CONST, 5, -1},
        {OP_IR_WHILE_START, 5, -1}, {OP_CCALL, 5, -1},         {OP_IR_LOOP_START, 5, 1},
        {OP_LDS_CMP_XCHG, 5, 3},   {OP_LDS_READ, 5, 1},        {OP_LDS_WRITE, 5, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(D(c.op).SourceCount(c.own), c.expected) << "opcode " << c.op;

    // LOAD as a kind-42 load takes one source when it has one, else two.
    OpcodeDescriptor* load = scGetOpcodeDescriptor(table.get(), OP_LOAD);
    // The count is worked out from the kind held at the time of the call, so changing the kind
    // after the build changes the answer for the same opcode.
    load->SetKind(OPK_LOAD_B);
    EXPECT_EQ(load->SourceCount(1), 1);
    EXPECT_EQ(load->SourceCount(3), 2);
}

TEST_F(DescriptorTest, ChannelUseFollowsTheUnitsScalarFlag) {
    EXPECT_EQ(D(OP_DSX).ChannelUse(unified), 9);
    EXPECT_EQ(D(OP_DOT3_V).ChannelUse(unified), 4);
    EXPECT_EQ(D(OP_ADD_V).ChannelUse(unified), 0);
    EXPECT_EQ(D(OP_ADD).ChannelUse(unified), 0) << "ADD is vector on the unified unit";
    EXPECT_EQ(D(OP_ADD).ChannelUse(vertex), 1) << "and scalar on the older units";
    EXPECT_EQ(D(OP_FLT_TO_INT).ChannelUse(unified), 1);
    EXPECT_EQ(D(OP_FLT_TO_INT).ChannelUse(pixel), 0) << "past the pixel table's end";
    EXPECT_EQ(D(OP_LDS_ADD).ChannelUse(unified), 20);

    // A derivative whose kind an initialisation turned binary reads as scalar or vector ALU op.
    OpcodeDescriptor* dsx = scGetOpcodeDescriptor(table.get(), OP_DSX);
    // Only the kind changes here. The opcode stays OP_DSX, which gave 9 on the unified unit as a
    // derivative.
    dsx->SetKind(OPK_BINARY);
    EXPECT_EQ(dsx->ChannelUse(pixel), 1);
    // With the kind now binary the 9 is gone, and what is left is the unit's scalar flag: 1 on the
    // pixel unit and 0 here, the same split OP_ADD shows between the vertex and unified units.
    EXPECT_EQ(dsx->ChannelUse(unified), 0);
}

TEST_F(DescriptorTest, SimpleSlotsFlagsAndNames) {
    EXPECT_TRUE(D(OP_SETE_DX10).IsMaskCompare());
    EXPECT_TRUE(D(OP_SETNEi).IsMaskCompare());
    // Mask compare and float compare are separate questions: OP_SETE_V is the second but not the
    // first, so one answer must not be derived from the other.
    EXPECT_FALSE(D(OP_SETE_V).IsMaskCompare());
    EXPECT_TRUE(D(OP_SETE_V).IsFloatCompare());
    EXPECT_TRUE(D(OP_SETNE).IsFloatCompare());
    EXPECT_EQ(D(OP_SAMPLE_B_CA).ExtraReadChannels(), 11u);
    EXPECT_EQ(D(OP_SAMPLE_G_CA).ExtraReadChannels(), 8u);
    EXPECT_EQ(D(OP_SAMPLE_C).ExtraReadChannels(), 8u);
    EXPECT_EQ(D(OP_SAMPLE_G).ExtraReadChannels(), 0u);
    EXPECT_TRUE(D(OP_MOVA_RND).WritesAddressRegister());
    EXPECT_FALSE(D(OP_MOVA_INT).WritesAddressRegister());
    // Null stands in for each pointer in this call and the next, so these two opcodes have to give
    // their answers with no instruction at hand.
    EXPECT_EQ(D(OP_FLOOR_V).Simplify(nullptr, 0, nullptr, nullptr), SIMPLIFY_NO_RULE);
    EXPECT_EQ(D(OP_ADD_V).FoldReadiness(nullptr, nullptr, nullptr), 2);

    // The two flags are independent. OP_SAMPLE_G reads a resource without being gradient
    // sensitive, and OP_SAMPLEINFO has neither flag although its kind is a texture fetch.
    // OPD_RESOURCE_FETCH is also what makes Accept record the fetch after the visit.
    EXPECT_EQ(D(OP_FETCHTEXTUREMAP).Flags(), OPD_RESOURCE_FETCH | OPD_GRADIENT_SENSITIVE);
    EXPECT_EQ(D(OP_SAMPLE_G).Flags(), OPD_RESOURCE_FETCH);
    EXPECT_EQ(D(OP_SAMPLEINFO).Flags(), 0u);
    EXPECT_EQ(D(OP_getlod).Flags(), OPD_RESOURCE_FETCH | OPD_GRADIENT_SENSITIVE);

    int ca = 0;
    // Each true adds 1, so the total of 7 also catches an opcode that joins the group by mistake,
    // which the single checks below would miss.
    for (int32_t op = FIRST_DESCRIBED_OPCODE; op < IR_OPCODE_COUNT; ++op) ca += D(op).IsCaSample();
    EXPECT_EQ(ca, 7);
    EXPECT_TRUE(D(OP_fetch4_CA).IsCaSample());
    EXPECT_FALSE(D(OP_Sample_lz_ca).IsCaSample());

    EXPECT_STREQ(D(OP_IR_REG_DEFINE).Name(), "DEFINE");
    EXPECT_STREQ(D(OP_IR_MEM_INDEX).Name(), "MEM_INDEX");
    EXPECT_STREQ(D(OP_PRED_SETGE_64).Name(), "dge");
    EXPECT_STREQ(D(OP_LDS_READ_XCHG).Name(), "LDS_READ_XCHG");
    EXPECT_STREQ(D(OP_SAMPLE_CA).Name(), "SAMPLE_CA");
    // The name can be null, so code that prints it has to check first. Where there is one it need
    // not resemble the enumerator, as "dge" for OP_PRED_SETGE_64 shows.
    EXPECT_EQ(D(OP_ADD_V).Name(), nullptr);
}

// The visit each kind takes; kinds absent here take none.
const char* ExpectedVisit(int32_t kind) {
    // This mapping is written out by hand instead of being asked of the descriptor, so a change to
    // the dispatch has to be repeated here on purpose.
    switch (kind) {
    case OPK_ADDRESS_LOAD: return "AddressLoad";
    case OPK_SCALAR_KILL: return "ScalarKill";
    // These kinds share one visit, so an assembler's VisitAlu must tell from the instruction
    // itself how many sources it has.
    case OPK_SCATTER: case OPK_CMP2: case OPK_UNARY: case OPK_TERNARY: case OPK_DOT4_8S: case OPK_BINARY:
    case OPK_PRED_CLEAR: return "Alu";
    case OPK_KILL: return "Kill";
    case OPK_EXPORT_RING: return "ExportRing";
    case OPK_EXPORT: return "Export";
    // A derivative goes to the texture visit although it need not read a resource, so
    // VisitTextureFetch cannot take a resource index for granted.
    case OPK_DERIVATIVE: case OPK_FETCH_SPECIAL: case OPK_TEXTURE_FETCH: return "TextureFetch";
    case OPK_MOVE: return "Move";
    case OPK_VERTEX_FETCH: return "VertexFetch";
    case OPK_STORE: return "Store";
    case OPK_STORE_B: return "StoreB";
    case OPK_LOAD: return "Load";
    case OPK_LOAD_B: return "LoadB";
    case OPK_LOAD_C: return "LoadC";
    case OPK_DS_LOAD: return "DsLoad";
    case OPK_DS_STORE: return "DsStore";
    case OPK_FENCE: return "Fence";
    // Null means that no visit is expected, and the caller then checks that calls stayed empty.
    default: return nullptr;
    }
}

TEST_F(DescriptorTest, AcceptCallsTheVisitOfTheKind) {
    RecordingAssembler visitor;
    // A made-up address that is compared but not dereferenced. It works because the dispatch only
    // passes the pointer on for the opcodes this test visits.
    auto* inst = reinterpret_cast<IRInst*>(0x1000);
    for (int32_t op = FIRST_DESCRIBED_OPCODE; op < IR_OPCODE_COUNT; ++op) {
        // A resource fetch also records its use with the compiler's target (fetch_records_test).
        if (D(op).Flags() & OPD_RESOURCE_FETCH) continue;
        // Without this the size check below would count the visits of earlier opcodes too.
        visitor.calls.clear();
        // The null compiler is possible only because resource fetches were skipped above:
        // recording a fetch needs the compiler's usage record. The 7 differs from lastArg's
        // initial 0, so a dropped argument would be noticed.
        D(op).Accept(inst, &visitor, 7, nullptr);
        const char* expected = ExpectedVisit(D(op).Kind());
        if (!expected) {
            EXPECT_TRUE(visitor.calls.empty()) << "opcode " << op;
            continue;
        }
        // ASSERT, not EXPECT, because the next line reads calls[0], which does not exist if no
        // visit came.
        ASSERT_EQ(visitor.calls.size(), 1u) << "opcode " << op;
        EXPECT_EQ(visitor.calls[0], expected) << "opcode " << op;
        EXPECT_EQ(visitor.lastInst, inst);
        EXPECT_EQ(visitor.lastArg, 7);
    }
    // Spot checks against the kinds: no visit for the LDS opcodes and phis; kinds an initialisation
    // gives reach their own visits.
    for (int32_t op = OP_LDS_READ; op <= OP_LDS_CMP_XCHG; ++op) {
        visitor.calls.clear();
        D(op).Accept(inst, &visitor, 0, nullptr);
        EXPECT_TRUE(visitor.calls.empty()) << op;
    }
    visitor.calls.clear();
    D(OP_IR_PHI_NODE).Accept(inst, &visitor, 0, nullptr);
    D(OP_IR_CMP1D).Accept(inst, &visitor, 0, nullptr);
    EXPECT_TRUE(visitor.calls.empty());
    OpcodeDescriptor* store = scGetOpcodeDescriptor(table.get(), OP_STORE);
    // OP_STORE reached the Store visit in the loop above. After this it must reach StoreB, so
    // Accept goes by the current kind and not by the opcode.
    store->SetKind(OPK_STORE_B);
    store->Accept(inst, &visitor, 0, nullptr);
    EXPECT_EQ(visitor.calls, std::vector<std::string>{"StoreB"});
}

// A real compiler between compiles: arenas, target and usage record exist; the test builds the
// descriptors and a flow graph itself.
class CompilerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = SC_TARGET_IXAR_1A;
        CompilerCreateOut out{};
        handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        c = handle->compiler;
        // Recording counts as in a compile, where every request slot holds the one request.
        handle->request[SLOT_VERTEX] = handle->request[SLOT_GEOMETRY] = &request;
        // The handle is set before anything is built, as the tests reach the request and result
        // slots of the current compile through it.
        c->SetHandle(handle);
        // The descriptors must exist before the first IRInst::New, since an instruction carries a
        // pointer to its opcode's descriptor and the tests use it at once.
        c->Descriptors().Build();
        // The graph is placed in the shader arena, so nothing deletes it by hand. TearDown only
        // takes the compiler's pointer to it away.
        cfg = new (c->ShaderArena()) CFG(c);
        c->SetCurrentCfg(cfg);
    }
    void TearDown() override {
        // The links made in SetUp are undone before the handle is destroyed, so that destruction
        // does not meet the test's own graph or request.
        c->SetCurrentCfg(nullptr);
        c->SetHandle(nullptr);
        handle->request[SLOT_VERTEX] = handle->request[SLOT_GEOMETRY] = nullptr;
        EXPECT_EQ(scDestroyCompiler(handle), 0);
        // Checked after the destroy call, so a test that leaves something alive with the client
        // fails here even if its body passed.
        EXPECT_TRUE(client.live.empty());
    }
    TestCompilerClient client;
    // Owned by the fixture. The handle's slots only borrow its address, which is why TearDown
    // nulls them before destroying the handle.
    CompileRequest request{};
    CompilerHandle* handle = nullptr;
    Compiler* c = nullptr;
    CFG* cfg = nullptr;
};

using FetchUseTest = CompilerFixture;
using InstructionSourceCountTest = CompilerFixture;

// An instruction's count is its descriptor's; where the descriptor leaves the count open, the
// instruction's own.
TEST_F(InstructionSourceCountTest, TheDescriptorsCountElseTheInstructionsOwn) {
    // {opcode, the instruction's own source count, expected}
    const struct { int32_t op, own, expected; } cases[] = {
        {OP_SAMPLEINFO, 5, 0},     {OP_SAMPLE_CA, 5, 2},       {OP_SAMPLE_G_CA, 5, 4},
        {OP_FETCHTEXTUREMAP, 5, 1}, {OP_SAMPLE_G, 5, 3},        {OP_MULADD_V, 5, 3},
        {OP_ADD_V, 5, 2},          {OP_MOV_V, 5, 1},           {OP_DOT4_8S, 5, 8},
        {OP_EXPORT_RING, 4, 3},    {OP_IR_PHI_NODE, 6, 6},     {OP_MIX, 3, 3},
        {OP_IR_ENTRY, 5, 0},       {OP_PRED_SET_CLR, 5, 0},    {OP_IR_LOAD_CONST, 5, 5},
        {OP_IR_WHILE_START, 2, 2}, {OP_CCALL, 4, 4},           {OP_IR_LOOP_START, 5, 1},
        {OP_LDS_CMP_XCHG, 5, 3},   {OP_LDS_READ, 5, 1},        {OP_LDS_WRITE, 5, 2},
        // An export to the ring with no operands: one fewer is no count, so its own (none).
        {OP_EXPORT_RING, 0, 0},
    };
    for (const auto& k : cases) {
        IRInst* inst = IRInst::New(k.op, c);
        // Written over whatever New set, so each row controls its own fallback. For
        // OP_IR_LOAD_CONST the descriptor answers -1 and the 5 stored here comes back; for
        // OP_ADD_V the descriptor's 2 wins over the 5.
        inst->srcCount = k.own;
        EXPECT_EQ(inst->SourceCount(), k.expected) << "opcode " << k.op;
    }
    // LOAD as a kind-42 load takes one source when it has one, else two.
    IRInst* load = IRInst::New(OP_LOAD, c);
    // The descriptor belongs to the opcode, not to this one instruction, so the change would show
    // in other LOAD instructions of the compiler as well.
    load->desc->SetKind(OPK_LOAD_B);
    load->srcCount = 1;
    EXPECT_EQ(load->SourceCount(), 1);
    load->srcCount = 3;
    EXPECT_EQ(load->SourceCount(), 2);
    // Past the last kind the count is open.
    load->desc->SetKind(OPCODE_KIND_COUNT + 3);
    // srcCount is still 3 from above. The same instruction gave 2 under the kind before, so the 3
    // can only be its own count.
    EXPECT_EQ(load->SourceCount(), 3);
}

// The index splits into a word and a bit: 40 >> 5 is 1 and 40 & 31 is 8, so resource 40 is bit 8
// of the second word. There is no range check, so i has to lie inside the set.
bool Bit128(const uint32_t* set, uint32_t i) { return (set[i >> 5] >> (i & 31)) & 1u; }

// After the emitter's visit a resource fetch notes its resource under its sampler, counts it and
// notes the channels it writes; a fetch kind that reads no resource, and a fetch whose resource was
// never set, record nothing.
TEST_F(FetchUseTest, AResourceFetchIsRecordedAfterItsVisit) {
    RecordingAssembler visitor;
    IRInst* fetch = IRInst::New(OP_FETCHTEXTUREMAP, c);
    // A precondition of the test: without this flag Accept would visit and record nothing, and the
    // checks below would fail for a misleading reason.
    ASSERT_TRUE(fetch->desc->Flags() & OPD_RESOURCE_FETCH);
    // 40 lies past the first 32-bit word, so a recorder that ignored the word index would be
    // caught.
    fetch->payload[PW_RESOURCE_INDEX] = 40;
    fetch->GetFetchState()->SetSamplerNumber(3);
    // The mask has one byte per channel with x lowest, and a zero byte means written: 00, 01, 00,
    // 01 from x to w leaves y and w unwritten.
    fetch->ops[0].select = 0x01000100;  // x and z
    fetch->desc->Accept(fetch, &visitor, 0, c);
    EXPECT_EQ(visitor.calls, std::vector<std::string>{"TextureFetch"});
    // A reference, not a copy, so the count read after the second Accept is the updated one.
    ProgramUsageInfo& u = c->Usage();
    EXPECT_TRUE(Bit128(u.fetchResources[3], 40));
    EXPECT_FALSE(Bit128(u.fetchResources[0], 40)) << "noted under its sampler only";
    EXPECT_EQ(u.fetchCounts[40], 1);
    EXPECT_TRUE(Bit128(u.fetchChannels[0], 40));
    EXPECT_FALSE(Bit128(u.fetchChannels[1], 40));
    EXPECT_TRUE(Bit128(u.fetchChannels[2], 40));
    EXPECT_FALSE(Bit128(u.fetchChannels[3], 40));
    fetch->desc->Accept(fetch, &visitor, 0, c);
    EXPECT_EQ(u.fetchCounts[40], 2) << "every fetch is counted";

    // This one is a copy, taken after both recorded fetches, against which the whole record is
    // compared at the end.
    const ProgramUsageInfo before = u;
    IRInst* derivative = IRInst::New(OP_DSX_V, c);
    ASSERT_EQ(derivative->Kind(), OPK_DERIVATIVE);
    ASSERT_FALSE(derivative->desc->Flags() & OPD_RESOURCE_FETCH);
    derivative->desc->Accept(derivative, &visitor, 0, c);
    IRInst* unset = IRInst::New(OP_SAMPLE_L, c);
    // New leaves the index at this marker. It must be tested for before recording, because used as
    // a bit index it would point far beyond the set.
    ASSERT_EQ(unset->payload[PW_RESOURCE_INDEX], 0xFFFFFFFFu);
    unset->desc->Accept(unset, &visitor, 0, c);
    // Two visits of the first fetch, one of the derivative and one of the unset fetch: recording
    // is skipped, emission is not.
    EXPECT_EQ(visitor.calls.size(), 4u) << "both still visited";
    EXPECT_EQ(std::memcmp(&before, &u, sizeof u), 0) << "nothing recorded";
}

using AssemblerConstTest = CompilerFixture;

// The base body marks the register a constant-file destination writes in the current stage's set of
// its file; other destinations and a destination that writes nothing mark nothing.
TEST_F(AssemblerConstTest, RecordConstWritesMarksTheStagesConstantSets) {
    ShaderRecord pixel{};
    // The record lives on this test's stack and the handle only borrows it, so the slot is nulled
    // at the end, before TearDown destroys the handle.
    handle->result[SLOT_PIXEL] = &pixel;
    // Makes pixel the current stage, so the marks go to the record in SLOT_PIXEL.
    cfg->flags |= CFG_PIXEL;
    RecordingAssembler a;
    a.BeginShader(nullptr, 0, c);
    // RK_C and RK_K mark the float set, RK_I and RK_KI the integer set and RK_B the boolean set.
    // The last row, 256, is one past the highest number eight words can hold (8 * 32 - 1 = 255)
    // and must leave no mark.
    const struct {
        int32_t kind, number;
        WriteMask mask;
    } writes[] = {
        {RK_C, 5, SC_MASK_ALL}, {RK_K, 255, SC_MASK_W}, {RK_I, 7, SC_MASK_X}, {RK_KI, 40, SC_MASK_Y},
        {RK_B, 31, SC_MASK_Z},  {RK_R, 3, SC_MASK_ALL}, {RK_C, 9, SC_MASK_NONE}, {RK_C, 256, SC_MASK_ALL},
    };
    for (const auto& w : writes) {
        IRInst* inst = IRInst::New(OP_MOV_V, c);
        // The number comes before the kind in this call, the reverse of the table's columns.
        inst->SetOperandRegNumber(0, w.number, w.kind);
        inst->ops[0].select = w.mask;
        a.RecordConstWrites(inst);
    }
    // Register 5 is bit 5 of word 0, and 255 is bit 31 of word 7. Comparing whole arrays also
    // catches a stray mark from the rows that should leave none.
    const uint32_t floats[8] = {1u << 5, 0, 0, 0, 0, 0, 0, 1u << 31};
    // Register 7 is bit 7 of word 0, and 40 is bit 8 of word 1.
    const uint32_t ints[8] = {1u << 7, 1u << 8, 0, 0, 0, 0, 0, 0};
    const uint32_t bools[8] = {1u << 31, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(pixel.floatConstUsed, floats, sizeof floats), 0);
    EXPECT_EQ(std::memcmp(pixel.intConstUsed, ints, sizeof ints), 0);
    EXPECT_EQ(std::memcmp(pixel.boolConstUsed, bools, sizeof bools), 0);
    handle->result[SLOT_PIXEL] = nullptr;
}

TEST(AssemblerTest, LivesInItsArenaAndDeletingGivesTheBlockBack) {
    TestArenaOwner owner;
    Arena arena(&owner);
    // Switched on before the allocation, since the test expects a deletion to lower the cursor
    // instead of leaving the space until the arena is reset.
    arena.SetReclaim(true);
    Assembler* a = new (&arena) RecordingAssembler;
    // The arena is found from the object's pointer alone, which matters because the delete below
    // names no arena.
    EXPECT_EQ(scArenaOf(a), &arena);
    const uint32_t pair[2] = {1, 0x3F800000u};
    // The base body's answer for this pair is its second word, the bits of 1.0f.
    EXPECT_EQ(a->EncodeLiteralFloat(pair), 0x3F800000u);
    const uint8_t* cursor = arena.Cursor();
    delete a;
    // The cursor moved back, so the block was the last one handed out, and the next object of the
    // same size lands at the same address.
    EXPECT_LT(arena.Cursor(), cursor);
    EXPECT_EQ(static_cast<void*>(new (&arena) RecordingAssembler), static_cast<void*>(a));
    arena.Reset();
}

TEST_F(DescriptorTest, RebuildResetsKindsButKeepsAddedFlags) {
    OpcodeDescriptor* dsx = scGetOpcodeDescriptor(table.get(), OP_DSX);
    dsx->SetKind(OPK_BINARY);
    // The build gives OP_DSX no flags of its own, so after the rebuild the exact comparison below
    // sees just this added one.
    dsx->AddFlags(OPD_GRADIENT_SENSITIVE);
    scBuildOpcodeDescriptors(table.get());
    // Pointers to a descriptor, such as the one each instruction holds, stay valid over a rebuild.
    // What does not last is a kind set by hand, which has to be set again after each build.
    EXPECT_EQ(scGetOpcodeDescriptor(table.get(), OP_DSX), dsx) << "descriptors stay where they are";
    EXPECT_EQ(dsx->Kind(), OPK_DERIVATIVE);
    EXPECT_EQ(dsx->Flags(), OPD_GRADIENT_SENSITIVE);
}

TEST_F(DescriptorTest, EachCompilersTableIsItsOwn) {
    auto other = std::make_unique<OpcodeDescriptorTable>();
    EXPECT_FALSE(other->IsBuilt());
    // Before its build a table answers null even for a described opcode, so Build has to come
    // before the first lookup.
    EXPECT_EQ(other->Get(OP_LOAD), nullptr);
    scBuildOpcodeDescriptors(other.get());
    scGetOpcodeDescriptor(table.get(), OP_LOAD)->SetKind(OPK_LOAD_C);
    EXPECT_EQ(scGetOpcodeDescriptor(other.get(), OP_LOAD)->Kind(), OPK_LOAD);

    // Two compilers building and changing their tables at once do not see each other.
    auto work = [](OpcodeDescriptorTable* t, int32_t kind, bool* ok) {
        *ok = true;
        // Many rounds give the two threads time to overlap. Each round builds, expects the built
        // kind, then sets its own, so the kind left by the round before must be gone each time.
        for (int round = 0; round < 200; ++round) {
            scBuildOpcodeDescriptors(t);
            if (t->Get(OP_LOAD)->Kind() != OPK_LOAD) *ok = false;
            t->Get(OP_LOAD)->SetKind(kind);
            // The threads set different kinds, LOAD_B and LOAD_C, so a table shared by mistake
            // could show one thread the other's value.
            if (t->Get(OP_LOAD)->Kind() != kind) *ok = false;
        }
    };
    // One flag per thread, written only by that thread and read only after its join, so they need
    // no lock.
    bool ok1 = false, ok2 = false;
    std::thread a(work, table.get(), OPK_LOAD_B, &ok1);
    std::thread b(work, other.get(), OPK_LOAD_C, &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

}  // namespace
