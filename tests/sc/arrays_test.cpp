// Array slots, promotion of indexed temporary arrays to registers and input spilling.
#include <gtest/gtest.h>

#include <vector>

#include "sc/cfg/arrays.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_dump.h"
#include "support/ir_interp.h"
#include "support/ir_test_compiler.h"

namespace {

constexpr uint32_t kHardRegisterLimit = 0x8000;

class ArraysTest : public ::testing::Test {
protected:
    void Begin(uint32_t flags, int32_t temps) {
        tc.ownTarget.tempRegs = temps;
        tc.ownTarget.flags |= kHardRegisterLimit;
        cfg = tc.BeginEmptyShader(flags);
        cfg->PrepareBuild();
        cfg->flags |= CFG_SSA;
        body = tc.NewBlock();
    }
    // An input register definition of the entry block at physical register r.
    IRInst* Input(int32_t r) {
        IRInst* in = tc.NewInst(OP_IR_LOAD_INTERP);
        in->SetOperandRegNumber(0, r, RK_R);
        in->Operand(0).select = SC_MASK_ALL;
        in->SetFlag(IRF_PHYSICAL_DEST);
        cfg->entryBlock->Append(in);
        return in;
    }
    IRInst* Move(Block* b, IRInst* src, uint32_t swizzle = SC_SWIZZLE_IDENTITY) {
        IRInst* m = tc.NewInst(OP_MOV_V);
        m->SetOperandRegNumber(0, m->id, RK_R);
        m->Operand(0).select = SC_MASK_ALL;
        b->Append(m);
        m->SetSourceFromInst(1, src, cfg, tc.compiler());
        m->SetSwizzle(1, swizzle);
        return m;
    }
    std::vector<IRInst*> Opcodes(Block* b, int32_t opcode) {
        std::vector<IRInst*> out;
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (i->IsLive() && i->Opcode() == opcode) out.push_back(i);
        }
        return out;
    }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
};

TEST_F(ArraysTest, SlotsGrowWithTheirExcludedSetAndFreedSlotsComeBack) {
    Begin(CFG_PIXEL, 64);
    for (int32_t s = 0; s < 32; ++s) EXPECT_EQ(cfg->ClaimFreeArraySlot(), s);
    EXPECT_EQ(cfg->arraySlots->bitCount, 32u);
    EXPECT_EQ(cfg->ClaimFreeArraySlot(), 32);
    EXPECT_EQ(cfg->arraySlots->bitCount, 64u);
    EXPECT_TRUE(cfg->arraySlots->TestBit(5)) << "old words are kept";

    // A declared array far past 1024 slots: the excluded set covers it too.
    EXPECT_EQ(cfg->ClaimArraySlotAt(2000), 2000);
    EXPECT_EQ(cfg->arraySlots->bitCount, 2048u);  // 64 doubled until above 2000
    ASSERT_GE(cfg->excludedArrays->bitCount, 2048u);
    cfg->excludedArrays->SetBit(2000);
    EXPECT_TRUE(cfg->excludedArrays->TestBit(2000));

    cfg->ReleaseArraySlot(7);
    EXPECT_EQ(cfg->ClaimFreeArraySlot(), 7);
}

TEST_F(ArraysTest, SlotOffsetsSumTheLowerSizesAndTheScratchBaseIsMadeOnce) {
    Begin(CFG_PIXEL, 64);
    cfg->ClaimArraySlot(0);
    cfg->ClaimArraySlot(1);
    *cfg->indexedArraySizes->Slot(0) = 3;
    *cfg->indexedArraySizes->Slot(1) = 5;
    IRInst* base = cfg->SpillMemoryBase();
    EXPECT_EQ(cfg->SpillMemoryBase(), base);
    EXPECT_TRUE(scIsScratchArrayInit(base));
    EXPECT_EQ(base->ops[0].number, 2);
    EXPECT_EQ(base->payload[1], 2u);
    EXPECT_EQ(base->payload[2], 8u);  // 3 + 5 rows below it
    cfg->SetScratchArraySize(base, 6);
    EXPECT_EQ(base->payload[0], 6u);
    EXPECT_EQ(base->payload[3], 6u);
    EXPECT_EQ(cfg->ArraySlotOffset(3), 14);

    cfg->spillSlots = scNewBitVector(16, tc.IrShaderArena());
    cfg->spillSlots->SetBit(4);
    IRInst* index = scNewSpillIndex(2, 4, cfg, tc.compiler());
    EXPECT_TRUE(scIsMemIndexInstr(index));
    EXPECT_EQ(cfg->entryBlock->FirstInst(), index);
    EXPECT_EQ(index->UseCount(cfg->useEpoch), 0);
    EXPECT_FALSE(cfg->spillSlots->TestBit(4));
}

