// Whole compiles of pixel programs for the older split units, through the client interface: the
// output block the assembler leaves for the result record, read back through the block dump.
// Expected records are worked from the block layout and the first generation's select codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/compile_pipeline.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/emit/pixel_output_block.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/vreg.h"
#include "support/relation_operand_pairs.h"
#include "support/allocated_form.h"
#include "support/il_interp.h"
#include "support/il_asm.h"
#include "support/ir_dump.h"
#include "support/ir_interp.h"
#include "support/pixel_block_dump.h"
#include "support/pixel_block_eval.h"

namespace {

struct PixelCompile {
    int32_t result = -1;
    int32_t error = 0;
    uint32_t words = 0;  // the output size the assembler reported
    std::string block;   // the output block's dump, before the shader's arena is reset
    std::vector<uint8_t> raw;  // and its bytes
    uint32_t generation = 1;
    std::vector<ScRegisterEntry> floats;  // the float constants handed to the client's table
    std::vector<uint32_t> forcedOn;       // options switched on at the start of each attempt
    std::vector<uint32_t> forcedOff;      // and off
    std::vector<InterpVec> consts;        // c0, c1, ... when given, in place of 16 + 4n ...

    // The program before scheduling and in register form after allocation, run through the
    // reference interpreter with input (usage, index) k of the entry block's interpolant loads
    // holding k + 1, k + 2, k + 3, k + 4 in x to w, constant register c n holding 16 + 4n to
    // 19 + 4n and the loop constant i0 counting 2 trips from 1 in steps of 1. Empty when the runs
    // agree.
    InterpRun before, after;
    std::string registerRun = "not run";
    std::string source;  // the program before scheduling

    static uint32_t FloatBits(uint32_t v) {
        const float x = static_cast<float>(v);
        uint32_t b;
        std::memcpy(&b, &x, 4);
        return b;
    }
    InterpRegisters Lane(CFG* cfg) const {
        InterpRegisters lane;
        for (uint32_t n = 0; n < 8; ++n) {
            const uint32_t v = 16 + 4 * n;
            lane[{RK_C, static_cast<int32_t>(n)}] = n < consts.size() ? consts[n]
                : InterpVec::Of(FloatBits(v), FloatBits(v + 1), FloatBits(v + 2), FloatBits(v + 3));
        }
        lane[{RK_I, 0}] = InterpVec::Of(2, 1, 1, 0);
        // The interpolant loads are declared in the entry block; scheduling moves them into the
        // block after it.
        Block* inputs = cfg->inputBlock ? cfg->inputBlock : cfg->entryBlock;
        for (IRInst* i = inputs->FirstInst(); i; i = i->NextInst()) {
            if (!i->IsLive() || i->Opcode() != OP_IR_LOAD_INTERP) continue;
            for (int32_t c = 0; c < 4; ++c) {
                const std::pair<int32_t, int32_t> key{static_cast<int32_t>(i->InputChannelUsage(c)),
                                                      static_cast<int32_t>(i->InputChannelIndex(c))};
                const auto k = static_cast<uint32_t>(lane.size()) - 9;
                if (!lane.count(key))
                    lane[key] = InterpVec::Of(FloatBits(k + 1), FloatBits(k + 2), FloatBits(k + 3), FloatBits(k + 4));
            }
        }
        return lane;
    }

    // Empty when every output channel computed before scheduling is computed, bit for bit, in
    // register form.
    static std::string CompareOutputs(const InterpRun& expected, const InterpRun& actual) {
        if (expected.status != InterpStatus::Ok || actual.status != InterpStatus::Ok)
            return "status: " + expected.message + " / " + actual.message;
        const auto want = scInterpOutputs(expected), got = scInterpOutputs(actual);
        if (want.size() != got.size()) return "output registers " + std::to_string(want.size()) + " vs " + std::to_string(got.size());
        for (const auto& [reg, v] : want) {
            auto it = got.find(reg);
            if (it == got.end()) return "output " + std::to_string(reg.second) + " not written";
            for (int32_t c = 0; c < 4; ++c) {
                if (v.c[c].defined && (!it->second.c[c].defined || it->second.c[c].bits != v.c[c].bits))
                    return "output " + std::to_string(reg.second) + " channel " + std::to_string(c);
            }
        }
        return "";
    }

    // Runs the allocated program in register form, then puts the program's names back for the
    // assembler.
    void RunRegisterForm(CFG* cfg) {
        const ScOperandNamesKept names(cfg);
        const InterpRegisters lane = Lane(cfg);
        scApplyAssignedRegisters(cfg);
        InterpOptions reg;
        reg.mode = InterpMode::Register;
        after = scInterpret(cfg, lane, reg);
        registerRun = CompareOutputs(before, after);
        if (!registerRun.empty()) registerRun += "\nallocated:\n" + scDumpCFG(cfg);
    }

