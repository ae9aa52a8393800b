// The three per-unit IR opcode tables and their queries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target_set.h"

namespace {

// Checks the vertex, pixel and unified opcode tables as data, and the queries that read them. Most
// tests pass one of the three shared views straight to a query, so they need no compiler. Two
// tests go through a live compiler instead, where the current target decides which table answers.
// Those create one split and one unified compiler, select a stage on the split one before asking,
// and destroy both at the end.
const OpcodeTableView V = scOpcodeTable(OpcodeUnit::Vertex);
const OpcodeTableView P = scOpcodeTable(OpcodeUnit::Pixel);
const OpcodeTableView U = scOpcodeTable(OpcodeUnit::Unified);

int CountRows(OpcodeTableView t, uint32_t bit) {
    int n = 0;
    for (int32_t r = 0; r < t.count; ++r) n += (t.rows[r].flags & bit) ? 1 : 0;
    return n;
}

TEST(OpcodeTable, RowCountsAndIds) {
    EXPECT_EQ(V.count, 182);
    EXPECT_EQ(P.count, 182);
    EXPECT_EQ(U.count, 333);
    // A row's id has to equal its index because the tests, like the loops below, use an opcode
    // directly as a row number. ASSERT stops at the first mismatch, since one missing row would
    // shift all the later ones.
    for (OpcodeTableView t : {V, P, U})
        for (int32_t r = 0; r < t.count; ++r) ASSERT_EQ(t.rows[r].id, r);
}

// Rows per flag bit, counted from the flag lists of the three units.
TEST(OpcodeTable, EveryFlagBitIsCarriedByTheListedNumberOfRows) {
    // The counts in a column overlap, because a row may carry several bits: the vertex column has
    // 141 single-unit, 61 scalar and 42 vector rows in a table of 182. A bit with a count of 0 is
    // still listed so that it enters the mask of known bits.
    const struct { uint32_t bit; int v, p, u; } cases[] = {
        {OPF_COMMUTATIVE, 11, 11, 41},   {OPF_VECTOR, 42, 42, 166},     {OPF_SCALAR, 61, 60, 36},
        {OPF_SINGLE_UNIT, 141, 140, 231}, {OPF_BIT4, 0, 0, 147},        {OPF_BIT5, 0, 0, 0},
        {OPF_DOT, 5, 5, 10},              {OPF_CROSS_CHANNEL, 33, 29, 72}, {OPF_REPLICATE, 18, 16, 38},
        {OPF_MIXED_CHANNELS, 4, 0, 12},   {OPF_BIT10, 5, 0, 0},         {OPF_CND, 0, 0, 3},
        {OPF_TEXTURE, 0, 19, 0},          {OPF_SELECT, 0, 13, 0},       {OPF_INTEGER, 0, 0, 48},
        {OPF_INT_RESULT, 0, 0, 8},
    };
    uint32_t all = 0;
    for (const auto& c : cases) {
        all |= c.bit;
        EXPECT_EQ(CountRows(V, c.bit), c.v) << "vertex, bit 0x" << std::hex << c.bit;
        EXPECT_EQ(CountRows(P, c.bit), c.p) << "pixel, bit 0x" << std::hex << c.bit;
        EXPECT_EQ(CountRows(U, c.bit), c.u) << "unified, bit 0x" << std::hex << c.bit;
    }
    // Catches a flag bit that the list above doesn't name, which the per-bit counts alone would
    // let through.
    for (OpcodeTableView t : {V, P, U})
        for (int32_t r = 0; r < t.count; ++r) EXPECT_EQ(t.rows[r].flags & ~all, 0u) << "row " << r;
}

TEST(OpcodeTable, OlderUnitsAnswerPastTheEndForUnifiedOnlyOpcodes) {
    for (OpcodeTableView t : {V, P}) {
        // The older tables end at row 181, so 182 is the first opcode without a row there; the
        // unified table goes on to 332.
        for (int32_t op = 182; op < IR_OPCODE_COUNT; ++op) {
            EXPECT_FALSE(scOpHasFlags(op, 0xFFFFFFFFu, t)) << op;
            EXPECT_FALSE(scOpIsScalar(op, t));
            EXPECT_FALSE(scOpIsCommutative(op, t));
            EXPECT_FALSE(scOpIsComponentWise(op, t));
            EXPECT_EQ(scOpLink(op, t), 0);
            // The missing-row answer is -1 and not 0, because 0 is a real hardware opcode:
            // OP_ADD_V has it on the unified unit and OP_MULADD_V on the pixel unit.
            EXPECT_EQ(scOpHardwareOpcode(op, t), -1);
            EXPECT_EQ(scOpIssueClass(op, t), 0u);
        }
        // A negative row number passes a plain "less than count" test, so the lower bound needs
        // its own check.
        EXPECT_EQ(t.Row(-1), nullptr);
    }
    // The same opcode is scalar where it has a row and not scalar where it has none, so the false
    // answers above come from the table's length.
    EXPECT_TRUE(scOpIsScalar(OP_FLT_TO_INT, U));
    EXPECT_FALSE(scOpIsScalar(OP_FLT_TO_INT, V));
    EXPECT_EQ(scOpLink(IR_OPCODE_COUNT, U), 0);
}

TEST(OpcodeTable, RowsThatMatter) {
    // {opcode, vertex, pixel, unified}
    const struct { int32_t op, v, p, u; } hw[] = {
        {OP_DOT3_V, -1, 1, -1}, {OP_ADD_V, 3, -1, 0}, {OP_MULADD_V, 4, 0, 16}, {OP_FETCHTEXTUREMAP, 1, 1, 16},
    };
    for (const auto& c : hw) {
        EXPECT_EQ(scOpHardwareOpcode(c.op, V), c.v) << c.op;
        EXPECT_EQ(scOpHardwareOpcode(c.op, P), c.p) << c.op;
        EXPECT_EQ(scOpHardwareOpcode(c.op, U), c.u) << c.op;
    }
    // Links belong to the unit, not to the opcode: OP_ADD_V links to 50 on the pixel unit only,
    // while OP_MAD links to 19 on all three.
    const struct { int32_t op, v, p, u; } links[] = {
        {OP_MUL_V, 52, 52, 0}, {OP_MAD, 19, 19, 19}, {OP_ADD_V, 0, 50, 0}, {OP_DSX, 0, 153, 0},
    };
    for (const auto& c : links) {
        EXPECT_EQ(scOpLink(c.op, V), c.v) << c.op;
        EXPECT_EQ(scOpLink(c.op, P), c.p) << c.op;
        EXPECT_EQ(scOpLink(c.op, U), c.u) << c.op;
    }
    // Control rows 0-16: single-unit on the older units, no flag at all on the unified one.
    for (int32_t op = 0; op <= 16; ++op) {
        EXPECT_EQ(V.rows[op].flags, OPF_SINGLE_UNIT) << op;
        EXPECT_EQ(P.rows[op].flags, OPF_SINGLE_UNIT) << op;
        EXPECT_EQ(U.rows[op].flags, 0u) << op;
    }
    EXPECT_TRUE(scOpIsComponentWise(OP_ADD_V, U));
    EXPECT_FALSE(scOpIsComponentWise(OP_DOT4_V, U)) << "a dot product crosses channels";
}

// The caller must check the result for null and destroy the handle while the client still exists,
// because the blocks go back to that client.
CompilerHandle* CreateKind(TestCompilerClient& client, int32_t kind) {
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = kind;
    CompilerCreateOut out{};
    return scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
}

// The compiler forms read the current target's table at every call: switching the stage of a split
// set switches the answers.
TEST(OpcodeTable, CompilerFormsAskTheCurrentTarget) {
    TestCompilerClient splitClient, unifiedClient;
    CompilerHandle* split = CreateKind(splitClient, SC_TARGET_OBEL_1);
    CompilerHandle* unified = CreateKind(unifiedClient, SC_TARGET_IXAR_1A);
    ASSERT_NE(split, nullptr);
    ASSERT_NE(unified, nullptr);
    Compiler* s = split->compiler;
    Compiler* u = unified->compiler;
    struct Stage {
        Compiler* c;
        int32_t stage;  // -1: the unified unit as it is
        int32_t dot3Hw, mulLink;
        bool fltToIntScalar;
    };
    // Between the two split stages only the OP_DOT3_V hardware opcode changes, from -1 to 1, so
    // that column proves the switch. The pixel stage must come after the vertex stage, since the
    // check after the loop expects the split compiler to be left on the pixel table.
    const Stage stages[] = {
        {s, STAGE_VERTEX, -1, 52, false},
        {s, STAGE_PIXEL, 1, 52, false},
        {u, -1, -1, 0, true},
    };
    for (const Stage& st : stages) {
        if (st.stage >= 0) st.c->SelectShaderStage(st.stage);
        EXPECT_EQ(scOpHardwareOpcode(OP_DOT3_V, st.c), st.dot3Hw) << st.stage;
        EXPECT_EQ(scOpLink(OP_MUL_V, st.c), st.mulLink) << st.stage;
        EXPECT_EQ(scOpIsScalar(OP_FLT_TO_INT, st.c), st.fltToIntScalar) << st.stage;
        EXPECT_EQ(scOpHardwareOpcode(IR_OPCODE_COUNT, st.c), -1) << "past every table";
    }
    EXPECT_EQ(scOpcodeTable(s).rows, PIXEL_OPCODE_TABLE);
    EXPECT_EQ(scOpcodeTable(u).count, IR_OPCODE_COUNT);
    EXPECT_EQ(scDestroyCompiler(split), 0);
    EXPECT_EQ(scDestroyCompiler(unified), 0);
}

// Instruction forms: scalar and component-wise by the instruction's opcode; scalar-on-target only on
// a unit whose flags tell scalar opcodes apart (the unified unit does, the older pixel unit not).
TEST(OpcodeTable, InstructionFormsOnTheCompiler) {
    TestCompilerClient splitClient, unifiedClient;
    CompilerHandle* split = CreateKind(splitClient, SC_TARGET_OBEL_1);
    CompilerHandle* unified = CreateKind(unifiedClient, SC_TARGET_IXAR_1A);
    ASSERT_NE(split, nullptr);
    ASSERT_NE(unified, nullptr);
    Compiler* s = split->compiler;
    Compiler* u = unified->compiler;
    s->SelectShaderStage(STAGE_PIXEL);
    // These two preconditions give the scalar-on-target expectations their meaning: the units must
    // really differ in this flag.
    ASSERT_FALSE(s->CurrentTarget()->flags & TGF_SCALAR_OPCODES);
    ASSERT_TRUE(u->CurrentTarget()->flags & TGF_SCALAR_OPCODES);
    // Instructions are made before the first compile: the descriptors are built here.
    s->Descriptors().Build();
    u->Descriptors().Build();
    struct Row {
        int32_t op;
        bool scalar, componentWise, scalarOnTarget;
    };
    // OP_DOT3_V is neither scalar nor component-wise, so one answer can't be derived by negating
    // the other.
    const Row onUnified[] = {
        {OP_EXP, true, false, true},
        {OP_ADD_V, false, true, false},
        {OP_DOT3_V, false, false, false},
        {OP_FLT_TO_INT, true, false, true},
    };
    for (const Row& r : onUnified) {
        // The test never frees its instructions itself; the empty live lists at the end show that
        // destroying the compiler returns their memory.
        IRInst* inst = IRInst::New(r.op, u);
        EXPECT_EQ(u->InstIsScalar(inst), r.scalar) << r.op;
        EXPECT_EQ(u->InstIsComponentWise(inst), r.componentWise) << r.op;
        EXPECT_EQ(u->InstIsScalarOnTarget(inst), r.scalarOnTarget) << r.op;
    }
    IRInst* exp = IRInst::New(OP_EXP, s);
    EXPECT_TRUE(s->InstIsScalar(exp));
    EXPECT_FALSE(s->InstIsScalarOnTarget(exp)) << "the pixel unit's flags lack the scalar bit";
    // An instruction can be made for an opcode that the current table lacks; the queries on it
    // then answer false.
    IRInst* fltToInt = IRInst::New(OP_FLT_TO_INT, s);
    EXPECT_FALSE(s->InstIsScalar(fltToInt)) << "past the pixel table";
    EXPECT_FALSE(s->InstIsComponentWise(fltToInt));
    EXPECT_EQ(scDestroyCompiler(split), 0);
    EXPECT_EQ(scDestroyCompiler(unified), 0);
    EXPECT_TRUE(splitClient.live.empty());
    EXPECT_TRUE(unifiedClient.live.empty());
}

TEST(OpcodeTable, SixtyFourBitRowsAreClassTenWithMixedChannels) {
    std::vector<int32_t> classTen, mixed;
    for (int32_t r = 0; r < U.count; ++r) {
        if (scOpIssueClass(r, U) == 10) classTen.push_back(r);
        if (scOpHasMixedChannels(r, U)) mixed.push_back(r);
    }
    std::vector<int32_t> sixtyFour;
    // The range includes both ends and relies on the 64-bit opcodes being numbered without gaps.
    // Both vectors are filled in ascending order, so comparing them whole also finds a stray row
    // outside the range.
    for (int32_t r = OP_FREXP_64; r <= OP_MULADD_64; ++r) sixtyFour.push_back(r);
    EXPECT_EQ(classTen, sixtyFour);
    // OP_CUBE_V comes first because the collected rows ascend and its number lies below the 64-bit
    // range.
    std::vector<int32_t> expectedMixed = {OP_CUBE_V};
    expectedMixed.insert(expectedMixed.end(), sixtyFour.begin(), sixtyFour.end());
    EXPECT_EQ(mixed, expectedMixed);
    // Pins the number itself, so inserting an opcode earlier in the list fails here even if the
    // range stays contiguous.
    EXPECT_EQ(OP_PRED_SETGE_64, 295);
    EXPECT_EQ(scOpIssueClass(OP_PRED_SETGE_64, U), 10u);
}

TEST(OpcodeTable, NamesDifferInSixRowsOnly) {
    EXPECT_STREQ(U.rows[0].name, "NONE");
    EXPECT_STREQ(V.rows[0].name, "OP_UNKNOWN");
    EXPECT_STREQ(V.rows[46].name, "PRED_SETGTE_PUSH_V");
    EXPECT_STREQ(P.rows[46].name, "PRED_SETGE_PUSH_V");
    EXPECT_STREQ(P.rows[51].name, "SUB");
    EXPECT_STREQ(U.rows[52].name, "scalar-MUL");
    EXPECT_STREQ(P.rows[88].name, "PRED_SET_RST");
    EXPECT_STREQ(P.rows[159].name, "LOAD_V");
    EXPECT_STREQ(V.rows[159].name, "IR_LOAD_VERTEX");
    EXPECT_STREQ(U.rows[OP_SAMPLE_CA].name, "");
    int differ = 0;
    // Stops at the end of the older tables, the rows that all three have. The logical or yields 0
    // or 1, so a row whose vertex and pixel names both differ from the unified one counts once.
    for (int32_t r = 0; r < OLDER_OPCODE_COUNT; ++r)
        differ += std::strcmp(V.rows[r].name, U.rows[r].name) || std::strcmp(P.rows[r].name, U.rows[r].name);
    EXPECT_EQ(differ, 6);
}

}  // namespace
