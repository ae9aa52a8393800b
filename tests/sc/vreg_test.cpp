// Register objects: lookup and renaming, the classes' construction, initial definitions and limits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/vreg_classes.h"
#include "sc/opt/value_record.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

// Every test runs on one IrTestCompiler, and Begin replaces both cfg and table. A VReg or IRInst
// taken before a second Begin belongs to the earlier shader, so tests look registers up again
// afterwards and compare old pointers by address only.
class VRegTest : public ::testing::Test {
protected:
    void SetUp() override { Begin(0); }
    // The flags choose the shader kind, 0 where a test needs none. A test that needs a pixel or
    // vertex shader calls this again, which discards the shader SetUp began.
    void Begin(uint32_t flags) {
        cfg = tc.BeginShader(flags);
        cfg->PrepareBuild();  // the register file the input slots are checked against
        table = cfg->registerTable;
    }
    Compiler* c() { return tc.compiler(); }
    void ExpectSound() {
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
    }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    VRegTable* table = nullptr;
};

TEST_F(VRegTest, KindTableRowsAndFactories) {
    struct Row {
        int32_t kind;
        const char* name;
        uint32_t flags;
        uint32_t indexing;
    };
    const Row rows[] = {{0, "R", 0x201, 0},      {2, "C", 0x2d0, 0},      {19, "P", 0x201, 0}, {43, "CBI", 0x2c0, 0x402},
                        {54, "PSB", 0, 0},       {78, "P", 0, 0},         {81, "SR", 0x200, 0}, {87, "SBI", 0, 0x502},
                        {89, "BARY_COORD", 0x101, 0}};
    for (const Row& r : rows) {
        EXPECT_STREQ(scRegKindTable[r.kind].name, r.name) << r.kind;
        EXPECT_EQ(scRegKindTable[r.kind].flags, r.flags) << r.kind;
        EXPECT_EQ(scRegKindTable[r.kind].indexingCode, r.indexing) << r.kind;
    }
    for (int32_t k = 0; k < REG_KIND_COUNT; ++k) {
        // Comparing two truth values checks both directions: a missing factory on another kind
        // fails, and so does a factory on kind 54.
        EXPECT_EQ(scRegKindTable[k].factory == nullptr, k == 54) << "only PSB has no class: " << k;
    }
}

TEST_F(VRegTest, LookupsFindTheObjectOfTheShader) {
    VReg* r5 = table->Get(RK_R, 5);
    EXPECT_EQ(table->Get(RK_R, 5), r5);
    EXPECT_EQ(table->Find(RK_R, 5), r5);
    // Find only looks; it must not create register 6, whereas Get creates what it does not find.
    EXPECT_EQ(table->Find(RK_R, 6), nullptr);
    EXPECT_NE(table->Get(RK_R, 5, 1), r5) << "the third key word tells registers apart";
    EXPECT_EQ(r5->id, 0);
    // The 5 is just the lookup key. The hardware number comes from a counter, so the first
    // temporary asked for gets 1 whatever its key.
    EXPECT_EQ(r5->HwNumber(), 1) << "temporaries count from 1";
    EXPECT_EQ(r5->secondNumber, 1);

    // The next shader has a table of its own, and its counters start again.
    Begin(0);
    VReg* again = table->Get(RK_R, 5);
    EXPECT_NE(again, r5);
    EXPECT_EQ(again->id, 0);
    EXPECT_EQ(again->HwNumber(), 1);
}

