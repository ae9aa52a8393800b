// The unified unit's own answers: scheduling objects, input flags, literals, modifiers, register
// classes and counts, swizzles and the conflict matrix, on a compiler made for a unified kind.
#include <gtest/gtest.h>

#include <csetjmp>
#include <initializer_list>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/opt/value_numbering.h"
#include "sc/target/bundle_sched_model.h"
#include "sc/target/sched_model.h"
#include "sc/target/target.h"
#include "sc/target/unit_targets.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "support/ir_interp.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

// Fixture whose tests call the unit's methods directly, without compiling a shader. Two compilers
// are in play: `compiler`, created through the public entry point and owner of `unit`, and the one
// inside `tc`, which makes the instructions. A test passes one or the other to a unit method,
// depending on which holds the IR or state the method is to work on.
class UnifiedSlotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CompilerCreateInfo info = client.Info(-1, 0);
        // The kind named here decides the class of the target that the compiler makes. The
        // static_cast below is unchecked, so the two must be changed together.
        info.explicitTargetKind = SC_TARGET_IXAR_1A;
        CompilerCreateOut out{};
        handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        compiler = handle->compiler;
        unit = static_cast<UnifiedTargetGen1*>(compiler->CurrentTarget());
    }
    // gtest calls TearDown before the fixture's members are destroyed, so `client` still exists
    // while the compiler releases its memory through it. `compiler` and `unit` are borrowed from
    // the handle and are not released separately.
    void TearDown() override { scDestroyCompiler(handle); }

    TestCompilerClient client;
    IrTestCompiler tc;  // makes the instructions the slots are asked about
    CompilerHandle* handle = nullptr;
    Compiler* compiler = nullptr;
    UnifiedTargetGen1* unit = nullptr;
};

TEST_F(UnifiedSlotsTest, SchedulingObjectsAreMadeOnceAndReleasedWithTheSet) {
    unit->CreateSchedModel(compiler);
    ASSERT_NE(unit->GetSchedModel(), nullptr);
    auto* model = static_cast<BundleSchedModel*>(unit->GetSchedModel());
    EXPECT_EQ(model->target, unit);
    EXPECT_TRUE(model->forwarding);
    EXPECT_TRUE(model->IsGroupEmpty());
    auto* policy = static_cast<UnifiedSchedPolicy*>(unit->schedPolicy);
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->state, 1) << "the clause start";
    EXPECT_EQ(policy->lastMemory, 0);
    EXPECT_EQ(policy->clauseState, UnifiedSchedPolicy::NO_CLAUSE);
    EXPECT_TRUE(policy->usePredecessors);
    // TearDown destroys the compiler: the set releases both through the client's free.
}

// With 0b10 the three calls see bits 0, 1 and 2 in turn. A clear bit answers true and a set bit
// false, so the answers are true, false, true. The third call shows that the set bit was passed
// over and not read again.
TEST_F(UnifiedSlotsTest, InputFlagsAreTakenOneBitAtATime) {
    unit->inputFlags = 0b10;
    EXPECT_TRUE(unit->TakeInputFlag()) << "bit 0 clear";
    EXPECT_FALSE(unit->TakeInputFlag()) << "bit 1 set";
    EXPECT_TRUE(unit->TakeInputFlag());
}

TEST_F(UnifiedSlotsTest, LiteralsHoldOneValueInEveryUsedChannel) {
    // The words are the floats 1.0, 1.5, 2.0 and 3.0. The selects in the rows hold one byte for
    // each channel, x in the lowest, and 4 marks a channel that reads nothing. In 0x04040300, x
    // reads value 0, y reads value 3, and z and w read nothing.
    constexpr uint32_t k1 = 0x3F800000, k15 = 0x3FC00000, k2 = 0x40000000, k3 = 0x40400000;
    const struct {
        uint32_t values[4];
        uint32_t selects;
        int32_t result;
        uint32_t code;
    } rows[] = {
        {{k15, k15, k15, k15}, SC_SWIZZLE_IDENTITY, 0, 2},
        {{k3, k3, k3, k3}, SC_SWIZZLE_IDENTITY, 0, 4},
        {{0, 0, 0, 0}, SC_SWIZZLE_IDENTITY, 0, 0},
        {{k1, k2, k3, k1}, SC_SWIZZLE_IDENTITY, -1, 0},  // (1.0, 2.0, ...) refused
        {{k1, k2, k3, k1}, 0x04040300, 0, 1},            // only x and w are read: both 1.0
        {{k1, k2, 0, 0}, SC_SWIZZLE_NONE, -1, 0},        // nothing read
    };
    for (const auto& r : rows) {
        // AcceptLiteral may rewrite the values it is given, so it gets a copy of the row. On
        // success all four words must be equal: the fifth row starts as 1.0, 2.0, 3.0, 1.0, and
        // its two unread words must end up as 1.0 too.
        uint32_t values[4] = {r.values[0], r.values[1], r.values[2], r.values[3]};
        // No row expects the code 99, so an accepted literal whose code was never written fails
        // the comparison.
        uint32_t code = 99, selects = r.selects;
        EXPECT_EQ(unit->AcceptLiteral(values, &code, &selects, compiler), r.result) << std::hex << r.values[0];
        if (r.result == 0) {
            EXPECT_EQ(code, r.code) << std::hex << r.values[0];
            for (uint32_t v : values) EXPECT_EQ(v, values[0]);
        }
    }
}

TEST_F(UnifiedSlotsTest, RegisterFilesAndClasses) {
    // 16 client registers and no limits: 128 - 16 - 2 temporaries.
    unit->clientRegisterCount = 16;
    EXPECT_EQ(unit->TempRegisterCount(compiler), 110);
    unit->requestTempLimit = 64;
    EXPECT_EQ(unit->TempRegisterCount(compiler), 64) << "min(110, request limit)";
    int32_t sizes[4], starts[4];
    unit->RegisterClassSizes(sizes, compiler);
    unit->RegisterClassStarts(starts, compiler);
    // The classes lie one behind the other: 64 temporaries from register 0, the 16 client
    // registers from 64, and the last 2 from 64 + 16 = 80. Class 1 is empty, which is shown by
    // size 0 and start -1.
    const int32_t wantSizes[4] = {64, 0, 16, 2}, wantStarts[4] = {0, -1, 64, 80};
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(sizes[c], wantSizes[c]) << c;
        EXPECT_EQ(starts[c], wantStarts[c]) << c;
    }
    // The request limit of 64 is still set here, and 40 is below both it and the 110 registers
    // available.
    unit->clientTempLimit = 40;
    EXPECT_EQ(unit->TempRegisterCount(compiler), 40) << "the compiler's client limit wins";
}