class PromoteTest : public ArraysTest {
protected:
    void Arrays(std::initializer_list<int32_t> sizes, int32_t taken, int32_t temps) {
        Begin(CFG_PIXEL, temps);
        tc.promotesArrays = true;
        int32_t s = 0;
        for (int32_t size : sizes) {
            cfg->ClaimArraySlotAt(s);
            *cfg->indexedArraySizes->Slot(static_cast<uint32_t>(s)) = static_cast<uint32_t>(size);
            ++s;
        }
        for (int32_t r = 0; r < taken; ++r) cfg->registerSets.TakeReg(static_cast<uint32_t>(r));
    }
    IRInst* Store(int32_t slot, IRInst* data, uint32_t swizzle, IRInst* index) {
        IRInst* st = tc.NewInst(OP_STORE);
        st->SetOperandRegNumber(0, slot, RK_SMB);
        st->Operand(0).select = SC_MASK_ALL;
        body->Append(st);
        st->SetSourceFromInst(1, data, cfg, tc.compiler());
        st->SetSwizzle(1, swizzle);
        st->SetSourceFromInst(2, index, cfg, tc.compiler());
        return st;
    }
    IRInst* Load(IRInst* array, IRInst* index) {
        IRInst* ld = tc.NewInst(OP_LOAD);
        ld->SetOperandRegNumber(0, ld->id, RK_R);
        ld->Operand(0).select = SC_MASK_ALL;
        body->Append(ld);
        ld->SetSourceFromInst(1, array, cfg, tc.compiler());
        ld->SetSourceFromInst(2, index, cfg, tc.compiler());
        return ld;
    }
};

TEST_F(PromoteTest, ArraysTakeRunsAboveTheTakenRegistersAndSkipOnesThatDoNotFit) {
    // 100 of 108 taken: 4 rows at 100-103; 8 rows would end at 112 > 108, skipped; 2 rows at 104-105.
    Arrays({4, 8, 2}, 100, 108);
    ASSERT_TRUE(cfg->PromoteIndexedArrays());
    for (int32_t r = 100; r <= 105; ++r) {
        EXPECT_FALSE(cfg->registerSets.IsRegFree(static_cast<uint32_t>(r))) << r;
        EXPECT_FALSE(cfg->IsRegUnreserved(static_cast<uint32_t>(r))) << r;
    }
    EXPECT_TRUE(cfg->registerSets.IsRegFree(106));
    EXPECT_TRUE(cfg->registerSets.IsRegFree(107));
    EXPECT_TRUE(cfg->IsRegUnreserved(106));
}

TEST_F(PromoteTest, AnEmptySlotStopsPromotion) {
    Arrays({4, 0, 2}, 10, 64);
    EXPECT_TRUE(cfg->PromoteIndexedArrays());
    EXPECT_FALSE(cfg->registerSets.IsRegFree(13));
    EXPECT_TRUE(cfg->registerSets.IsRegFree(14)) << "slot 2 lies past the empty slot 1";

    Arrays({0, 4}, 10, 64);
    EXPECT_FALSE(cfg->PromoteIndexedArrays());
}

TEST_F(PromoteTest, NothingMovesOutsideTheRetryModeOrWithAnExcludedFirstSlot) {
    Arrays({4}, 0, 64);
    tc.promotesArrays = false;
    EXPECT_FALSE(cfg->PromoteIndexedArrays());
    tc.promotesArrays = true;
    cfg->excludedArrays->SetBit(0);
    EXPECT_FALSE(cfg->PromoteIndexedArrays());
    EXPECT_TRUE(cfg->registerSets.IsRegFree(0));
}

