// Register binding of translated instructions and the placement steps of the flow graph's build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/il/register_binding.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/il/il_opcode_map.h"
#include "sc/il/il_reader.h"
#include "support/il_asm.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

constexpr int32_t kInc0 = 25;
constexpr int32_t kIn = 23;

class RegisterBindingTest : public ::testing::Test {
protected:
    void MapTypes() {
        for (uint32_t t = 0; t < 64; ++t) regTypes[t] = {static_cast<int32_t>(t), -1};
        regTypes[4].kind = RK_R;
        regTypes[12].kind = kInc0;  // the pixel unit's interpolated inputs
        regTypes[17].kind = kIn;
        regTypes[5].kind = kIn;     // the vertex unit's inputs
        tc.ownTarget.ilRegTypeMap = regTypes;
    }
    void Begin(uint32_t flags) {
        MapTypes();
        cfg = tc.BeginEmptyShader(flags);
        cfg->PrepareBuild();
        body = tc.NewBlock();
    }
    // A translated instruction: operands named by kind and number, appended and bound.
    IRInst* Emit(int32_t opcode, int32_t destKind, int32_t destNumber, uint32_t mask,
                 std::initializer_list<std::pair<int32_t, int32_t>> sources, Block* block = nullptr) {
        IRInst* inst = tc.NewInst(opcode);
        inst->SetOperandRegNumber(0, destNumber, destKind);
        inst->Operand(0).select = mask;
        int32_t i = 1;
        for (const auto& [kind, number] : sources) {
            inst->SetOperandRegNumber(i, number, kind);
            inst->SetSwizzle(i, SC_SWIZZLE_IDENTITY);
            ++i;
        }
        if (inst->srcCount < i - 1) inst->srcCount = i - 1;
        cfg->AppendToBlock(inst, block ? block : body);
        return inst;
    }
    void ExpectSound(const char* what) {
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << what << "\n" << scJoinMessages(faults) << scDumpCFG(cfg);
    }

    IrTestCompiler tc;
    IlRegTypeMapEntry regTypes[64];
    CFG* cfg = nullptr;
    Block* body = nullptr;
};

TEST_F(RegisterBindingTest, UsageCodeMaps) {
    Begin(CFG_PIXEL);
    struct Row {
        int32_t (*map)(uint32_t, Compiler*);
        uint32_t index;
        int32_t expected;
    };
    const Row rows[] = {
        {scDeclUsageCode, 0, 0},   {scDeclUsageCode, 7, 14},  {scDeclUsageCode, 17, 12},
        {scDeclUsageCode, 20, 18}, {scDeclUsageCode, 21, 0},  {scExportUsageCode, 12, 6},
        {scExportUsageCode, 13, 1}, {scExportUsageCode, 20, 10}, {scExportUsageCode, 29, 0},
        {scInputUsageCode, 7, 2},  {scInputUsageCode, 12, 17}, {scInputUsageCode, 18, 20},
    };
    for (const Row& r : rows) EXPECT_EQ(r.map(r.index, tc.compiler()), r.expected) << r.index;
    // Kinds through their export index: ES 13 -> 1, EP 14 -> 0, INFOG 16 -> 4, INC0 18 -> 7,
    // FACE 21 -> 9, BARY_HOS 8 -> 6; a kind without an index (MEM) 0.
    const std::pair<int32_t, int32_t> kinds[] = {{RK_ES, 1}, {RK_EP, 0}, {RK_INFOG, 4}, {kInc0, 7},
                                                 {30, 9},    {16, 6},    {RK_MEM, 0}};
    for (auto [kind, code] : kinds) EXPECT_EQ(scRegKindUsageCode(kind), code) << kind;
    // Past the end of a map: compile error 13.
    const Row past[] = {{scDeclUsageCode, 22, 13}, {scExportUsageCode, 30, 13}, {scInputUsageCode, 19, 13},
                        {scDeclUsageCode, 31, 13}};
    for (const Row& r : past) {
        EXPECT_EQ(tc.UnderRecovery([&] { r.map(r.index, tc.compiler()); }), r.expected) << r.index;
    }
}

}  // namespace

