// The settings-block words the unified targets read, on whole compiles: the stream-out export map,
// the ring mark of a vertex shader, the primitive mode, and the stage flags the end of the main
// program applies (outputs listed per emit).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/emit/isa_fields.h"
#include "sc/sc_client.h"
#include "support/isa_disasm.h"
#include "support/sc_image.h"

namespace {

constexpr uint32_t kSettingsWords = 302;
const char* const kVertexShader =
    "shader vertex\ndclv t5:0\ndclvout[ctrl=0] t34:0\ndclvout[ctrl=1] t34:1\n"
    "mov t34:0, t5:0\nadd t34:1, t5:0, t5:0\nend\n";

std::vector<uint32_t> Settings() {
    std::vector<uint32_t> s(kSettingsWords, 0);
    s[SC_SETTINGS_MODE_WORD] = 2;
    return s;
}

std::string Listing(const ScImage& image, const IsaFieldTable& t) {
    return kivtest::DisasmImage(t, image.code.data(), image.code.size());
}

// A block with every word this build reads left 0 compiles the program exactly as no block does.
TEST(ClientSettings, ZeroWordsAskForNothing) {
    const std::vector<uint32_t> s = Settings();
    for (int32_t kind : {5, 8, 11}) {
        const ScImage plain = scCompileIlTextForKind(kVertexShader, kind);
        const ScImage with = scCompileIlTextWithSettings(kVertexShader, kind, s.data());
        ASSERT_EQ(plain.result, 0) << kind;
        ASSERT_EQ(with.result, 0) << kind;
        EXPECT_EQ(plain.code, with.code) << kind;
    }
}

}  // namespace

namespace {

// The export map {key 1: start 0, type 0, xyzw; key 0: start 4, type 1, xy}: the two position
// exports (output key 0) each get a stream-out word after them: CfExportInst 33 (type 1), array
// base 4, size 2 channels - 1 = 1, component mask 3, the export's register, element size 0;
// key 1 names no output and adds nothing. The doubled input reaches its export at 61 through a
// copy (R2) that takes the export's selects; the input itself (register 1) is the last export, at 60.
TEST(ClientSettings, ExportMapEntriesBecomeStreamOutWords) {
    std::vector<uint32_t> s = Settings();
    s[SC_SETTINGS_EXPORT_MAP] = 2;
    const uint32_t entries[8] = {1, 0, 0, 0xF, 0, 4, 1, 0x3};
    for (uint32_t i = 0; i < 8; ++i) s[SC_SETTINGS_EXPORT_MAP_ENTRIES + i] = entries[i];
    const ScImage image = scCompileIlTextWithSettings(kVertexShader, 8, s.data());
    ASSERT_EQ(image.result, 0);
    const std::string listing = Listing(image, ISA_FIELDS_GEN1B);
    for (const char* word : {"cf2 EXPORT ArrayBase=61 Type=1 RwGpr=2 Sel=xyzw\ncf3 STREAM1 ArrayBase=4 RwGpr=2 ArraySize=1 CompMask=3 Barrier\n",
                             "cf4 EXPORT_DONE ArrayBase=60 Type=1 RwGpr=1 Sel=xyzw Barrier\n"
                             "cf5 STREAM1 ArrayBase=4 RwGpr=1 ArraySize=1 CompMask=3 Barrier\n"})
        EXPECT_NE(listing.find(word), std::string::npos) << word << listing;
    EXPECT_EQ(listing.find("STREAM0"), std::string::npos) << listing;
}

// A vertex shader marked as writing the ring has no ring slots laid out for its outputs in this
// build: the compile ends with error 22 instead of writing every output to one row.
TEST(ClientSettings, RingMarkedVertexShaderEndsItsCompile) {
    std::vector<uint32_t> s = Settings();
    s[SC_SETTINGS_RING] = 1;
    for (int32_t kind : {5, 8, 11}) {
        const ScImage image = scCompileIlTextWithSettings(kVertexShader, kind, s.data());
        EXPECT_NE(image.result, 0) << kind;
        EXPECT_EQ(image.errorCode, 22) << kind;
    }
    // The mark concerns vertex shaders only.
    const ScImage compute = scCompileIlTextWithSettings(
        "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\nftoi r1, c0\nmov t38:0[idx=r1.x], c1\nend\n", 8, s.data());
    EXPECT_EQ(compute.result, 0);
}

// The stage flags take effect when the main program ends; outputs written before then are not
// listed, so a shader whose outputs are all in its main program compiles as without them.
TEST(ClientSettings, StageFlagsAfterTheMainProgramChangeNothingBefore) {
    const ScImage plain = scCompileIlTextForKind(kVertexShader, 8);
    ASSERT_EQ(plain.result, 0);
    std::vector<uint32_t> s = Settings();
    for (uint32_t flags : {2u, 4u, 8u, 12u}) {
        s[SC_SETTINGS_STAGE_FLAGS] = flags;
        const ScImage image = scCompileIlTextWithSettings(kVertexShader, 8, s.data());
        ASSERT_EQ(image.result, 0) << flags;
        EXPECT_EQ(image.code, plain.code) << flags;
    }
}

}  // namespace