TEST_F(VRegTest, ThousandsOfRegistersAreEachFoundUnderTheirOwnKey) {
    // Keys whose kind and number add up alike ((R, n + 1), (Rt, n)) and keys that differ in the
    // third word only, enough of them that the table grows many times over.
    struct Key {
        int32_t kind, number, extra;
    };
    std::vector<Key> keys;
    // This gives 3000 R keys, 3000 Rt keys and 1000 R keys with extra 2, so 7000 in all. With n =
    // 4, (R, 5) and (Rt, 4) have the same sum of kind and number, which a lookup comparing only a
    // combined value would confuse.
    for (int32_t n = 0; n < 3000; ++n) {
        keys.push_back({RK_R, n + 1, 0});
        keys.push_back({RK_RT, n, 0});
        if (n % 3 == 0) keys.push_back({RK_R, n + 1, 2});
    }
    std::vector<VReg*> made;
    for (const Key& k : keys) made.push_back(table->Get(k.kind, k.number, k.extra));
    std::set<VReg*> distinct(made.begin(), made.end());
    ASSERT_EQ(distinct.size(), keys.size()) << "every key has a register of its own";
    for (size_t i = 0; i < keys.size(); ++i) {
        const Key& k = keys[i];
        ASSERT_EQ(table->Find(k.kind, k.number, k.extra), made[i]) << k.kind << " " << k.number << " " << k.extra;
        ASSERT_EQ(table->Get(k.kind, k.number, k.extra), made[i]) << "a second Get makes nothing new";
    }
    EXPECT_EQ(table->Find(RK_R, 3002), nullptr);
    // The extra key 2 went to numbers 1, 4, 7 and so on, so 2 lacks it. Number 1 exists with extra
    // 0 and 2 but not 1, and the Rt numbers end at 2999. Each miss therefore sits right beside a
    // key that is present.
    EXPECT_EQ(table->Find(RK_R, 2, 2), nullptr) << "only every third number has the extra key";
    EXPECT_EQ(table->Find(RK_R, 1, 1), nullptr);
    EXPECT_EQ(table->Find(RK_RT, 3000), nullptr);

    // The walk over the table visits each register once.
    std::set<VReg*> walked;
    // The set alone would hide a register visited twice, and the count alone would hide a wrong
    // one, so both are compared.
    size_t steps = 0;
    for (HashTableIter it(table->registers_); it.Current(); it.Next(), ++steps) {
        walked.insert(static_cast<VReg*>(it.Current()));
    }
    EXPECT_EQ(steps, keys.size());
    EXPECT_EQ(walked, distinct);

    // Cleared, the table knows none of them; a lookup makes a new register.
    table->Clear();
    EXPECT_EQ(table->Find(RK_R, 1), nullptr);
    EXPECT_EQ(table->Find(RK_RT, 2999), nullptr);
    VReg* fresh = table->Get(RK_R, 1);
    // After Clear the pointers in distinct are used as plain addresses and must not be followed.
    EXPECT_EQ(distinct.count(fresh), 0u);
    EXPECT_EQ(table->Find(RK_R, 1), fresh);
}

TEST_F(VRegTest, OutputRenamingAndTheExportInstruction) {
    // The two output numbers have to be set before the lookups, because Get uses them to turn PIVO
    // 3 into EP 0 and PIVO 4 into ES 0.
    table->positionOutput = 3;
    table->pointSizeOutput = 4;
    VReg* ep = table->Get(RK_PIVO, 3);
    EXPECT_EQ(ep, table->Get(RK_EP, 0));
    EXPECT_EQ(ep->kind, RK_EP);
    EXPECT_EQ(table->Get(RK_PIVO, 4), table->Get(RK_ES, 0));
    EXPECT_NE(table->Get(RK_PIVO, 5)->kind, RK_EP) << "other PIVO numbers stay inputs";

    // Nobody asked for the export explicitly: looking up the output register created it, placed it
    // in the exit block and recorded it in cfg. The point size export likewise exists because of
    // the ES lookup above.
    ASSERT_TRUE(ep->IsOutput());
    IRInst* exp = ep->LinkedInstr();
    ASSERT_NE(exp, nullptr);
    EXPECT_EQ(cfg->positionExport, exp);
    EXPECT_NE(cfg->pointSizeExport, nullptr);
    EXPECT_EQ(cfg->exportsPointSize, 1);
    EXPECT_EQ(exp->Opcode(), OP_EXPORT_V);
    EXPECT_EQ(exp->block, cfg->exitBlock);
    EXPECT_EQ(exp->Operand(0).reg, ep);
    VReg* temp = exp->Operand(1).reg;
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->kind, RK_R);
    EXPECT_LT(temp->number, 0) << "the export reads a temporary from the downward counter";
    EXPECT_EQ(temp->uses->Count(), 1u);

    // A write of x and z enables those channels of the export and names its source temporary.
    exp->SetSwizzle(0, SC_MASK_NONE);
    // The mask has one byte per channel with x lowest, and 0 means written while 1 means left out.
    // 0x01000100 thus reads x = 0, y = 1, z = 0, w = 1. Starting from an empty mask shows that
    // NoteWrite enabled these channels itself.
    EXPECT_EQ(ep->NoteWrite(0x01000100, c()), temp);
    EXPECT_EQ(exp->Swizzle(0), 0x01000100u);
    ExpectSound();
}