namespace {

TEST_F(RegisterBindingTest, WriteThroughOutputIndexBecomesProjections) {
    Begin(CFG_PIXEL);
    cfg->indexedIoKind = RK_EC;
    cfg->declaredIoRange[0] = 0;
    cfg->declaredIoRange[1] = 3;
    tc.ownTarget.placesOutputs = true;
    IRInst* value = Emit(OP_MOV_V, RK_R, 1, SC_MASK_ALL, {{RK_R, 2}});
    IRInst* write = Emit(OP_MOV_V, RK_ORI, 0, 0x01010000, {{RK_R, 1}});  // x and y
    cfg->BindSpecialOperands();
    EXPECT_EQ(cfg->rangeFlags & CFG::RANGE_IO_SET, CFG::RANGE_IO_SET);
    EXPECT_EQ(cfg->ioRange[0], 0);
    EXPECT_EQ(cfg->ioRange[1], 3);
    // Four projections after the write, in register order; each writes the output's source
    // temporary with the write's mask, reads the indexed value and keeps its own previous value.
    IRInst* p = write;
    for (int32_t j = 0; j < 4; ++j) {
        p = p->NextInst();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->Opcode(), OP_IR_PROJECTION) << j;
        EXPECT_EQ(p->payload[PW_PROJECTION_INDEX], static_cast<uint32_t>(j));
        EXPECT_EQ(p->Operand(0).select, 0x01010000u);
        VReg* out = cfg->registerTable->Find(RK_EC, j);
        ASSERT_NE(out, nullptr);
        VReg* g = p->Operand(0).reg;
        EXPECT_EQ(g, out->NoteWrite(SC_MASK_NONE, tc.compiler())) << "the export's source temporary";
        EXPECT_EQ(p->Operand(1).reg, write->Operand(0).reg);
        EXPECT_EQ(p->Operand(p->srcCount).reg, g) << "previous value";
        // Slot 76: the unit places outputs, so g sits at physical j and j is taken.
        EXPECT_TRUE(g->IsFixed());
        EXPECT_EQ(g->HwNumber(), j);
        EXPECT_FALSE(cfg->registerSets.IsRegFree(static_cast<uint32_t>(j)));
        EXPECT_EQ((out->LinkedInstr()->payload[PW_EXPORT_INDEXED] >> EXPORT_INDEXED_SHIFT) & 0xFF, 1u);
    }
    EXPECT_TRUE(!p->NextInst() || p->NextInst()->Opcode() != OP_IR_PROJECTION);
    EXPECT_EQ(value->NextInst(), write);
    ExpectSound("projections");
}

TEST_F(RegisterBindingTest, PixelInputRangePlacedFromSlot80) {
    Begin(CFG_PIXEL);
    tc.ownTarget.pixelRangeBase = 2;
    cfg->rangeFlags |= CFG::RANGE_PIXEL_INDEXED_A;
    cfg->declaredIoRange[0] = 0;
    cfg->declaredIoRange[1] = 2;
    // Inputs 0 and 2 under the type-12 kind, 1 under the type-17 kind.
    Emit(OP_ADD_V, RK_R, 1, SC_MASK_ALL, {{kInc0, 0}, {kIn, 1}});
    Emit(OP_MOV_V, RK_R, 2, SC_MASK_ALL, {{kInc0, 2}});
    cfg->ReservePixelInputRange();
    for (int32_t j = 0; j < 3; ++j) {
        VReg* reg = cfg->registerTable->Find(j == 1 ? kIn : kInc0, j);
        ASSERT_NE(reg, nullptr);
        EXPECT_TRUE(reg->IsFixed());
        EXPECT_EQ(reg->HwNumber(), 2 + j);
        EXPECT_FALSE(cfg->registerSets.IsRegFree(static_cast<uint32_t>(2 + j)));
        EXPECT_FALSE(cfg->IsRegUnreserved(static_cast<uint32_t>(2 + j)));
        IRInst* def = reg->FirstDef();
        EXPECT_TRUE(def->TestFlag(IRF_KEPT));
    }
    EXPECT_EQ(cfg->highestInputReg, 4);
    EXPECT_EQ(cfg->inputRegMask, 0x1Cu);  // registers 2, 3, 4
    EXPECT_EQ(cfg->fixedRegInstrs->Count(), 3u);
    EXPECT_EQ(tc.ownTarget.placedInputDefs, 3);
    EXPECT_TRUE(cfg->registerSets.IsRegFree(1));

    // With the unit's hard register limit, a register at or past the temporaries is error 3,
    // except in the retry mode that spills inputs.
    Begin(CFG_PIXEL);
    tc.ownTarget.flags |= 0x8000;
    tc.ownTarget.tempRegs = 4;
    cfg->rangeFlags |= CFG::RANGE_PIXEL_INDEXED_B;
    cfg->declaredIoRange[0] = 0;
    cfg->declaredIoRange[1] = 2;
    Emit(OP_ADD_V, RK_R, 1, SC_MASK_ALL, {{kInc0, 0}, {kIn, 1}});
    Emit(OP_MOV_V, RK_R, 2, SC_MASK_ALL, {{kInc0, 2}});
    EXPECT_EQ(tc.UnderRecovery([&] { cfg->ReservePixelInputRange(); }), 3) << "input 2 lands at 4 of 4 temporaries";
    Begin(CFG_PIXEL);
    tc.spillsInputs = true;
    cfg->rangeFlags |= CFG::RANGE_PIXEL_INDEXED_B;
    cfg->declaredIoRange[0] = 0;
    cfg->declaredIoRange[1] = 2;
    Emit(OP_ADD_V, RK_R, 1, SC_MASK_ALL, {{kInc0, 0}, {kIn, 1}});
    Emit(OP_MOV_V, RK_R, 2, SC_MASK_ALL, {{kInc0, 2}});
    EXPECT_EQ(tc.UnderRecovery([&] { cfg->ReservePixelInputRange(); }), 0);
}