TEST_F(PromoteTest, StoresAndLoadsBecomeRegisterMoves) {
    Arrays({4, 2}, 20, 64);
    IRInst* arr0 = scNewScratchArrayInit(0, 0, tc.compiler());
    IRInst* arr1 = scNewScratchArrayInit(1, 4, tc.compiler());
    IRInst* data = Move(body, tc.IntLiteral(9));
    IRInst* three = tc.IntLiteral(3);
    IRInst* dynamic = Move(body, tc.IntLiteral(1));
    const uint32_t yzwx = 0x00030201u;
    IRInst* literalStore = Store(0, data, yzwx, three);
    IRInst* dynamicStore = Store(1, data, SC_SWIZZLE_IDENTITY, dynamic);
    IRInst* load = Load(arr1, dynamic);
    IRInst* fetch = tc.NewInst(OP_SAMPLE_L);
    ASSERT_EQ(fetch->Kind(), OPK_TEXTURE_FETCH);
    body->Append(fetch);
    (void)arr0;

    ASSERT_TRUE(cfg->PromoteIndexedArrays());
    SCOPED_TRACE(scDumpCFG(cfg));
    // Array 0 starts at 20: literal row 3 is physical register 23, read with the data's swizzle.
    EXPECT_EQ(literalStore->Opcode(), OP_MOV_V);
    EXPECT_EQ(literalStore->DestKind(), RK_R);
    EXPECT_EQ(literalStore->ops[0].number, 23);
    EXPECT_TRUE(literalStore->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_EQ(literalStore->srcCount, 1);
    EXPECT_EQ(literalStore->SourceDef(1), data);
    EXPECT_EQ(literalStore->Swizzle(1), yzwx);

    // Array 1 starts at 24: the dynamic store writes ORI through the address load and projection.
    EXPECT_EQ(dynamicStore->Opcode(), OP_MOV_V);
    EXPECT_EQ(dynamicStore->DestKind(), RK_ORI);
    EXPECT_EQ(dynamicStore->srcCount, 2);
    EXPECT_EQ(dynamicStore->indexBase, 24);
    IRInst* p = dynamicStore->SourceDef(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Opcode(), OP_IR_PROJECTION);
    EXPECT_EQ(p->DestKind(), RK_TBI);
    EXPECT_EQ(p->indexBase, 24);
    EXPECT_EQ(dynamicStore->PrevInst(), p);
    IRInst* a = p->SourceDef(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(p->PrevInst(), a);
    EXPECT_EQ(a->SourceDef(1), dynamic);
    EXPECT_EQ(a->Operand(0).select, SC_MASK_X);
    EXPECT_EQ(a->Swizzle(1), 0u);  // .xxxx
    EXPECT_TRUE(a->TestFlag(IRF_JOINED));

    // The load reads the projection; the fetch after it joins the address group.
    EXPECT_EQ(load->Opcode(), OP_MOV_V);
    EXPECT_EQ(load->srcCount, 1);
    ASSERT_NE(load->SourceDef(1), nullptr);
    EXPECT_EQ(load->SourceDef(1)->Opcode(), OP_IR_PROJECTION);
    EXPECT_EQ(load->SourceDef(1)->indexBase, 24);
    EXPECT_TRUE(fetch->TestFlag(10));
}

// The scheduler gives values registers before the arrays are placed without counting them all
// taken: with 2 taken and a value already in register 5, a 4-row array takes 6-9, not 2-5.
TEST_F(PromoteTest, ArraysStartPastRegistersValuesAlreadyHold) {
    Arrays({4}, 2, 64);
    IRInst* held = Move(body, tc.IntLiteral(9));
    held->SetOperandRegNumber(0, 5, RK_R);
    held->SetFlag(IRF_PHYSICAL_DEST);
    ASSERT_TRUE(cfg->PromoteIndexedArrays());
    for (uint32_t r = 2; r <= 4; ++r) EXPECT_TRUE(cfg->registerSets.IsRegFree(r)) << r;
    for (uint32_t r = 6; r <= 9; ++r) EXPECT_FALSE(cfg->registerSets.IsRegFree(r)) << r;
}

// A literal row past its array names no register of it: rows 0-3 of an array at 20 are 20-23, so
// row 4 would write 24 and row 0xF80002 a register far outside the file. The compile ends (error 3).
TEST_F(PromoteTest, ALiteralRowPastTheArrayEndsTheCompile) {
    for (uint32_t row : {4u, 0xF80002u}) {
        Arrays({4}, 20, 64);
        IRInst* data = Move(body, tc.IntLiteral(9));
        Store(0, data, SC_SWIZZLE_IDENTITY, tc.IntLiteral(row));
        EXPECT_EQ(tc.UnderRecovery([&] { cfg->PromoteIndexedArrays(); }), 3) << row;
    }
}

// Global memory (kind 79) is register 0 as array slot 0 is: its store and a load of it stay memory
// accesses. The array's own store reads its index from channel z, as its source did.
TEST_F(PromoteTest, GlobalMemoryStaysMemoryAndTheIndexKeepsItsChannel) {
    constexpr int32_t kKindGlobal = 79;
    Arrays({4}, 0, 64);
    IRInst* data = Move(body, tc.IntLiteral(9));
    IRInst* dynamic = Move(body, tc.IntLiteral(1));
    IRInst* global = Store(0, data, SC_SWIZZLE_IDENTITY, dynamic);
    global->SetOperandRegNumber(0, 0, kKindGlobal);
    IRInst* globalLoad = Load(global, dynamic);
    IRInst* arrayStore = Store(0, data, SC_SWIZZLE_IDENTITY, dynamic);
    arrayStore->SetSwizzle(2, 0x02020202u);  // .zzzz

    ASSERT_TRUE(cfg->PromoteIndexedArrays());
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_EQ(global->Opcode(), OP_STORE);
    EXPECT_EQ(global->DestKind(), kKindGlobal);
    EXPECT_EQ(globalLoad->Opcode(), OP_LOAD);
    EXPECT_EQ(globalLoad->SourceDef(1), global);
    ASSERT_EQ(arrayStore->DestKind(), RK_ORI);
    IRInst* a = arrayStore->SourceDef(2)->SourceDef(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->SourceDef(1), dynamic);
    EXPECT_EQ(a->Swizzle(1), 0x02020202u);
}

// 100 of 108 registers taken: the 4-row array 0 goes to registers 100-103, the 8-row array 1 (end
// 112) stays in memory as scratch slot 1: its initial definition becomes the slot's scratch-array
// init (size 8, slot 1, first row 4 after array 0's rows, size 8), its store writes the slot's SMB
// register, and the store and the load, whose index is read through channels y and z, read it
// from channel x of a copy (the scratch words take the index register's channel x).
TEST_F(PromoteTest, AnArrayThatDoesNotFitStaysInScratchMemory) {
    Arrays({4, 8}, 100, 108);
    IRInst* init = tc.NewInst(OP_MEM_INIT);
    init->SetOperandRegNumber(0, 1, RK_MEM);
    init->Operand(0).select = SC_MASK_ALL;
    cfg->entryBlock->Append(init);
    IRInst* data = Move(body, tc.IntLiteral(9));
    IRInst* index = Move(body, tc.IntLiteral(1));
    IRInst* store = Store(1, data, SC_SWIZZLE_IDENTITY, index);
    store->SetOperandRegNumber(0, 1, RK_MEM);
    store->SetSwizzle(2, 0x01010101u);  // .yyyy
    IRInst* load = Load(store, index);
    load->SetSwizzle(2, 0x02020202u);  // .zzzz

    ASSERT_TRUE(cfg->PromoteIndexedArrays());
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_TRUE(scIsScratchArrayInit(init));
    EXPECT_EQ(init->ops[0].number, 1);
    EXPECT_EQ(init->payload[0], 8u);
    EXPECT_EQ(init->payload[1], 1u);
    EXPECT_EQ(init->payload[2], 4u);
    EXPECT_EQ(init->payload[3], 8u);
    EXPECT_EQ(store->Opcode(), OP_STORE);
    EXPECT_EQ(store->DestKind(), RK_SMB);
    EXPECT_EQ(load->Opcode(), OP_LOAD);
    for (const auto& [access, swizzle] : {std::pair{store, 0x01010101u}, std::pair{load, 0x02020202u}}) {
        const IRInst* copy = access->SourceDef(2);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->Opcode(), OP_MOV_V);
        EXPECT_EQ(copy->Operand(0).select, SC_MASK_X);
        EXPECT_EQ(copy->SourceDef(1), index);
        EXPECT_EQ(copy->Swizzle(1), swizzle);
        EXPECT_EQ(access->SwizzleByte(2, 0), 0u);
        EXPECT_EQ(copy->NextInst(), access);
    }
}

// A read through an index reaches index + its index word + the relatively addressed range of its
// kind (TBI: the registers past ioRange, counted from the first input; here ioRange 0-1 and inputs
// from 0 make 2), and so does a literal row's store: the interpreter reads back what row 3 holds.
// With 20 registers taken the array is registers 20-23 and the read's index word 20 - 2 = 18; with
// 1 taken the array starts at 2, since no index word is negative (index word 0). The indexed write
// after the read counts its own range, 0 (the outputs start at register 0): its index word is the
// array's first register.
TEST_F(PromoteTest, TheRowALiteralStoreWritesIsTheRowAnIndexReads) {
    const struct {
        int32_t taken, first, readBase;
    } rows[] = {{20, 20, 18}, {1, 2, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.taken);
        Arrays({4}, r.taken, 64);
        cfg->rangeFlags |= CFG::RANGE_IO_SET | CFG::RANGE_INPUT_SET;
        cfg->ioRange[0] = 0;
        cfg->ioRange[1] = 1;
        cfg->inputRange[0] = 0;
        cfg->inputRange[1] = 3;
        scLinkBlocks(cfg->entryBlock, body);
        scLinkBlocks(body, cfg->exitBlock);
        IRInst* array = scNewScratchArrayInit(0, 0, tc.compiler());
        IRInst* data = Move(body, tc.IntLiteral(9, 8, 7, 6));
        IRInst* row = Move(body, tc.IntLiteral(3));  // the read's index, computed
        IRInst* literalStore = Store(0, data, SC_SWIZZLE_IDENTITY, tc.IntLiteral(3));
        IRInst* load = Load(array, row);
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, 0, RK_EC);
        e->Operand(0).select = SC_MASK_ALL;
        body->Append(e);
        e->SetSourceFromInst(1, load, cfg, tc.compiler());
        IRInst* indexedStore = Store(0, data, SC_SWIZZLE_IDENTITY, row);

        ASSERT_TRUE(cfg->PromoteIndexedArrays());
        SCOPED_TRACE(scDumpCFG(cfg));
        EXPECT_EQ(literalStore->ops[0].number, r.first + 3);
        EXPECT_EQ(load->SourceDef(1)->indexBase, r.readBase);
        EXPECT_EQ(indexedStore->DestKind(), RK_ORI);
        EXPECT_EQ(indexedStore->indexBase, r.first);
        EXPECT_EQ(indexedStore->SourceDef(2)->indexBase, r.readBase);
        for (int32_t k = r.first; k < r.first + 4; ++k) EXPECT_FALSE(cfg->registerSets.IsRegFree(static_cast<uint32_t>(k)));
        const InterpRun run = scInterpret(cfg, {});
        ASSERT_EQ(run.status, InterpStatus::Ok) << run.message;
        ASSERT_EQ(run.exports.size(), 1u);
        const uint32_t expected[4] = {9, 8, 7, 6};
        for (int32_t c = 0; c < 4; ++c) {
            EXPECT_TRUE(run.exports[0].value.c[c].defined) << c;
            EXPECT_EQ(run.exports[0].value.c[c].bits, expected[c]) << c;
        }
    }
}