TEST_F(VRegTest, TemporaryReadBeforeWriteSharesOneMove) {
    // The codes must be in place before the first undefined read, since the move is built then and
    // reused. The dump below shows their effect: code 1 yields 0.0 in x, y and z, and code 2
    // yields 1.0 (0x3f800000) in w.
    const int32_t defaults[4] = {1, 1, 1, 2};
    for (int32_t ch = 0; ch < 4; ++ch) cfg->undefinedChannelDefaults[ch] = defaults[ch];
    ValueRecord* a = table->Get(RK_R, 1)->ReachingValue(cfg->entryBlock, c());
    ValueRecord* b = table->Get(RK_R, 2)->ReachingValue(cfg->entryBlock, c());
    ASSERT_NE(a, nullptr);
    // Two different registers get the same record, because the shader keeps a single move for
    // undefined values in undefinedValueInst.
    EXPECT_EQ(a, b);
    IRInst* mov = a->inst;
    EXPECT_EQ(mov, cfg->undefinedValueInst);
    EXPECT_EQ(mov->Opcode(), OP_MOV_V);
    IRInst* lit = mov->SourceDef(1);
    ASSERT_NE(lit, nullptr);
    EXPECT_NE(scDumpInst(lit).find("K-1.xyzw [x=f:0x0, y=f:0x0, z=f:0x0, w=f:0x3f800000]"),
              std::string::npos)
        << scDumpInst(lit);
    EXPECT_EQ(lit->block, cfg->entryBlock);
    EXPECT_EQ(mov->block, cfg->entryBlock);

    // A value on the stack is what reaches a use.
    VReg* r1 = table->Get(RK_R, 1);
    // The record stays blank because only its identity matters: ReachingValue has to return the
    // pushed record itself, not the shared undefined one.
    ValueRecord* pushed = new (tc.IrPassArena()) ValueRecord();
    r1->PushValue(cfg->entryBlock, pushed);
    EXPECT_EQ(r1->ReachingValue(cfg->entryBlock, c()), pushed);
    ExpectSound();
}

TEST_F(VRegTest, AllChannelsUndefinedReadAnUndefinedInstruction) {
    // Unlike the previous test, no channel defaults are set here, so the shared move reads an
    // undefined instruction in place of a literal.
    ValueRecord* v = table->Get(RK_R, 1)->ReachingValue(cfg->entryBlock, c());
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->inst->SourceDef(1), nullptr);
    EXPECT_EQ(v->inst->SourceDef(1)->Opcode(), OP_IR_UNDEFINED);
    ExpectSound();
}

TEST_F(VRegTest, AddUseSkipsAnEarlierSourceOfTheSameInstruction) {
    VReg* r = table->Get(RK_R, 7);
    IRInst* mad = tc.NewInst(OP_MULADD_V);
    mad->SetOperandReg(1, r);
    mad->SetOperandReg(3, r);
    // Source 1 already reads r, so source 3 adds nothing even though the use list is still empty:
    // the check looks at the instruction's operands, not at the list. An instruction reading a
    // register twice is thus listed once, under its first source.
    r->AddUse(3, mad);
    EXPECT_EQ(r->uses->Count(), 0u);
    r->AddUse(1, mad);
    EXPECT_EQ(r->uses->Count(), 1u);
    IRInst* other = tc.NewInst(OP_MOV_V);
    // The replacement takes over the existing entry, so the single RemoveUse of the new
    // instruction empties the list.
    r->ReplaceUse(mad, other);
    EXPECT_EQ(r->uses->PtrAt<IRInst>(0), other);
    r->RemoveUse(other);
    EXPECT_TRUE(r->uses->IsEmpty());
}