// Marking a pair sets one bit in each of two rows: for (3, 5), bit 5 of row 3 and bit 3 of row 5.
// A lookup from either index therefore finds the conflict.
TEST_F(UnifiedSlotsTest, ConflictPairsAreSymmetric) {
    unit->MarkConflict(3, 5);
    EXPECT_EQ(unit->conflictMatrix[3], 1u << 5);
    EXPECT_EQ(unit->conflictMatrix[5], 1u << 3);
    // Without the range check, the pair (16, 0) would leave bit 16 in row 0, which is the row
    // examined below.
    unit->MarkConflict(16, 0);
    unit->MarkConflict(-1, 2);
    EXPECT_EQ(unit->conflictMatrix[0], 0u) << "indices outside 0 to 15 change nothing";
    unit->ResetShaderResources(compiler);
    EXPECT_EQ(unit->conflictMatrix[3], 0u);
}

// The size does not grow by one for each level: depths 3 and 4 both need 2. Depth 0 needs no stack
// at all, while depth 1 already needs a whole entry.
TEST_F(UnifiedSlotsTest, StackSizeOfADepth) {
    const struct {
        int32_t depth, size;
    } rows[] = {{0, 0}, {1, 1}, {3, 2}, {4, 2}, {7, 3}};
    for (const auto& r : rows) EXPECT_EQ(UnifiedTargetGen1::StackSizeFor(r.depth), r.size) << r.depth;
}

TEST_F(UnifiedSlotsTest, ModifiersAndQueriesByOpcode) {
    tc.BeginShader();
    IRInst& add = *tc.NewInst(OP_ADD_V);
    IRInst& addi = *tc.NewInst(OP_ADDi);
    IRInst& cnd = *tc.NewInst(OP_CNDE_V);
    // The tests bracket the range: 2 is accepted, 3 and -2 are not. The integer add and the
    // conditional select are asked with a shift of 1, which is well inside the upper bound, so
    // their refusal comes from the opcode and not from the amount.
    EXPECT_TRUE(unit->OutputShiftInRange(2, &add));
    EXPECT_FALSE(unit->OutputShiftInRange(3, &add));
    EXPECT_FALSE(unit->OutputShiftInRange(-2, &add));
    EXPECT_FALSE(unit->OutputShiftInRange(1, &addi)) << "integer opcodes take no output shift";
    EXPECT_FALSE(unit->OutputShiftInRange(1, &cnd)) << "nor do conditional selects";
    EXPECT_TRUE(unit->AllowsSaturate(&add));
    EXPECT_FALSE(unit->AllowsSaturate(&addi));
    IRInst& load = *tc.NewInst(OP_LOAD);
    EXPECT_FALSE(unit->AllowsChannelRemap(&load));
    EXPECT_TRUE(unit->AllowsChannelRemap(&add));
    uint32_t sw = 0;
    // The index does not simply count through the channels: value 2 is in w, not z, and value 5 is
    // in z.
    const struct {
        int32_t i;
        uint32_t swizzle;
    } values[] = {{0, SC_SWIZZLE_XXXX}, {1, SC_SWIZZLE_YYYY}, {2, SC_SWIZZLE_WWWW},
                  {3, SC_SWIZZLE_XXXX}, {4, SC_SWIZZLE_YYYY}, {5, SC_SWIZZLE_ZZZZ}};
    for (const auto& v : values) {
        unit->SystemValueSwizzle(&sw, v.i);
        EXPECT_EQ(sw, v.swizzle) << v.i;
    }
    // The unit has to remember that the primitive id is in use, so the flag is checked after the
    // swizzle has been asked for.
    EXPECT_EQ(unit->PrimitiveIdSwizzle(), SC_SWIZZLE_ZZZZ);
    EXPECT_TRUE(unit->usesPrimitiveId);
    EXPECT_EQ(unit->ScaleTrigArgument(0.5f), 0.5f) << "revision A takes radians as they are";
    EXPECT_EQ(unit->ExtraCodeSize(), 0);
    EXPECT_EQ(unit->AddressLoadOpcode(), OP_MOVA_GPR_INT);
}

}  // namespace