class SpillTest : public ArraysTest {
protected:
    // Inputs at registers first..last (every one unless gap is inside), one read of each.
    void Inputs(int32_t first, int32_t last, int32_t temps, int32_t gap = -1) {
        Begin(CFG_PIXEL, temps);
        for (int32_t r = first; r <= last; ++r) {
            if (r == gap) continue;
            inputs.push_back(Input(r));
        }
    }
    std::vector<IRInst*> inputs;
};

TEST_F(SpillTest, InputsReachingTheTopRegistersAreWrittenInRunsOfSixteen) {
    // Registers 10 to 39 with 48 temporaries: end 40 >= 48 - 16; 30 rows make 16 + 14.
    Inputs(10, 39, 48);
    IRInst* reader = Move(body, inputs[0]);
    cfg->SpillInputs();
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_TRUE(cfg->flags & CFG_INPUTS_SPILLED);
    auto stores = Opcodes(body, OP_STORE);
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(body->FirstInst(), stores[0]);
    EXPECT_EQ(stores[0]->NextInst(), stores[1]);
    EXPECT_EQ(stores[0]->payload[5], 15u);
    EXPECT_EQ(stores[1]->payload[5], 13u);
    EXPECT_EQ(stores[0]->srcCount, 3 + 15);
    EXPECT_EQ(stores[0]->SourceDef(1), inputs[0]);
    EXPECT_EQ(stores[0]->SourceDef(2)->LiteralValue(0), 10u);
    EXPECT_EQ(stores[1]->SourceDef(1), inputs[16]);
    EXPECT_EQ(stores[1]->SourceDef(2)->LiteralValue(0), 26u);
    EXPECT_EQ(stores[1]->SourceDef(3), stores[0]);
    EXPECT_EQ(stores[1]->SourceDef(3 + 13), inputs[29]);
    IRInst* init = stores[0]->SourceDef(3);
    ASSERT_TRUE(init && scIsScratchArrayInit(init));
    EXPECT_EQ(init->payload[0], 40u);  // rows 0 to 39
    EXPECT_TRUE(cfg->excludedArrays->TestBit(static_cast<uint32_t>(init->ops[0].number)));
    EXPECT_TRUE(inputs[0]->TestFlag(4));

    IRInst* load = reader->SourceDef(1);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->Opcode(), OP_LOAD);
    EXPECT_EQ(load->SourceDef(1), stores[1]);
    EXPECT_EQ(load->SourceDef(2)->LiteralValue(0), 10u);
    EXPECT_TRUE(load->TestFlag(39));
}