TEST_F(VRegTest, ConstantRegistersAreCheckedAgainstTheTargetLimits) {
    struct Case {
        int32_t kind;
        int32_t number;
        int32_t error;
    };
    // The test target has 16 boolean, 16 integer and 256 float constants.
    const Case cases[] = {{RK_B, 15, 0}, {RK_B, 16, SC_ERR_BOOL_CONST_RANGE}, {RK_C, 255, 0},
                          {RK_C, 256, SC_ERR_FLOAT_CONST_RANGE}, {RK_I, 15, 0}, {RK_I, 16, SC_ERR_INT_CONST_RANGE},
                          {RK_KI, 16, SC_ERR_INT_CONST_RANGE}, {RK_K, -5, 0}};
    for (const Case& k : cases) {
        // UnderRecovery returns the error code raised inside the lambda, or 0 if none was. Each
        // limit is tested at its last valid number and the one after it, such as 255 and 256 for
        // floats; a literal's negative number passes.
        EXPECT_EQ(tc.UnderRecovery([&] { table->Get(k.kind, k.number); }), k.error) << k.kind << " " << k.number;
    }
}

// A constant register the program uses leaves the literal set, so no literal is placed over it.
TEST_F(VRegTest, ConstantRegisterLoadsItselfAndTakesItsNumberOutOfTheLiteralSet) {
    // All 32 bits start as free so that the one cleared bit stands out. The mask must be filled
    // before the lookup, because creating C5 is what removes bit 5 and leaves 0xFFFFFFDF.
    tc.ownTarget.freeFloatConsts[0] = 0xFFFFFFFFu;
    VReg* c5 = table->Get(RK_C, 5);
    ASSERT_TRUE(c5->IsConstant());
    IRInst* load = c5->FirstDef();
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->Opcode(), OP_IR_LOAD_CONST);
    EXPECT_EQ(load->block, cfg->entryBlock);
    EXPECT_EQ(load->Operand(0).reg, c5);
    EXPECT_EQ(load->Operand(0).number, 5);
    EXPECT_EQ(tc.ownTarget.freeFloatConsts[0], ~(1u << 5));
    // The load was already made with the register, so MakeInitialDef returns its record, and the
    // definition count stays at 1 instead of growing with each call.
    EXPECT_EQ(c5->MakeInitialDef(c())->inst, load) << "the initial definition is that load";
    EXPECT_EQ(c5->defs->Count(), 1u);

    // With option 4 an integer constant takes a literal register from the target.
    tc.options.set(SC_OPT_INT_CONST_AS_LITERAL);
    VReg* i2 = table->Get(RK_I, 2);
    EXPECT_TRUE(i2->IsRemapped());
    EXPECT_EQ(i2->HwNumber(), tc.ownTarget.remappedIntConst);
    ExpectSound();
}

TEST_F(VRegTest, ClassesAnswerTheirPredicates) {
    struct Case {
        int32_t kind;
        bool constant, temp, output, special, bufferIndex, index, fixed;
    };
    const Case cases[] = {
        {RK_C, true, false, false, false, false, false, false},  {60, true, false, false, false, false, false, false},
        {RK_R, false, true, false, false, false, false, false},  {RK_V, false, true, false, false, false, false, false},
        {RK_EC, false, false, true, false, false, false, false}, {32, false, false, false, true, false, false, false},
        {RK_CBI, false, false, false, false, true, false, false}, {45, false, false, false, false, false, true, false},
        {RK_ADDR, false, false, false, false, false, false, true}, {RK_MEM, false, false, false, false, false, false, true},
        {RK_PHYSICAL, false, false, false, false, false, false, true}, {RK_SR, false, false, false, false, false, false, false},
    };
    for (const Case& k : cases) {
        // Number 3 is used for every kind, and these lookups also advance the per-class counters
        // that the checks after the loop depend on.
        VReg* r = table->Get(k.kind, 3);
        EXPECT_EQ(r->IsConstant(), k.constant) << k.kind;
        EXPECT_EQ(r->IsTemp(), k.temp) << k.kind;
        EXPECT_EQ(r->IsOutput(), k.output) << k.kind;
        EXPECT_EQ(r->IsSpecial(), k.special) << k.kind;
        EXPECT_EQ(r->IsBufferIndex(), k.bufferIndex) << k.kind;
        EXPECT_EQ(r->IsIndex(), k.index) << k.kind;
        EXPECT_EQ(r->IsFixed(), k.fixed) << k.kind;
        EXPECT_FALSE(r->IsInput()) << k.kind;
    }
    EXPECT_EQ(table->Get(RK_ADDR, 0)->HwNumber(), 32);
    // The extra key sits above the low 16 bits: 3 + (2 << 16) is 131075.
    EXPECT_EQ(table->Get(32, 3, 2)->HwNumber(), 3 + (2 << 16)) << "special registers carry the extra key";
    // The loop has already created CLI 3, which took number 0, so this one takes 1. No VLI
    // register exists yet, so the first of those starts at 0.
    EXPECT_EQ(table->Get(45, 9)->HwNumber(), 1) << "the second CLI register";
    EXPECT_EQ(table->Get(46, 9)->HwNumber(), 0) << "VLI counts apart from CLI";
}