TEST_F(RegisterBindingTest, SplitExportChannels) {
    Begin(CFG_PIXEL);
    Emit(OP_MOV_V, RK_EC, 0, 0x01000000, {{RK_R, 1}});  // xyz
    tc.options.set(62);
    const uint32_t listed = cfg->fixedRegInstrs->Count();
    cfg->SplitExportChannels();
    // x and y as clones before the export, z left on it (8).
    EXPECT_EQ(scDumpBlock(cfg->exitBlock),
              "block 1 EXIT #1 succ=[] pred=[]\n"
              "  9 EXPORT_V EC0.x___ <- R1.xyzw uses=0 flags=0x13\n"
              "  10 EXPORT_V EC0._y__ <- R1.xyzw uses=0 flags=0x13\n"
              "  8 EXPORT_V EC0.__z_ <- R1.xyzw uses=0 flags=0x13\n");
    EXPECT_EQ(cfg->fixedRegInstrs->Count(), listed + 2);
    ExpectSound("split exports");
}

}  // namespace

namespace {

TEST_F(RegisterBindingTest, AttachBindsDefinitionsUsesAndExports) {
    Begin(CFG_PIXEL);
    IRInst* mov = Emit(OP_MOV_V, RK_R, 5, SC_MASK_ALL, {{RK_R, 6}});
    IRInst* add = Emit(OP_ADD_V, RK_R, 7, SC_MASK_ALL, {{RK_R, 5}, {RK_R, 5}});
    VReg* r5 = cfg->registerTable->Find(RK_R, 5);
    ASSERT_NE(r5, nullptr);
    EXPECT_EQ(mov->Operand(0).reg, r5);
    EXPECT_EQ(r5->FirstDef(), mov);
    EXPECT_EQ(add->Operand(1).reg, r5);
    EXPECT_EQ(add->Operand(2).reg, r5);
    EXPECT_EQ(r5->uses->Count(), 1u) << "one entry per reading instruction";
    // A write to an export register writes its source temporary and widens the export's mask.
    IRInst* out = Emit(OP_MOV_V, RK_EC, 0, SC_MASK_Y, {{RK_R, 7}});
    VReg* ec = cfg->registerTable->Find(RK_EC, 0);
    VReg* temp = ec->NoteWrite(SC_MASK_NONE, tc.compiler());
    EXPECT_EQ(out->Operand(0).reg, temp);
    EXPECT_EQ(temp->FirstDef(), out);
    EXPECT_TRUE(ec->LinkedInstr()->WritesChannel(1));
    // A kind the unit maps no IL register type to: error 13.
    EXPECT_EQ(cfg->TargetIndexOrFail(12), kInc0);
    EXPECT_EQ(tc.UnderRecovery([&] { cfg->TargetIndexOrFail(20); }), 13);
    EXPECT_EQ(tc.UnderRecovery([&] { cfg->TargetIndexOrFail(200); }), 13);
    ExpectSound("bound");
}

TEST_F(RegisterBindingTest, MixedConstantReadsMoveTheSmallerGroup) {
    Begin(CFG_VERTEX);
    struct Case {
        std::initializer_list<std::pair<int32_t, int32_t>> sources;
        int32_t movedKind;
        int32_t moves;
    };
    const Case cases[] = {
        {{{RK_K, -1}, {RK_K, -2}, {RK_C, 0}}, RK_C, 1},  // k = 1 <= l = 2: C moves
        {{{RK_K, -1}, {RK_C, 1}}, RK_C, 1},              // a tie moves the constant file
        {{{RK_C, 2}, {RK_I, 0}, {RK_K, -3}}, RK_K, 1},   // k = 2 > l = 1: K moves
        {{{RK_C, 3}, {RK_R, 1}}, -1, 0},                 // no literal: nothing
    };
    for (const Case& k : cases) {
        Block* b = tc.NewBlock();
        IRInst* inst = Emit(k.sources.size() == 3 ? OP_MULADD_V : OP_ADD_V, RK_R, 9, SC_MASK_ALL, k.sources, b);
        inst->SetSwizzle(1, SC_SWIZZLE_YYYY);
        cfg->SplitMixedConstantReads();
        int32_t moves = 0;
        for (IRInst* m = b->FirstInst(); m && m != inst; m = m->NextInst()) {
            ASSERT_EQ(m->Opcode(), OP_MOV_V);
            EXPECT_EQ(m->Operand(1).kind, k.movedKind);
            VReg* temp = m->Operand(0).reg;
            EXPECT_EQ(temp->kind, RK_R);
            // The reader now reads the temporary, its swizzle unchanged, and is its user.
            bool read = false;
            for (int32_t i = 1; i <= inst->srcCount; ++i) read |= inst->Operand(i).reg == temp;
            EXPECT_TRUE(read);
            EXPECT_EQ(temp->uses->PtrAt<IRInst>(0), inst);
            EXPECT_EQ(m->Operand(1).reg->uses->PtrAt<IRInst>(0), m) << "the move took over the use";
            ++moves;
        }
        EXPECT_EQ(moves, k.moves);
        for (int32_t i = 1; i <= inst->srcCount; ++i) {
            if (k.movedKind >= 0) {
                EXPECT_NE(inst->Operand(i).kind, k.movedKind);
            }
        }
        EXPECT_EQ(inst->Swizzle(1), SC_SWIZZLE_YYYY);
    }
    ExpectSound("constant reads split");
}

TEST_F(RegisterBindingTest, IndexedRangeSizes) {
    Begin(CFG_VERTEX);
    tc.ownTarget.vertexRangeBase = 1;
    // Nothing set: outputs 0; temporaries and inputs raised to slot 79 (1), less inputRange's first
    // (INT_MAX when unset: 0).
    EXPECT_EQ(cfg->IndexedRangeSize(257, tc.compiler()), 0);
    EXPECT_EQ(cfg->IndexedRangeSize(769, tc.compiler()), 0);
    cfg->rangeFlags |= CFG::RANGE_IO_SET;
    cfg->ioRange[0] = -2;
    cfg->ioRange[1] = 5;
    cfg->inputRange[0] = 2;
    cfg->indexedTempRange[0] = 0;
    cfg->indexedTempRange[1] = 3;
    EXPECT_EQ(cfg->IndexedRangeSize(258, tc.compiler()), 2);   // -(-2)
    EXPECT_EQ(cfg->IndexedRangeSize(513, tc.compiler()), 8);   // 5 + 1 + 4 - 2
    EXPECT_EQ(cfg->IndexedRangeSize(770, tc.compiler()), 4);   // 5 + 1 - 2
    EXPECT_EQ(cfg->IndexedRangeSize(100, tc.compiler()), 0);
    cfg->inputRange[0] = 7;
    EXPECT_EQ(cfg->IndexedRangeSize(769, tc.compiler()), 0) << "6 is below the first input 7";

    // Pixel programs: temporaries 0, outputs and inputs raised to slot 80.
    Begin(CFG_PIXEL);
    tc.ownTarget.pixelRangeBase = 3;
    cfg->inputRange[0] = 0;
    EXPECT_EQ(cfg->IndexedRangeSize(257, tc.compiler()), 3);
    EXPECT_EQ(cfg->IndexedRangeSize(513, tc.compiler()), 0);
    EXPECT_EQ(cfg->IndexedRangeSize(769, tc.compiler()), 3);

    // One IR_REG_DEFINE per indexed temporary, once, found by index.
    cfg->indexedTempRange[0] = 0;
    cfg->indexedTempRange[1] = 1;
    cfg->DefineIndexedTemps();
    cfg->DefineIndexedTemps();
    IRInst* d0 = cfg->FindRegDefine(0);
    IRInst* d1 = cfg->FindRegDefine(1);
    ASSERT_NE(d0, nullptr);
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d0->NextInst(), d1);
    // No allocation has numbered nodes, so the number is the register: base 769 = 3, plus the index.
    EXPECT_EQ(d0->Operand(0).number, 3);
    EXPECT_EQ(d1->Operand(0).number, 4);
    EXPECT_EQ(cfg->FindRegDefine(2), nullptr);