namespace {

// Under the primitive mode 2 a vertex shader also outputs the primitive id. Worked by hand: the
// first-generation units deliver it in channel z of register 0 (the id's slot answers broadcast z);
// a move takes it into x of a register of its own (R3: R0 and R1 hold the unit's inputs, R2 the
// doubled position), and the one parameter export (type 2, parameter 0) writes R3 with selects x, 0, 0, 1 (x the id, the
// unwritten channels the defaults of an output of channel usage 16). Without the mode the shader
// has no parameter and exports nothing there. The second generation's set-up runs no such step.
TEST(ClientSettings, PrimitiveModeTwoOutputsThePrimitiveId) {
    std::vector<uint32_t> s = Settings();
    s[SC_SETTINGS_PRIMITIVE_MODE] = 2;
    const struct {
        int32_t kind;
        const IsaFieldTable* fields;
    } units[] = {{5, &ISA_FIELDS_GEN1A}, {8, &ISA_FIELDS_GEN1B}};
    for (const auto& unit : units) {
        SCOPED_TRACE(unit.kind);
        const ScImage image = scCompileIlTextWithSettings(kVertexShader, unit.kind, s.data());
        ASSERT_EQ(image.result, 0);
        const std::string listing = Listing(image, *unit.fields);
        for (const char* word : {"a36 t: OP2 25 R3.x, R0.z, 0.0 Last\n", "EXPORT_DONE Type=2 RwGpr=3 Sel=x001 EndOfProgram Barrier\n"})
            EXPECT_NE(listing.find(word), std::string::npos) << word << listing;
        const ScImage plain = scCompileIlTextForKind(kVertexShader, unit.kind);
        ASSERT_EQ(plain.result, 0);
        EXPECT_NE(Listing(plain, *unit.fields).find("EXPORT_DONE Type=2 Sel=____ EndOfProgram"), std::string::npos);
    }
    const ScImage gen2 = scCompileIlTextWithSettings(kVertexShader, 11, s.data());
    ASSERT_EQ(gen2.result, 0);
    EXPECT_EQ(gen2.code, scCompileIlTextForKind(kVertexShader, 11).code);
}

}  // namespace