TEST_F(VRegTest, InitialDefinitionsOfTheClasses) {
    struct Case {
        int32_t kind;
        int32_t opcode;
    };
    const Case cases[] = {{60, OP_IR_LOAD_VERTEX}, {RK_SR, OP_MEM_INIT}, {32, OP_IR_LOAD_TEMP}, {RK_MEM, OP_MEM_INIT},
                          {RK_V, OP_IR_LOAD_VERTEX}};
    for (const Case& k : cases) {
        VReg* r = table->Get(k.kind, 2);
        ValueRecord* v = r->MakeInitialDef(c());
        ASSERT_NE(v, nullptr) << k.kind;
        EXPECT_EQ(v->inst->Opcode(), k.opcode) << k.kind;
        EXPECT_EQ(v->inst->block, cfg->entryBlock) << k.kind;
        EXPECT_EQ(r->FirstDef(), v->inst) << k.kind;
        // A repeated call has to return the same record; a second load would give the register two
        // initial definitions.
        EXPECT_EQ(r->MakeInitialDef(c()), v) << "made once: " << k.kind;
    }
    // The destination rule: a fixed register writes its own number, a temporary the instruction's id.
    IRInst* mem = table->Get(RK_MEM, 2)->FirstDef();
    EXPECT_TRUE(mem->TestFlag(IRF_PHYSICAL_DEST));
    EXPECT_EQ(mem->Operand(0).number, 2);
    EXPECT_FALSE(mem->TestFlag(15));
    IRInst* v = table->Get(RK_V, 2)->FirstDef();
    // The input register is of kind V, yet its load writes an R temporary numbered by the
    // instruction's own id, while the MEM register above keeps its number 2.
    EXPECT_EQ(v->Operand(0).kind, RK_R);
    EXPECT_EQ(v->Operand(0).number, v->id);
    EXPECT_EQ(table->Get(RK_CBI, 0)->MakeInitialDef(c()), nullptr) << "buffer indices have none";
    ExpectSound();
}

TEST_F(VRegTest, PixelInputsLoadInterpolatedValues) {
    Begin(CFG_PIXEL);
    VReg* in = table->Get(23, 4);
    ASSERT_TRUE(in->IsInput());
    EXPECT_EQ(in->HwNumber(), 1) << "a register-file input takes the temporary counter";
    IRInst* def = in->LinkedInstr();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Opcode(), OP_IR_LOAD_INTERP);
    EXPECT_EQ(def->block, cfg->entryBlock);
    // The load carries the same 23 and 4 that the lookup used, so the input can still be
    // identified after the register has taken a temporary number.
    EXPECT_EQ(def->InputChannelUsage(0), 23u);
    EXPECT_EQ(def->InputChannelIndex(0), 4u);
    EXPECT_EQ(table->Get(22, 4)->HwNumber(), 2) << "the next input takes the next temporary";

    def->SetSwizzle(0, SC_MASK_NONE);
    in->NoteWrite(0x01000001, c());
    // Read from the low byte up, 0x01000001 leaves out x, enables y and z, and leaves out w.
    EXPECT_EQ(def->Swizzle(0), 0x01000001u) << "channels y and z are asked for";
    ExpectSound();
}