    // After allocation destinations name nodes of its tables. Node 0 stands for register 9 here,
    // and node 3 for no register at all: each temporary gets a node of its own appended for its
    // register (nodes 1 and 2), which names registers 3 and 4.
    Begin(CFG_PIXEL);
    tc.ownTarget.pixelRangeBase = 3;
    cfg->inputRange[0] = 0;
    cfg->indexedTempRange[0] = 0;
    cfg->indexedTempRange[1] = 1;
    ASSERT_EQ(cfg->AppendRegRecord(9), 0);
    cfg->DefineIndexedTemps();
    d0 = cfg->FindRegDefine(0);
    d1 = cfg->FindRegDefine(1);
    ASSERT_TRUE(d0 && d1);
    EXPECT_EQ(d0->Operand(0).number + d1->Operand(0).number, 1 + 2);
    EXPECT_EQ(cfg->AssignedRegister(d0), 3);
    EXPECT_EQ(cfg->AssignedRegister(d1), 4);
}

TEST_F(RegisterBindingTest, ArrayAndVertexInputRanges) {
    Begin(CFG_VERTEX);
    tc.ownTarget.flags |= 0x80000;
    Arena* arena = tc.IrShaderArena();
    cfg->indexedArraySizes = new (arena) GrowArray(arena, 2);
    cfg->indexedArraySizes->Push(2);
    cfg->indexedArraySizes->Push(3);
    cfg->ReserveIndexedArrayRegs();
    EXPECT_EQ(cfg->indexedTempRange[0], 0);
    EXPECT_EQ(cfg->indexedTempRange[1], 4);
    // No output range, slot 79 is 0: registers 0 to 4.
    for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(cfg->registerSets.IsRegFree(r), r > 4) << r;

    // Inputs 2 and 3 of an indexed range 2-4: after the five array registers (0 + 5, above the
    // range's first input 2), at 5 and 6.
    cfg->rangeFlags |= CFG::RANGE_VERTEX_INDEXED_A;
    cfg->declaredInputRange[0] = 2;
    cfg->declaredInputRange[1] = 4;
    IRInst* read = Emit(OP_ADD_V, RK_R, 1, SC_MASK_ALL, {{kIn, 2}, {kIn, 3}});
    (void)read;
    VReg* in2 = cfg->registerTable->Find(kIn, 2);
    IRInst* loadInst = IRInst::New(OP_MOV_V, tc.compiler());
    cfg->entryBlock->Append(loadInst);
    in2->AddDef(loadInst);
    cfg->ReserveVertexInputRange();
    EXPECT_EQ(cfg->inputRange[0], 2);
    EXPECT_EQ(in2->HwNumber(), 5);
    EXPECT_EQ(cfg->registerTable->Find(kIn, 3)->HwNumber(), 6);
    EXPECT_TRUE(loadInst->TestFlag(IRF_KEPT));
    EXPECT_FALSE(cfg->registerSets.IsRegFree(6));
    EXPECT_TRUE(cfg->registerSets.IsRegFree(7));

    // With flag 0x2000 the unit places vertex inputs itself: definitions are kept, nothing is placed.
    Begin(CFG_VERTEX);
    tc.ownTarget.flags |= 0x2000;
    cfg->rangeFlags |= CFG::RANGE_VERTEX_INDEXED_B;
    cfg->declaredInputRange[0] = 0;
    cfg->declaredInputRange[1] = 0;
    Emit(OP_MOV_V, RK_R, 1, SC_MASK_ALL, {{kIn, 0}});
    VReg* in0 = cfg->registerTable->Find(kIn, 0);
    const int32_t hw = in0->HwNumber();
    cfg->ReserveVertexInputRange();
    EXPECT_FALSE(in0->IsFixed());
    EXPECT_EQ(in0->HwNumber(), hw);
    EXPECT_TRUE(cfg->registerSets.IsRegFree(0));
}