    static void Observe(Compiler* c, const PipelinePhase& phase, void* context) {
        auto* out = static_cast<PixelCompile*>(context);
        if (std::strcmp(phase.name, "read IL input") == 0) {
            for (uint32_t n : out->forcedOn) c->SetOption(n);
            for (uint32_t n : out->forcedOff) c->ClearOption(n);
        }
        if (CFG* cfg = c->CurrentCfg()) {
            if (std::strcmp(phase.name, "schedule") == 0) {
                out->before = scInterpret(cfg, out->Lane(cfg));
                out->source = scDumpCFG(cfg);
            }
            if (std::strcmp(phase.name, "assign constant registers") == 0) out->RunRegisterForm(cfg);
        }
        if (std::strcmp(phase.name, "finish entry") != 0) return;
        out->words = *c->ShaderOutputWord(0);
        if (const auto* b = static_cast<const uint8_t*>(c->ShaderOutputBlock(0))) {
            out->block = kivtest::DumpPixelBlock(b, out->generation);
            out->raw.assign(b, b + kPixelBlockBytes);
        }
    }
};

// The dump's records as a sorted list, each without its index and its last-record mark: records
// the scheduler may issue in either order compare equal. The mark must sit on the last record.
std::vector<std::string> Unordered(const std::string& dump) {
    std::vector<std::string> out;
    size_t last = std::string::npos;
    for (size_t at = 0; at < dump.size();) {
        const size_t end = dump.find('\n', at);
        std::string line = dump.substr(at, end - at);
        at = end == std::string::npos ? dump.size() : end + 1;
        if (line.rfind("r", 0) == 0 && line.find(" header") == std::string::npos) {
            line = line.substr(line.find(' ') + 1);
            const size_t mark = line.find(" last=1");
            if (mark != std::string::npos) {
                line.erase(mark, 7);
                last = out.size();
            }
        }
        out.push_back(line);
    }
    if (last != std::string::npos && last + 2 != out.size()) out.push_back("last=1 not on the last record");
    std::sort(out.begin(), out.end());
    return out;
}

// Client target kinds 1 and 2 are the first generation of the split units, 3 the second.
// keepIfRegions: client flag 17 (mode 0), under which if regions are not turned into selects.
PixelCompile Compile(int32_t kind, const std::string& body, std::vector<uint32_t> forcedOn = {},
                     bool keepIfRegions = false, std::vector<uint32_t> forcedOff = {},
                     std::vector<InterpVec> consts = {}) {
    PixelCompile out;
    out.consts = std::move(consts);
    out.forcedOn = std::move(forcedOn);
    out.forcedOff = std::move(forcedOff);
    out.generation = kind == 3 ? 2 : 1;
    TestCompilerClient client;
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = kind;
    CompilerCreateOut created{};
    CompilerHandle* handle = scCreateCompiler(&info, &created, SC_INTERFACE_VERSION);
    if (!handle) return out;
    handle->compiler->SetPipelineObserver(PixelCompile::Observe, &out);
    uint32_t il[4];
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    if (keepIfRegions) scSetFlag(request.clientFlags, 17, 1);
    const std::vector<uint32_t> program = ilAsm("shader pixel\n" + body + "end\n");
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    TestResultRecord record{};
    record.size = SC_RECORD_SIZE_PIXEL;
    ScRegisterEntry table[16] = {};
    record.table[0] = table;
    record.tableCapacity[0] = 16;
    out.result = scCompile(handle, &request, &record);
    out.floats.assign(table, table + record.tableCount[0]);
    out.error = handle->compiler->ErrorCode();
    scDestroyCompiler(handle);
    return out;
}

// Both first-generation kinds (limits 96 and 524: header word 1 is the limit + 1). Every program
// has no inputs, so record 1 is the input record with both masks 15. Constants sit in the slots as
// 0x8000 + n (32768 is also the empty slot). Rows without an opcode of their own are MULADD (0):
// MOV_V is A * 1.0 + 0.0, MUL_V A * B + 0.0, ADD_V A * 1.0 + C. Colour selects: slot s rgb 4s,
// 1.0 21, 0.0 20; alpha: slot s a 9 + s, 1.0 17, 0.0 16. An output shift s < 0 is stored as 3 - s.
TEST(PixelCompile, FirstGenerationPrograms) {
    const struct {
        const char* what;
        const char* body;
        const char* records;  // after the header
        const char* header;   // its fields after limit+1
    } rows[] = {
        // One group exports c0.xyz through the colour half and c0.w through the alpha half.
        {"move", "mov t34:0, c0\n",
         "r2 alu last=1 csrc0=32768 csrc1=32768 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 aout=1 "
         "cargB=21 cargC=20 aargA=9 aargB=17 aargC=16\n",
         "last=2 b13=6 w20=1 phases+1=1 lastin=1 alu=1 alu+ph=1"},
        // c0 * 0.5 is the move with output shift -1 (stored 4); the halves issue one per record,
        // the unused half reading 0.0. Value numbering splits w off first, so the alpha half
        // comes first.
        {"half", "def c1, 0.5, 0.5, 0.5, 0.5\nmul t34:0, c0, c1\n",
         "r2 alu csrc0=32768 csrc1=32768 csrc2=32768 asrc0=32768 asrc1=32768 asrc2=32768 aout=1 cargA=20 "
         "cargB=20 cargC=20 aargA=9 aargB=17 aargC=16 ashift=4\n"
         "r3 alu last=1 csrc0=32768 csrc1=32768 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=21 "
         "cargC=20 cshift=4 aargA=16 aargB=16 aargC=16\n",
         "last=3 b13=6 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2"},
        // ADD_V is MULADD with argument C reading B's slot: c0 (slot 0: colour A 0, alpha A 9) x 1.0
        // + c1 (slot 1: colour C 4, alpha C 10); the alpha half comes first.
        {"add", "add t34:0, c0, c1\n",
         "r2 alu csrc0=32768 csrc1=32768 csrc2=32768 asrc0=32768 asrc1=32769 asrc2=32768 aout=1 cargA=20 cargB=20 "
         "cargC=20 aargA=9 aargB=17 aargC=10\n"
         "r3 alu last=1 csrc0=32768 csrc1=32769 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=21 "
         "cargC=4 aargA=16 aargB=16 aargC=16\n",
         "last=3 b13=6 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2 hiconst=1"},
        // (c0 + c1) * c2: the sum is a presubtract source (ADD, operation 2) of slots 0 and 1. Value
        // numbering splits w off first: the alpha half of the first record multiplies c2.w (slot 2
        // a, 11) by the presubtract result (a 15) + 0.0. Its colour half is free while the xyz
        // product still waits, so the pending presubtract is computed there as an ADD_V into
        // register 0: c0 (slot 0 rgb, A 0) x 1.0 (B 21) + c1 (slot 1 rgb, C 4). The next record
        // multiplies c2 (slot 0 rgb) by register 0 (slot 1, which names register 0: B 4) + 0.0.
        {"add then multiply", "add r0, c0, c1\nmul t34:0, r0, c2\n",
         "r2 alu csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 asrc0=32768 asrc1=32769 asrc2=32770 aout=1 cargB=21 "
         "cargC=4 aargA=11 aargB=15 aargC=16 apre=2\n"
         "r3 alu last=1 csrc0=32770 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=4 cargC=20 "
         "aargA=16 aargB=16 aargC=16\n",
         "last=3 b13=6 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2 hiconst=2"},
        // The sum read twice: r1 = c2 x (c0 + c1) into register 0 (both halves, through the
        // presubtract). The export (c0 + c1) + r1 is split: its w half reads the presubtract (a 15)
        // x 1.0 (17) + r1.w (slot 2, register 0: C 11) and leaves the colour half free, which
        // computes the sum still pending for the xyz half as an ADD_V into register 1 (c0 x 1.0 +
        // c1: A 0, B 21, C 4). The last record adds register 1 (slot 0, A 0) x 1.0 and r1 (slot 1,
        // register 0: C 4). Register 1 is the program's second temporary (temps 1).
        {"sum read twice", "add r0, c0, c1\nmul r1, r0, c2\nadd t34:0, r1, r0\n",
         "r2 alu csrc0=32768 csrc1=32769 csrc2=32770 cmask=7 asrc0=32768 asrc1=32769 asrc2=32770 aw=1 cargA=8 "
         "cargB=15 cargC=20 cpre=2 aargA=11 aargB=15 aargC=16 apre=2\n"
         "r3 alu cdst=1 csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 asrc0=32768 asrc1=32769 aout=1 cargB=21 cargC=4 "
         "aargA=15 aargB=17 aargC=11 apre=2\n"
         "r4 alu last=1 csrc0=1 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=21 cargC=4 aargA=16 "
         "aargB=16 aargC=16\n",
         "last=4 b13=6 w20=1 phases+1=1 lastin=1 alu=3 alu+ph=3 temps=1 hiconst=2"},
        // A dot product into w alone: the colour half computes it (opcode 1: c0 in slot 0 rgb, c1 in
        // slot 1, select 4; C 0.0) and writes nothing, the alpha half (opcode 1) takes it into the
        // output's w reading no factor (0.0 selects); then the move of c2 into x, y, z.
        {"dot product into w", "dp3 r0.w, c0, c1\nmov r0.xyz, c2\nmov t34:0, r0\n",
         "r2 alu csrc0=32768 csrc1=32769 csrc2=32768 asrc0=32768 asrc1=32768 asrc2=32768 aout=1 cargB=4 cargC=20 "
         "cop=1 aargA=16 aargB=16 aargC=16 aop=1\n"
         "r3 alu last=1 csrc0=32770 csrc1=32768 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=21 "
         "cargC=20 aargA=16 aargB=16 aargC=16\n",
         "last=3 b13=6 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2 hiconst=2"},
        // The sum into x finds the product's vector half taken and moves to w of the same group
        // (alpha: c0.y in slot 0 g, code 1, times 1.0 plus c1.z in slot 1 b, code 5); the
        // multiply-add then reads it replicated from w (colour select 29, slot 0 www) with r1 in
        // slot 0 rgb and c1 in slot 1 (4). Two groups where the sum in x took a third.
        {"moved to the free half", "mul r1.xyz, c0, c1\nadd r2.x, c0.y, c1.z\nmad t34:0, r1, r2.x, c1\n",
         "r2 alu csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 asrc0=32768 asrc1=32768 asrc2=32768 aw=1 cargB=4 cargC=20 "
         "aargA=1 aargB=17 aargC=5\n"
         "r3 alu last=1 csrc1=32769 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=29 cargC=4 "
         "aargA=16 aargB=16 aargC=16\n",
         "last=3 b13=6 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2 hiconst=1"},
    };
    for (int32_t kind : {1, 2}) {
        const char* limit = kind == 1 ? "97" : "525";
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.what) + ", kind " + std::to_string(kind));
            const PixelCompile c = Compile(kind, r.body);
            ASSERT_EQ(c.result, 0) << "error " << c.error;
            EXPECT_EQ(c.words, kPixelBlockBytes / 4);
            EXPECT_EQ(Unordered(c.block), Unordered(std::string("r0 header limit+1=") + limit + " " + r.header +
                                                    "\nr1 input tunwr=15 cunwr=15\n" + r.records + "trailer colours=1\n"))
                << c.block;
        }
    }
}