namespace {

// The loop-exit test IR_CMP1D(NOTi(compare)) reads a complemented compare of its own.
TEST_F(UnifiedSlotsTest, LoopExitTestOfANegatedCompareReadsItsComplement) {
    // Equality and inequality complement each other with the operands in place, and that holds for
    // NaN too, where == is false and != is true. An ordering needs its operands swapped. For
    // floats that fails: with a = NaN, a > b is false, so its negation is true, yet b >= a is
    // false as well. The integer compares have no such case.
    const struct {
        int32_t compare;
        bool accepted;
        int32_t complement;
        bool swapped;
    } rows[] = {
        {OP_SETEi, true, OP_SETNEi, false},
        {OP_SETNE_DX10, true, OP_SETE_DX10, false},
        {OP_SETGTi, true, OP_SETGEi, true},     // not a > b  is  b >= a
        {OP_SETGEui, true, OP_SETGTui, true},   // not a >= b  is  b > a
        {OP_SETGT_DX10, false, 0, false},       // with a NaN neither a > b nor b >= a holds
    };
    for (const auto& r : rows) {
        CFG* cfg = tc.BeginShader(CFG_SSA);
        Block* b = tc.NewBlock();
        // Builds one instruction at the end of the block. StoreSourceDef is paired with an
        // explicit AddUse, because the use counts checked at the end of the loop have to start out
        // right.
        auto def = [&](int32_t opcode, std::initializer_list<IRInst*> srcs) {
            IRInst* inst = tc.NewInst(opcode);
            inst->SetOperandRegNumber(0, inst->id, RK_R);  // SSA numbers each value by its definition
            int32_t i = 1;
            for (IRInst* s : srcs) {
                inst->StoreSourceDef(i, s, tc.compiler());
                s->AddUse(cfg->useEpoch);
                inst->SetSwizzle(i++, SC_SWIZZLE_XXXX);
            }
            b->Append(inst);
            return inst;
        };
        IRInst* x = def(OP_MOV_V, {});
        IRInst* y = def(OP_MOV_V, {});
        IRInst* compare = def(r.compare, {x, y});
        // A second reader of the compare. Because of it the compare cannot be inverted in place:
        // `other` would then see the opposite result. The unit has to make a new compare instead.
        IRInst* other = def(OP_MOV_V, {compare});
        IRInst* negated = def(OP_NOTi, {compare});
        IRInst* test = def(OP_IR_CMP1D, {negated});
        // The query also rewrites: when it accepts, the test reads a newly made compare
        // afterwards. When it refuses, the test must still read the NOTi, as checked below.
        EXPECT_EQ(unit->AcceptsLoopExitTest(test, cfg), r.accepted) << r.compare;
        EXPECT_EQ(compare->Opcode(), r.compare) << "the compare itself is left alone";
        EXPECT_EQ(compare->SourceDef(1), x);
        EXPECT_EQ(other->SourceDef(1), compare);
        if (!r.accepted) {
            EXPECT_EQ(test->SourceDef(1), negated);
            continue;
        }
        IRInst* flipped = test->SourceDef(1);
        ASSERT_NE(flipped, negated);
        EXPECT_EQ(flipped->Opcode(), r.complement) << r.compare;
        // For SETGTi, not (x > y) becomes y >= x, so source 1 is y and source 2 is x. For SETEi
        // the sources stay as x, y.
        EXPECT_EQ(flipped->SourceDef(1), r.swapped ? y : x) << r.compare;
        EXPECT_EQ(flipped->SourceDef(2), r.swapped ? x : y) << r.compare;
        // Directly behind the old compare, the new one comes after the definitions of x and y and
        // before the test that reads it.
        EXPECT_EQ(flipped->PrevInst(), compare);
        // Its value is its own: allocation gives one register to every definition of a number, and
        // `other` reads the compare after the new compare is written.
        for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (i == flipped) continue;
            EXPECT_NE(i->ops[0].number, flipped->ops[0].number) << r.compare;
        }
        // The operand's register number must follow the new definition as well as the source
        // pointer, or the two would name different values.
        EXPECT_EQ(test->Operand(1).number, flipped->ops[0].number);
        // The test is the new compare's one reader. The NOTi has lost the only reader it had, so
        // its count drops to 0 and nothing keeps it alive.
        EXPECT_EQ(flipped->UseCount(cfg->useEpoch), 1);
        EXPECT_EQ(negated->UseCount(cfg->useEpoch), 0);
    }
    // With user lists kept, the new compare has its own list: the test is its reader, and the old
    // compare keeps only the NOTi.
    {
        CFG* cfg = tc.BeginShader(CFG_SSA | CFG_USER_LISTS);
        Block* b = tc.NewBlock();
        // As the builder above, but SetSourceDef with `true` stands in place of StoreSourceDef and
        // AddUse, so that readers are entered in the user lists. The register number comes from
        // the number of instructions already in the block, which gives each definition a different
        // one.
        auto def = [&](int32_t opcode, std::initializer_list<IRInst*> srcs) {
            IRInst* inst = tc.NewInst(opcode);
            inst->SetOperandRegNumber(0, static_cast<int32_t>(b->CountInstructions()) + 1, RK_R);
            int32_t i = 1;
            for (IRInst* s : srcs) {
                inst->SetSourceDef(i, s, true, tc.compiler());
                inst->SetSwizzle(i++, SC_SWIZZLE_XXXX);
            }
            b->Append(inst);
            return inst;
        };
        IRInst* x = def(OP_MOV_V, {});
        IRInst* y = def(OP_MOV_V, {});
        IRInst* compare = def(OP_SETEi, {x, y});
        IRInst* negated = def(OP_NOTi, {compare});
        IRInst* test = def(OP_IR_CMP1D, {negated});
        ASSERT_TRUE(unit->AcceptsLoopExitTest(test, cfg));
        IRInst* flipped = test->SourceDef(1);
        ASSERT_NE(flipped->users, nullptr);
        // The new compare must not share the old one's list. With a shared list, adding the test
        // as a reader of one would also make it a reader of the other.
        ASSERT_NE(flipped->users, compare->users);
        ASSERT_EQ(flipped->users->Count(), 1u);
        EXPECT_EQ(flipped->users->PtrAt<IRInst>(0), test);
        ASSERT_EQ(compare->users->Count(), 1u);
        EXPECT_EQ(compare->users->PtrAt<IRInst>(0), negated);
    }
    // Compares and adds are read directly; other definitions are not.
    CFG* cfg = tc.BeginShader(CFG_SSA);
    // The same test instruction is pointed first at the float compare, which is accepted without a
    // NOTi in between, and then at the multiply, which is not. The last query passes the compare
    // itself: it is not an IR_CMP1D, so it is refused although it is a compare.
    Block* b = tc.NewBlock();
    IRInst* set = tc.NewInst(OP_SETE_V);
    IRInst* mul = tc.NewInst(OP_MUL_V);
    IRInst* test = tc.NewInst(OP_IR_CMP1D);
    b->Append(set);
    b->Append(mul);
    b->Append(test);
    test->StoreSourceDef(1, set, tc.compiler());
    EXPECT_TRUE(unit->AcceptsLoopExitTest(test, cfg));
    test->StoreSourceDef(1, mul, tc.compiler());
    EXPECT_FALSE(unit->AcceptsLoopExitTest(test, cfg));
    EXPECT_FALSE(unit->AcceptsLoopExitTest(set, cfg));
}