namespace {

// Under stage flag 8 the outputs written after the main program (a second IL stream, which only a
// test gives the reader) are listed per emit, and each emit is replaced by its list's moves: the
// first emit's unconditionally, the second's in an if region on SETEi(SI 0.y, 2) read as compare
// kind 6 (taken when the compare gives 0: the vertex number is not 2). Worked by hand on kind 8:
// the position keeps the first emit's t5 (exported from R1 itself); the parameter is the if region
// made a select: t: SETE_INT R3.x = (2 == R0.y) with the literal 2, then per channel CNDE_INT R4 =
// R3.x == 0 ? 2 t5 (the second emit's t5 + t5, computed in PV by moves doubled through the output
// modifier) : t5.yxwz (the first emit's), exported as parameter 0 from R4.
TEST(ClientSettings, OutputsListedPerEmitAreWrittenWhereTheirEmitWas) {
    std::vector<uint32_t> s = Settings();
    s[SC_SETTINGS_STAGE_FLAGS] = SC_SETTINGS_STAGE_FLAG_PER_EMIT;
    const char* first = "shader vertex\ndclv t5:0\nend\n";
    const std::string outputs = "shader vertex\ndclvout[ctrl=0] t34:0\ndclvout[ctrl=5] t34:1\n";
    const ScImage image = scCompileIlTextWithSecondStream(
        first, outputs + "mov t34:0, t5:0\nmov t34:1, t5:0.yxwz\nemit\nadd t34:1, t5:0, t5:0\nemit\nend\n", 8, s.data());
    ASSERT_EQ(image.result, 0);
    const std::string listing = Listing(image, ISA_FIELDS_GEN1B);
    for (const char* word : {"  a33 y: OP2 25 R2.y, R1.y, 0.0 FogMerge OutputModifier=1\n",
                             "  a36 t: OP2 58 R3.x, L0, R0.y Last\n  a37 lit: 0x00000002 0x00000000\n",
                             "  a38 x: OP3 28 R4.x, PS.x, PV.x, R1.y\n  a39 y: OP3 28 R4.y, PS.x, PV.y, R1.x\n"
                             "  a40 z: OP3 28 R4.z, PS.x, PV.z, R1.w\n  a41 w: OP3 28 R4.w, PS.x, PV.w, R1.z Last\n",
                             "cf1 EXPORT_DONE ArrayBase=60 Type=1 RwGpr=1 Sel=xyzw Barrier\n",
                             "cf3 EXPORT_DONE Type=2 RwGpr=4 Sel=xyzw EndOfProgram Barrier\n"})
        EXPECT_NE(listing.find(word), std::string::npos) << word << listing;
    EXPECT_EQ(listing.find("EMIT"), std::string::npos) << listing;

}

// A loop whose body emits k vertices is run 4 / k times as copies of its body, whatever its own
// count and breaks: each copy's emits write the outputs listed for the body's emits, as the body written out
// that many times would. An emit past the fourth writes no vertex, and a cut between emits takes
// no output list. Where the copies' instructions are numbered apart from a written-out program's
// the allocation may differ: those rows count the selects instead (one per channel of t34:1 for
// each emit after the first).
TEST(ClientSettings, EmitsOfALoopAndPastTheFourthAreExpandedAsWrittenOut) {
    std::vector<uint32_t> s = Settings();
    s[SC_SETTINGS_STAGE_FLAGS] = SC_SETTINGS_STAGE_FLAG_PER_EMIT;
    const char* first = "shader vertex\ndclv t5:0\nend\n";
    const std::string outputs = "shader vertex\ndclvout[ctrl=0] t34:0\ndclvout[ctrl=5] t34:1\n";
    const std::string a = "mov t34:0, t5:0\nmov t34:1, t5:0.yxwz\nemit\n";
    const std::string b = "add t34:1, t5:0, t5:0\nemit\n";
    const std::string c = "mul t34:1, t5:0, t5:0.wzyx\nemit\n";
    const struct {
        std::string program, same;
        bool exact;
    } rows[] = {
        // Two emits in the loop: two copies. The loop's own count (7) does not count.
        {"dcl_literal l0, 7, 0, 1, 0\nloop l0\n" + a + b + "endloop\nend\n", a + b + a + b + "end\n", false},
        // One emit in the loop: four copies, of which the fourth is a fifth emit; the emit before
        // the loop keeps its own list.
        {"dcl_literal l0, 1, 0, 1, 0\n" + a + "loop l0\n" + b + "endloop\nend\n", a + b + b + b + "end\n", false},
        // The loop's break goes with its count: two copies.
        {"while\n" + a + b + "break_logicalnz t5:0\nendloop\nend\n", a + b + a + b + "end\n", false},
        // Three in the loop: one copy.
        {"while\n" + a + b + c + "endloop\nend\n", a + b + c + "end\n", true},
        {a + b + c + a + b + "end\n", a + b + c + a + "end\n", true},
        {a + "cut\n" + b + c + "end\n", a + b + c + "end\n", true},
    };
    auto selects = [](const std::string& listing) {
        size_t n = 0;
        for (size_t at = listing.find(": OP3 28 "); at != std::string::npos; at = listing.find(": OP3 28 ", at + 1)) ++n;
        return n;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.program);
        const ScImage image = scCompileIlTextWithSecondStream(first, outputs + row.program, 8, s.data());
        const ScImage same = scCompileIlTextWithSecondStream(first, outputs + row.same, 8, s.data());
        ASSERT_EQ(same.result, 0);
        ASSERT_EQ(image.result, 0) << image.errorCode;
        const std::string listing = Listing(image, ISA_FIELDS_GEN1B);
        if (row.exact) {
            EXPECT_EQ(image.code, same.code) << listing;
        } else {
            EXPECT_EQ(selects(listing), 12u) << listing;
        }
        EXPECT_EQ(listing.find("EMIT"), std::string::npos) << listing;
    }
    // The two copies worked by hand (R1 = t5, R0.y the vertex number): the compares of the vertex
    // number with 0, 2 and 3 for the emits of the second, the first and the second copy (R2.x,
    // R2.y, R2.z); R3 = t5 doubled, the second emit's value. Then, each a select taken when its
    // compare gives 0: vertex not 2 takes R3 over the first emit's t5.yxwz, vertex not 0 the third
    // emit's t5.yxwz over that, vertex not 3 the fourth's R3 over that; exported from R4.
    const std::string listing =
        Listing(scCompileIlTextWithSecondStream(first, outputs + rows[0].program, 8, s.data()), ISA_FIELDS_GEN1B);
    for (const char* word : {"  a32 x: OP2 58 R2.x, 0.0, R0.y\n", "  a37 y: OP2 58 R2.y, L0, R0.y\n",
                             "  a38 z: OP2 58 R2.z, L1, R0.y Last\n  a39 lit: 0x00000002 0x00000003\n",
                             "  a40 x: OP3 28 R4.x, PV.y, R3.x, R1.y\n  a41 y: OP3 28 R4.y, PV.y, R3.y, R1.x\n"
                             "  a42 z: OP3 28 R4.z, PV.y, R3.z, R1.w\n  a43 w: OP3 28 R4.w, PV.y, R3.w, R1.z Last\n",
                             "  a44 x: OP3 28 R5.x, R2.x, R1.y, PV.x\n  a45 y: OP3 28 R5.y, R2.x, R1.x, PV.y\n"
                             "  a46 z: OP3 28 R5.z, R2.x, R1.w, PV.z\n  a47 w: OP3 28 R5.w, R2.x, R1.z, PV.w Last\n",
                             "  a48 x: OP3 28 R4.x, R2.z, R3.x, PV.x\n  a49 y: OP3 28 R4.y, R2.z, R3.y, PV.y\n"
                             "  a50 z: OP3 28 R4.z, R2.z, R3.z, PV.z\n  a51 w: OP3 28 R4.w, R2.z, R3.w, PV.w Last\n",
                             "cf3 EXPORT_DONE Type=2 RwGpr=4 Sel=xyzw EndOfProgram Barrier\n"})
        EXPECT_NE(listing.find(word), std::string::npos) << word << listing;
}