// The second generation (client kind 3, limit 512) reads every argument from a slot byte (bit 7
// always set: 128 + slot) through a swizzle of codes 0-3 (a channel), 4 (0.0), 6 (1.0): colour
// codes three bits each, x first (xyz = 0 | 1 << 3 | 2 << 6 = 136, 1.0s 438, 0.0s 292), alpha one
// code. The program's size is the records up to the current index, 18 words each. A record that
// closes the group of an output carries the mark bit.
TEST(PixelCompile, SecondGenerationPrograms) {
    const struct {
        const char* what;
        const char* body;
        uint32_t words;
        const char* dump;
    } rows[] = {
        // MOV_V is MULADD: B reads 1.0 (6, 6, 6; alpha 6), C 0.0 (4, 4, 4; alpha 4).
        {"move", "mov t34:0, c0\n", 3 * 18,
         "r0 header limit+1=513 last=2 b13=6 w20=1 phases+1=1 lastin=1 alu=1 alu+ph=1\n"
         "r1 input tunwr=15 cunwr=15\n"
         "r2 alu mark=1 last=1 csrc0=32768 csrc1=32768 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 aout=1 "
         "cswzA=136 cswzB=438 cswzC=292 cargA=128 cargB=128 cargC=128 aswzA=3 aswzB=6 aswzC=4 aargA=128 aargB=128 "
         "aargC=128\n"
         "trailer colours=1\n"},
        // ADD_V is MULADD with C taking B's slot (129: c1) and swizzle, B reading 1.0 (alpha 6,
        // colour 438); one half per record. Two records follow the inputs' one, less one: "after" 1.
        {"add", "add t34:0, c0, c1\n", 4 * 18,
         "r0 header limit+1=513 last=3 b13=6 after=1 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2 hiconst=1\n"
         "r1 input tunwr=15 cunwr=15\n"
         "r2 alu mark=1 csrc0=32768 csrc1=32768 csrc2=32768 asrc0=32768 asrc1=32769 asrc2=32768 aout=1 cswzA=292 "
         "cswzB=292 cswzC=292 cargA=128 cargB=128 cargC=128 aswzA=3 aswzB=6 aswzC=3 aargA=128 aargB=129 aargC=129\n"
         "r3 alu mark=1 last=1 csrc0=32768 csrc1=32769 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 "
         "cswzA=136 cswzB=438 cswzC=136 cargA=128 cargB=129 cargC=129 aswzA=4 aswzB=4 aswzC=4 aargA=128 aargB=128 "
         "aargC=128\n"
         "trailer colours=1\n"},
        // (c0 + c1) * c2: the sum is a presubtract source (ADD, 2) of slots 0 and 1, read by the w
        // half as source 3 (131) with c2 in slot 2 (130) and C reading 0.0. The colour half of that
        // record computes the sum still pending for the xyz half as an ADD_V into register 0: A
        // slot 0 (128, xyz 136) x 1.0 (438) + C slot 1 (129, xyz). The next record multiplies c2
        // (slot 0) by register 0 (slot 1), C 0.0 (292).
        {"add then multiply", "add r0, c0, c1\nmul t34:0, r0, c2\n", 4 * 18,
         "r0 header limit+1=513 last=3 b13=6 after=1 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2 hiconst=2\n"
         "r1 input tunwr=15 cunwr=15\n"
         "r2 alu mark=1 csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 asrc0=32768 asrc1=32769 asrc2=32770 aout=1 "
         "cswzA=136 cswzB=438 cswzC=136 cargA=128 cargB=129 cargC=129 aswzA=3 aswzB=3 aswzC=4 aargA=130 aargB=131 "
         "aargC=128 apre=2\n"
         "r3 alu mark=1 last=1 csrc0=32770 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cswzA=136 "
         "cswzB=136 cswzC=292 cargA=128 cargB=129 cargC=128 aswzA=4 aswzB=4 aswzC=4 aargA=128 aargB=128 aargC=128\n"
         "trailer colours=1\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const PixelCompile c = Compile(3, r.body);
        ASSERT_EQ(c.result, 0) << "error " << c.error;
        EXPECT_EQ(c.words, r.words);
        EXPECT_EQ(Unordered(c.block), Unordered(r.dump)) << c.block;
    }
}

// A dynamic if with an else side on the second generation, on c0 > c1 (code 3): a strict relation,
// which a difference decides even for equal infinities, so the compare stays the difference
// -c0 x 1.0 + c1 tested for less than 0 (mode 1), and that subtraction sets the predicate itself
// (wpred): the if adds no compare. r3 jumps on the predicate
// past the else jump r6 (to r7: position 7 - 1 - 1 = 5; b21 2 for the else side); r6 jumps past the
// pop record r9 (to position 8); the program ends on that flow record, so an empty ALU record
// closes it: 11 records of 18 words.
TEST(PixelCompile, ADynamicIfWithElseOnTheSecondGeneration) {
    const PixelCompile c =
        Compile(3, "ifc[ctrl=3] c0, c1\nmov r0, c2\nelse\nmov r0, c3\nendif\nmov t34:0, r0\n", {}, true);
    ASSERT_EQ(c.result, 0) << "error " << c.error;
    EXPECT_EQ(c.words, 11u * 18);
    for (const char* part : {" wpred=1\nr3 flow onpred=1 addr=5 cond=15 b20=2 b21=2 ", "\nr6 flow addr=8 else=1 nest=1 b21=1\n",
                             "\nr9 flow b16=1 nest=1 b20=1\nr10 alu "})
        EXPECT_NE(c.block.find(part), std::string::npos) << part << "\n" << c.block;
    // On c0 >= c1 (code 2), which holds for equal infinities, the if compares the relation's 1.0/0.0
    // select instead: the selects that decide a NaN difference by c0 + c1 (records 2 to 4), then the
    // select of c0 - c1 >= 0 (colour opcode 8) into x, which sets the predicate itself where it is
    // not 0.0 (mode 3). The jump r6 lands past the else jump r9 (r10: position 10 - 2 = 8), r9 past
    // the pop r12 (position 11), and an empty ALU record closes the program: 14 records.
    const PixelCompile g =
        Compile(3, "ifc[ctrl=2] c0, c1\nmov r0, c2\nelse\nmov r0, c3\nendif\nmov t34:0, r0\n", {}, true);
    ASSERT_EQ(g.result, 0) << "error " << g.error;
    EXPECT_EQ(g.words, 14u * 18);
    for (const char* part : {" cop=8 ", " pcmp=3 wpred=1\nr6 flow onpred=1 addr=8 cond=15 b20=2 b21=2 ",
                             "\nr9 flow addr=11 else=1 nest=1 b21=1\n", "\nr12 flow b16=1 nest=1 b20=1\nr13 alu "})
        EXPECT_NE(g.block.find(part), std::string::npos) << part << "\n" << g.block;
}

// A constant the program defines (c1 = 0.3) reaches the client's table of float registers: on the
// first generation as the unit's 24-bit float (0.3 = 0x3E99999A: exponent 125 - 127 + 63 = 0x3D,
// mantissa 0x19999A >> 7 = 0x3333: 0x3D3333), on the second as the 32-bit value.
TEST(PixelCompile, DefinedConstantsReachTheClientTable) {
    for (int32_t kind : {1, 3}) {
        SCOPED_TRACE(kind);
        const PixelCompile c = Compile(kind, "def c1, 0.3, 0.3, 0.3, 0.3\nmul t34:0, c0, c1\n");
        ASSERT_EQ(c.result, 0) << "error " << c.error;
        ASSERT_EQ(c.floats.size(), 1u);
        EXPECT_EQ(c.floats[0].reg, 1u);
        EXPECT_EQ(c.floats[0].value[0], kind == 1 ? 0x3D3333u : 0x3E99999Au);
    }
}

// Declared inputs reach the input records on both generations. Record j holds the j-th colour
// input and the j-th texture coordinate; the first generation numbers its inputs in declaration
// order, each in the register of its number. Colour inputs are indexed by their export order key
// ((INC0, 1) is 2), the facing and window-position inputs by their number with modes 3 (the client
// did not set input flag bit 10) and 2. A texture coordinate carries its number, mode 1, the flag 1
// unless its declaration sets the first interpolation flag (token bit 24), and the channels it does
// not write; the first generation's trailer counts coordinates up to the highest one + 1.
TEST(PixelCompile, DeclaredInputsFillTheInputRecords) {
    const struct {
        const char* what;
        const char* body;
        const char* gen1;    // the gen1 dump without its input records: the header line, then the rest
        const char* inputs;  // the same on both generations
    } rows[] = {
        // t17:2 -> register 0, colour 1 (t18:1) -> register 1. The product's alpha half reads slot
        // 0 a (9) and slot 1 a (10); its colour half slot 0 rgb (0) and slot 1 rgb (4).
        {"texture coordinate and colour", "dclpi[ctrl=1] t17:2\ndclpi[ctrl=1] t18:1\nmul t34:0, t17:2, t18:1\n",
         "r0 header limit+1=97 last=3 b13=6 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2 temps=1\n"
         "r2 alu csrc0=32768 csrc1=32768 csrc2=32768 asrc1=1 asrc2=32768 aout=1 cargA=20 cargB=20 cargC=20 aargA=9 "
         "aargB=10 aargC=16\n"
         "r3 alu last=1 csrc1=1 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=4 cargC=20 aargA=16 "
         "aargB=16 aargC=16\n"
         "trailer stages=3 colours=1\n",
         "r1 input cdst=1 tnum=2 tmode=1 cidx=2 cmode=1 tflag=1\n"},
        // Only x of t17:3 is read: y, z and w are not written (14); token bit 24 clears the flag.
        // The move reads slot 0 rrr (1) and slot 0 r (0).
        {"flagged coordinate read through x", "dclpi[ctrl=1 bits=0x01000000] t17:3\nmov t34:0, t17:3.xxxx\n",
         "r0 header limit+1=97 last=2 b13=6 w20=1 phases+1=1 lastin=1 alu=1 alu+ph=1\n"
         "r2 alu last=1 csrc1=32768 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 aout=1 cargA=1 "
         "cargB=21 cargC=20 aargB=17 aargC=16\n"
         "trailer stages=4 colours=1\n",
         "r1 input tnum=3 tmode=1 tunwr=14\n"},
        // Two colour-sort inputs take records 1 and 2. The facing value is its w (set-up), so FACE
        // writes w only (7 unwritten) and the colour half reads it replicated from the alpha bank
        // (slot 0 aaa, 12).
        {"window position and facing", "dclpi[ctrl=1] t22:0\ndclpi[ctrl=1] t21:0\nadd t34:0, t22:0, t21:0\n",
         "r0 header limit+1=97 last=4 b13=6 w20=1 phases+1=1 lastin=2 alu=2 alu+ph=2 temps=1\n"
         "r3 alu csrc0=32768 csrc1=32768 csrc2=32768 asrc1=1 asrc2=32768 aout=1 cargA=20 cargB=20 cargC=20 aargA=9 "
         "aargB=17 aargC=10\n"
         "r4 alu last=1 csrc1=32768 csrc2=32768 comask=7 asrc0=1 asrc1=32768 asrc2=32768 cargB=21 cargC=12 aargA=16 "
         "aargB=16 aargC=16\n"
         "trailer colours=1\n",
         "r1 input cmode=2\nr2 input cdst=1 cmode=3 cunwr=7\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const PixelCompile g1 = Compile(1, r.body);
        ASSERT_EQ(g1.result, 0) << "error " << g1.error;
        const std::string gen1 = r.gen1;
        const size_t headerEnd = gen1.find('\n') + 1;
        EXPECT_EQ(Unordered(g1.block), Unordered(gen1.substr(0, headerEnd) + r.inputs + gen1.substr(headerEnd))) << g1.block;
        const PixelCompile g2 = Compile(3, r.body);
        ASSERT_EQ(g2.result, 0) << "error " << g2.error;
        EXPECT_NE(g2.block.find(r.inputs), std::string::npos) << g2.block;
    }
    // A sprite read is a fresh register each time: its usage is no input usage of the first
    // generation (error 13), and on the second it names no coordinate (error 14).
    EXPECT_EQ(Compile(1, "dclpi[ctrl=1] t20:0\nmov t34:0, t20:0\n").error, 13);
    EXPECT_EQ(Compile(3, "dclpi[ctrl=1] t20:0\nmov t34:0, t20:0\n").error, 14);
}

// The first generation runs a dynamic if diamond as selects (CNDGE_V: C >= 0 ? A : B, its IR
// sources condition, then, else rotated into C, A, B; colour opcode 8, alpha 6). A select on a
// difference alone takes its else value for a NaN difference, so more selects decide that case
// (the relation of special values is shown against the interpreter below). IL relation 2 is
// c0 >= c1: record 2 computes the sum c0.x + c1.x into register 0 (A slot 0 rrr = 1, times 1.0,
// plus C slot 1 rrr = 5; alpha alike), record 3 the difference into register 1 (C negated); the
// last colour select (record 10) reads C = register 1 (slot 0), A = c2 (slot 1 rgb, 4), B =
// register 0 (slot 2 rgb, 8), which holds the select taken where the difference is below 0 or a
// NaN. Relation 5 (x < c1.x): record 2 is the sum t17:0 + c2 into register 1, record 3 the
// difference t17:0.x - c1.x into register 2; record 5 selects into register 3 the sum where the
// negated difference is >= 0 (C slot 0 = register 2, negated; A slot 1 = register 1, B slot 2 =
// c3), record 6 the else value c3 (A, slot 1) where the difference is >= 0, else register 3 (B,
// slot 2). Both selects used to be passed over as phi nodes, exporting nothing.
TEST(PixelCompile, FirstGenerationDynamicIfsBecomeSelects) {
    const struct {
        const char* what;
        const char* body;
        std::vector<const char*> parts;
    } rows[] = {
        {"if c0 >= c1 else", "ifc[ctrl=2] c0, c1\nmov r0, c2\nelse\nmov r0, c3\nendif\nmov t34:0, r0\n",
         {"\nr2 alu csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 asrc0=32768 asrc1=32768 asrc2=32768 aw=1 cargA=1 "
          "cargB=21 cargC=5 aargB=17 aargC=3\n",
          "\nr3 alu cdst=1 csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 adst=1 asrc0=32768 asrc1=32768 asrc2=32768 aw=1 "
          "cargA=1 cargB=21 cargC=5 cmodC=1 aargB=17 aargC=3 amodC=1\n",
          "\nr10 alu csrc0=1 csrc1=32770 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargA=4 cargB=8 cop=8 ",
          "\nr11 alu last=1 "}},
        {"if input < c1", "dclpi[ctrl=1] t17:0\nmov r0, c3\nifc[ctrl=5] t17:0.x, c1.x\nadd r0, t17:0, c2\nendif\nmov t34:0, r0\n",
         {"\nr3 alu cdst=2 csrc1=32769 csrc2=32768 cmask=7 adst=2 asrc0=32768 asrc1=32768 asrc2=32768 aw=1 cargA=1 "
          "cargB=21 cargC=5 cmodC=1 ",
          "\nr5 alu cdst=3 csrc0=2 csrc1=1 csrc2=32771 cmask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargA=4 cargB=8 "
          "cmodC=1 cop=8 ",
          "\nr6 alu csrc0=2 csrc1=32771 csrc2=3 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargA=4 cargB=8 cop=8 ",
          "\nr7 alu last=1 "}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const PixelCompile c = Compile(1, r.body);
        ASSERT_EQ(c.result, 0) << "error " << c.error;
        for (const char* part : r.parts) EXPECT_NE(c.block.find(part), std::string::npos) << part << "\n" << c.block;
        EXPECT_TRUE(c.registerRun.empty()) << c.registerRun;
    }
}

// Literal-indexed elements of an indexed temporary array on the second generation. The array's
// four registers come first (0 to 3), so the texture coordinate takes register 4, and element 2 is
// register 2 wherever it is written or read: the store of the input (record 2, before the compare
// of c0 > c1 in record 3: -c0 x 1.0 + c1 against 0.0, a strict relation whose difference decides
// it, writing no channel), the store of c2
// inside the if (through the copy in register 4, records 5 and 6) and the load after it (record 8,
// into register 5), which the sum with c3 (slot 3, 32771) reads. Allocation gives the input's fixed
// register the first record, so a record numbered by the element alone names another register
// (element 2 went to register 0, element 0 to the input's register 4).
TEST(PixelCompile, LiteralIndexedTemporaryElementsKeepTheirRegisters) {
    const PixelCompile c = Compile(3, "dclpi[ctrl=1] t17:0\ndcl_indexed_temp_array r0[imm=4]\nmov t30:0[imm=2], t17:0\n"
                                      "ifc[ctrl=3] c0, c1\nmov t30:0[imm=2], c2\nendif\nadd t34:0, t30:0[imm=2], c3\n");
    ASSERT_EQ(c.result, 0) << "error " << c.error;
    for (const char* part : {"\nr1 input tdst=4 ", "\nr2 alu cdst=2 csrc0=4 csrc1=32768 csrc2=32768 cmask=7 adst=2 asrc0=4 ",
                             "\nr3 alu cdst=4 csrc0=32768 csrc1=32769 csrc2=32768 asrc0=32768 ",
                             "\nr5 alu cdst=4 csrc0=32770 ", "\nr6 alu cdst=2 csrc0=4 csrc1=32768 csrc2=32768 cmask=7 adst=2 asrc0=4 ",
                             "\nr8 alu cdst=5 csrc0=2 csrc1=32768 csrc2=32768 cmask=7 adst=5 asrc0=2 ",
                             "\nr10 alu mark=1 last=1 csrc0=32771 csrc1=5 "})
        EXPECT_NE(c.block.find(part), std::string::npos) << part << "\n" << c.block;
    // The first generation has no indexed temporaries: the store ends the compile with error 14
    // (it used to pass as a texture record of kind 0, the value stored nowhere).
    EXPECT_EQ(Compile(1, "mov t30:0[imm=2], c1\nadd t34:0, t30:0[imm=2], c2\n").error, 14);
    // An array larger than the register file gets no registers: error 3 (no register for the
    // value), never a register number past the file.
    const PixelCompile big = Compile(3, "dcl_indexed_temp_array r0[imm=1000]\nmov t30:0[imm=2], c1\n"
                                        "add t34:0, t30:0[imm=2], c2\n");
    EXPECT_NE(big.result, 0);
    EXPECT_EQ(big.error, 3);
}

}  // namespace

// A presubtract source computes from its inputs where its reader reads it, so the inputs stay live
// up to the reader: defined before a dynamic if (on c2 > c3, compared as one difference) and summed
// after it, the MIN_V results keep their
// registers (record 3: x, y, z in register 3 and w in register 0; record 4: x, y, z in register 0
// and w in register 1) while the if's values take registers 1 (x, y, z) and 2 (w; records 7, 8
// and 10). The product's w half reads the sum through the alpha presubtract (ADD, 2) of slots 0
// and 1 (registers 0 and 1) in record 12, whose colour half computes the sum for the x, y, z half
// as an ADD_V of registers 3 and 0 into register 2; record 13 multiplies registers 1 and 2.
// Without that the second MIN_V took register 0 over the first.
TEST(PixelCompile, PresubtractInputsStayLiveAcrossBlocks) {
    const PixelCompile c = Compile(3,
                                   "dclpi[ctrl=1] t17:0\ndclpi[ctrl=1] t17:1\nmin r0, t17:0, c0\nmin r1, t17:1, c1\n"
                                   "ifc[ctrl=3] c2, c3\nmul r5, c4, c5\nmul r6, r5, c6\nelse\nmul r6, c6, c7\nendif\n"
                                   "add r2, r0, r1\nmul t34:0, r2, r6\n",
                                   {}, true);
    ASSERT_EQ(c.result, 0) << "error " << c.error;
    for (const char* part : {"\nr3 alu cdst=3 csrc1=32768 ", "\nr4 alu csrc0=1 csrc1=32769 csrc2=32768 cmask=7 adst=1 ",
                             "\nr7 alu cdst=2 ", "\nr8 alu cdst=1 ", "\nr10 alu cdst=1 ",
                             "\nr12 alu mark=1 cdst=2 csrc0=3 csrc2=32768 cmask=7 asrc1=1 asrc2=2 aout=1 ",
                             "\nr13 alu mark=1 last=1 csrc0=1 csrc1=2 csrc2=32768 comask=7 "})
        EXPECT_NE(c.block.find(part), std::string::npos) << part << "\n" << c.block;
    EXPECT_NE(c.block.find(" apre=2\n"), std::string::npos) << c.block;
}
// The if's IR_CMP2 names register 0 but writes nothing: the second generation takes it out of the
// header and compares in a record that writes no register (record 3: -c2 x 1.0 + c3 against 0.0
// for c2 > c3, a strict relation the difference decides; no mask), and allocation does not count it as a write. Here r0 sits in register 0 across the if (record 2:
// colour and alpha destination 0) and is read after it (records 9 and 10: slot 0 = register 0),
// while the if's values take register 1 (records 5 and 7), whose products read their constant
// registers in number order (c4 before c6, c5 before c6).
TEST(PixelCompile, AValueInRegisterZeroOutlivesADynamicIf) {
    const PixelCompile c = Compile(3, "min r0, c0, c1\nifc[ctrl=3] c2, c3\nmul r1, c6, c4\nelse\nmul r1, c6, c5\nendif\n"
                                      "add t34:0, r1, r0\n",
                                   {}, true);
    ASSERT_EQ(c.result, 0) << "error " << c.error;
    for (const char* part : {"\nr2 alu csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 asrc0=32768 asrc1=32769 asrc2=32768 aw=1 ",
                             "\nr3 alu csrc0=32770 csrc1=32771 csrc2=32768 asrc0=32768 ",
                             "\nr5 alu cdst=1 csrc0=32772 csrc1=32774 csrc2=32768 cmask=7 adst=1 ",
                             "\nr7 alu cdst=1 csrc0=32773 csrc1=32774 csrc2=32768 cmask=7 adst=1 ",
                             "\nr9 alu mark=1 csrc0=32768 csrc1=32768 csrc2=32768 asrc1=1 asrc2=32768 aout=1 ",
                             "\nr10 alu mark=1 last=1 csrc1=1 csrc2=32768 comask=7 "})
        EXPECT_NE(c.block.find(part), std::string::npos) << part << "\n" << c.block;
}
namespace {

// With option 47 forced on, the dot product that finds the vector half taken by the product r1
// gives its z term to a multiply in w of that group: alpha arguments c0.z (slot 0 b, code 2) and
// c1.z (slot 1 b, code 5) into w of register 0 beside r1's x, y, z. What is left is a DOT2ADD_V
// (colour opcode 3) into x of its own register in a later record.
TEST(PixelCompile, ADotProductGivesATermToTheFreeHalf) {
    const PixelCompile c =
        Compile(1, "mul r1.xyz, c0, c1\nmul r3.xyz, r1, c0\ndp3 r2.x, c0, c1\nmad t34:0, r3, r2.x, c1\n", {47});
    ASSERT_EQ(c.result, 0) << "error " << c.error;
    for (const char* part : {"\nr2 alu csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 asrc0=32768 asrc1=32768 asrc2=32768 aw=1 "
                             "cargB=4 cargC=20 aargA=2 aargB=5 aargC=16\n",
                             "\nr3 alu cdst=1 csrc0=32768 csrc1=32769 csrc2=32768 cmask=1 "})
        EXPECT_NE(c.block.find(part), std::string::npos) << part << "\n" << c.block;
    EXPECT_NE(c.block.find("cop=3"), std::string::npos) << c.block;
    // Without the option the dot product waits for a record of its own.
    EXPECT_EQ(Compile(1, "mul r1.xyz, c0, c1\nmul r3.xyz, r1, c0\ndp3 r2.x, c0, c1\nmad t34:0, r3, r2.x, c1\n")
                  .block.find("aargA=2 aargB=5"),
              std::string::npos);
}

}  // namespace

namespace {

// The run wrote one output register, every channel of it the value given.
void ExpectOutput(const InterpRun& run, const uint32_t (&want)[4]) {
    const auto out = scInterpOutputs(run);
    ASSERT_EQ(out.size(), 1u);
    for (int32_t ch = 0; ch < 4; ++ch) {
        EXPECT_TRUE(out.begin()->second.c[ch].defined) << ch;
        EXPECT_EQ(out.begin()->second.c[ch].bits, want[ch]) << ch;
    }
}

// The projective read of an interpolant (x, y, w in x, y, z) on the first generation: the load
// feeds z from the input's w (mapping 0x03030100, so the input record writes every channel and the
// trailer marks interpolant 0 projective), and the move is one record reading register 0 in place:
// colour A slot 0 rgb (0), alpha A slot 0 a (9), times 1.0 plus 0.0. Without the remap the move
// took three records (z from w apart, then x and y). The second generation encodes the swizzle
// directly (colour A x y w: 0 | 1 << 3 | 3 << 6 = 200) and leaves z unread.
TEST(PixelCompile, AProjectiveInterpolantReadIsOneRecordOnTheFirstGeneration) {
    const char* body = "dclpi[ctrl=1] t17:0\nmov t34:0, t17:0.xyww\n";
    for (int32_t kind : {1, 2}) {
        SCOPED_TRACE(kind);
        const PixelCompile c = Compile(kind, body);
        ASSERT_EQ(c.result, 0) << "error " << c.error;
        EXPECT_EQ(Unordered(c.block),
                  Unordered(std::string("r0 header limit+1=") + (kind == 1 ? "97" : "525") +
                            " last=2 b13=6 w20=1 phases+1=1 lastin=1 alu=1 alu+ph=1\n"
                            "r1 input tmode=1 tflag=1\n"
                            "r2 alu last=1 csrc1=32768 csrc2=32768 comask=7 asrc1=32768 asrc2=32768 aout=1 cargB=21 "
                            "cargC=20 aargA=9 aargB=17 aargC=16\n"
                            "trailer stages=1 projective=1 colours=1\n"))
            << c.block;
        // The input is 1 2 3 4: the export is 1 2 4 4 before scheduling and in registers; with
        // the remap off (three records) the same.
        const PixelCompile split = Compile(kind, body, {}, false, {77});
        ASSERT_EQ(split.result, 0) << "error " << split.error;
        EXPECT_EQ(std::count(split.block.begin(), split.block.end(), '\n') - 3, 3) << split.block;
        EXPECT_EQ(split.block.find("projective"), std::string::npos) << split.block;
        for (const PixelCompile* run : {&c, &split}) {
            EXPECT_EQ(run->registerRun, "") << run->source;
            const uint32_t want[4] = {0x3f800000u, 0x40000000u, 0x40800000u, 0x40800000u};
            for (const InterpRun* r : {&run->before, &run->after}) ExpectOutput(*r, want);
        }
    }
    const PixelCompile g2 = Compile(3, body);
    ASSERT_EQ(g2.result, 0) << "error " << g2.error;
    EXPECT_NE(g2.block.find("r1 input tmode=1 tflag=1 tunwr=4\n"), std::string::npos) << g2.block;
    EXPECT_NE(g2.block.find(" cswzA=200 "), std::string::npos) << g2.block;
    EXPECT_EQ(g2.registerRun, "");
}

}  // namespace
namespace {

// The window position on the second generation is adjusted as its declaration asks (token bits
// 25, 26, 27: flags 0x10, 0x20, 0x40). With 0x40 set and nothing else the input is exported as it
// stands, in one record. Flag 0x40 clear adds 0.5 to every channel: alpha 0.5 (code 5) x 1.0 (6)
// + w (3), colour 0.5s (5 | 5 << 3 | 5 << 6 = 365) x 1.0s (438) + xyz (136). Flag 0x20 then
// negates y: with 0x40 also set, x and z move (mask 5, colour A x 0 z: 0 | 4 << 3 | 2 << 6 = 160),
// y moves negated (mask 2, A 4 | 1 << 3 | 4 << 6 = 268, NEG), w moves. The input is 1 2 3 4.
TEST(PixelCompile, TheWindowPositionFollowsItsDeclarationOnTheSecondGeneration) {
    const struct {
        const char* bits;
        std::vector<const char*> parts;
        uint32_t want[4];
    } rows[] = {
        {"0x08000000",
         {"\nr2 alu mark=1 last=1 csrc1=32768 csrc2=32768 comask=7 asrc1=32768 asrc2=32768 aout=1 cswzA=136 cswzB=438 "
          "cswzC=292 "},
         {0x3f800000u, 0x40000000u, 0x40400000u, 0x40800000u}},
        {"0x00000000",
         {" aout=1 cswzA=292 cswzB=292 cswzC=292 cargA=128 cargB=128 cargC=128 aswzA=5 aswzB=6 aswzC=3 ",
          " comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cswzA=365 cswzB=438 cswzC=136 "},
         {0x3fc00000u, 0x40200000u, 0x40600000u, 0x40900000u}},
        {"0x0C000000",
         {" comask=5 asrc0=32768 asrc1=32768 asrc2=32768 cswzA=160 cswzB=438 cswzC=292 ",
          " comask=2 asrc0=32768 asrc1=32768 asrc2=32768 cswzA=268 cswzB=438 cswzC=292 cargA=128 cargB=128 cargC=128 "
          "cmodA=1 "},
         {0x3f800000u, 0xc0000000u, 0x40400000u, 0x40800000u}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bits);
        const PixelCompile c = Compile(3, std::string("dclpi[ctrl=1 bits=") + r.bits + "] t22:0\nmov t34:0, t22:0\n");
        ASSERT_EQ(c.result, 0) << "error " << c.error;
        for (const char* part : r.parts) EXPECT_NE(c.block.find(part), std::string::npos) << part << "\n" << c.block;
        EXPECT_EQ(c.registerRun, "") << c.source;
        for (const InterpRun* run : {&c.before, &c.after}) ExpectOutput(*run, r.want);
    }
}

}  // namespace
namespace {

// A read relative to the loop counter inside a loop that the second generation's assembler has no
// register field for ends with error 14 (the first generation runs no loops: error 9): a constant
// read so used to pass as a read of temporary register 1 (its index number), reported as success;
// inputs declared by dclpi name no indexed range, so nothing puts them in consecutive registers.
TEST(PixelCompile, AReadRelativeToTheLoopCounterEndsWithError14) {
    for (const char* body : {"mov r0, c0\nloop t0:0\nadd r0, r0, t1:1[addr=0x10000]\nendloop\nmov t34:0, r0\n",
                             "dclpi[ctrl=1] t17:0\nmov r0, c0\nloop t0:0\nadd r0, r0, t17:0[addr=0x10000]\nendloop\n"
                             "mov t34:0, r0\n"}) {
        for (int32_t kind : {1, 3}) {
            SCOPED_TRACE(std::string(body) + "kind " + std::to_string(kind));
            const PixelCompile c = Compile(kind, body);
            EXPECT_NE(c.result, 0) << c.block;
            EXPECT_EQ(c.error, kind == 3 ? 14 : 9);
        }
    }
}

// Compares of the `ge` family and integer arithmetic have no translation on the older pixel units.
// Skipped, the destination would never be written and the program would export an undefined value
// under a compile that reports success; the compile ends with the refused-opcode error instead,
// while a declaration those units do not use (the persistent-register one) is still passed over.
TEST(PixelCompile, AnOperationTheUnitDoesNotTranslateEndsTheCompile) {
    for (const char* op : {"ge r0, c0, c1\n", "lt r0, c0, c1\n", "i_add r0, c0, c1\n"}) {
        for (int32_t kind : {1, 3}) {
            SCOPED_TRACE(std::string(op) + "kind " + std::to_string(kind));
            const PixelCompile c = Compile(kind, std::string(op) + "mov t34:0, r0\n");
            EXPECT_NE(c.result, 0) << c.block;
            EXPECT_EQ(c.error, 18);
        }
    }
    for (int32_t kind : {1, 3}) {
        const PixelCompile c = Compile(kind, "dcl_persist r5\nmov t34:0, c0\n");
        EXPECT_EQ(c.result, 0) << "kind " << kind << " " << c.block;
    }
}

}  // namespace
namespace {

// A fetch with explicit gradients on the second generation (opcode 6) reads them from the registers
// in words 16 and 18, each through a swizzle of two bits per channel in bytes 22 and 23. The
// coordinate is input register 0; the gradients t17:1.yxzw and t17:2 become x y z w reads of
// registers 3 (input register 1's y, x, z moved there by record 4: colour A y x z, 1 | 0 << 3 |
// 2 << 6 = 129, its w by the alpha half) and 2 (the input read as it is): identity swizzles, 0 |
// 1 << 2 | 2 << 4 | 3 << 6 = 228. The fetch writes register 3 (dst=3), which it reads first. With
// constants as gradients the moves put them in registers 1 and 2 (c2.wzyx: colour A w z y, 3 |
// 2 << 3 | 1 << 6 = 83; alpha A x, code 0), the fetch writing register 3.
TEST(PixelCompile, AGradientFetchNamesItsGradientRegistersOnTheSecondGeneration) {
    const struct {
        const char* body;
        std::vector<const char*> parts;
    } rows[] = {
        {"dclpi[ctrl=1] t17:0\ndclpi[ctrl=1] t17:1\ndclpi[ctrl=1] t17:2\ntexldd[ctrl=0] r0, t17:0, t17:1.yxzw, t17:2\n"
         "mov t34:0, r0\n",
         {"\nr4 alu cdst=3 csrc0=1 csrc1=32768 csrc2=32768 cmask=7 adst=3 asrc0=1 asrc1=32768 asrc2=32768 aw=1 cswzA=129 ",
          "\nr5 texture mark=1 phase=1 dst=3 grad0=3 grad1=2 swz=228 gsel0=228 gsel1=228 op=6 "}},
        {"dclpi[ctrl=1] t17:0\ntexldd[ctrl=0] r0, t17:0, c1, c2.wzyx\nmov t34:0, r0\n",
         {" cdst=2 csrc0=32770 csrc1=32768 csrc2=32768 cmask=7 adst=2 asrc0=32768 asrc1=32768 asrc2=32768 aw=1 cswzA=83 ",
          "\nr4 texture mark=1 phase=1 dst=3 grad0=1 grad1=2 swz=228 gsel0=228 gsel1=228 op=6 "}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        const PixelCompile c = Compile(3, std::string(r.body));
        ASSERT_EQ(c.result, 0) << "error " << c.error;
        for (const char* part : r.parts) EXPECT_NE(c.block.find(part), std::string::npos) << part << "\n" << c.block;
        EXPECT_EQ(c.registerRun, "") << c.source;
        // The fetch is computed (from the coordinate and both gradients) in both runs.
        for (const InterpRun* run : {&c.before, &c.after}) {
            const auto out = scInterpOutputs(*run);
            ASSERT_EQ(out.size(), 1u);
            for (int32_t ch = 0; ch < 4; ++ch) EXPECT_TRUE(out.begin()->second.c[ch].defined) << ch;
        }
    }
}

}  // namespace
namespace {

// A sum into x is an either-half result: before scheduling it takes the alpha half (w of register
// 0, aw=1) so that the vector half stays free. Alpha arguments read the colour bank's slots (slot s
// channel c: 3s + c): c0.y (slot 0 g, 1) x 1.0 (17) + c1.z (slot 1 b, 5); the colour half reads
// 0.0 (20). The export's w is c1.w (alpha slot 0 a, 9) x register 0's w (alpha slot 1 a, 10) + 0.0
// (16); its x, y, z are c1.xyz (colour slot 0 rgb, 0) x the alpha bank's slot 0 replicated (12 + 0)
// + 0.0. Without option 48 the sum stays in x (cmask=1). Constants c n hold 16 + 4n to 19 + 4n, so
// the sum is 17 + 22 = 39 and the export 20, 21, 22, 23 times 39, in registers as before.
TEST(PixelCompile, AnEitherHalfSumTakesTheAlphaHalfBeforeScheduling) {
    const char* body = "add r2.x, c0.y, c1.z\nmul t34:0, r2.x, c1\n";
    const PixelCompile c = Compile(1, body);
    ASSERT_EQ(c.result, 0) << "error " << c.error;
    EXPECT_EQ(Unordered(c.block),
              Unordered("r0 header limit+1=97 last=4 b13=6 w20=1 phases+1=1 lastin=1 alu=3 alu+ph=3 hiconst=1\n"
                        "r1 input tunwr=15 cunwr=15\n"
                        "r2 alu csrc0=32768 csrc1=32769 csrc2=32768 asrc0=32768 asrc1=32768 asrc2=32768 aw=1 cargA=20 "
                        "cargB=20 cargC=20 aargA=1 aargB=17 aargC=5\n"
                        "r3 alu csrc0=32768 csrc1=32768 csrc2=32768 asrc0=32769 asrc2=32768 aout=1 cargA=20 cargB=20 "
                        "cargC=20 aargA=9 aargB=10 aargC=16\n"
                        "r4 alu last=1 csrc0=32769 csrc1=32768 csrc2=32768 comask=7 asrc1=32768 asrc2=32768 cargB=12 "
                        "cargC=20 aargA=16 aargB=16 aargC=16\n"
                        "trailer colours=1\n"))
        << c.block;
    const PixelCompile off = Compile(1, body, {}, false, {48});
    ASSERT_EQ(off.result, 0) << "error " << off.error;
    EXPECT_NE(off.block.find(" cmask=1 "), std::string::npos) << off.block;
    EXPECT_EQ(off.block.find(" aw=1 "), std::string::npos) << off.block;
    const uint32_t want[4] = {PixelCompile::FloatBits(780), PixelCompile::FloatBits(819), PixelCompile::FloatBits(858),
                              PixelCompile::FloatBits(897)};
    for (const PixelCompile* run : {&c, &off}) {
        EXPECT_EQ(run->registerRun, "") << run->source;
        for (const InterpRun* r : {&run->before, &run->after}) ExpectOutput(*r, want);
    }
}

}  // namespace
namespace {

// A sum written in two parts (x and y, then z over them) is one presubtract source when both parts
// add the same constants: without the merged judgement the two adds took a record each (three
// records). The product reads c0 + c1 through the presubtract; its w half goes first: c3.w (slot 0
// a, 9) x c2.w (slot 1 a, 10) + 0.0 (16). The colour half of that record is free while the xyz
// product waits, so the pending presubtract is computed there as one ADD_V into register 0: c0
// (32768, slot 0 rgb: A 0) x 1.0 (21) + c1 (32769, slot 1 rgb: C 4). The second record multiplies
// c2 (32770, slot 0: A 0) by register 0 (slot 1, B 4) + 0.0 (20). Option 36 is off, so no earlier
// pass merges the two writes. Constants c n hold 16 + 4n to 19 + 4n: x y z = (16 + 20) x 24,
// (17 + 21) x 25, (18 + 22) x 26 = 864, 950, 1040; w = 31 x 27 = 837, before scheduling and in
// registers.
TEST(PixelCompile, ASumWrittenInTwoPartsIsOnePresubtractSource) {
    const char* body = "add r2.xy, c0, c1\nadd r2.z, c0, c1\nmov r2.w, c3\nmul t34:0, r2, c2\n";
    const PixelCompile c = Compile(1, body, {}, false, {36});
    ASSERT_EQ(c.result, 0) << "error " << c.error;
    EXPECT_EQ(Unordered(c.block),
              Unordered("r0 header limit+1=97 last=3 b13=6 w20=1 phases+1=1 lastin=1 alu=2 alu+ph=2 hiconst=3\n"
                        "r1 input tunwr=15 cunwr=15\n"
                        "r2 alu csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 asrc0=32771 asrc1=32770 asrc2=32768 aout=1 "
                        "cargB=21 cargC=4 aargA=9 aargB=10 aargC=16\n"
                        "r3 alu last=1 csrc0=32770 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=4 "
                        "cargC=20 aargA=16 aargB=16 aargC=16\n"
                        "trailer colours=1\n"))
        << c.block;
    EXPECT_EQ(c.registerRun, "") << c.source;
    const uint32_t want[4] = {PixelCompile::FloatBits(864), PixelCompile::FloatBits(950), PixelCompile::FloatBits(1040),
                              PixelCompile::FloatBits(837)};
    for (const InterpRun* r : {&c.before, &c.after}) ExpectOutput(*r, want);
}

}  // namespace
namespace {

// An indexed temporary written and read through the loop counter on the second generation: the
// register fields are relative (0x4000) to the register of element 0, which the elements' registers
// 0 to 3 start with (16384 + 0), in both halves. The loop constant i0 counts 2 trips from 1.
// Written: the trips write c1 (moved into register 5) into elements 1 and 2; element 0 keeps c0.
// The sum after the loop reads element 2 (register 2, through a move into register 4) and element
// 0: c1 + c0 = 20 + 16, 21 + 17, 22 + 18, 23 + 19 = 36, 38, 40, 42. Read: elements 0 to 3 hold c0
// to c3, and each trip adds element [counter] (moved from register 16384 + 0 into register 4) to
// r1 = c4: c4 + c1 + c2 = 32 + 20 + 24, ... = 76, 79, 82, 85. Both before scheduling and in
// registers. Without the relative fields both ended the compile with error 14.
TEST(PixelCompile, AnIndexedTemporaryThroughTheLoopCounter) {
    const struct {
        const char* body;
        std::vector<const char*> parts;
        uint32_t want[4];
    } rows[] = {
        {"dcl_indexed_temp_array r0[imm=4]\nmov t30:0[imm=0], c0\nmov t30:0[imm=1], c0\nmov t30:0[imm=2], c0\n"
         "mov t30:0[imm=3], c0\nloop t0:0\nmov t30:0[addr=0x10000], c1\nendloop\nadd t34:0, t30:0[imm=2], t30:0[imm=0]\n",
         {" alu cdst=5 csrc0=32769 csrc1=32768 csrc2=32768 cmask=7 ",
          " alu cdst=16384 csrc0=5 csrc1=32768 csrc2=32768 cmask=7 adst=16384 asrc0=5 asrc1=32768 asrc2=32768 aw=1 ",
          " alu cdst=4 csrc0=2 csrc1=32768 csrc2=32768 cmask=7 adst=4 asrc0=2 "},
         {PixelCompile::FloatBits(36), PixelCompile::FloatBits(38), PixelCompile::FloatBits(40), PixelCompile::FloatBits(42)}},
        {"dcl_indexed_temp_array r0[imm=4]\nmov t30:0[imm=0], c0\nmov t30:0[imm=1], c1\nmov t30:0[imm=2], c2\n"
         "mov t30:0[imm=3], c3\nmov r1, c4\nloop t0:0\nadd r1, r1, t30:0[addr=0x10000]\nendloop\nmov t34:0, r1\n",
         {" alu cdst=4 csrc0=16384 csrc1=32768 csrc2=32768 cmask=7 adst=4 asrc0=16384 asrc1=32768 asrc2=32768 aw=1 "},
         {PixelCompile::FloatBits(76), PixelCompile::FloatBits(79), PixelCompile::FloatBits(82), PixelCompile::FloatBits(85)}},
        // Two arrays hold rows of their own: array 0 takes temporaries 0 to 3 and array 1, after
        // it, 4 to 7 (its last row is temporary 7); a read or write through the counter names
        // 0x4000 (16384) plus the temporary of the array's row 0. Array 0 is c0 in every row and
        // array 1 c1; the loop reads array 0 through the counter: c0.
        {"dcl_indexed_temp_array r0[imm=4]\ndcl_indexed_temp_array r1[imm=4]\nmov t30:0[imm=0], c0\n"
         "mov t30:0[imm=1], c0\nmov t30:0[imm=2], c0\nmov t30:0[imm=3], c0\nmov t30:1[imm=0], c1\n"
         "mov t30:1[imm=1], c1\nmov t30:1[imm=2], c1\nmov t30:1[imm=3], c1\nmov r1, c4\nloop t0:0\n"
         "mov r1, t30:0[addr=0x10000]\nendloop\nmov t34:0, r1\n",
         {" alu cdst=7 ", " alu cdst=8 csrc0=16384 "},
         {PixelCompile::FloatBits(16), PixelCompile::FloatBits(17), PixelCompile::FloatBits(18), PixelCompile::FloatBits(19)}},
        // Array 1 is written first (c1 in every row), then array 0 (c0); the loop reads array 1
        // through the counter (16384 + 4): c1.
        {"dcl_indexed_temp_array r0[imm=4]\ndcl_indexed_temp_array r1[imm=4]\nmov t30:1[imm=0], c1\n"
         "mov t30:1[imm=1], c1\nmov t30:1[imm=2], c1\nmov t30:1[imm=3], c1\nmov t30:0[imm=0], c0\n"
         "mov t30:0[imm=1], c0\nmov t30:0[imm=2], c0\nmov t30:0[imm=3], c0\nmov r1, c4\nloop t0:0\n"
         "mov r1, t30:1[addr=0x10000]\nendloop\nmov t34:0, r1\n",
         {" alu cdst=8 csrc0=16388 "},
         {PixelCompile::FloatBits(20), PixelCompile::FloatBits(21), PixelCompile::FloatBits(22), PixelCompile::FloatBits(23)}},
        // Writes into array 1 through the counter (16384 + 4) leave every row of array 0 as it was
        // (c0), which a second loop then reads through the counter (16384 + 0).
        {"dcl_indexed_temp_array r0[imm=4]\ndcl_indexed_temp_array r1[imm=4]\nmov t30:0[imm=0], c0\n"
         "mov t30:0[imm=1], c0\nmov t30:0[imm=2], c0\nmov t30:0[imm=3], c0\nloop t0:0\n"
         "mov t30:1[addr=0x10000], c1\nendloop\nmov r1, c4\nloop t0:0\nmov r1, t30:0[addr=0x10000]\nendloop\n"
         "mov t34:0, r1\n",
         {" alu cdst=16388 ", " csrc0=16384 "},
         {PixelCompile::FloatBits(16), PixelCompile::FloatBits(17), PixelCompile::FloatBits(18), PixelCompile::FloatBits(19)}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        const PixelCompile c = Compile(3, r.body);
        ASSERT_EQ(c.result, 0) << "error " << c.error;
        for (const char* part : r.parts) EXPECT_NE(c.block.find(part), std::string::npos) << part << "\n" << c.block;
        EXPECT_EQ(c.registerRun, "") << c.source;
        for (const InterpRun* run : {&c.before, &c.after}) ExpectOutput(*run, r.want);
    }
}

}  // namespace

// A dynamic if on a relation of c0.x and c1.x, each side a copy of its own constant, decided for
// NaN, infinities and zeros of either sign: the program in register form after allocation runs
// what the IL interpreter runs, on both generations (the first turns every if into selects).
TEST(PixelCompile, RelationsOfSpecialValuesDecideAsTheInterpreterDoes) {
    const uint32_t one = kivtest::kOneBits, two = kivtest::kTwoBits;
    const auto& operands = kivtest::kRelationOperandPairs;
    for (int32_t kind : {1, 3}) {
        for (uint32_t code = 0; code < 6; ++code) {
            const std::string body = "ifc[ctrl=" + std::to_string(code) +
                                     "] c0.x, c1.x\nmov r0, c2\nelse\nmov r0, c3\nendif\nmov t34:0, r0\n";
            for (const auto& [a, b] : operands) {
                SCOPED_TRACE("kind " + std::to_string(kind) + " code " + std::to_string(code) + " a " +
                             std::to_string(a) + " b " + std::to_string(b));
                const ILWord4 consts[4] = {{a, 0, 0, 0}, {b, 0, 0, 0}, {one, two, 0x40400000u, 0x40800000u},
                                           {0x40A00000u, 0x40C00000u, 0x40E00000u, 0x41000000u}};
                ILInterp il;
                std::string error;
                ASSERT_TRUE(il.Load(ilAsm("shader pixel\n" + body + "end\n"), &error)) << error;
                std::vector<InterpVec> lane;
                for (uint32_t n = 0; n < 4; ++n) {
                    il.SetRegister(1, n, consts[n]);
                    lane.push_back(InterpVec::Of(consts[n][0], consts[n][1], consts[n][2], consts[n][3]));
                }
                ASSERT_TRUE(il.RunThread(&error)) << error;
                ILWord4 want{};
                ASSERT_TRUE(il.Register(34, 0, &want));
                const PixelCompile c = Compile(kind, body, {}, false, {}, lane);
                ASSERT_EQ(c.result, 0) << "error " << c.error;
                const auto got = scInterpOutputs(c.after);
                ASSERT_EQ(got.size(), 1u) << c.after.message;
                for (int32_t ch = 0; ch < 4; ++ch) {
                    ASSERT_TRUE(got.begin()->second.c[ch].defined) << ch;
                    EXPECT_EQ(got.begin()->second.c[ch].bits, want[ch]) << "channel " << ch << "\n" << c.source;
                }
            }
        }
    }
}
// Programs of the relational macros run over the fourteen special operand pairs (NaN, infinities of
// both signs, equal infinities, zeros of both signs, finite) in c0 and c1, four pairs to a compile
// laid across the channels, c2 = (1, 2, 3, 4) and c3 = (5, 6, 7, 8): the program in register form
// after allocation writes what the IL interpreter writes, on both generations. set selects on the
// operands' difference on the first generation and compares them on the second; cmp and sgn
// select on a value that may be a NaN (CNDGT_V, which neither unit encodes, and CNDE_V, CNDGE_V).
TEST(PixelCompile, RelationalMacrosOfSpecialValuesGiveWhatTheInterpreterGives) {
    const uint32_t one = kivtest::kOneBits, two = kivtest::kTwoBits;
    const auto& operands = kivtest::kRelationOperandPairs;
    constexpr size_t kPairs = sizeof operands / sizeof operands[0];
    std::vector<std::string> programs;
    for (uint32_t code = 0; code < 6; ++code) {
        programs.push_back("set[ctrl=" + std::to_string(code) + "] r0, c0, c1\n");
        programs.push_back("cmp[ctrl=" + std::to_string(code) + "] r0, c0, c2, c3\n");
    }
    programs.push_back("sgn r0, c0\n");
    const ILWord4 c2{one, two, 0x40400000u, 0x40800000u}, c3{0x40A00000u, 0x40C00000u, 0x40E00000u, 0x41000000u};
    for (int32_t kind : {1, 3}) {
        for (const std::string& program : programs) {
            const std::string body = program + "mov t34:0, r0\n";
            for (size_t first = 0; first < kPairs; first += 4) {
                ILWord4 a{}, b{};
                for (uint32_t ch = 0; ch < 4; ++ch) {
                    a[ch] = operands[std::min(first + ch, kPairs - 1)].first;
                    b[ch] = operands[std::min(first + ch, kPairs - 1)].second;
                }
                SCOPED_TRACE("kind " + std::to_string(kind) + " " + program + " pairs from " + std::to_string(first));
                ILInterp il;
                std::string error;
                ASSERT_TRUE(il.Load(ilAsm("shader pixel\n" + body + "end\n"), &error)) << error;
                il.SetRegister(1, 0, a);
                il.SetRegister(1, 1, b);
                il.SetRegister(1, 2, c2);
                il.SetRegister(1, 3, c3);
                ASSERT_TRUE(il.RunThread(&error)) << error;
                ILWord4 want{};
                ASSERT_TRUE(il.Register(34, 0, &want));
                const PixelCompile c = Compile(kind, body, {}, false, {},
                                               {InterpVec::Of(a[0], a[1], a[2], a[3]), InterpVec::Of(b[0], b[1], b[2], b[3]),
                                                InterpVec::Of(c2[0], c2[1], c2[2], c2[3]),
                                                InterpVec::Of(c3[0], c3[1], c3[2], c3[3])});
                ASSERT_EQ(c.result, 0) << "error " << c.error;
                const auto got = scInterpOutputs(c.after);
                ASSERT_EQ(got.size(), 1u) << c.after.message;
                for (int32_t ch = 0; ch < 4; ++ch) {
                    ASSERT_TRUE(got.begin()->second.c[ch].defined) << ch << "\n" << c.source;
                    EXPECT_EQ(got.begin()->second.c[ch].bits, want[ch])
                        << "channel " << ch << ": " << std::hex << a[ch] << ", " << b[ch] << "\n" << c.source;
                }
            }
        }
    }
}
// A loop of two trips adding c3 to r0 = c2 (24 to 27; c3 = 28 to 31), left at its first trip by a
// breakc on a relation of c0.x and c1.x, for each relational code and the fourteen special operand
// pairs: the second generation keeps the compare as the loop's exit test, which the predicate rules
// may turn into a compare of the difference with 0.0. The program before scheduling, and in register
// form after allocation, leaves the loop where the IL interpreter leaves it: r0 = 24 to 27 when the
// relation holds, 80 to 86 otherwise. The exit test names register 0, which r0 holds, and writes
// nothing.
TEST(PixelCompile, ALoopExitOnARelationOfSpecialValuesIsTakenAsTheInterpreterTakesIt) {
    const auto& operands = kivtest::kRelationOperandPairs;
    for (uint32_t code = 0; code < 6; ++code) {
        const std::string body = "mov r0, c2\nloop t0:0\nbreakc[ctrl=" + std::to_string(code) +
                                 "] c0.x, c1.x\nadd r0, r0, c3\nendloop\nmov t34:0, r0\n";
        for (const auto& [a, b] : operands) {
            SCOPED_TRACE("code " + std::to_string(code) + " a " + std::to_string(a) + " b " + std::to_string(b));
            ILInterp il;
            std::string error;
            ASSERT_TRUE(il.Load(ilAsm("shader pixel\n" + body + "end\n"), &error)) << error;
            il.SetRegister(1, 0, {a, 0, 0, 0});
            il.SetRegister(1, 1, {b, 0, 0, 0});
            il.SetRegister(1, 2, {PixelCompile::FloatBits(24), PixelCompile::FloatBits(25), PixelCompile::FloatBits(26),
                                  PixelCompile::FloatBits(27)});
            il.SetRegister(1, 3, {PixelCompile::FloatBits(28), PixelCompile::FloatBits(29), PixelCompile::FloatBits(30),
                                  PixelCompile::FloatBits(31)});
            il.SetRegister(0, 0, {2, 1, 1, 0});
            ASSERT_TRUE(il.RunThread(&error)) << error;
            ILWord4 want{};
            ASSERT_TRUE(il.Register(34, 0, &want));
            const PixelCompile c = Compile(3, body, {}, false, {}, {InterpVec::Of(a, 0, 0, 0), InterpVec::Of(b, 0, 0, 0)});
            ASSERT_EQ(c.result, 0) << "error " << c.error;
            for (const InterpRun* run : {&c.before, &c.after}) {
                const auto got = scInterpOutputs(*run);
                ASSERT_EQ(got.size(), 1u) << run->message << "\n" << c.registerRun;
                for (int32_t ch = 0; ch < 4; ++ch) {
                    ASSERT_TRUE(got.begin()->second.c[ch].defined) << ch << "\n" << c.source << "\n" << c.registerRun;
                    EXPECT_EQ(got.begin()->second.c[ch].bits, want[ch]) << "channel " << ch << "\n" << c.source;
                }
            }
        }
    }
}

// The second generation's records themselves, run for one pixel by the block evaluator, decide an
// ifc (its region kept, and turned into selects) and a breakc on c0.x against c1.x as the IL
// interpreter decides them, for each relational code and the fourteen special operand pairs
// (equal infinities among them, whose difference is a NaN). The if writes c2 = (1, 2, 3, 4) or
// c3 = (5, 6, 7, 8); the loop of two trips adds c3 = (28 .. 31) to r0 = c2 = (24 .. 27) and is
// left at its first trip when the relation holds.
TEST(PixelCompile, TheSecondGenerationsRecordsDecideRelationsOfSpecialValuesAsTheInterpreterDoes) {
    const auto& operands = kivtest::kRelationOperandPairs;
    const auto f = PixelCompile::FloatBits;
    struct Program {
        const char* what;
        std::string (*body)(uint32_t code);
        bool keepIfRegions;
        ILWord4 c2, c3;
    };
    const Program programs[] = {
        {"kept if",
         [](uint32_t code) {
             return "ifc[ctrl=" + std::to_string(code) + "] c0.x, c1.x\nmov r0, c2\nelse\nmov r0, c3\nendif\nmov t34:0, r0\n";
         },
         true, {f(1), f(2), f(3), f(4)}, {f(5), f(6), f(7), f(8)}},
        {"if into selects",
         [](uint32_t code) {
             return "ifc[ctrl=" + std::to_string(code) + "] c0.x, c1.x\nmov r0, c2\nelse\nmov r0, c3\nendif\nmov t34:0, r0\n";
         },
         false, {f(1), f(2), f(3), f(4)}, {f(5), f(6), f(7), f(8)}},
        {"loop exit",
         [](uint32_t code) {
             return "mov r0, c2\nloop t0:0\nbreakc[ctrl=" + std::to_string(code) +
                    "] c0.x, c1.x\nadd r0, r0, c3\nendloop\nmov t34:0, r0\n";
         },
         false, {f(24), f(25), f(26), f(27)}, {f(28), f(29), f(30), f(31)}},
    };
    for (const Program& p : programs) {
        for (uint32_t code = 0; code < 6; ++code) {
            const std::string body = p.body(code);
            for (const auto& [a, b] : operands) {
                SCOPED_TRACE(std::string(p.what) + " code " + std::to_string(code) + " a " + std::to_string(a) + " b " +
                             std::to_string(b));
                const ILWord4 consts[4] = {{a, 0, 0, 0}, {b, 0, 0, 0}, p.c2, p.c3};
                ILInterp il;
                std::string error;
                ASSERT_TRUE(il.Load(ilAsm("shader pixel\n" + body + "end\n"), &error)) << error;
                kivtest::PixelEvalInput in;
                std::vector<InterpVec> lane;
                for (uint32_t n = 0; n < 4; ++n) {
                    il.SetRegister(1, n, consts[n]);
                    in.constants[n] = {consts[n][0], consts[n][1], consts[n][2], consts[n][3]};
                    lane.push_back(InterpVec::Of(consts[n][0], consts[n][1], consts[n][2], consts[n][3]));
                }
                // i0: two trips from 1 in steps of 1.
                il.SetRegister(0, 0, {2, 1, 1, 0});
                in.loopTrips[0] = 2;
                ASSERT_TRUE(il.RunThread(&error)) << error;
                ILWord4 want{};
                ASSERT_TRUE(il.Register(34, 0, &want));
                const PixelCompile c = Compile(3, body, {}, p.keepIfRegions, {}, lane);
                ASSERT_EQ(c.result, 0) << "error " << c.error;
                for (const ScRegisterEntry& e : c.floats) in.constants[e.reg] = {e.value[0], e.value[1], e.value[2], e.value[3]};
                std::map<uint32_t, kivtest::PixelEvalOutput> outputs;
                ASSERT_EQ(kivtest::EvalPixelBlockGen2(c.raw.data(), in, &outputs), "") << c.block;
                ASSERT_EQ(outputs.size(), 1u) << c.block;
                ASSERT_EQ(outputs.begin()->second.written, 15u) << c.block;
                for (int32_t ch = 0; ch < 4; ++ch)
                    EXPECT_EQ(outputs.begin()->second.bits[ch], want[ch]) << "channel " << ch << "\n" << c.source << c.block;
            }
        }
    }
}

namespace {

// c0 - c1 read by a product is a presubtract source (SUB, operation 1) of slots 0 and 1: the unit
// gives slot 1 - slot 0, so the reading argument is negated. The product's w half reads it in the
// first record (c2.w in slot 2: alpha A 11, B the presubtract 15 negated, C 0.0); the colour half
// of that record is free while the x, y, z half waits, so the subtraction is computed there as an
// ADD_V into register 0: c0 (slot 0 rgb, A 0) x 1.0 (21) + c1 (slot 1 rgb, C 4) negated. The
// second record multiplies c2 (slot 0) by register 0 (slot 1, B 4) + 0.0 (20); the second
// generation says the same in its select codes (xyz 136, 1.0 438, 0.0 292). Constants c n hold
// 16 + 4n to 19 + 4n: (16 - 20) x 24 = -96, (17 - 21) x 25 = -100, -104, -108, before scheduling
// and in registers.
TEST(PixelCompile, AWaitingDifferenceIsComputedInTheFreeHalf) {
    const struct {
        int32_t kind;
        const char* records;
    } rows[] = {
        {1,
         "r2 alu csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 asrc0=32768 asrc1=32769 asrc2=32770 aout=1 cargB=21 "
         "cargC=4 cmodC=1 aargA=11 aargB=15 aargC=16 amodB=1 apre=1\n"
         "r3 alu last=1 csrc0=32770 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cargB=4 cargC=20 "
         "aargA=16 aargB=16 aargC=16\n"},
        {3,
         "r2 alu mark=1 csrc0=32768 csrc1=32769 csrc2=32768 cmask=7 asrc0=32768 asrc1=32769 asrc2=32770 aout=1 "
         "cswzA=136 cswzB=438 cswzC=136 cargA=128 cargB=129 cargC=129 cmodC=1 aswzA=3 aswzB=3 aswzC=4 aargA=130 "
         "aargB=131 aargC=128 amodB=1 apre=1\n"
         "r3 alu mark=1 last=1 csrc0=32770 csrc2=32768 comask=7 asrc0=32768 asrc1=32768 asrc2=32768 cswzA=136 "
         "cswzB=136 cswzC=292 cargA=128 cargB=129 cargC=128 aswzA=4 aswzB=4 aswzC=4 aargA=128 aargB=128 aargC=128\n"},
    };
    const uint32_t want[4] = {0xc2c00000u, 0xc2c80000u, 0xc2d00000u, 0xc2d80000u};  // -96, -100, -104, -108
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        const PixelCompile c = Compile(r.kind, "add r0, c0, -c1\nmul t34:0, r0, c2\n");
        ASSERT_EQ(c.result, 0) << "error " << c.error;
        EXPECT_NE(c.block.find(r.records), std::string::npos) << c.block;
        EXPECT_EQ(c.registerRun, "") << c.source;
        for (const InterpRun* run : {&c.before, &c.after}) ExpectOutput(*run, want);
    }
}

}  // namespace

namespace {

// An input read through the loop counter on the second generation. The declared inputs t17:0 to
// t17:n are the indexed range; they take registers 0 to n (input records dst 0, 1, 2, ...), so the
// unit reads the input number plus the counter: the add's B source is 0x4000 (relative) + the
// index's input number + 0 (no range sits ahead of a pixel shader's inputs). The lane's inputs are
// k + 1 .. k + 4 for the k-th declared input, c0 is 16 .. 19, and the loop runs the counter 1 and 2:
// reading t17:0[aL] adds t17:1 (2 3 4 5) and t17:2 (3 4 5 6) to c0: 21 24 27 30; reading
// t17:1[aL] adds t17:2 and t17:3 (4 5 6 7): 23 26 29 32.
TEST(PixelCompile, AnInputThroughTheLoopCounterOnTheSecondGeneration) {
    const struct {
        const char* body;
        const char* part;
        uint32_t want[4];
    } rows[] = {
        {"dcl_input[ctrl=5] t17:0\ndcl_input[ctrl=5] t17:1\ndcl_input[ctrl=5] t17:2\nmov r0, c0\nloop t0:0\n"
         "add r0, r0, t17:0[addr=0x10000]\nendloop\nmov t34:0, r0\n",
         " alu cdst=3 csrc0=3 csrc1=16384 csrc2=32768 cmask=7 adst=3 asrc0=3 asrc1=16384 ",
         {PixelCompile::FloatBits(21), PixelCompile::FloatBits(24), PixelCompile::FloatBits(27), PixelCompile::FloatBits(30)}},
        {"dcl_input[ctrl=5] t17:0\ndcl_input[ctrl=5] t17:1\ndcl_input[ctrl=5] t17:2\ndcl_input[ctrl=5] t17:3\n"
         "mov r0, c0\nloop t0:0\nadd r0, r0, t17:1[addr=0x10000]\nendloop\nmov t34:0, r0\n",
         " csrc1=16385 ",
         {PixelCompile::FloatBits(23), PixelCompile::FloatBits(26), PixelCompile::FloatBits(29), PixelCompile::FloatBits(32)}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        const PixelCompile c = Compile(3, r.body);
        ASSERT_EQ(c.result, 0) << "error " << c.error;
        EXPECT_NE(c.block.find(" input tmode=1"), std::string::npos) << c.block;
        EXPECT_NE(c.block.find(" input tdst=1 tnum=1 tmode=1"), std::string::npos) << c.block;
        EXPECT_NE(c.block.find(" input tdst=2 tnum=2 tmode=1"), std::string::npos) << c.block;
        EXPECT_NE(c.block.find(r.part), std::string::npos) << r.part << "\n" << c.block;
        EXPECT_EQ(c.registerRun, "") << c.source;
        for (const InterpRun* run : {&c.before, &c.after}) ExpectOutput(*run, r.want);
    }
    // Without t17:1 the inputs after it move down a register: the field would read t17:3 for
    // t17:2, so the compile ends instead.
    const PixelCompile gap = Compile(3, "dcl_input[ctrl=5] t17:0\ndcl_input[ctrl=5] t17:2\ndcl_input[ctrl=5] t17:3\n"
                                        "mov r0, c0\nloop t0:0\nadd r0, r0, t17:0[addr=0x10000]\nendloop\nmov t34:0, r0\n");
    EXPECT_NE(gap.result, 0) << gap.block;
    EXPECT_EQ(gap.error, 14);
}

}  // namespace