// A constant-buffer load of a literal element becomes a kc projection of that element, reading the
// buffer: a K literal gives its word in the selected channel; an encoded literal 1.0 is element 1,
// +0 and -0 element 0, any other encoded word that word. The projection stays where the load was
// when its reader is in the same block, and otherwise starts the reader's block.
TEST_F(UnifiedSlotsTest, ConstantBufferLoadsOfALiteralElementBecomeKcProjections) {
    // The encoded words show that 1.0 is a special case and not the start of a conversion: 2.0
    // gives element 0x40000000 and not element 2. The K row has different words in x and y, so
    // element 9 is reached only by following the swizzle to y; x would give 7.
    const struct {
        int32_t kind;
        uint32_t x, y;
        uint32_t swizzle;
        uint32_t element;
    } rows[] = {
        {RK_ENC, 0x3F800000u, 0, SC_SWIZZLE_XXXX, 1},
        {RK_ENC, 0x80000000u, 0, SC_SWIZZLE_XXXX, 0},
        {RK_ENC, 0x40000000u, 0, SC_SWIZZLE_XXXX, 0x40000000u},
        {RK_K, 7, 9, 0x01010101u, 9},  // .yyyy of (7, 9, ...)
    };
    for (bool otherBlock : {false, true}) {
        for (const auto& r : rows) {
            CFG* cfg = tc.BeginShader(CFG_SSA);
            Block* b = tc.NewBlock();
            Block* later = tc.NewBlock();
            IRInst* literal = tc.IntLiteral(r.x, r.y, r.x, r.x, r.kind, 1);
            IRInst* load = tc.NewInst(OP_CB_LOAD);
            load->SetOperandRegNumber(0, 5, RK_R);
            load->SetOperandRegNumber(1, 2, 66);  // buffer 2
            load->Operand(1).select = SC_SWIZZLE_IDENTITY;
            load->StoreSourceDef(2, literal, tc.compiler());
            // The use is counted by hand so that the fold has something to take away: the
            // literal's count must be back at 0 once the load no longer reads it.
            literal->AddUse(cfg->useEpoch);
            load->SetSwizzle(2, r.swizzle);
            b->Append(load);
            // Marks the load's place. If the projection stays where the load was, this move is
            // still the instruction after it.
            IRInst* next = tc.NewInst(OP_MOV_V);
            b->Append(next);
            IRInst* user = tc.NewInst(OP_MOV_V);
            user->StoreSourceDef(1, load, tc.compiler());
            load->AddUse(cfg->useEpoch);
            (otherBlock ? later : b)->Append(user);
            // The fold turns the load into the projection within the same object, so `load` stays
            // valid, but its id changes. The old id has to be saved before the call.
            const int32_t oldId = load->id;
            unit->FoldConstantBufferLoad(user, load, cfg);
            EXPECT_TRUE(load->IsKcProjection()) << r.x;
            EXPECT_EQ(load->payload[PW_KC_INDEX], r.element) << r.x;
            EXPECT_NE(load->id, oldId);
            // The destination was register 5 before the fold. It must now carry the new id, since
            // SSA numbers a value by its definition.
            EXPECT_EQ(load->ops[0].number, load->id);
            // The element now sits in the payload, so the literal source is gone and the buffer is
            // the one source left.
            EXPECT_EQ(load->srcCount, 1);
            EXPECT_EQ(load->Operand(1).number, 2) << "reads the buffer";
            EXPECT_EQ(load->UseCount(cfg->useEpoch), 1) << "its reader keeps it";
            EXPECT_EQ(literal->UseCount(cfg->useEpoch), 0);
            EXPECT_EQ(user->SourceDef(1), load);
            // A reader in another block gets the projection directly in front of it, in its own
            // block; the load leaves its old block altogether.
            if (otherBlock) {
                EXPECT_EQ(load->block, later);
                EXPECT_EQ(load->NextInst(), user);
            } else {
                EXPECT_EQ(load->block, b);
                EXPECT_EQ(load->NextInst(), next);
            }
        }
    }
}

}  // namespace