TEST_F(SpillTest, OnlyInputsNearTheTopOfTheFileAreSpilled) {
    // Registers 0 to 19: end 20 is below 48 - 16 but reaches 32 - 16.
    Inputs(0, 19, 48);
    cfg->SpillInputs();
    EXPECT_TRUE(Opcodes(body, OP_STORE).empty());
    EXPECT_FALSE(cfg->flags & CFG_INPUTS_SPILLED);

    inputs.clear();
    Inputs(0, 19, 32);
    cfg->SpillInputs();
    auto stores = Opcodes(body, OP_STORE);
    ASSERT_EQ(stores.size(), 2u);  // 16 + 4 rows
    EXPECT_EQ(stores[1]->payload[5], 3u);
}

TEST_F(SpillTest, ReadsShareOneLoadPerBlock) {
    Inputs(20, 23, 32);
    IRInst* a = Move(body, inputs[1]);
    IRInst* b = Move(body, inputs[1]);
    Block* other = tc.NewBlock();
    IRInst* c = Move(other, inputs[1]);
    cfg->SpillInputs();
    EXPECT_EQ(a->SourceDef(1), b->SourceDef(1));
    EXPECT_NE(c->SourceDef(1), a->SourceDef(1));
    EXPECT_EQ(Opcodes(body, OP_LOAD).size(), 1u);
    EXPECT_EQ(Opcodes(other, OP_LOAD).size(), 1u);
    EXPECT_EQ(c->SourceDef(1)->SourceDef(2)->LiteralValue(0), 21u);
}