// Continues and breaks of an emitting loop, written out: a continue skips the rest of its copy, a
// break on the body's top level ends the loop after the first pass (what follows it in the body
// never runs), a break inside if regions goes with the count. Each program compiles as the
// written-out one beside it; where the copies are numbered apart from it, the rows count the
// selects the emits make: four (one per channel of t34:1) for each emit after the first, and four
// more for each if on t5.x or t5.y (the conditions, in R1.x and R1.y) around each emit.
TEST(ClientSettings, ContinuesAndBreaksOfAnEmittingLoopAreWrittenOut) {
    std::vector<uint32_t> s = Settings();
    s[SC_SETTINGS_STAGE_FLAGS] = SC_SETTINGS_STAGE_FLAG_PER_EMIT;
    const char* first = "shader vertex\ndclv t5:0\nend\n";
    const std::string outputs = "shader vertex\ndclvout[ctrl=0] t34:0\ndclvout[ctrl=5] t34:1\n";
    const std::string a = "mov t34:0, t5:0\nmov t34:1, t5:0.yxwz\nemit\n";
    const std::string b = "add t34:1, t5:0, t5:0\nemit\n";
    const std::string c = "mul t34:1, t5:0, t5:0.wzyx\nemit\n";
    const std::string ifX = "if_logicalnz t5:0\n", ifY = "if_logicalnz t5:0.y\n", ifZ = "if_logicalnz t5:0.z\n";
    const struct {
        std::string program, same;
        size_t selects, onCondition;  // 0: the code equals the written-out program's
    } rows[] = {
        // A break on the top level: one pass, up to the break. What follows it is never emitted,
        // and the emit after the loop writes its own outputs, not those of the emit it skipped.
        {"while\n" + a + "break\nendloop\nend\n", a + "end\n", 0, 0},
        {"while\n" + a + "break\n" + b + "endloop\n" + c + "end\n", a + c + "end\n", 0, 0},
        {"while\n" + a + b + c + "break\nendloop\nend\n", a + b + c + "end\n", 0, 0},
        // A continue on the top level ends each copy: one emit, four copies.
        {"while\n" + a + "continue\n" + b + "endloop\nend\n", a + a + a + a + "end\n", 0, 0},
        {"while\n" + a + b + "continue\nendloop\nend\n", a + b + a + b + "end\n", 12, 0},
        // A continue in an if: the rest of the copy runs on the other side.
        {"while\n" + a + ifX + "continue\nendif\n" + b + "endloop\nend\n",
         a + ifX + "else\n" + b + "endif\n" + a + ifX + "else\n" + b + "endif\nend\n", 20, 8},
        {"while\n" + a + ifX + "else\ncontinue\nendif\n" + b + "continue\nendloop\nend\n",
         a + ifX + b + "endif\n" + a + ifX + b + "endif\nend\n", 20, 8},
        // Continues in ifs one after the other: each if holds the rest after it.
        {"while\n" + a + ifX + "continue\nendif\n" + ifY + "continue\nendif\n" + b + "endloop\nend\n",
         a + ifX + "else\n" + ifY + "else\n" + b + "endif\nendif\n" + a + ifX + "else\n" + ifY + "else\n" + b +
             "endif\nendif\nend\n",
         28, 16},
        {"while\n" + a + ifX + b + "continue\nendif\n" + ifY + c + "continue\nendif\nbreak\nendloop\nend\n",
         a + ifX + b + "else\n" + ifY + c + "endif\nendif\nend\n", 0, 0},
        // The break after it then ends that other side: a break in an if.
        {"while\n" + a + ifX + "continue\nendif\n" + b + "break\nendloop\nend\n",
         a + ifX + "else\n" + b + "endif\n" + a + ifX + "else\n" + b + "endif\nend\n", 20, 8},
        // Breaks in nested ifs, and after an if nested in a side, go with the count.
        {"dcl_literal l0, 3, 0, 1, 0\nloop l0\n" + a + ifX + ifY + "break\nendif\nendif\n" + b + "endloop\nend\n",
         a + ifX + ifY + "endif\nendif\n" + b + a + ifX + ifY + "endif\nendif\n" + b + "end\n", 12, 0},
        {"while\n" + a + ifX + b + ifY + "mov t34:1, t5:0.zzzz\nendif\nbreak\nendif\n" + c + "endloop\nend\n",
         a + ifX + b + ifY + "mov t34:1, t5:0.zzzz\nendif\nendif\n" + c + "end\n", 0, 0},
        // A continue nested in ifs: the rest of each enclosing side, then the rest of the body, runs
        // on every path that did not continue, as many times as such paths reach it. Here the
        // body's rest (b) stands in both the inner if's other side and the outer one's: of the six
        // emits of the two copies the first four (a, b, b, a) write vertices, 12 selects; the
        // parameter joins at the inner and the outer footer of the first copy, 8 more on R1.y
        // and R1.x.
        {"while\n" + a + ifX + ifY + "continue\nendif\nendif\n" + b + "endloop\nend\n",
         a + ifX + ifY + "else\n" + b + "endif\nelse\n" + b + "endif\n" + a + ifX + ifY + "else\n" + b +
             "endif\nelse\n" + b + "endif\nend\n",
         20, 8},
        // Three emits, one copy: the outer side's rest (b) and the body's (c) follow the inner if's
        // other side, the body's rest the outer one's: a, b, c, c, and the joins of both footers.
        {"while\n" + a + ifX + ifY + "continue\nendif\n" + b + "endif\n" + c + "endloop\nend\n",
         a + ifX + ifY + "else\n" + b + c + "endif\nelse\n" + c + "endif\nend\n", 20, 8},
        // Three ifs deep, the rest only inside the innermost's side: each copy's b joins at three
        // footers (on t5.z, t5.y, t5.x), 12 selects on a condition per copy.
        {"while\n" + a + ifX + ifY + ifZ + "continue\nendif\n" + b + "endif\nendif\nendloop\nend\n",
         a + ifX + ifY + ifZ + "else\n" + b + "endif\nendif\nendif\n" + a + ifX + ifY + ifZ + "else\n" + b +
             "endif\nendif\nendif\nend\n",
         36, 24},
        // An if both of whose sides continue ends the pass; what follows it never runs, so the body
        // emits once: four copies, each writing t5.yxwz, so no select is needed.
        {"while\n" + a + ifX + "continue\nelse\ncontinue\nendif\n" + b + "endloop\nend\n",
         a + ifX + "else\nendif\n" + a + ifX + "else\nendif\n" + a + ifX + "else\nendif\n" + a + ifX +
             "else\nendif\nend\n",
         0, 0},
        // Both sides break: the loop is left on the first pass, as by a break on the top level.
        {"while\n" + a + ifX + "break\nelse\nbreak\nendif\n" + b + "endloop\n" + c + "end\n",
         a + ifX + "else\nendif\n" + c + "end\n", 4, 0},
        // A break on one side only is taken on a value the copies cannot count: it goes as a break
        // in an if does, and the region ends the pass (c never runs): two emits, two copies; one,
        // four copies of the same values, and the emit after the loop is the fifth.
        {"while\n" + a + b + ifX + "break\nelse\ncontinue\nendif\n" + c + "endloop\nend\n",
         a + b + ifX + "else\nendif\n" + a + b + ifX + "else\nendif\nend\n", 12, 0},
        // An if nested in a side, both of whose sides leave: the rest of that side (b) never
        // runs, and the side ends with the nested if's jump. A continue is then one in an if (the
        // body's rest, c, runs on the other side): two emits, two copies; c, a, c after the first
        // emit, 12 selects, and each c inside the if on t5.x, 8 more on R1.x.
        {"while\n" + a + ifX + ifY + "continue\nelse\ncontinue\nendif\n" + b + "endif\n" + c + "endloop\nend\n",
         a + ifX + ifY + "else\nendif\nelse\n" + c + "endif\n" + a + ifX + ifY + "else\nendif\nelse\n" + c +
             "endif\nend\n",
         20, 8},
        // The same in the enclosing if's else side: b on t5.x in each copy, 20 and 8 again.
        {"while\n" + a + ifX + b + "else\n" + ifY + "continue\nelse\ncontinue\nendif\n" + c + "endif\nendloop\nend\n",
         a + ifX + b + "else\n" + ifY + "else\nendif\nendif\n" + a + ifX + b + "else\n" + ifY + "else\nendif\nendif\nend\n",
         20, 8},
        // A break on one side: a continue, as on the top level.
        {"while\n" + a + ifX + ifY + "break\nelse\ncontinue\nendif\n" + b + "endif\n" + c + "endloop\nend\n",
         a + ifX + ifY + "else\nendif\nelse\n" + c + "endif\n" + a + ifX + ifY + "else\nendif\nelse\n" + c +
             "endif\nend\n",
         20, 8},
        // Both break: a break in an if, which goes with the count (c follows the region): c, a, c
        // after the first emit, none inside an if.
        {"while\n" + a + ifX + ifY + "break\nelse\nbreak\nendif\n" + b + "endif\n" + c + "endloop\nend\n",
         a + ifX + ifY + "else\nendif\nendif\n" + c + a + ifX + ifY + "else\nendif\nendif\n" + c + "end\n",
         12, 0},
        // The enclosing if's other side continues too: it leaves on both sides and ends the pass
        // (c never runs): one emit, four copies of the same values.
        {"while\n" + a + ifX + ifY + "continue\nelse\ncontinue\nendif\n" + b + "else\ncontinue\nendif\n" + c +
             "endloop\nend\n",
         a + ifX + ifY + "else\nendif\nelse\nendif\n" + a + ifX + ifY + "else\nendif\nelse\nendif\n" + a + ifX +
             ifY + "else\nendif\nelse\nendif\n" + a + ifX + ifY + "else\nendif\nelse\nendif\nend\n",
         0, 0},
        {"while\n" + a + ifX + "continue\nelse\nbreak\nendif\nendloop\n" + c + "end\n",
         a + ifX + "else\nendif\n" + a + ifX + "else\nendif\n" + a + ifX + "else\nendif\n" + a + ifX +
             "else\nendif\n" + c + "end\n",
         0, 0},
    };
    auto count = [](const std::string& listing, const char* what) {
        size_t n = 0;
        for (size_t at = listing.find(what); at != std::string::npos; at = listing.find(what, at + 1)) ++n;
        return n;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.program);
        const ScImage image = scCompileIlTextWithSecondStream(first, outputs + row.program, 8, s.data());
        const ScImage same = scCompileIlTextWithSecondStream(first, outputs + row.same, 8, s.data());
        ASSERT_EQ(same.result, 0);
        EXPECT_EQ(image.errorCode, 0);
        if (image.result != 0) continue;
        const std::string listing = Listing(image, ISA_FIELDS_GEN1B);
        if (row.selects == 0) {
            EXPECT_EQ(image.code, same.code) << listing;
        } else {
            const std::string written = Listing(same, ISA_FIELDS_GEN1B);
            EXPECT_EQ(count(listing, ": OP3 28 "), row.selects) << listing;
            EXPECT_EQ(count(written, ": OP3 28 "), row.selects) << written;
            for (const std::string* l : {&listing, &written}) {
                size_t onCondition = 0;
                for (size_t at = l->find(": OP3 28 "); at != std::string::npos; at = l->find(": OP3 28 ", at + 1))
                    onCondition += l->compare(l->find(", ", at) + 2, 3, "R1.") == 0 ? 1 : 0;
                EXPECT_EQ(onCondition, row.onCondition) << *l;
            }
        }
        EXPECT_EQ(listing.find("EMIT"), std::string::npos) << listing;
        EXPECT_NE(listing.find("EXPORT_DONE ArrayBase=60 Type=1 RwGpr=1 Sel=xyzw"), std::string::npos) << listing;
    }
    // The continue in an if, worked by hand (R1 = t5, R0.y the vertex number v, c = t5.x != 0).
    // Written out, the parameter after each emit is p0 = t5.yxwz; p1 = c ? p0 : (v != 2 ? 2 t5 :
    // p0); p2 = v != 0 ? t5.yxwz : p1; p3 = c ? p2 : (v != 3 ? 2 t5 : p2). The code: R2.x, R2.y,
    // R2.z compare v with 0, 2 and 3; R3 and R4 hold 2 t5 (the second emit's value in each copy);
    // each select takes its first value where its condition is 0: R5 = v != 2 ? R3 : t5.yxwz, then
    // R3 = !c ? R5 : t5.yxwz (p1), R5 = v != 0 ? t5.yxwz : R3 (p2), R3 = v != 3 ? R4 : R5, and R2 =
    // !c ? R3 : R5 (p3), exported as parameter 0.
    const std::string listing = Listing(scCompileIlTextWithSecondStream(first, outputs + rows[5].program, 8, s.data()),
                                        ISA_FIELDS_GEN1B);
    for (const char* word : {"  a32 x: OP2 58 R2.x, 0.0, R0.y\n", "  a38 y: OP2 58 R2.y, L0, R0.y\n",
                             "  a39 z: OP2 58 R2.z, L1, R0.y\n", "  a41 lit: 0x00000002 0x00000003\n",
                             "  a42 x: OP3 28 R5.x, PV.y, R3.x, R1.y\n", "  a45 w: OP3 28 R5.w, PV.y, R3.w, R1.z\n",
                             "  a47 x: OP3 28 R3.x, R1.x, PV.x, R1.y\n", "  a50 w: OP3 28 R3.w, R1.x, PV.w, R1.z\n",
                             "  a52 x: OP3 28 R5.x, R2.x, R1.y, PV.x\n", "  a55 w: OP3 28 R5.w, R2.x, R1.z, PV.w Last\n",
                             "  a56 x: OP3 28 R3.x, R2.z, R4.x, PV.x\n", "  a59 w: OP3 28 R3.w, R2.z, R4.w, PV.w Last\n",
                             "  a60 x: OP3 28 R2.x, R1.x, PV.x, R5.x\n", "  a63 w: OP3 28 R2.w, R1.x, PV.w, R5.w Last\n",
                             "cf3 EXPORT_DONE Type=2 RwGpr=2 Sel=xyzw EndOfProgram Barrier\n"})
        EXPECT_NE(listing.find(word), std::string::npos) << word << listing;
}

}  // namespace