namespace {

// What the allocation hook was called with, and what it is to answer. `block` is the memory handed
// out: its 64 bytes cover the 48 and 16 the test asks for. With `refuse` set, the hook returns
// null instead.
struct OutputRequest {
    void* user = nullptr;
    uint32_t size = 0;
    void** place = nullptr;
    bool refuse = false;
    uint8_t block[64] = {};
};
// The hook's user pointer carries the client's own data, which the test checks, so the recorder
// cannot travel through it and is found here. It must be set before the hook can be called, and it
// points to a local of the test.
OutputRequest* gRequest = nullptr;

void* RecordRequest(void* user, uint32_t size, void** place) {
    gRequest->user = user;
    gRequest->size = size;
    gRequest->place = place;
    return gRequest->refuse ? nullptr : gRequest->block;
}

TEST_F(UnifiedSlotsTest, VertexOutputsMarkSpecialUsagesAndTakeSlotsUnderTheLayoutFlags) {
    for (uint32_t layout : {0u, 0x10u, 0x20u}) {
        CFG* cfg = tc.BeginShader(CFG_SSA | CFG_VERTEX);
        cfg->rangeFlags = layout;
        // Appends an export with only x written to the exit block. Channel y carries usage 12,
        // which counts as special when it is written, so the expectation that no special export
        // was seen also proves that unwritten channels are skipped.
        auto exportTo = [&](int32_t kind, int32_t number, uint32_t usage) {
            IRInst* e = tc.NewInst(OP_EXPORT_V);
            e->SetOperandRegNumber(0, number, kind);
            e->ops[0].select = 0x01010100u;  // x only
            e->SetInputChannel(0, usage, 0);
            e->SetInputChannel(1, 12, 0);  // not written: does not count
            cfg->exitBlock->Append(e);
            return e;
        };
        IRInst* pos = exportTo(RK_EP, 0, 0);
        IRInst* size = exportTo(RK_ES, 0, 0);
        IRInst* param = exportTo(25, 3, 5);  // INC0 3
        IRInst* fog = exportTo(RK_INFOG, 1, 5);
        unit->ResetShaderResources(compiler);
        // Four exports are present, but only the parameter and the fog export count as outputs.
        // Either layout flag turns the kind of both into 5, with their numbers 3 and 1 unchanged;
        // without a flag they keep their kinds.
        EXPECT_EQ(unit->AssignVertexOutputs(cfg), 2) << "EP and ES are left alone";
        EXPECT_FALSE(unit->specialExportUsed);
        EXPECT_EQ(pos->DestKind(), RK_EP);
        EXPECT_EQ(size->DestKind(), RK_ES);
        const int32_t placedKind = layout ? 5 : 25;  // SLOT
        EXPECT_EQ(param->DestKind(), placedKind) << layout;
        EXPECT_EQ(param->ops[0].number, 3);
        EXPECT_EQ(fog->DestKind(), layout ? 5 : RK_INFOG);
        EXPECT_EQ(fog->ops[0].number, 1);
        // The reset clears what the previous round recorded, and Unlink takes the special export
        // out again. Without both, a flag seen for usage 1 could hide that 12 or 13 is not
        // recognised.
        for (uint32_t usage : {1u, 12u, 13u}) {
            IRInst* special = exportTo(RK_EP, 0, usage);
            unit->ResetShaderResources(compiler);
            unit->AssignVertexOutputs(cfg);
            EXPECT_TRUE(unit->specialExportUsed) << usage;
            special->Unlink();
        }
    }
}

TEST_F(UnifiedSlotsTest, ColourExportsAreRecordedByNumberUntilTheNextShader) {
    IRInst* exports[3];
    // Number 8 is one past the entries examined below and must not land in any of them. If it were
    // wrapped to 8 & 7 = 0, it would replace the first export.
    const int32_t numbers[3] = {0, 3, 8};
    for (int32_t k = 0; k < 3; ++k) {
        exports[k] = tc.NewInst(OP_EXPORT_V);
        exports[k]->SetOperandRegNumber(0, numbers[k], RK_EC);
        unit->RecordExport(exports[k]);
    }
    EXPECT_EQ(unit->exportInstr[0], exports[0]);
    EXPECT_EQ(unit->exportInstr[3], exports[1]);
    for (int32_t n : {1, 2, 4, 5, 6, 7}) EXPECT_EQ(unit->exportInstr[n], nullptr) << n;
    unit->ResetShaderResources(compiler);
    EXPECT_EQ(unit->exportInstr[0], nullptr);
}

TEST_F(UnifiedSlotsTest, SystemValuesBelongToTheVertexStage) {
    EXPECT_FALSE(unit->AllowsSystemValue(RK_RTA)) << "no shader yet";
    unit->ResetShaderResources(compiler);
    // The query is given only a register kind, so the stage has to come from the compiler's
    // current CFG. One CFG serves all the rows, with its flags replaced for each stage.
    CFG* cfg = new (compiler->ShaderArena()) CFG(compiler);
    compiler->SetCurrentCfg(cfg);
    const struct {
        uint32_t stage;
        bool allowed;
    } rows[] = {{CFG_VERTEX, true}, {CFG_PIXEL, false}, {CFG_GEOMETRY, false}, {CFG_COMPUTE, false}};
    for (const auto& r : rows) {
        cfg->flags = r.stage;
        EXPECT_EQ(unit->AllowsSystemValue(RK_RTA), r.allowed) << std::hex << r.stage;
    }
    // The CFG lives in the compiler's shader arena, so the compiler is left without a current
    // shader before TearDown destroys it.
    compiler->SetCurrentCfg(nullptr);
}

TEST_F(UnifiedSlotsTest, SourceReplacementByInstructionKindAndSource) {
    // What the destination is matters for fetch-like instructions but not for arithmetic: a
    // texture fetch into an EC register is refused, an ADD_V into the same kind is allowed. Source
    // 2 of a load or store, the address, may be replaced even when the destination is memory.
    const struct {
        int32_t opcode, kind;  // the opcode and the descriptor kind it is expected to have
        int32_t source, dest;
        bool allowed;
    } rows[] = {
        {OP_STORE, OPK_STORE, 2, RK_MEM, true},   // the address
        {OP_STORE, OPK_STORE, 1, RK_MEM, false},  // a fetch-like instruction writing no register
        {OP_LOAD, OPK_LOAD, 2, RK_MEM, true},
        {OP_LOAD, OPK_LOAD, 1, RK_R, true},
        {OP_FETCHTEXTUREMAP, OPK_TEXTURE_FETCH, 1, RK_R, true},
        {OP_FETCHTEXTUREMAP, OPK_TEXTURE_FETCH, 1, RK_EC, false},
        {OP_EXPORT_V, OPK_EXPORT, 1, RK_EC, false},
        {OP_EXPORT_RING, OPK_EXPORT_RING, 1, RK_MEM, false},
        {OP_ADD_V, OPK_BINARY, 1, RK_EC, true},
    };
    for (const auto& r : rows) {
        IRInst* inst = tc.NewInst(r.opcode);
        // Guards the table itself: if an opcode had another descriptor kind, its row would pass or
        // fail for a reason other than the one it was written for.
        ASSERT_EQ(inst->Kind(), r.kind) << r.opcode;
        inst->SetOperandRegNumber(0, 0, r.dest);
        EXPECT_EQ(unit->AllowsSourceReplacement(inst, r.source, nullptr, compiler), r.allowed)
            << r.opcode << " source " << r.source << " into kind " << r.dest;
    }
}

TEST_F(UnifiedSlotsTest, BuiltinLiteralsHoldTheirOwnValuesAndShareNoNegation) {
    CFG* cfg = tc.BeginShader(CFG_SSA);
    // The instructions come from `tc`, whose own target would answer otherwise, so the unit is put
    // in its place for value numbering. It is taken out again at the end because TearDown destroys
    // the unit before `tc` goes.
    tc.target = unit;
    ValueNumbers* n = scBeginValueNumbering(tc.compiler());
    unit->RegisterBuiltinLiterals(cfg, tc.compiler());
    // 0.0 and 1.0 are registered with kind 1 and no flags. The word of -1.0 must stay
    // unregistered, with kind 0; otherwise it would have been entered as 1.0 with a negation.
    for (uint32_t bits : {0x00000000u, 0x3F800000u}) {
        EXPECT_EQ(n->Literal(bits)->kind, 1) << std::hex << bits;
        EXPECT_EQ(n->Literal(bits)->flags, 0) << std::hex << bits;
    }
    EXPECT_EQ(n->Literal(0xBF800000u)->kind, 0) << "-1.0 is not read as a negated 1.0";
    EXPECT_EQ(n->Literal(0xBF800000u)->flags, 0);
    tc.target = &tc.ownTarget;
}

// Phase-1 set-up of the system-value inputs on the register form.
class UnifiedInputSetupTest : public UnifiedSlotsTest {
protected:
    // Begins a pixel shader without CFG_SSA, so operands name registers and several instructions
    // may write the same one. The set-up relies on this when it adjusts a copy in steps.
    void SetUp() override {
        UnifiedSlotsTest::SetUp();
        cfg = tc.BeginShader(CFG_PIXEL);
        body = tc.NewBlock();
    }
    // r<dest> = ADD_V(input kind 0 with the swizzle, r6) in the body.
    IRInst* Reader(int32_t kind, int32_t dest, uint32_t swizzle = SC_SWIZZLE_IDENTITY) {
        // The reader gives the input a use in the body. The tests create it before they look the
        // input up in the register table and before the set-up runs, and afterwards they check
        // what its source 1 names.
        IRInst* r = tc.NewInst(OP_ADD_V);
        r->SetOperandRegNumber(0, dest, RK_R);
        r->Operand(0).select = SC_MASK_ALL;
        r->SetOperandRegNumber(1, 0, kind);
        r->SetSwizzle(1, swizzle);
        r->SetOperandRegNumber(2, 6, RK_R);
        r->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        cfg->AppendToBlock(r, body);
        return r;
    }
    // The literal word that channel c of source i reads.
    static uint32_t ReadLiteral(const IRInst* inst, int32_t i, int32_t c) {
        // The swizzle byte of channel c picks the literal's word. Source i must be a literal
        // register, and channel c must be one it really reads, since a byte of 4 selects no word.
        return inst->Operand(i).reg->FirstDef()->LiteralValue(static_cast<int32_t>(inst->SwizzleByte(i, c)));
    }
    // What the set-up appended to the entry block, in order (not the initial definitions).
    std::vector<IRInst*> Appended() const {
        // Walks the entry block up to its exit marker and leaves out the three load kinds, which
        // are the initial definitions. What remains is the work of BuildInputSetup in program
        // order.
        std::vector<IRInst*> out;
        Block* e = cfg->entryBlock;
        for (IRInst* i = e->FirstInst(); i && i != e->exitMarker; i = i->NextInst()) {
            const int32_t k = i->Kind();
            if (k != OPK_LOAD_INTERP && k != OPK_LOAD_CONST && k != OPK_LOAD_TEMP) out.push_back(i);
        }
        return out;
    }
    CFG* cfg = nullptr;
    Block* body = nullptr;
};

TEST_F(UnifiedInputSetupTest, TheWindowPositionIsReadThroughACopyAdjustedByItsFlags) {
    constexpr int32_t kWP = 38;
    const struct {
        uint32_t flags;
        std::vector<int32_t> steps;  // opcodes after the copy
    } rows[] = {
        {0x00, {}},
        {0x10, {OP_ADD_V}},
        {0x20, {OP_MOV_V}},
        {0x40, {OP_ADD_V}},
        {0x70, {OP_ADD_V, OP_MOV_V, OP_ADD_V}},
    };
    for (const auto& r : rows) {
        SetUp();
        IRInst* reader = Reader(kWP, 5);
        VReg* wp = cfg->registerTable->Find(kWP, 0);
        ASSERT_NE(wp, nullptr);
        // The adjustment flags are kept on the instruction that defines the input, so they must be
        // in place before BuildInputSetup reads them.
        wp->LinkedInstr()->payload[PW_INPUT_MODE] = r.flags;
        unit->BuildInputSetup(cfg, tc.compiler());
        SCOPED_TRACE(scDumpCFG(cfg));
        std::vector<IRInst*> made = Appended();
        // One more than the steps, because the copy is made even when no flag is set. In that case
        // nobody reads it: the reader goes on naming the input itself.
        ASSERT_EQ(made.size(), r.steps.size() + 1) << r.flags;
        IRInst* copy = made[0];
        EXPECT_EQ(copy->Opcode(), OP_MOV_V);
        EXPECT_EQ(copy->Operand(1).kind, kWP);
        for (size_t k = 0; k < r.steps.size(); ++k) {
            EXPECT_EQ(made[k + 1]->Opcode(), r.steps[k]) << r.flags;
            EXPECT_EQ(made[k + 1]->Operand(1).number, copy->Operand(0).number) << "each step adjusts the copy";
        }
        // Unadjusted, the reader keeps the input.
        EXPECT_EQ(reader->Operand(1).kind, r.flags ? RK_R : kWP) << r.flags;
        if (r.flags) {
            EXPECT_EQ(reader->Operand(1).number, copy->Operand(0).number);
        }
    }
    // All three: x, y plus the references 11, 12; y negated; x, y minus 0.5.
    std::vector<IRInst*> made = Appended();
    // `made` now comes from the last row, 0x70, so entries 1 to 3 are the three adjustments. The
    // select 0x01010000 writes x and y and leaves z and w as they were.
    EXPECT_EQ(made[1]->Operand(0).select, 0x01010000u);
    EXPECT_EQ(ReadLiteral(made[1], 2, 0), 11u);
    EXPECT_EQ(ReadLiteral(made[1], 2, 1), 12u);
    EXPECT_EQ(made[1]->Operand(2).reg->FirstDef()->LiteralType(made[1]->SwizzleByte(2, 1)), SC_LIT_REF);
    EXPECT_EQ(made[2]->Operand(0).select, SC_MASK_Y);
    // Only y is written here, and it is negated after the reference has been added. With r for the
    // value behind reference 12, y ends as -(y + r) - 0.5, so a different order of steps would
    // give another position.
    EXPECT_TRUE(made[2]->SourceNeg(1));
    EXPECT_EQ(made[3]->Operand(0).select, 0x01010000u);
    EXPECT_TRUE(made[3]->SourceNeg(2));
    // 0x3F000000 is 0.5. The addition reads it negated, which makes it a subtraction.
    EXPECT_EQ(ReadLiteral(made[3], 2, 1), 0x3F000000u);
}

TEST_F(UnifiedInputSetupTest, PrimitiveAndFacingInputsArriveInInputThree) {
    constexpr int32_t kPrimC = 39, kPrimT = 40, kFace = 30;
    IRInst* readC = Reader(kPrimC, 5);
    IRInst* readT = Reader(kPrimT, 7);
    IRInst* readF = Reader(kFace, 8, SC_SWIZZLE_XXXX);
    unit->BuildInputSetup(cfg, tc.compiler());
    SCOPED_TRACE(scDumpCFG(cfg));
    for (int32_t kind : {kPrimC, kPrimT}) {
        IRInst* def = cfg->registerTable->Find(kind, 0)->LinkedInstr();
        for (int32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(def->InputChannelUsage(c), 5u) << kind;
            EXPECT_EQ(def->InputChannelIndex(c), 3u) << kind;
        }
    }
    std::vector<IRInst*> made = Appended();
    // Two inputs need a computation and get one instruction each. The facing input adds none,
    // because its reader can take the value straight from the input.
    ASSERT_EQ(made.size(), 2u);
    // PRIMC: |input.zzzw| into x, y. PRIMT: input.yzzz AND the sign bit into x, y.
    EXPECT_EQ(made[0]->Opcode(), OP_MOV_V);
    // Read from the lowest byte, 0x03020202 is z, z, z, w, so x and y of the result both receive
    // |input.z|.
    EXPECT_EQ(made[0]->Swizzle(1), 0x03020202u);
    EXPECT_TRUE(made[0]->SourceAbs(1));
    EXPECT_EQ(made[1]->Opcode(), OP_ANDi);
    // 0x02020201 is y, z, z, z: x of the result gets the sign bit of input.y, and y that of
    // input.z. The other bits are cleared by the AND.
    EXPECT_EQ(made[1]->Swizzle(1), 0x02020201u);
    EXPECT_EQ(ReadLiteral(made[1], 2, 0), 0x80000000u);
    EXPECT_EQ(ReadLiteral(made[1], 2, 1), 0x80000000u);
    for (IRInst* m : made) EXPECT_EQ(m->Operand(0).select, 0x01010000u);
    EXPECT_EQ(readC->Operand(1).number, made[0]->Operand(0).number);
    EXPECT_EQ(readT->Operand(1).number, made[1]->Operand(0).number);
    // FACE: channel w of input 3, usage 9, read in every channel.
    IRInst* face = cfg->registerTable->Find(kFace, 0)->LinkedInstr();
    EXPECT_EQ(face->InputChannelUsage(3), 9u);
    EXPECT_EQ(face->InputChannelIndex(3), 3u);
    EXPECT_EQ(readF->Operand(1).kind, kFace);
    // The reader asked for x in every channel, but the value arrives in w, so its swizzle is
    // rewritten and not its register.
    EXPECT_EQ(readF->Swizzle(1), SC_SWIZZLE_WWWW);
}

TEST(UnifiedGen2Slots, BarycentricModesShareRegistersTwoByTwo) {
    TestCompilerClient client;
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = SC_TARGET_UNIFIED_2;
    CompilerCreateOut out{};
    CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
    ASSERT_NE(handle, nullptr);
    auto* unit = static_cast<UnifiedTargetGen2*>(handle->compiler->CurrentTarget());
    IrTestCompiler tc;
    tc.ownTarget.tempRegs = 8;
    CFG* cfg = tc.BeginShader(CFG_SSA | CFG_PIXEL);
    cfg->PrepareBuild();
    // Register 0 is taken beforehand, so the assignment has to search for free registers and
    // cannot simply count from 0.
    cfg->registerSets.TakeReg(0);
    Arena* arena = tc.IrPassArena();
    GrowArray* list = new (arena) GrowArray(arena, 4);
    IRInst* loads[4];
    // Mode 4 stands first in the list but gets the later register, which shows that registers
    // follow the order of the modes and not that of the loads. Mode 1 appears twice and must get
    // the same place both times.
    const int32_t modes[4] = {4, 1, 1, 3};
    for (int32_t k = 0; k < 4; ++k) {
        loads[k] = tc.NewInst(OP_IR_LOAD_INTERP);
        loads[k]->SetOperandRegNumber(0, modes[k], 89);  // BARY_COORD of the mode
        list->Push(reinterpret_cast<uintptr_t>(loads[k]));
    }
    unit->AssignBarycentricInputs(list, cfg);
    // Modes 1, 3, 4 are used: 1 and 3 share register 1 (0 is taken), 4 takes register 2.
    const struct {
        int32_t reg;
        // 0x04040100 reads the register's x and y, 0x04040302 its z and w. Mode 1 takes the first
        // half of register 1 and mode 3 the second; mode 4 starts register 2.
        uint32_t selects;
    } expect[4] = {{2, 0x04040100u}, {1, 0x04040100u}, {1, 0x04040100u}, {1, 0x04040302u}};
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(loads[k]->DestKind(), RK_R) << k;
        EXPECT_EQ(loads[k]->ops[0].number, expect[k].reg) << k;
        EXPECT_EQ(loads[k]->Swizzle(1), expect[k].selects) << k;
        EXPECT_TRUE(loads[k]->TestFlag(IRF_PHYSICAL_DEST)) << k;
    }
    EXPECT_FALSE(cfg->registerSets.IsRegFree(1));
    EXPECT_FALSE(cfg->registerSets.IsRegFree(2));
    // Three modes in pairs need two registers. A third one taken here would mean that the repeated
    // mode 1 had been counted twice.
    EXPECT_TRUE(cfg->registerSets.IsRegFree(3));
    scDestroyCompiler(handle);
}