TEST_F(SpillTest, AGapBetweenInputsSplitsTheStores) {
    // 20, 21, (22 missing), 23: rows 20-21 and 23 each get their own STORE.
    Inputs(20, 23, 32, 22);
    cfg->SpillInputs();
    auto stores = Opcodes(body, OP_STORE);
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0]->payload[5], 1u);
    EXPECT_EQ(stores[0]->SourceDef(4), inputs[1]);
    EXPECT_EQ(stores[1]->payload[5], 0u);
    EXPECT_EQ(stores[1]->SourceDef(1), inputs[2]);
    EXPECT_EQ(stores[1]->SourceDef(2)->LiteralValue(0), 23u);
}

TEST_F(SpillTest, InputsTheTablesCannotHoldFailWithCode20) {
    struct Case {
        int32_t first, last, temps;
    } cases[] = {
        {60, 70, 72},  // register 64 and above: past the 64-entry input table
        {0, 40, 40},   // 41 registers on a 40-register file
    };
    for (const Case& k : cases) {
        inputs.clear();
        Inputs(k.first, k.last, k.temps);
        EXPECT_EQ(tc.UnderRecovery([&] { cfg->SpillInputs(); }), SC_ERROR_INPUTS_TOO_LARGE) << k.first;
    }
}

}  // namespace