TEST_F(VRegTest, ThreadIdsComeFromTheirInputSlot) {
    tc.options.set(18);  // the division rules that take the packed ids apart
    // The group size must be set before the first thread id lookup, since that lookup builds the
    // instructions from it. For example, slot value 300 splits into group 300 / 128 = 2 and local
    // index 44, and the absolute id is 2 * 100 + 44 = 244.
    cfg->threadGroupSize = 100;  // rounds up to 128
    VReg* tid = table->Get(82, 0);
    VReg* abs = table->Get(83, 0);
    ASSERT_TRUE(tid->IsTemp());
    EXPECT_EQ(cfg->threadIdMode, 1) << "a short program computes the ids";
    IRInst* mod = tid->FirstDef();
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->Opcode(), OP_UMOD_PREVN);
    // The id is traced back through the modulo's first source to the load of the target's slot,
    // which shows that the slot is read from its physical register.
    IRInst* slot = mod->Operand(1).reg ? mod->Operand(1).reg->FirstDef() : nullptr;
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->Opcode(), OP_IR_LOAD_TEMP);
    EXPECT_EQ(slot->DestKind(), RK_PHYSICAL);
    EXPECT_EQ(slot->Operand(0).number, tc.ownTarget.threadIdSlot);
    uint32_t type = 0, value = 0;
    ASSERT_TRUE(mod->SourceScalarLiteral(2, SC_MASK_ALL, &type, &value));
    EXPECT_EQ(value, 128u);
    IRInst* add = abs->FirstDef();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->Opcode(), OP_ADDi) << "group id times the group size plus the local index";
    const std::string entry = scDumpBlock(cfg->entryBlock);
    // A name absent from the dump gives npos, the largest value, so a missing division or multiply
    // fails one of these comparisons as well as a wrong order does.
    EXPECT_LT(entry.find("UDIV_PREVN"), entry.find("MULLO_UINT")) << entry;
    EXPECT_LT(entry.find("MULLO_UINT"), entry.find("ADDi")) << entry;
    ExpectSound();

    // A whole number of wavefronts reads the slot as it is; so does every id under option 136.
    Begin(0);
    // With 128 the padded and real sizes agree: slot 300 gives 2 * 128 + 44 = 300 again, so a
    // plain move is enough.
    cfg->threadGroupSize = 128;
    EXPECT_EQ(table->Get(83, 0)->FirstDef()->Opcode(), OP_MOV_V);
    Begin(0);
    tc.options.set(136);
    cfg->threadGroupSize = 100;
    EXPECT_EQ(table->Get(82, 0)->FirstDef()->Opcode(), OP_MOV_V);
    EXPECT_EQ(cfg->threadIdMode, 2);

    tc.ownTarget.threadIdSlot = -1;
    // A new shader is begun so that the lookup has to build the id again; with slot -1 the target
    // offers no register for it and the lookup raises an error.
    Begin(0);
    EXPECT_EQ(tc.UnderRecovery([&] { table->Get(84, 0); }), SC_ERR_THREAD_ID_REGISTER);
}