TEST_F(UnifiedSlotsTest, OutputBlocksComeFromTheStageRecordsPlace) {
    OutputRequest request;
    gRequest = &request;
    handle->allocOutputBlock = RecordRequest;
    ShaderRecord compute{}, pixel{};
    void* computePlace = nullptr;
    void* pixelPlace = nullptr;
    compute.codeBlockPlace = &computePlace;
    pixel.codeBlockPlace = &pixelPlace;
    handle->result[SLOT_COMPUTE] = &compute;
    handle->result[SLOT_PIXEL] = &pixel;
    CompilerHandle* saved = compiler->Handle();
    compiler->SetHandle(handle);  // as during a compile
    compiler->SetErrorCode(0);
    // Errors in the compiler leave through a jump to the recovery point, so one must be armed
    // before the hook is called. A jump during the accepted requests would come back here with a
    // value other than 0 and fail the assertion.
    ASSERT_EQ(setjmp(*compiler->ArmRecovery()), 0);
    CFG* cfg = new (compiler->ShaderArena()) CFG(compiler);
    compiler->SetCurrentCfg(cfg);
    cfg->flags = CFG_COMPUTE;
    EXPECT_EQ(Target::CallClientHook(48, 0, false, compiler), request.block);
    EXPECT_EQ(request.size, 48u);
    EXPECT_EQ(request.place, &computePlace);
    EXPECT_EQ(request.user, handle->userData);
    // Changing the stage flag alone must redirect the next request to the pixel record's place;
    // both records stay set on the handle throughout.
    cfg->flags = CFG_PIXEL;
    Target::CallClientHook(16, 0, false, compiler);
    EXPECT_EQ(request.place, &pixelPlace);
    compiler->DisarmRecovery();

    // A refusal ends the attempt as out of memory.
    request.refuse = true;
    compiler->SetErrorCode(0);
    // setjmp first returns 0 and the call is made. The refusal then jumps back with another value,
    // the condition is false, and control continues at DisarmRecovery, where the error code can be
    // checked.
    if (setjmp(*compiler->ArmRecovery()) == 0) Target::CallClientHook(16, 0, false, compiler);
    compiler->DisarmRecovery();
    EXPECT_EQ(compiler->ErrorCode(), SC_ERR_OUT_OF_MEMORY);
    compiler->SetCurrentCfg(nullptr);
    // The records and the request are locals of this test, so the handle and the global must stop
    // pointing at them before it returns.
    handle->result[SLOT_COMPUTE] = handle->result[SLOT_PIXEL] = nullptr;
    compiler->SetHandle(saved);
    gRequest = nullptr;
}

}  // namespace