TEST_F(RegisterBindingTest, SpecialOperandsAndStoreRoots) {
    Begin(CFG_PIXEL);
    // A partial write reads its previous value; a full one does not.
    IRInst* part = Emit(OP_MOV_V, RK_R, 1, SC_MASK_X, {{RK_R, 2}});
    IRInst* full = Emit(OP_MOV_V, RK_R, 3, SC_MASK_ALL, {{RK_R, 2}});
    // A store to memory (not MFN or WP) and a kill fetch are roots.
    IRInst* store = Emit(OP_STORE, RK_MEM, 0, SC_MASK_ALL, {{RK_R, 1}, {RK_R, 3}});
    IRInst* kill = Emit(OP_FETCHTEXTUREMAPKILL, RK_R, 4, SC_MASK_ALL, {{RK_R, 1}});
    const uint32_t fullSources = static_cast<uint32_t>(full->srcCount);
    cfg->BindSpecialOperands();
    EXPECT_TRUE(part->TestFlag(IRF_PREVIOUS_VALUE));
    EXPECT_EQ(part->Operand(part->srcCount).reg, part->Operand(0).reg);
    EXPECT_EQ(static_cast<uint32_t>(full->srcCount), fullSources);
    EXPECT_TRUE(store->TestFlag(IRF_KEPT));
    EXPECT_EQ(store->Operand(store->srcCount).reg, store->Operand(0).reg) << "memory flows in";
    EXPECT_EQ(kill->DestKind(), 53);
    EXPECT_TRUE(kill->TestFlag(IRF_KEPT));
    int32_t listedStore = 0, listedKill = 0;
    for (uint32_t i = 0; i < cfg->fixedRegInstrs->Count(); ++i) {
        listedStore += cfg->fixedRegInstrs->PtrAt<IRInst>(i) == store;
        listedKill += cfg->fixedRegInstrs->PtrAt<IRInst>(i) == kill;
    }
    EXPECT_EQ(listedStore, 1);
    EXPECT_EQ(listedKill, 1);
    ExpectSound("special operands");
}