TEST_F(VRegTest, SlotTemporariesCopyTheirInputSlot) {
    // BARY_HOS, QUAD and SI read the slot of their number, PRIM the target's slot 56; each slot is
    // loaded once however many registers read it.
    tc.ownTarget.primitiveSlot = 6;
    const std::pair<int32_t, int32_t> cases[] = {{16, 2}, {18, 3}, {34, 2}, {17, 6}};
    for (auto [kind, slot] : cases) {
        // Kind 17 takes its slot from primitiveSlot in the target, so its own number is 0; for the
        // other kinds the number is the slot.
        VReg* reg = table->Get(kind, kind == 17 ? 0 : slot);
        ASSERT_TRUE(reg->IsTemp()) << kind;
        IRInst* mov = reg->FirstDef();
        ASSERT_NE(mov, nullptr);
        EXPECT_EQ(mov->Opcode(), OP_MOV_V);
        EXPECT_EQ(mov->Operand(0).reg, reg);
        EXPECT_EQ(mov->block, cfg->entryBlock);
        IRInst* load = mov->Operand(1).reg->FirstDef();
        EXPECT_EQ(load->Opcode(), OP_IR_LOAD_TEMP) << kind;
        EXPECT_EQ(load->Operand(0).number, slot) << kind;
    }
    // Kinds 16 and 34 both read slot 2, so their two moves must share one source register and
    // thereby one load.
    EXPECT_EQ(table->Get(16, 2)->FirstDef()->Operand(1).reg, table->Get(34, 2)->FirstDef()->Operand(1).reg);
    ExpectSound();
    // The rows of the immediate constant buffer come with its declaration: without one, none.
    EXPECT_EQ(tc.UnderRecovery([&] { table->Get(72, 0)->MakeInitialDef(c()); }), SC_ERR_BAD_INPUT_SLOT);
    // A slot past the register file names no input, whether the IL or the target names it.
    const int32_t file = static_cast<int32_t>(cfg->registerSets.Count());
    EXPECT_EQ(tc.UnderRecovery([&] { table->Get(34, file); }), SC_ERR_BAD_INPUT_SLOT);
    // PRIM 0 already exists in the current table, and Get would simply return it. Only in a new
    // shader is it built again and the changed slot checked.
    Begin(0);
    tc.ownTarget.primitiveSlot = file + 5;
    EXPECT_EQ(tc.UnderRecovery([&] { table->Get(17, 0); }), SC_ERR_BAD_INPUT_SLOT);
}

TEST_F(VRegTest, ClearDestroysEveryRegister) {
    for (int32_t n = 0; n < 40; ++n) table->Get(RK_R, n);
    table->Clear();
    EXPECT_EQ(table->Find(RK_R, 3), nullptr);
    EXPECT_NE(table->Get(RK_R, 3), nullptr) << "the table stays usable";
    // Literal numbers run downward from -1, which keeps them apart from the numbers of declared
    // constants.
    EXPECT_EQ(table->NextLiteralNumber(), -1);
    EXPECT_EQ(table->NextLiteralNumber(), -2);
}

}  // namespace

namespace {

TEST_F(VRegTest, SystemValueInstructionOfADeclaredOutput) {
    Begin(CFG_VERTEX);
    // The cast relies on PIVO 5 being built as an input register. A number matching positionOutput
    // or pointSizeOutput would be renamed to an output of another class.
    auto* out = static_cast<InputReg*>(table->Get(RK_PIVO, 5));
    EXPECT_EQ(out->SystemValueInstr(c()), nullptr) << "no system value declared";
    out->systemValueKind = RK_RTA;
    // A declared kind and the target's permission are both required. The null result is not
    // remembered: once the target allows system values, the same register yields an instruction.
    EXPECT_EQ(out->SystemValueInstr(c()), nullptr) << "the target does not allow them";
    tc.ownTarget.allowsSystemValues = true;
    IRInst* sv = out->SystemValueInstr(c());
    ASSERT_NE(sv, nullptr);
    EXPECT_EQ(sv->DestKind(), RK_RTA);
    // The new instruction begins with no destination channel enabled, while its source is already
    // read straight through.
    EXPECT_EQ(sv->Operand(0).select, SC_MASK_NONE);
    EXPECT_EQ(sv->Swizzle(1), SC_SWIZZLE_IDENTITY);
    EXPECT_EQ(sv->PrevInst(), out->LinkedInstr()) << "beside the output's own instruction";
    EXPECT_EQ(cfg->renderTargetArrayInstr, sv);
    EXPECT_EQ(out->SystemValueInstr(c()), sv) << "one per kind and number";
    // Changing the kind and number on the same register asks for a different system value, so the
    // instruction cached for RTA must not be returned.
    out->systemValueKind = 68;  // CLD 1: a second one
    out->systemValueNumber = 1;
    IRInst* clip = out->SystemValueInstr(c());
    EXPECT_NE(clip, sv);
    EXPECT_EQ(clip->DestKind(), 68);
    EXPECT_EQ(clip->Operand(0).reg->number, 1);
}

}  // namespace