namespace {

// A mask compare read only as (compare AND 1) converted to float is the float compare itself; its
// readers then read it through the chain's swizzles and compute what they did.
TEST(UnifiedLowering, MaskCompareUsedAsZeroOrOneBecomesTheFloatCompare) {
    TestCompilerClient client;
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = SC_TARGET_IXAR_1A;
    CompilerCreateOut out{};
    CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
    ASSERT_NE(handle, nullptr);
    auto* unit = static_cast<UnifiedTargetGen1*>(handle->compiler->CurrentTarget());
    // Four variants must be refused. ANDing with 2 does not give 0 or 1. Another reader of the
    // compare would find 1.0 where it expected a mask. A move passes on the integer 1 without
    // making it 1.0. In the last, a partial write keeps channels of the conversion's result, which
    // is a use without a swizzle that could be redirected.
    enum Variant { PLAIN, LITERAL_FIRST, UNSIGNED, AND_TWO, OTHER_READER, MOVE_NOT_CONVERSION, PREVIOUS_VALUE };
    const struct {
        Variant variant;
        bool rewritten;
        uint32_t sumReads;  // the sum's swizzle of the compare after the rewrite
    } rows[] = {
        // sum.c reads cv.(w, z, y, x)[c]; the scalar conversion reads and.x (its w select), which is
        // cmp.y: cmp.(y, y, y, y). The unsigned one reads and.z, which is cmp.w.
        {PLAIN, true, 0x01010101u},          {LITERAL_FIRST, true, 0x01010101u}, {UNSIGNED, true, 0x03030303u},
        {AND_TWO, false, 0},                 {OTHER_READER, false, 0},           {MOVE_NOT_CONVERSION, false, 0},
        {PREVIOUS_VALUE, false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.variant);
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        IRInst* x = b.Input(0);
        IRInst* y = b.Input(1);
        IRInst* cmp = b.Op(OP_SETGT_DX10, {x, y});
        IRInst* mask = b.Literal(r.variant == AND_TWO ? 2 : 1, SC_LIT_INT);
        IRInst* andi = r.variant == LITERAL_FIRST ? b.Op(OP_ANDi, {mask, cmp}) : b.Op(OP_ANDi, {cmp, mask});
        // and.x is cmp.y, and.y is cmp.x, and.z is cmp.w and and.w is cmp.z. No channel stays in
        // place, so a rewrite that ignored this swizzle would show.
        b.Source(andi, r.variant == LITERAL_FIRST ? 2 : 1, cmp, 0x02030001u);  // (y, x, w, z)
        const int32_t conversion =
            r.variant == UNSIGNED ? OP_UINT_TO_FLT : r.variant == MOVE_NOT_CONVERSION ? OP_MOV_V : OP_INT_TO_FLT;
        IRInst* cv = b.Op(conversion, {andi});
        // In the plain case the w select is 0 and the other three are 2. A rewrite that took the
        // conversion's source from any slot but w would therefore end at and.z and so at cmp.w,
        // not at cmp.y.
        b.Source(cv, 1, andi, r.variant == UNSIGNED ? 0x02020202u : 0x00020202u);  // w select: z or x
        IRInst* sum = b.Op(OP_ADD_V, {cv, x});
        b.Source(sum, 1, cv, 0x00010203u);  // (w, z, y, x)
        if (r.variant == OTHER_READER) b.Export(b.Op(OP_MOV_V, {cmp}), 1);
        if (r.variant == PREVIOUS_VALUE) {
            IRInst* partial = b.Op(OP_ADD_V, {x, y});
            b.PartialWrite(partial, SC_MASK_X, cv);
            b.Export(partial, 1);
        }
        b.Export(sum, 0);
        b.Finish();
        // x > y gives false, true, false, true. Both cmp.y and cmp.w are true, so the sum is x +
        // 1.0, or (2, 3, 0, 4). A rewrite that picked cmp.x or cmp.z by mistake would add 0 and
        // differ from the first run.
        const InterpRegisters lane = {
            {{IR_GEN_INPUT_KIND, 0}, InterpVec::Of(0x3f800000u, 0x40000000u, 0xbf800000u, 0x40400000u)},  // 1, 2, -1, 3
            {{IR_GEN_INPUT_KIND, 1}, InterpVec::Of(0x40000000u, 0x3f800000u, 0x40000000u, 0x00000000u)}};  // 2, 1, 2, 0
        // The run has to come before LowerInstruction, which changes the graph in place. The
        // comparison after it is made for refused variants too, so a refusal that left a partial
        // change behind would be noticed.
        const InterpRun before = scInterpret(b.cfg, lane);
        EXPECT_EQ(unit->LowerInstruction(cmp, tc.compiler()), r.rewritten);
        EXPECT_EQ(scJoinMessages(scVerifyIR(b.cfg)), "") << scDumpCFG(b.cfg);
        EXPECT_EQ(scCompareRuns(before, scInterpret(b.cfg, lane), InterpTolerance::Exact), "") << scDumpCFG(b.cfg);
        if (!r.rewritten) {
            EXPECT_EQ(cmp->Opcode(), OP_SETGT_DX10);
            EXPECT_EQ(sum->SourceDef(1), cv);
            continue;
        }
        EXPECT_EQ(cmp->Opcode(), OP_SETGT_V);
        EXPECT_EQ(sum->SourceDef(1), cmp);
        EXPECT_EQ(sum->Swizzle(1), r.sumReads);
        // The lowering moves the reader over but does not delete the AND and the conversion; they
        // stay in the block without a use.
        EXPECT_EQ(cv->UseCount(b.cfg->useEpoch), 0) << "left for dead-code removal";
    }
    EXPECT_EQ(scDestroyCompiler(handle), 0);
}

}  // namespace