TEST_F(RegisterBindingTest, NonLocalRegistersAndOperandReset) {
    Begin(CFG_VERTEX);
    Block* second = tc.NewBlock();
    // Block one: r1 = r2; r3 = r1 (r1 local). Block two: r4 = r1 + r5.
    Emit(OP_MOV_V, RK_R, 1, SC_MASK_ALL, {{RK_R, 2}});
    Emit(OP_MOV_V, RK_R, 3, SC_MASK_ALL, {{RK_R, 1}});
    Emit(OP_ADD_V, RK_R, 4, SC_MASK_ALL, {{RK_R, 1}, {RK_R, 5}}, second);
    cfg->FindNonLocalRegisters();
    auto nonLocal = [&](int32_t n) {
        VReg* reg = cfg->registerTable->Find(RK_R, n);
        const bool bit = cfg->nonLocalRegs->TestBit(static_cast<uint32_t>(reg->id));
        EXPECT_EQ(bit, (reg->flags & VReg::VRF_NON_LOCAL) != 0) << n;
        return bit;
    };
    EXPECT_TRUE(nonLocal(1));   // read in block two
    EXPECT_TRUE(nonLocal(2));   // read before any definition
    EXPECT_FALSE(nonLocal(3));  // never read
    EXPECT_FALSE(nonLocal(4));
    EXPECT_TRUE(nonLocal(5));
    EXPECT_EQ(second->enclosingEntry, cfg->entryBlock);

    cfg->ResetOperandRegisters();
    EXPECT_NE(cfg->flags & CFG_OPERANDS_RESET, 0u);
    IRInst* add = second->FirstInst();
    for (int32_t i = 1; i <= add->srcCount; ++i) {
        EXPECT_EQ(add->Operand(i).reg, nullptr);
        EXPECT_EQ(add->Operand(i).kind, RK_NONE);
        EXPECT_EQ(add->Operand(i).number, -1);
    }
    EXPECT_EQ(cfg->registerTable->Find(RK_R, 1), nullptr);
    ExpectSound("operands reset");
}

TEST_F(RegisterBindingTest, SplitExportW) {
    Begin(CFG_PIXEL);
    Emit(OP_MOV_V, RK_EC, 0, 0x00000100, {{RK_R, 1}});  // x, z and w
    tc.options.set(60);
    tc.options.set(62);  // 60 wins
    cfg->SplitExportChannels();
    IRInst* first = cfg->exitBlock->FirstInst();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Operand(0).select, 0x01000100u) << "x and z split off";
    EXPECT_EQ(first->NextInst()->Operand(0).select, SC_MASK_W);
    ExpectSound("w split");
}

}  // namespace

namespace {

// IL text through translation and the build's set-up steps.
TEST_F(RegisterBindingTest, BuildStepsAfterTranslation) {
    MapTypes();
    regTypes[1].kind = RK_C;
    regTypes[10].kind = RK_EC;
    tc.ownTarget.ilOpcodeMap = kIlOpcodeMapUnified;
    tc.options.set(62);
    const std::vector<uint32_t> words = ilAsm("shader pixel\nadd t10:0.xyz, r1, c2\nend\n");
    cfg = tc.BeginEmptyShader(CFG_PIXEL);
    cfg->PrepareBuild();
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), tc.IrPassArena(), ILReaderSettings{});
    bool translated = true, finished = true;
    EXPECT_EQ(tc.UnderRecovery([&] {
                  translated = cfg->TranslateIL(&reader);
                  finished = cfg->FinishBuild();
              }),
              0);
    EXPECT_TRUE(translated);
    EXPECT_TRUE(finished);
    // The add writes the export's source temporary (1) with x, y and z, reading its previous value
    // (a partial write); option 62 gives one export per channel, x and y as clones before z.
    Block* first = static_cast<Block*>(cfg->entryBlock->next);
    EXPECT_EQ(scDumpBlock(first),
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  7 ADD_V R1.xyz_ <- R2.xyzw, C2.xyzw, prev:R1.xyzw uses=0 flags=0x101\n");
    EXPECT_EQ(scDumpBlock(cfg->exitBlock),
              "block 1 EXIT #1 succ=[] pred=[2]\n"
              "  10 EXPORT_V EC0.x___ <- R1.xyzw uses=0 flags=0x13\n"
              "  11 EXPORT_V EC0._y__ <- R1.xyzw uses=0 flags=0x13\n"
              "  8 EXPORT_V EC0.__z_ <- R1.xyzw uses=0 flags=0x13\n");
    ExpectSound("built");
    EXPECT_NE(cfg->nonLocalRegs, nullptr) << "the last step ran";
}

}  // namespace

namespace {

TEST_F(RegisterBindingTest, GeometryOutputWritesGoToTheRing) {
    Begin(CFG_GEOMETRY);
    IRInst* first = Emit(OP_MOV_V, RK_PIVO, 1, 0x01010000, {{RK_R, 2}});  // x and y
    IRInst* second = Emit(OP_MOV_V, RK_PIVO, 1, SC_MASK_W, {{RK_R, 3}});
    // Each write fills a new temporary that its own EXPORT_RING copies to MEM 0 right after it.
    for (IRInst* write : {first, second}) {
        IRInst* ring = write->NextInst();
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->Opcode(), OP_EXPORT_RING);
        EXPECT_EQ(ring->DestKind(), RK_MEM);
        EXPECT_EQ(ring->Operand(0).select, write->Operand(0).select);
        EXPECT_EQ(ring->Operand(1).reg, write->Operand(0).reg);
        EXPECT_EQ(write->DestKind(), RK_R);
    }
    EXPECT_NE(first->Operand(0).reg, second->Operand(0).reg);
    EXPECT_EQ(second->NextInst()->Operand(0).reg, first->NextInst()->Operand(0).reg) << "one ring register";
    ExpectSound("ring exports");
}

}  // namespace

namespace {

TEST_F(RegisterBindingTest, LinkedStageRequest) {
    Begin(CFG_VERTEX);
    EXPECT_FALSE(cfg->HasLinkedStageRequest()) << "one request for every stage";
    tc.separateStageRequests = true;
    EXPECT_TRUE(cfg->HasLinkedStageRequest());
    for (uint32_t flag : {0x100000u, 0x800000u, 0x1000000u}) {
        cfg->flags |= flag;
        EXPECT_FALSE(cfg->HasLinkedStageRequest()) << flag;
        cfg->flags &= ~flag;
    }
}

}  // namespace