namespace {

// The memory words read their sources without selects: a ring write's source must read in place
// (identity, unused channels allowed), a scratch store's exactly x, y, z, w, and a memory read's
// address one channel; any other instruction takes every swizzle.
TEST_F(UnifiedSlotsTest, MemoryWordsRefuseSwizzlesTheyCannotSay) {
    struct Case {
        int32_t opcode;
        uint32_t swizzle;
        bool accepted;
    };
    // The swizzle 0x04040100 separates the rules: a ring write takes it because x and y are in
    // place, a store refuses it because z and w are missing, and a load refuses it because its
    // address would come from two channels. For a load, 0x04040402 is accepted: z is the one
    // channel named.
    const Case cases[] = {
        {OP_EXPORT_RING, 0x03020100u, true},  {OP_EXPORT_RING, 0x04040100u, true},  // x, y only
        {OP_EXPORT_RING, 0x00010203u, false}, {OP_EXPORT_RING, 0x00000000u, false},
        {OP_STORE, 0x03020100u, true},        {OP_STORE, 0x04040100u, false},
        {OP_STORE, 0x00000000u, false},       {OP_LOAD, 0x01010101u, true},
        {OP_LOAD, 0x04040402u, true},         {OP_LOAD, 0x03020100u, false},
        {OP_LOAD, 0x04040100u, false},        {OP_MOV_V, 0x00010203u, true},
    };
    for (const Case& c : cases) {
        IRInst* inst = tc.NewInst(c.opcode);
        inst->SetSwizzle(1, c.swizzle);
        EXPECT_EQ(unit->CheckSourceSwizzle(inst, 1), c.accepted) << c.opcode << " " << std::hex << c.swizzle;
    }
}

}  // namespace
