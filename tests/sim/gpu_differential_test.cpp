// Programs compiled from IL run on the simulated GPU and must give what the IL interpreter gives,
// bit for bit: the compiler, the assembler's encoding and the simulated units are checked against
// an oracle that knows only the meaning of each IL operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hwl/ixar/element_format.h"
#include "hwl/ixar/surface_addr.h"
#include "hwl/ixar/surface_record.h"
#include "hwl/ixar/surface_layout.h"
#include "sc/emit/isa_fields.h"
#include "sim/gpu/shader_core.h"
#include "support/il_asm.h"
#include "support/il_interp.h"
#include "support/il_loose_rounding.h"
#include "support/compute_kernels.h"
#include "support/demo_program.h"
#include "support/isa_disasm.h"
#include "support/sc_image.h"

namespace {

constexpr uint32_t kConsts = 256;
constexpr uint32_t kLoopConsts = 32;
constexpr uint32_t kPixels = 4;
constexpr uint32_t kRegTypeConst = 1;
constexpr uint32_t kRegTypeOutput = 34;
constexpr uint32_t kRegTypeIntConst = 2;

using Consts = std::vector<ILWord4>;  // c0, c1, ... as the client sets them

struct PixelExports {
    ILWord4 colour[kPixels] = {};
    uint32_t written[kPixels] = {};
    std::string unexpected;
};

void TakeExport(void* user, uint32_t type, uint32_t index, uint32_t, uint32_t thread, const uint32_t* value,
                uint32_t written) {
    auto* e = static_cast<PixelExports*>(user);
    if (type != 0 || index != 0 || thread >= kPixels) {
        e->unexpected = "export type " + std::to_string(type) + " index " + std::to_string(index);
        return;
    }
    for (uint32_t c = 0; c < 4; ++c)
        if (written >> c & 1) e->colour[thread][c] = value[c];
    e->written[thread] |= written;
}

// The constant file and loop constants as a client loads them for the image: its own constants
// first, then the literal entries and whole registers the compiler asked for.
::testing::AssertionResult LoadConstants(const ScImage& image, const Consts& consts, std::vector<uint32_t>* file,
                                         std::vector<uint32_t>* loops) {
    file->assign(kConsts * 4, 0);
    for (size_t i = 0; i < consts.size(); ++i) std::memcpy(&(*file)[i * 4], consts[i].data(), 16);
    // Integer entries are the loop constants the compiler chose (the while loop's default one).
    loops->assign(kLoopConsts, 0);
    for (const ScLiteralEntry& e : image.literals[1]) {
        if (e.kind != 0 || e.reg >= kLoopConsts || e.channel != 0)
            return ::testing::AssertionFailure() << "integer literal entry of kind " << e.kind << " at " << e.reg;
        (*loops)[e.reg] = e.value;
    }
    for (uint32_t list = 0; list < 3; list += 2) {
        for (const ScLiteralEntry& e : image.literals[list]) {
            if (list != 0 || e.kind != 1 || e.reg >= kConsts || e.channel > 3)
                return ::testing::AssertionFailure() << "literal entry of list " << list << " kind " << e.kind;
            // The client loads the entries after its own constants: one on a register the program
            // reads as c<n> would change what it computes.
            if (e.reg < consts.size())
                return ::testing::AssertionFailure() << "a literal entry (value " << e.value << ") lands on c" << e.reg << "." << "xyzw"[e.channel];
            (*file)[e.reg * 4 + e.channel] = e.value;
        }
    }
    for (uint32_t t = 0; t < 3; ++t) {
        for (const ScRegisterEntry& e : image.tables[t]) {
            if (t != 0 || e.reg >= kConsts) return ::testing::AssertionFailure() << "register table " << t << " entry " << e.reg;
            std::memcpy(&(*file)[e.reg * 4], e.value, 16);
        }
    }
    return ::testing::AssertionSuccess();
}

// The colour the pixel program exports on the simulated GPU (every pixel must agree), or a failure.
// GPU memory that holds only scratch rows, from address 0.
struct ScratchWords {
    std::vector<uint32_t> words;
    static bool Write(void* user, uint64_t address, const void* data, uint32_t bytes) {
        auto& w = static_cast<ScratchWords*>(user)->words;
        if (address % 4 || address + bytes > 4ull * w.size()) return false;
        std::memcpy(w.data() + address / 4, data, bytes);
        return true;
    }
    static bool Read(void* user, uint64_t address, void* data, uint32_t bytes) {
        auto& w = static_cast<ScratchWords*>(user)->words;
        if (address % 4 || address + bytes > 4ull * w.size()) return false;
        std::memcpy(data, w.data() + address / 4, bytes);
        return true;
    }
};

// The client's integer constant i0 as loop constant 0: count in bits 0-11, initial value 12-23,
// step 24-31.
uint32_t LoopConstant(const ILWord4& i0) { return (i0[0] & 0xFFF) | (i0[1] & 0xFFF) << 12 | (i0[2] & 0xFF) << 24; }

::testing::AssertionResult RunOnGpu(const ScImage& image, const Consts& consts, ILWord4* colour,
                                    const IsaFieldTable* fields = &ISA_FIELDS_GEN1B, const ILWord4& i0 = {}) {
    std::vector<uint32_t> file, loops;
    ::testing::AssertionResult loaded = LoadConstants(image, consts, &file, &loops);
    if (!loaded) return loaded;
    if (i0 != ILWord4{}) loops[0] = LoopConstant(i0);
    sim::gpu::CodeImage code{image.code.data(), static_cast<uint32_t>(image.code.size())};
    PixelExports exports;
    sim::gpu::ComputeDispatch d;
    d.fields = fields;
    d.code = sim::gpu::CodeImage::Read;
    d.codeUser = &code;
    d.threadsPerGroup = kPixels;
    d.groups = 1;
    d.constFile = file.data();
    d.constEntries = kConsts;
    d.loopConsts = loops.data();
    d.loopConstEntries = kLoopConsts;
    d.onExport = TakeExport;
    d.hookUser = &exports;
    // The pixels' scratch rows, as many as the program information asks for, from address 0.
    ScratchWords scratch{std::vector<uint32_t>(4ull * image.scratchRows * kPixels, 0x5C000000u)};
    d.write = ScratchWords::Write;
    d.read = ScratchWords::Read;
    d.memoryUser = &scratch;
    d.scratch = {0, 4ull * scratch.words.size()};
    std::string why;
    if (!sim::gpu::RunCompute(d, &why)) return ::testing::AssertionFailure() << "simulated GPU: " << why;
    if (!exports.unexpected.empty()) return ::testing::AssertionFailure() << exports.unexpected;
    for (uint32_t p = 0; p < kPixels; ++p) {
        if (exports.written[p] != 0xF) return ::testing::AssertionFailure() << "pixel " << p << " exported " << exports.written[p];
        if (exports.colour[p] != exports.colour[0]) return ::testing::AssertionFailure() << "pixels disagree";
    }
    *colour = exports.colour[0];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RunOnInterp(const std::string& text, const Consts& consts, ILWord4* colour,
                                       const ILWord4& i0 = {}) {
    ILInterp in;
    std::string error;
    if (!in.Load(ilAsm(text), &error)) return ::testing::AssertionFailure() << "interpreter load: " << error;
    for (size_t i = 0; i < consts.size(); ++i) in.SetRegister(kRegTypeConst, static_cast<uint32_t>(i), consts[i]);
    if (i0 != ILWord4{}) in.SetRegister(kRegTypeIntConst, 0, i0);
    if (!in.RunThread(&error)) return ::testing::AssertionFailure() << "interpreter: " << error;
    if (!in.Register(kRegTypeOutput, 0, colour)) return ::testing::AssertionFailure() << "the program writes no colour";
    return ::testing::AssertionSuccess();
}

std::string Hex4(const ILWord4& v) {
    char b[64];
    std::snprintf(b, sizeof b, "%08x %08x %08x %08x", v[0], v[1], v[2], v[3]);
    return b;
}

// Compiles the pixel program, runs both sides and compares the exported colour bit for bit (or
// within the bound of the loosely rounded operations it uses).
// A unified chip a program is compiled for, and the encoding its units decode.
struct Chip {
    const char* name;
    int32_t family;    // -1: `revision` is the target kind itself
    int32_t revision;
    const IsaFieldTable* fields;
};
constexpr Chip kDefaultChip{"kind 10", 81, 21, &ISA_FIELDS_GEN1B};

::testing::AssertionResult SameColour(const std::string& body, const Consts& consts, const Chip& chip = kDefaultChip,
                                      const ILWord4& i0 = {}) {
    const std::string text = "shader pixel\n" + body + "end\n";
    const ScImage image = scCompileIlText(text, chip.family, chip.revision);
    if (image.result != 0)
        return ::testing::AssertionFailure() << "compile result " << image.result << " error " << image.errorCode;
    ILWord4 gpu{}, oracle{};
    ::testing::AssertionResult g = RunOnGpu(image, consts, &gpu, chip.fields, i0);
    if (!g) return g << "\n" << kivtest::DisasmImage(*chip.fields, image.code.data(), image.code.size());
    ::testing::AssertionResult o = RunOnInterp(text, consts, &oracle, i0);
    if (!o) return o;
    const IlLooseRounding bound = ilRoundingBound(body);
    bool same = true;
    for (uint32_t c = 0; c < 4; ++c) same = same && ilWithinBound(gpu[c], oracle[c], bound);
    if (!same)
        return ::testing::AssertionFailure() << "gpu " << Hex4(gpu) << ", interpreter " << Hex4(oracle) << "\n"
                                             << kivtest::DisasmImage(*chip.fields, image.code.data(), image.code.size());
    return ::testing::AssertionSuccess();
}

uint32_t FBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
ILWord4 F4(float x, float y, float z, float w) { return {FBits(x), FBits(y), FBits(z), FBits(w)}; }

struct Row {
    const char* name;
    const char* body;  // the program between its header and END; o0 is the exported colour
    Consts consts;
};

// Sines and cosines in radians on every unified kind: the first generation's revision A takes the
// angle in radians, revision B (kinds 8 and 10) and the second generation (kind 11) in turns, which
// the translation reaches by scaling the angle by 1 / (2 pi) first. A literal angle is folded on
// the way (the folder applies the same scaling), a constant one is computed by the unit. sin and
// cos read the angle's w; sincos writes cosine and sine to x and y. 1.0 is one radian (sine
// 0.841...), not a value with a fixed answer.
TEST(GpuDifferential, TrigonometryInRadiansOnEveryUnifiedKind) {
    const Chip chips[] = {{"kind 5", 70, 0, &ISA_FIELDS_GEN1A},
                          {"kind 8", 81, 1, &ISA_FIELDS_GEN1B},
                          kDefaultChip,
                          {"kind 11", -1, 11, &ISA_FIELDS_GEN2}};
    const char* const ops[] = {
        "sin r0, $\nmov t34:0, r0\n",
        "cos r0, $\nmov t34:0, r0\n",
        "sincos r0.xy, $\nmov r0.zw, c1\nmov t34:0, r0\n",
        "sin_vec r0, $\nmov t34:0, r0\n",
        "cos_vec r0, $\nmov t34:0, r0\n",
    };
    // Angles whose sines and cosines are well away from zero, and the zeros themselves.
    const float angles[][4] = {{0.3f, -1.2f, 0.7f, 0.3f}, {1.0f, -0.5f, 1.3f, 1.0f}, {0.0f, -0.0f, -0.9f, -0.7f},
                               {0.05f, 1.5f, -0.2f, -0.0f}};
    for (const Chip& chip : chips) {
        for (const char* op : ops) {
            for (const auto& a : angles) {
                for (bool literal : {false, true}) {
                    std::string body = op;
                    const std::string arg = literal ? "l0" : "c0";
                    body.replace(body.find('$'), 1, arg);
                    if (literal) {
                        char decl[160];
                        std::snprintf(decl, sizeof decl, "dcl_literal l0, 0x%08x, 0x%08x, 0x%08x, 0x%08x\n", FBits(a[0]),
                                      FBits(a[1]), FBits(a[2]), FBits(a[3]));
                        body = decl + body;
                    }
                    EXPECT_TRUE(SameColour(body, {F4(a[0], a[1], a[2], a[3]), F4(0.5f, -2.0f, 0.5f, -2.0f)}, chip))
                        << chip.name << ":\n" << body << "angle " << a[0] << " " << a[1] << " " << a[2] << " " << a[3];
                }
            }
        }
    }
}

TEST(GpuDifferential, PixelProgramsExportWhatTheInterpreterComputes) {
    const Row rows[] = {
        {"float add", "add r0, c0, c1\nmov t34:0, r0\n", {F4(1.5f, -2.0f, 1e30f, 0.1f), F4(2.25f, 2.0f, 1e30f, 0.2f)}},
        {"float mul mad", "mul r0, c0, c1\nmad r0, r0, c1, c0\nmov t34:0, r0\n", {F4(1.5f, -2.0f, 3.0f, 0.1f), F4(2.25f, 0.0f, -1e-3f, 7.0f)}},
        {"float sub max min", "sub r0, c0, c1\nmax r1, c0, c1\nmin r2, c0, c1\nadd r0, r0, r1\nadd r0, r0, r2\nmov t34:0, r0\n", {F4(1.5f, -2.0f, 3.0f, 0.1f), F4(2.25f, 0.0f, -1e-3f, 7.0f)}},
        {"float frc flr", "frc r0, c0\nflr r1, c0\nadd r0, r0, r1\nmov t34:0, r0\n", {F4(1.25f, -2.75f, 3.0f, -0.5f)}},
        {"literal registers", "dcl_literal l0, 1.5, -2.0, 0.25, 3.0\ndcl_literal l1, 7, 9, 11, 13\n"
         "mad r0, c0, l0, l0.wzyx\nftoi r1, r0\ni_add r1, r1, l1\nitof r1, r1\nadd r0, r0, r1\nmov t34:0, r0\n",
         {F4(2.0f, 0.5f, -8.0f, 1.25f)}},
        {"integer add", "i_add r0, c0, c1\ni_add r0, r0, c0\nmov t34:0, r0\n", {{7, 0xFFFFFFFFu, 0x80000000u, 12345}, {5, 3, 0x80000000u, 0x10001}}},
        {"bitwise", "and r0, c0, c1\ni_or r1, c0, c1\ni_xor r2, c0, c1\ni_not r3, c0\ni_add r0, r0, r1\ni_add r0, r0, r2\ni_add r0, r0, r3\nmov t34:0, r0\n", {{0xF0F0F0F0u, 0x12345678u, 0, 0xFFFFFFFFu}, {0x0FF00FF0u, 0x87654321u, 0xFFFFFFFFu, 1}}},
        {"integer compares", "i_eq r0, c0, c1\ni_ne r1, c0, c1\ni_lt r2, c0, c1\ni_ge r3, c0, c1\nand r0, r0, c2\ni_or r0, r0, r1\ni_xor r0, r0, r2\ni_add r0, r0, r3\nmov t34:0, r0\n", {{1, 2, 0xFFFFFFFFu, 5}, {1, 3, 1, 5}, {0xFF, 0xFF, 0xFF, 0xFF}}},
        {"unsigned compares min max", "u_lt r0, c0, c1\nu_ge r1, c0, c1\nu_min r2, c0, c1\nu_max r3, c0, c1\ni_add r0, r0, r2\ni_add r1, r1, r3\ni_add r0, r0, r1\nmov t34:0, r0\n", {{1, 0xFFFFFFFFu, 7, 0}, {2, 1, 7, 0x80000000u}}},
        {"float compares", "eq r0, c0, c1\nne r1, c0, c1\nlt r2, c0, c1\nge r3, c0, c1\nand r0, r0, r2\ni_or r0, r0, r3\ni_xor r0, r0, r1\nmov t34:0, r0\n", {F4(1.0f, 2.0f, -1.0f, 0.0f), F4(1.0f, 3.0f, -2.0f, -0.0f)}},
        {"select", "cmov_logical r0, c0, c1, c2\nmov t34:0, r0\n", {{0, 1, 0xFFFFFFFFu, 0}, F4(1.0f, 2.0f, 3.0f, 4.0f), F4(5.0f, 6.0f, 7.0f, 8.0f)}},
        {"if else, else side", "mov r0, c0\nif_logicalnz c1.x\nadd r0, r0, c2\nelse\nmul r0, r0, c2\nendif\nmov t34:0, r0\n", {F4(1.0f, 2.0f, 3.0f, 4.0f), {0, 1, 0, 0}, F4(0.5f, 0.5f, 0.5f, 0.5f)}},
        {"dp4", "dp4 r0, c0, c1\nmov t34:0, r0\n", {F4(1.0f, 2.0f, 3.0f, 4.0f), F4(0.5f, -1.0f, 2.0f, 0.25f)}},
        {"dp3", "dp3 r0, c0, c1\nmov t34:0, r0\n", {F4(1.0f, 2.0f, 3.0f, 4.0f), F4(0.5f, -1.0f, 2.0f, 0.25f)}},
        {"rcp", "rcp r0, c0\nmov t34:0, r0\n", {F4(7.0f, 7.0f, 7.0f, 7.0f)}},
        {"rsq", "rsq r0, c0\nmov t34:0, r0\n", {F4(7.0f, 7.0f, 7.0f, 7.0f)}},
        {"sqrt", "sqrt r0, c0\nmov t34:0, r0\n", {F4(7.0f, 7.0f, 7.0f, 7.0f)}},
        {"exp", "exp r0, c0\nmov t34:0, r0\n", {F4(0.3f, 0.3f, 0.3f, 0.3f)}},
        {"log", "log r0, c0\nmov t34:0, r0\n", {F4(7.0f, 7.0f, 7.0f, 7.0f)}},
        {"if else taken", "mov r0, c0\nif_logicalnz c1.x\nadd r0, r0, c2\nelse\nmul r0, r0, c2\nendif\nmov t34:0, r0\n", {F4(1.0f, 2.0f, 3.0f, 4.0f), {1, 0, 0, 0}, F4(0.5f, 0.5f, 0.5f, 0.5f)}},
        {"nested ifs", "mov r0, c0\nif_logicalnz c1.x\nif_logicalz c1.y\ni_add r0, r0, c2\nelse\ni_add r0, r0, c2\ni_add r0, r0, c2\nendif\nelse\ni_add r0, r0, c0\nendif\nmov t34:0, r0\n", {{1, 2, 3, 4}, {1, 1, 0, 0}, {10, 20, 30, 40}}},
        {"ifc", "mov r0, c0\nifc[ctrl=2] c0.x, c1.x\nadd r0, r0, c1\nendif\nmov t34:0, r0\n", {F4(1.0f, 2.0f, 3.0f, 4.0f), F4(2.0f, 0.5f, 0.5f, 0.5f)}},
        // Each source through its own channel: c0.y > c1.x is 2 > 2, false (c0.y > c1.y would be
        // true), and c0.w > c1.x is 4 > 2, true.
        {"ifc on two channels, not taken", "mov r0, c0\nifc[ctrl=3] c0.y, c1.x\nadd r0, r0, c1\nendif\nmov t34:0, r0\n", {F4(1.0f, 2.0f, 3.0f, 4.0f), F4(2.0f, 0.5f, 0.5f, 0.5f)}},
        {"ifc on two channels, taken", "mov r0, c0\nifc[ctrl=3] c0.w, c1.x\nadd r0, r0, c1\nendif\nmov t34:0, r0\n", {F4(1.0f, 2.0f, 3.0f, 4.0f), F4(2.0f, 0.5f, 0.5f, 0.5f)}},
        // breakc leaves once r1.x >= c1.z (counting 0, 1, 2, 3): four passes of r0 += c2.
        {"breakc on two channels", "mov r0, c0\nmov r1, c0\nwhile\nbreakc[ctrl=2] r1.x, c1.z\nadd r0, r0, c2\nadd r1, r1, c2.w\nendloop\nmov t34:0, r0\n",
         {F4(0.0f, 2.0f, 3.0f, 4.0f), F4(9.0f, 0.5f, 4.0f, 0.5f), F4(1.0f, 1.0f, 1.0f, 1.0f)}},
        {"while with continue", "mov r0, c0\nmov r1, c1\nwhile\nbreak_logicalz r1.x\ni_add r1, r1, c3\nand r2, r1, c2\ncontinue_logicalnz r2.x\ni_add r0, r0, r1\nendloop\nmov t34:0, r0\n", {{0, 0, 0, 0}, {9, 0, 0, 0}, {1, 1, 1, 1}, {0xFFFFFFFFu, 0, 0, 0}}},
        {"switch", "mov r0, c0\nswitch c1.x\ncase 1\ni_add r0, r0, c2\nbreak\ncase 2\ni_add r0, r0, c0\nbreak\ndefault\nmov r0, c2\nbreak\nendswitch\nmov t34:0, r0\n", {{1, 2, 3, 4}, {2, 0, 0, 0}, {5, 6, 7, 8}}},
        {"switch default", "mov r0, c0\nswitch c1.x\ncase 1\ni_add r0, r0, c2\nbreak\ncase 2\ni_add r0, r0, c0\nbreak\ndefault\nmov r0, c2\nbreak\nendswitch\nmov t34:0, r0\n", {{1, 2, 3, 4}, {7, 0, 0, 0}, {5, 6, 7, 8}}},
        // Case 1 falls through into case 2: c0 + c2 + c0 = 7 10 13 16.
        {"switch falls through", "mov r0, c0\nswitch c1.x\ncase 1\ni_add r0, r0, c2\ncase 2\ni_add r0, r0, c0\nbreak\ndefault\nmov r0, c2\nbreak\nendswitch\nmov t34:0, r0\n", {{1, 2, 3, 4}, {1, 0, 0, 0}, {5, 6, 7, 8}}},
        // A break out of the switch from inside an if skips the rest of its case only.
        {"switch break in an if, taken", "mov r0, c0\nswitch c1.x\ncase 1\nif_logicalnz c1.y\nbreak\nendif\ni_add r0, r0, c2\nbreak\ndefault\nmov r0, c2\nbreak\nendswitch\ni_add r0, r0, c0\nmov t34:0, r0\n", {{1, 2, 3, 4}, {1, 1, 0, 0}, {5, 6, 7, 8}}},
        {"switch break in an if, not taken", "mov r0, c0\nswitch c1.x\ncase 1\nif_logicalnz c1.y\nbreak\nendif\ni_add r0, r0, c2\nbreak\ndefault\nmov r0, c2\nbreak\nendswitch\ni_add r0, r0, c0\nmov t34:0, r0\n", {{1, 2, 3, 4}, {1, 0, 0, 0}, {5, 6, 7, 8}}},
        {"switch break in an if, default", "mov r0, c0\nswitch c1.x\ncase 1\nif_logicalnz c1.y\nbreak\nendif\ni_add r0, r0, c2\nbreak\ndefault\nmov r0, c2\nbreak\nendswitch\ni_add r0, r0, c0\nmov t34:0, r0\n", {{1, 2, 3, 4}, {4, 1, 0, 0}, {5, 6, 7, 8}}},
        {"switch break in nested ifs, taken", "mov r0, c0\nswitch c1.x\ncase 1\nif_logicalnz c1.z\ni_add r0, r0, c0\nif_logicalnz c1.y\nbreak\nendif\ni_add r0, r0, c2\nendif\ni_add r0, r0, c2\nbreak\ndefault\nmov r0, c2\nbreak\nendswitch\ni_add r0, r0, c0\nmov t34:0, r0\n", {{1, 2, 3, 4}, {1, 1, 1, 0}, {5, 6, 7, 8}}},
        {"switch break in nested ifs, outer if only", "mov r0, c0\nswitch c1.x\ncase 1\nif_logicalnz c1.z\ni_add r0, r0, c0\nif_logicalnz c1.y\nbreak\nendif\ni_add r0, r0, c2\nendif\ni_add r0, r0, c2\nbreak\ndefault\nmov r0, c2\nbreak\nendswitch\ni_add r0, r0, c0\nmov t34:0, r0\n", {{1, 2, 3, 4}, {1, 0, 1, 0}, {5, 6, 7, 8}}},
        {"integer mul", "i_add r0, c0, c1\ni_mul r1, c0, c1\ni_add r0, r0, r1\nmov t34:0, r0\n", {{7, 0xFFFFFFFFu, 0x80000000u, 12345}, {5, 3, 0x80000000u, 0x10001}}},
        {"div", "div r0, c0, c1\nmov t34:0, r0\n", {F4(1.0f, 2.0f, 3.0f, 4.0f), F4(3.0f, 7.0f, 3.0f, 0.1f)}},
        {"conversions", "ftoi r0, c0\nitof r1, c1\nftou r2, c0\nutof r3, c1\ni_add r0, r0, r2\nadd r1, r1, r3\ni_add r0, r0, r1\nmov t34:0, r0\n", {F4(-7.75f, 3.5f, 1e10f, 0.0f), {0xFFFFFFF9u, 5, 0x7FFFFFFFu, 0}}},
        // A partial write whose kept channels nothing reads: dp4 then dp3 into r0.y = 5.5 4.5 5.5 5.5.
        {"dp4 then dp3 into one channel", "dp4 r0, c0, c1\ndp3 r1, c0, c1\nmov r0.y, r1.x\nmov t34:0, r0\n", {F4(1.0f, 2.0f, 3.0f, 4.0f), F4(0.5f, -1.0f, 2.0f, 0.25f)}},
        // 0x80000010 << 4, >> 4 signed, >> 4 unsigned into x, y, z: 0x100 0xF8000001 0x08000001 0.
        {"shifts into one register", "i_shl r0, c0, c1\ni_shr r1, c0, c1\nu_shr r2, c0, c1\nmov r0.y, r1.x\nmov r0.z, r2.x\nmov t34:0, r0\n", {{0x80000010u, 0, 0, 0}, {4, 0, 0, 0}}},
        // Shift counts are masked to five bits in every channel (33 shifts by 1).
        {"shifts summed", "i_shl r0, c0, c1\ni_shr r1, c0, c1\nu_shr r2, c0, c1\ni_add r0, r0, r1\ni_add r0, r0, r2\nmov t34:0, r0\n", {{0x80000010u, 5, 6, 7}, {4, 1, 2, 33}}},
        // Five passes: c0 + 5 c2 = 6 12 18 24.
        {"while with break", "mov r0, c0\nmov r1, c1\nwhile\nbreak_logicalz r1.x\ni_add r0, r0, c2\ni_add r1, r1, c3\nendloop\nmov t34:0, r0\n", {{1, 2, 3, 4}, {5, 0, 0, 0}, {1, 2, 3, 4}, {0xFFFFFFFFu, 0, 0, 0}}},
        // Folded channel by channel over its own source: ~(all ones) is 0 in every channel, and
        // -1 >= 0 is false in every channel.
        {"folded over its own source", "mov r5, c0\nu_ge r5, r5, r5\ni_not r5, r5\nmov t34:0, r5\n", {{3, 0, 9, 0xFFFFFFFFu}}},
        {"compare folded over its own source", "mov r4, c0\nmov r5, c0\nu_ge r5, r5, r5\ni_not r4, r5\ni_ge r5, r5.yzwz, r4\nmov t34:0, r5\n", {{3, 0, 9, 0xFFFFFFFFu}}},
        // The copy of c1 that the export reads is made in the group before the switch selector's
        // last read; a coalesced move that ended that group must not join the two.
        {"export copy beside a switch selector", "mov r1, c1\nmov r3, c3\nmov r4, c4\nmov r6, c6\ndp4 r0, r3, r3\n"
         "and r11, r6, c12\nswitch r11.x\ncase 0\nif_logicalz r4.z\nendif\nifc[ctrl=1] r1.y, r0.y\nendif\nbreak\n"
         "case 1\ndefault\nendswitch\nmov t34:0, r1\n",
         {{}, F4(2, -1.25f, 3.5f, -1.25f), {}, F4(3.5f, 2.75f, -1.5f, -2), {0, 0, 0xFFFFFFFFu, 0}, {}, {0, 0, 0, 0}, {}, {}, {}, {}, {},
          {3, 3, 3, 3}}},
        // Shifted over its own source, channel by channel: (0x400, 0x400, 0x80, 0x80) >> (1, 2, 3, 4)
        // = 0x200 0x100 0x10 0x8; z and w read x after x is written (the if keeps r4 a register).
        {"shift over its own source", "mov r4, c0\nmov r5, c1\nif_logicalnz r4.x\nu_shr r4, r4.wwxx, r5\nendif\nmov t34:0, r4\n",
         {{0x80, 0x40, 0x20, 0x400}, {1, 2, 3, 4}}},
        // Two loops on one counter (3 passes, then none): the copy that starts the counter must
        // read c8.x, whatever marks the scheduler left on the instructions. r7 ends as
        // ftoi(min(c6 >> 20, 1000.0)) = 0 in every channel.
        {"two loops on one counter", "mov r6, c6\nmov r7, c7\nu_shr r12, r6, c15\nitof r1, r12\nftoi r4, r12\n"
         "min r12, r12, c14\nftoi r5, r12\nmov r8, c8\nwhile\nbreak_logicalz r8.x\nftoi r7, r12\ni_add r8, r8, c9\n"
         "endloop\nwhile\nbreak_logicalz r8.x\nne r7, r1.xywx, r4\nendloop\nmov t34:0, r7\n",
         {{}, {}, {}, {}, {}, {}, {0x12306000u, 0x45676000u, 0x07006000u, 0x89006000u},
          {0x12307000u, 0x45677000u, 0x07007000u, 0x89007000u}, {3, 0, 0, 0}, {0xFFFFFFFFu, 0, 0, 0}, {}, {}, {}, {},
          F4(1000, 1000, 1000, 1000), {20, 20, 20, 20}}},
        {"subroutine calls", "mov r0, c0\ncall 1\ncall 1\nmov t34:0, r0\nendmain\nfunc 1\ni_add r0, r0, c1\nret\n", {{1, 2, 3, 4}, {10, 20, 30, 40}}},
        // A dot product that cancels: the terms sum to 0 exactly, but the unit rounds each product
        // and each sum. (15075, 105525 x 2, -226125) / 256 times 503/16: px = 15165450 / 8192
        // exactly, py = 53079075 / 2048 rounds to 13269769 / 512, pz to -14217609 / 512; py + pz =
        // -1851.25, px + that = 10 / 8192 (0x3AA00000). Unrounded arithmetic gives 0.
        {"dot product that cancels", "dp3 r0, c0, c1\nmov t34:0, r0\n",
         {F4(58.88671875f, 824.4140625f, -883.30078125f, 5.0f), F4(31.4375f, 31.4375f, 31.4375f, 31.4375f)}},
    };
    for (const Row& row : rows) EXPECT_TRUE(SameColour(row.body, row.consts)) << row.name;
}

// Literals of -0.0 keep their sign: none of the values the ALU reads without a literal slot is
// -0.0 (those are +0.0, 0.5, 1.0 and their negations of 0.5 and 1.0 by the negate bit). Shown by the
// bits the colour exports and through 1/x, which is -inf for -0.0: c0.x + -0.0 = -0.0 when c0.x is
// -0.0, and +0.0 + -0.0 = +0.0.
TEST(GpuDifferential, NegativeZeroLiteralsKeepTheirSign) {
    const Row rows[] = {
        {"exported whole", "dcl_literal l0, -0.0, -0.5, 0.0, -1.0\nmov t34:0, l0\n", {}},
        {"beside the inline values", "dcl_literal l0, -0.0, 0.5, 1.0, -0.0\nadd r0, c0, l0\nmov t34:0, r0\n",
         {F4(-0.0f, -0.0f, -0.0f, -0.0f)}},
        {"through a reciprocal", "dcl_literal l0, -0.0, -0.0, -0.0, -0.0\nadd r0, c0, l0\nrcp r1, r0.x\nmov r1.y, r0.x\nmov t34:0, r1\n",
         {F4(-0.0f, 0.0f, 0.0f, 0.0f)}},
        {"through a reciprocal, +0.0", "dcl_literal l0, -0.0, -0.0, -0.0, -0.0\nadd r0, c0, l0\nrcp r1, r0.x\nmov t34:0, r1\n",
         {F4(0.0f, 0.0f, 0.0f, 0.0f)}},
    };
    for (const Row& row : rows) EXPECT_TRUE(SameColour(row.body, row.consts)) << row.name;
}

// Seeded random straight-line programs over the operations the rows above show working: float
// temporaries r0-r3 start from c0-c3, integer ones r4-r7 from c4-c7; compares turn floats into
// masks and cmov_logical turns masks back into a choice of floats. Float constants are small
// multiples of 1/4 so that no sum or product overflows or leaves the exactly representable range,
// and every result is compared bit for bit.
class RandomProgram {
 public:
    // structured: statements nest in if regions (logical tests of an integer channel, or a float
    // relation) up to two deep, with and without else sides.
    RandomProgram(uint32_t seed, bool structured, bool loops = false)
        : rng_(seed), structured_(structured), loops_(loops) {}
    // Further operations: shifts, integer products, dot products, conversions between the float
    // and integer temporaries, and switches on an integer channel.
    RandomProgram& Extended() {
        extended_ = true;
        return *this;
    }

    std::string Body(Consts* consts) {
        consts->clear();
        for (int i = 0; i < 4; ++i) consts->push_back(F4(Quarter(), Quarter(), Quarter(), Quarter()));
        for (int i = 0; i < 4; ++i) consts->push_back({Word(), Word(), Word(), Word()});
        if (loops_) {
            consts->push_back({1 + static_cast<uint32_t>(rng_() % 4), 0, 0, 0});
            consts->push_back({0xFFFFFFFFu, 0, 0, 0});
        }
        if (extended_) {
            consts->resize(12, ILWord4{});
            consts->push_back({3, 3, 3, 3});  // c12: the switch selector's mask
            consts->push_back(F4(-1000, -1000, -1000, -1000));  // c13, c14: bounds of a converted float
            consts->push_back(F4(1000, 1000, 1000, 1000));
            consts->push_back({20, 20, 20, 20});  // c15: the shift that cuts an integer to 12 bits
        }
        std::string body;
        for (int i = 0; i < 8; ++i) body += "mov r" + std::to_string(i) + ", c" + std::to_string(i) + "\n";
        if (structured_) {
            body += Block(0);
        } else {
            const int count = 6 + static_cast<int>(rng_() % 10);
            for (int i = 0; i < count; ++i) body += Instruction();
        }
        // The colour: one float temporary, or an integer one seen as bits.
        body += "mov t34:0, r" + std::to_string(rng_() % 8) + "\n";
        return body;
    }

 private:
    std::string Block(int depth) {
        std::string text;
        const int count = 2 + static_cast<int>(rng_() % 5);
        for (int i = 0; i < count; ++i) {
            if (loops_ && depth == 0 && rng_() % 4 == 0) {
                // A counted loop: r8.x from c8.x (1 to 4) down to 0.
                text += "mov r8, c8\nwhile\nbreak_logicalz r8.x\n" + Block(depth + 1) + "i_add r8, r8, c9\nendloop\n";
            } else if (extended_ && depth < 2 && rng_() % 8 == 0) {
                // Cases 0 and 1 (the second falling through into the default) over x & 3.
                text += "and r11, " + I() + ", c12\nswitch r11.x\ncase 0\n" + Block(depth + 1) + "break\ncase 1\n" +
                        Block(depth + 1) + "default\n" + Block(depth + 1) + "break\nendswitch\n";
            } else if (depth < 2 && rng_() % 4 == 0) {
                text += Condition() + Block(depth + 1);
                if (rng_() % 2) text += "else\n" + Block(depth + 1);
                text += "endif\n";
            } else {
                text += Instruction();
            }
        }
        return text;
    }
    std::string Condition() {
        const std::string chan = std::string(".") + "xyzw"[rng_() % 4];
        switch (rng_() % 3) {
        case 0: return "if_logicalnz " + I() + chan + "\n";
        case 1: return "if_logicalz " + I() + chan + "\n";
        default: {
            const std::string other = std::string(".") + "xyzw"[rng_() % 4];
            return "ifc[ctrl=" + std::to_string(rng_() % 6) + "] " + F() + chan + ", " + F() + other + "\n";
        }
        }
    }
    std::string F() { return "r" + std::to_string(rng_() % 4); }
    std::string I() { return "r" + std::to_string(4 + rng_() % 4); }
    std::string Swz(const std::string& reg) {
        if (rng_() % 3) return reg;
        std::string s = reg + ".";
        for (int c = 0; c < 4; ++c) s += "xyzw"[rng_() % 4];
        return s;
    }
    std::string Instruction() {
        static const char* const kFloat2[] = {"add", "sub", "mul", "max", "min"};
        static const char* const kFloat1[] = {"frc", "flr", "mov"};
        static const char* const kInt2[] = {"i_add", "and", "i_or", "i_xor", "u_min", "u_max"};
        static const char* const kCompare[] = {"eq", "ne", "lt", "ge"};
        static const char* const kIntCompare[] = {"i_eq", "i_ne", "i_lt", "i_ge", "u_lt", "u_ge"};
        static const char* const kShift[] = {"i_shl", "i_shr", "u_shr"};
        switch (rng_() % (extended_ ? 13 : 8)) {
        case 8: return std::string(kShift[rng_() % 3]) + " " + I() + ", " + Swz(I()) + ", " + Swz(I()) + "\n";
        case 9: return "i_mul " + I() + ", " + Swz(I()) + ", " + Swz(I()) + "\n";
        case 10: return std::string(rng_() % 2 ? "dp3 " : "dp4 ") + F() + ", " + Swz(F()) + ", " + Swz(F()) + "\n";
        // The float is first clamped to [-1000, 1000] (c13, c14): a conversion out of the integer
        // range has no defined result.
        case 11: return "max r12, " + Swz(F()) + ", c13\nmin r12, r12, c14\nftoi " + I() + ", r12\n";
        // The integer is first cut to 12 bits (c15), so that products and dot products of the
        // float stay exact and no rounding order shows.
        case 12: return "u_shr r12, " + Swz(I()) + ", c15\nitof " + F() + ", r12\n";
        case 0:
        case 1: return std::string(kFloat2[rng_() % 5]) + " " + F() + ", " + Swz(F()) + ", " + Swz(F()) + "\n";
        case 2: return std::string(kFloat1[rng_() % 3]) + " " + F() + ", " + Swz(F()) + "\n";
        case 3: return std::string(kInt2[rng_() % 6]) + " " + I() + ", " + Swz(I()) + ", " + Swz(I()) + "\n";
        case 4: return "i_not " + I() + ", " + Swz(I()) + "\n";
        case 5: return std::string(kCompare[rng_() % 4]) + " " + I() + ", " + Swz(F()) + ", " + Swz(F()) + "\n";
        case 6: return std::string(kIntCompare[rng_() % 6]) + " " + I() + ", " + Swz(I()) + ", " + Swz(I()) + "\n";
        default: return "cmov_logical " + F() + ", " + Swz(I()) + ", " + Swz(F()) + ", " + Swz(F()) + "\n";
        }
    }
    float Quarter() { return static_cast<float>(static_cast<int32_t>(rng_() % 33) - 16) * 0.25f; }
    uint32_t Word() {
        static const uint32_t kEdges[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu};
        return rng_() % 3 ? static_cast<uint32_t>(rng_()) : kEdges[rng_() % 5];
    }

    std::mt19937 rng_;
    bool structured_;
    bool loops_;
    bool extended_ = false;
};

TEST(GpuDifferential, SeededRandomProgramsMatchTheInterpreter) {
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        RandomProgram gen(seed, false);
        Consts consts;
        const std::string body = gen.Body(&consts);
        EXPECT_TRUE(SameColour(body, consts)) << "seed " << seed << "\n" << body;
    }
}

TEST(GpuDifferential, SeededRandomStructuredProgramsMatchTheInterpreter) {
    std::vector<uint32_t> seeds;
    for (uint32_t seed = 1; seed <= 150; ++seed) seeds.push_back(seed);
    // A move joined the x and z pieces of a vector split by channel to one web and the y piece
    // between them to another, so that the y piece could never share their register.
    seeds.push_back(1641);
    for (uint32_t seed : seeds) {
        RandomProgram gen(seed, true);
        Consts consts;
        const std::string body = gen.Body(&consts);
        EXPECT_TRUE(SameColour(body, consts)) << "seed " << seed << "\n" << body;
    }
}

// Structured programs whose top level also holds counted loops (r8 from c8.x, 1 to 4, down to 0).
TEST(GpuDifferential, SeededRandomProgramsWithLoopsMatchTheInterpreter) {
    uint32_t run = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        RandomProgram gen(seed, true, true);
        Consts consts;
        const std::string body = gen.Body(&consts);
        if (body.find("while") == std::string::npos) continue;
        ++run;
        EXPECT_TRUE(SameColour(body, consts)) << "seed " << seed << "\n" << body;
    }
    EXPECT_GE(run, 20u) << "enough of the programs hold a loop";
}

}  // namespace

namespace {

constexpr uint32_t kRegTypeGlobal = 38;
constexpr uint64_t kGlobalBase = 0x40000;

// GPU memory of a compute run: host word arrays standing at given addresses.
struct GpuMemory {
    struct Region {
        uint64_t base;
        std::vector<uint32_t>* words;
    };
    std::vector<Region> regions;
    static bool Span(void* user, uint64_t address, uint32_t bytes, uint32_t** at) {
        for (const Region& r : static_cast<GpuMemory*>(user)->regions) {
            const uint64_t end = r.base + 4ull * r.words->size();
            if (address < r.base || address + bytes > end || address % 4) continue;
            *at = r.words->data() + (address - r.base) / 4;
            return true;
        }
        return false;
    }
    static bool Write(void* user, uint64_t address, const void* data, uint32_t bytes) {
        uint32_t* at = nullptr;
        if (!Span(user, address, bytes, &at)) return false;
        std::memcpy(at, data, bytes);
        return true;
    }
    static bool Read(void* user, uint64_t address, void* data, uint32_t bytes) {
        uint32_t* at = nullptr;
        if (!Span(user, address, bytes, &at)) return false;
        std::memcpy(data, at, bytes);
        return true;
    }
};

// Constant buffer 0 of a compute row unless it gives its own: 16 constants, word i the integer
// 0x100 + i.
std::vector<uint32_t> ConstBuffer0() {
    std::vector<uint32_t> words(64);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = 0x100 + i;
    return words;
}

// Buffer resources of a run, by fetch buffer number, as seven resource words each.
struct FetchResources {
    std::vector<std::pair<uint32_t, std::array<uint32_t, 7>>> words;
    static const uint32_t* Find(void* user, uint32_t resource) {
        for (const auto& r : static_cast<FetchResources*>(user)->words)
            if (r.first == resource) return r.second.data();
        return nullptr;
    }
    // A valid buffer of `bytes` bytes at `address`, elements `stride` bytes apart, data format
    // `format`.
    void Add(uint32_t resource, uint64_t address, uint32_t bytes, uint32_t stride, uint32_t format) {
        words.push_back({resource, {static_cast<uint32_t>(address), bytes,
                                    static_cast<uint32_t>(address >> 32) | stride << 8 | format << 20, 0, 0, 0,
                                    0xC0000000u}});
    }
};

struct ComputeRow {
    const char* name;
    const char* body;  // a whole program, or the part after its header and group size, up to END
    uint32_t threads;  // per group
    uint32_t groups;
    Consts consts;
    uint32_t elements;  // four-word elements of the global buffer; word i starts as the float (i - 8) / 2
    ILWord4 i0 = {};    // integer constant i0: a loop's count, initial value and step
    std::vector<uint32_t> cb0 = ConstBuffer0();
    // Buffer resources the row loads: IL resource number, 32-bit components per element, words.
    struct Buffer {
        uint32_t number;
        uint32_t components;
        std::vector<uint32_t> words;
    };
    std::vector<Buffer> buffers = {};
    // Two-dimensional resources: IL resource number, components, width, height, tile mode, texels
    // row by row.
    struct Texture {
        uint32_t number;
        uint32_t components;
        uint32_t width, height;
        uint32_t tileMode;
        std::vector<uint32_t> words;
        uint32_t depth = 1;  // slices of a volume, or of an array
        bool array = false;
        // Mip levels 1 and up of a two-dimensional texture, each (width >> k) x (height >> k)
        // texels row by row.
        std::vector<std::vector<uint32_t>> levels = {};
    };
    std::vector<Texture> textures = {};
    // Samplers: IL sampler number, whether it filters bilinearly (else point) and how it picks
    // levels; minification filters as magnification does unless `minification` is 0 (point) or 1.
    struct Sampler {
        uint32_t number;
        bool bilinear;
        ILInterpSampler::Mip mip = ILInterpSampler::Mip::kBase;
        int32_t minification = -1;
        bool MinBilinear() const { return minification < 0 ? bilinear : minification == 1; }
    };
    std::vector<Sampler> samplers = {};
    std::vector<uint32_t> clientFlags = {};  // set in the compile request besides the runtime's own
};

// The three sampler words of a sampler that magnifies by filter code `mag` and minifies by `min`
// (0 point, 1 bilinear), picks levels by mip code `mip` (0 the base level, 1 the nearest, 2 the two
// around the level of detail) from level of detail 0 to the field's largest, 1023 / 64, and clamps
// (wrap code 2, which a sample inside the texture never consults).
std::array<uint32_t, 3> SamplerWords(uint32_t mag, uint32_t min, uint32_t mip) {
    return {2u | 2u << 3 | 2u << 6 | mag << 9 | min << 12 | mip << 17, 0x3FFu << 10, 0};
}

struct Samplers {
    std::vector<std::pair<uint32_t, std::array<uint32_t, 3>>> words;
    static const uint32_t* Find(void* user, uint32_t sampler) {
        for (const auto& s : static_cast<Samplers*>(user)->words)
            if (s.first == sampler) return s.second.data();
        return nullptr;
    }
};

constexpr uint64_t kConstBuffer0Base = 0x80000;
constexpr uint64_t kBufferBase = 0x100000;  // resource n at kBufferBase + n x 0x10000
constexpr uint64_t kScratchBase = 0x2000000;

// The data format of 32-bit components, float form: one, two, three or four per element.
uint32_t FloatFormat(uint32_t components) {
    static const uint32_t kFormats[5] = {0, 14, 30, 48, 35};
    return kFormats[components];
}

// Textures and samplers for both sides: on the GPU laid out as the hardware layer lays out
// surfaces, texel by texel, in `surfaces` (one each, kept alive by the caller) with their resource
// and sampler words; in the interpreter as host arrays.
::testing::AssertionResult BindTextures(const std::vector<ComputeRow::Texture>& textures,
                                        const std::vector<ComputeRow::Sampler>& samplers, const HwlTilingConfig& tiling,
                                        GpuMemory* memory, FetchResources* resources, Samplers* gpuSamplers,
                                        std::vector<std::vector<uint32_t>>* surfacesOut, ILInterp* in) {
    std::vector<std::vector<uint32_t>>& surfaces = *surfacesOut;
    surfaces.reserve(textures.size());
    for (const ComputeRow::Texture& t : textures) {
        const uint64_t base = kBufferBase + 0x10000ull * t.number;
        HwlSurfaceDesc desc;
        hwlSurfaceDescInit(&desc);
        const uint32_t mode = hwlChooseTileMode(&desc, &tiling, static_cast<int32_t>(32 * t.components),
                                                static_cast<int32_t>(t.width), static_cast<int32_t>(t.height),
                                                static_cast<int32_t>(t.depth), 1, t.tileMode, false);
        if (mode != t.tileMode) return ::testing::AssertionFailure() << "tile mode " << t.tileMode << " became " << mode;
        hwlSurfaceSetBase(&desc, static_cast<uint32_t>(base >> 8));
        // The levels follow level 0, each right after the one before, laid out as the hardware
        // layer derives them from level 0's record.
        std::vector<HwlSurfaceDesc> levelDescs;
        uint64_t levelEnd = base + desc.sizeBytes;
        if (!t.levels.empty()) {
            HwlElementFormat format;
            hwlElementFormatInit(&format, FloatFormat(t.components), 1);
            HwlSurfaceRecord record;
            hwlSurfaceRecordInit(&record, &format, static_cast<int32_t>(t.width), static_cast<int32_t>(t.height), 1, 1,
                                 t.tileMode, false, &tiling);
            for (size_t k = 1; k <= t.levels.size(); ++k) {
                HwlSurfaceRecord lv;
                hwlDeriveMipDesc(&lv, &record, static_cast<int32_t>(k), 2, 2, &tiling);
                hwlSurfaceSetBase(&lv.base, static_cast<uint32_t>(levelEnd >> 8));
                levelDescs.push_back(lv.base);
                levelEnd += lv.base.sizeBytes;
            }
        }
        surfaces.emplace_back((levelEnd - base) / 4, 0);
        for (size_t k = 1; k <= t.levels.size(); ++k) {
            const uint32_t w = std::max(1u, t.width >> k), h = std::max(1u, t.height >> k);
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    const uint64_t at =
                        hwlPackedByteAddr(hwlSurfaceAddrFromCoord(&levelDescs[k - 1], static_cast<int32_t>(y), x, 0, 0, 0, 0));
                    std::memcpy(&surfaces.back()[(at - base) / 4], &t.levels[k - 1][(y * w + x) * t.components],
                                4 * t.components);
                }
            }
        }
        for (uint32_t z = 0; z < t.depth; ++z) {
            for (uint32_t y = 0; y < t.height; ++y) {
                for (uint32_t x = 0; x < t.width; ++x) {
                    const uint64_t at = hwlPackedByteAddr(
                        hwlSurfaceAddrFromCoord(&desc, static_cast<int32_t>(y), x, static_cast<int32_t>(z), 0, 0, 0));
                    std::memcpy(&surfaces.back()[(at - base) / 4],
                                &t.words[((z * t.height + y) * t.width + x) * t.components], 4 * t.components);
                }
            }
        }
        memory->regions.push_back({base, &surfaces.back()});
        resources->words.push_back(
            {t.number,
             {(t.array ? 5u : t.depth > 1 ? 2u : 1u) | t.tileMode << 3 | static_cast<uint32_t>(desc.pitch / 8 - 1) << 8 |
                  (t.width - 1) << 19,
              (t.height - 1) | (t.array ? 0 : t.depth - 1) << 13 | FloatFormat(t.components) << 26,
              static_cast<uint32_t>(base >> 8), static_cast<uint32_t>((base + desc.sizeBytes) >> 8),
              // Selectors of the components there are, 0 for the others and 1.0 in w.
              (t.components > 1 ? 1u : 4u) << 19 | (t.components > 2 ? 2u : 4u) << 22 | (t.components > 3 ? 3u : 5u) << 25,
              (t.array ? (t.depth - 1) << 17 : 0) | static_cast<uint32_t>(t.levels.size()), 0x80000000u}});
    }
    for (const ComputeRow::Sampler& smp : samplers) {
        // The enum is in mip-code order.
        gpuSamplers->words.push_back(
            {smp.number, SamplerWords(smp.bilinear ? 1 : 0, smp.MinBilinear() ? 1 : 0, static_cast<uint32_t>(smp.mip))});
        in->SetSampler(smp.number, {smp.bilinear, smp.mip, smp.MinBilinear()});
    }
    for (const ComputeRow::Texture& t : textures) {
        ILInterpResource r{t.components, t.width, t.height, t.words, t.depth, {}};
        for (size_t k = 1; k <= t.levels.size(); ++k)
            r.levels.push_back({t.components, std::max(1u, t.width >> k), std::max(1u, t.height >> k), t.levels[k - 1], 1, {}});
        in->SetResource(t.number, r);
    }
    return ::testing::AssertionSuccess();
}

// Compiles the compute program, runs every group on both sides over copies of one global buffer,
// and compares the buffers word for word.
::testing::AssertionResult SameMemory(const ComputeRow& row, const Chip& chip = kDefaultChip) {
    std::string text = row.body;
    if (text.rfind("shader compute", 0) != 0)
        text = "shader compute\ndcl_num_thread_per_group[ctrl=1] " + std::to_string(row.threads) + "\n" + text + "end\n";
    const ScImage image = scCompileIlTextWithFlags(text, row.clientFlags, chip.family, chip.revision);
    if (image.result != 0)
        return ::testing::AssertionFailure() << "compile result " << image.result << " error " << image.errorCode;
    std::vector<uint32_t> start(row.elements * 4);
    for (uint32_t i = 0; i < start.size(); ++i) start[i] = FBits((static_cast<float>(i) - 8.0f) * 0.5f);
    std::vector<uint32_t> gpu = start, oracle = start;

    std::vector<uint32_t> file, loops;
    ::testing::AssertionResult loaded = LoadConstants(image, row.consts, &file, &loops);
    if (!loaded) return loaded;
    // The client's i0, when the row gives one, as loop constant 0: count in bits 0-11, initial
    // value 12-23, step 24-31 (otherwise the entry stays what the compiler asked for).
    if (row.i0 != ILWord4{}) loops[0] = LoopConstant(row.i0);
    sim::gpu::CodeImage code{image.code.data(), static_cast<uint32_t>(image.code.size())};
    std::vector<uint32_t> cb0 = row.cb0;
    std::vector<std::vector<uint32_t>> buffers;
    for (const ComputeRow::Buffer& b : row.buffers) buffers.push_back(b.words);
    GpuMemory memory{{{kGlobalBase, &gpu}, {kConstBuffer0Base, &cb0}}};
    // Each thread's scratch rows, as many as the program information asks for; they start as a
    // pattern no program writes, so a row read before it is written shows.
    std::vector<uint32_t> scratch(4ull * image.scratchRows * row.threads * row.groups);
    for (size_t i = 0; i < scratch.size(); ++i) scratch[i] = 0x5C000000u + static_cast<uint32_t>(i);
    if (!scratch.empty()) memory.regions.push_back({kScratchBase, &scratch});
    FetchResources resources;
    resources.Add(128, kConstBuffer0Base, static_cast<uint32_t>(4 * cb0.size()), 16, 34);
    for (size_t i = 0; i < row.buffers.size(); ++i) {
        const ComputeRow::Buffer& b = row.buffers[i];
        const uint64_t base = kBufferBase + 0x10000ull * b.number;
        memory.regions.push_back({base, &buffers[i]});
        resources.Add(b.number, base, static_cast<uint32_t>(4 * b.words.size()), 4 * b.components, FloatFormat(b.components));
    }
    HwlTilingConfig tiling;
    hwlDefaultTilingConfig(&tiling, 5);
    std::vector<std::vector<uint32_t>> surfaces;
    Samplers samplers;
    ILInterp in;
    ::testing::AssertionResult bound =
        BindTextures(row.textures, row.samplers, tiling, &memory, &resources, &samplers, &surfaces, &in);
    if (!bound) return bound;
    sim::gpu::ComputeDispatch d;
    d.sampler = Samplers::Find;
    d.samplerUser = &samplers;
    d.fields = chip.fields;
    d.code = sim::gpu::CodeImage::Read;
    d.codeUser = &code;
    d.threadsPerGroup = row.threads;
    d.groups = row.groups;
    d.packedThreadIds = image.csSetupMode == 0;  // as the runtime sets the thread-id set-up register
    d.constFile = file.data();
    d.constEntries = kConsts;
    d.loopConsts = loops.data();
    d.loopConstEntries = kLoopConsts;
    d.globalBase = kGlobalBase;
    d.globalBytes = 4ull * gpu.size();
    d.write = GpuMemory::Write;
    d.read = GpuMemory::Read;
    d.memoryUser = &memory;
    d.scratch = {kScratchBase, 4ull * scratch.size()};
    d.resource = FetchResources::Find;
    d.resourceUser = &resources;
    // Constant buffer 0 as the constant cache reads it, sixteen bytes an element.
    d.constBuffer = [](void* user, uint32_t buffer, uint32_t index, uint32_t* out) {
        const auto& words = *static_cast<const std::vector<uint32_t>*>(user);
        if (buffer != 0 || 4ull * index + 4 > words.size()) return false;
        std::memcpy(out, &words[4 * index], 16);
        return true;
    };
    d.constBufferUser = &cb0;
    d.tiling = &tiling;
    std::string why;
    const std::string disasm = kivtest::DisasmImage(*chip.fields, image.code.data(), image.code.size());
    if (!sim::gpu::RunCompute(d, &why)) return ::testing::AssertionFailure() << "simulated GPU: " << why << "\n" << disasm;

    if (!in.Load(ilAsm(text), &why)) return ::testing::AssertionFailure() << "interpreter load: " << why;
    for (size_t i = 0; i < row.consts.size(); ++i) in.SetRegister(kRegTypeConst, static_cast<uint32_t>(i), row.consts[i]);
    in.SetRegister(kRegTypeIntConst, 0, row.i0);
    in.SetMemory(kRegTypeGlobal, &oracle);
    in.SetConstBuffer(0, row.cb0);
    for (const ComputeRow::Buffer& b : row.buffers) {
        ILInterpResource r;
        r.components = b.components;
        r.width = static_cast<uint32_t>(b.words.size()) / b.components;
        r.words = b.words;
        in.SetResource(b.number, r);
    }
    if (!in.RunCompute(row.groups, &why)) return ::testing::AssertionFailure() << "interpreter: " << why;
    for (size_t i = 0; i < gpu.size(); ++i) {
        if (gpu[i] != oracle[i]) {
            char b[96];
            std::snprintf(b, sizeof b, "word %zu (element %zu.%c): gpu %08x, interpreter %08x", i, i / 4, "xyzw"[i % 4],
                          gpu[i], oracle[i]);
            return ::testing::AssertionFailure() << b << "\n" << disasm;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(GpuDifferential, ComputeProgramsWriteWhatTheInterpreterWrites) {
    const ComputeRow rows[] = {
        // Every thread of every group does the same work: the rows index memory through constants
        // (the thread-id rows are below).
        {"copy", kivtest::kCopyKernel, 64, 3, {F4(3, 9, 0, 0)}, 16},
        // buf[c0.z] := c1.x * buf[c0.x] + buf[c0.y] (the shared kernel updates buf[c0.y] in place,
        // which lanes running side by side and threads run one after another do not agree on).
        {"saxpy", "ftoi r1, c0\nmov r2, t38:0[idx=r1.x]\nmov r3, t38:0[idx=r1.y]\nmad r4, c1.xxxx, r2, r3\n"
         "mov t38:0[idx=r1.z], r4\n", 64, 2, {F4(5, 2, 9, 0), F4(-1.5f, 0, 0, 0)}, 16},
        {"matmul", kivtest::kMatmulKernel, 64, 2, {F4(1, 6, 12, 0), F4(0, 0, 0, 0), F4(0.5f, 1, 2, 4), F4(1, 2, 0, 0)}, 16, {3, 0, 1, 0}},
        {"integer arithmetic on memory", "ftoi r1, c0\nmov r2, t38:0[idx=r1.x]\nmov r3, t38:0[idx=r1.y]\n"
         "i_add r4, r2, r3\ni_mul r5, r2, c1\nand r6, r4, r5\ni_xor r6, r6, r3\nmov t38:0[idx=r1.z], r4\n"
         "mov t38:0[idx=r1.w], r6\n", 64, 2, {F4(1, 2, 5, 7), {3, 0xFFFFFFFFu, 0x10001, 7}}, 8},
        {"compares and selects on memory", "ftoi r1, c0\nmov r2, t38:0[idx=r1.x]\nmov r3, t38:0[idx=r1.y]\n"
         "lt r4, r2, r3\nge r5, r2, r3\ncmov_logical r6, r4, r2, r3\ni_lt r7, r2, r3\n"
         "mov t38:0[idx=r1.z], r6\nand r8, r4, r7\ni_or r8, r8, r5\nmov t38:0[idx=r1.w], r8\n", 128, 2,
         {F4(2, 5, 6, 7)}, 8},
        {"the demo's program", kDemoIlProgram, 64, 2, {}, 16, {}, {0, 1, 2, 3, 8, 9, 10, 11, FBits(2.5f), FBits(2.5f), FBits(2.5f), FBits(2.5f)}},
        {"constant-buffer reads", "ftoi r1, c0\nmov r2, cb0[imm=3]\ni_add r2, r2, cb0[idx=r1.x imm=1]\n"
         "mov t38:0[idx=r1.y], r2\n", 64, 2, {F4(5, 2, 0, 0)}, 8},
        {"if else on a memory value", "ftoi r1, c0\nmov r2, t38:0[idx=r1.x]\nmov r3, c1\n"
         "ifc[ctrl=4] r2.y, c1.y\nadd r3, r3, r2\nmov t38:0[idx=r1.y], r3\nelse\nmul r3, r3, r2\n"
         "mov t38:0[idx=r1.z], r3\nendif\n", 64, 1, {F4(4, 1, 2, 0), F4(0.25f, 8, 9, 10)}, 8},
        {"if else on a memory value, other side", "ftoi r1, c0\nmov r2, t38:0[idx=r1.x]\nmov r3, c1\n"
         "ifc[ctrl=4] r2.y, c1.y\nadd r3, r3, r2\nmov t38:0[idx=r1.y], r3\nelse\nmul r3, r3, r2\n"
         "mov t38:0[idx=r1.z], r3\nendif\n", 64, 1, {F4(4, 1, 2, 0), F4(0.25f, 1, 9, 10)}, 8},
        {"loop with break over memory", "ftoi r1, c0\nmov r0, c2\nmov r5, r1\nwhile\nmov r2, t38:0[idx=r5.x]\n"
         "ifc[ctrl=4] r2.x, c1.x\nbreak\nendif\nadd r0, r0, r2\ni_add r5, r5, c3\nendloop\n"
         "mov t38:0[idx=r1.y], r0\nmov t38:0[idx=r1.z], r5\n", 64, 2,
         {F4(1, 12, 13, 0), F4(20, 0, 0, 0), F4(0, 0, 0, 0), {1, 1, 1, 1}}, 16},
    };
    for (const ComputeRow& row : rows) EXPECT_TRUE(SameMemory(row)) << row.name;
}

// Each thread stores its ids where its absolute id points: element A_TID := (TID, A_TID, T_BID,
// r3.w), r3 = c0 at first. Group sizes of whole wavefronts and of parts of one (the compiler then
// builds the absolute id from the other two), several groups, and ids in integer arithmetic.
TEST(GpuDifferential, ComputeProgramsReadTheirThreadIds) {
    const std::string storeIds =
        "mov r0, t40:0\nmov r1, t41:0\nmov r2, t42:0\nmov r3.x, r0.x\nmov r3.y, r1.x\nmov r3.z, r2.x\n"
        "mov t38:0[idx=r1.x], r3\n";
    const std::string fromC0 = "mov r3, c0\n" + storeIds;
    // Ids first read after 600 instructions are moved as the set-up gives them instead of being
    // taken apart (the set-up register tells the unit which): r3.w = c0.w + 620 c1.w.
    // Without a declared group size there is nothing to take the ids apart by: they are moved (the
    // interpreter then runs groups of one thread).
    const std::string undeclared = "shader compute\n" + fromC0 + "end\n";
    std::string late = "mov r3, c0\n";
    for (int i = 0; i < 620; ++i) late += "i_add r3, r3, c1\n";
    late += storeIds;
    const ComputeRow rows[] = {
        {"one wavefront per group", fromC0.c_str(), 64, 3, {{7, 0, 0, 0}}, 192},
        {"part of a wavefront per group", fromC0.c_str(), 48, 3, {{7, 0, 0, 0}}, 144},
        {"a wavefront and a half per group", fromC0.c_str(), 96, 2, {{7, 0, 0, 0}}, 192},
        {"two wavefronts per group", fromC0.c_str(), 128, 2, {{7, 0, 0, 0}}, 256},
        // Three wavefronts: the ids are taken apart by 192, which is no power of two.
        {"two and a half wavefronts per group", fromC0.c_str(), 150, 2, {{7, 0, 0, 0}}, 300},
        {"ids read after a long program", late.c_str(), 48, 3, {{7, 0, 0, 5}, {0, 0, 0, 3}}, 144},
        {"no declared group size", undeclared.c_str(), 1, 3, {{7, 0, 0, 0}}, 3},
        // Every other element, through ids read twice and combined: element 2 A_TID + 1 :=
        // T_BID x 1000 + TID, and element 2 A_TID := A_TID - TID (the group's first thread).
        {"ids in arithmetic", "i_mul r0, t42:0, c0.xxxx\ni_add r0, r0, t40:0\ni_add r1, t41:0, t41:0\n"
         "i_add r2, r1, c0.yyyy\nmov t38:0[idx=r2.x], r0\ni_mul r3, t40:0, c0.zzzz\ni_add r3, t41:0, r3\n"
         "mov t38:0[idx=r1.x], r3\n", 40, 3, {{1000, 1, 0xFFFFFFFFu, 0}}, 240},
    };
    for (const ComputeRow& row : rows) EXPECT_TRUE(SameMemory(row)) << row.name;
}

// Unsigned division and remainder by literal registers, which the compiler turns into shifts,
// masks and multiply-high sequences: a power of two (16), short forms (3, and 14 with a pre-shift),
// the 33-bit multiplier (7), 1, 1000, 2^31 + 1 and 64, of each thread's spread-out number.
TEST(GpuDifferential, ComputeProgramsDivideByLiterals) {
    const char* const body =
        "dcl_literal l0, 3, 16, 14, 7\ndcl_literal l1, 1, 1000, 0x80000001, 64\ndcl_literal l2, 4, 1, 2, 3\n"
        "i_mul r0, t41:0, c0.xxxx\ni_add r0, r0, c0.yyyy\n"
        "u_div r1, r0, l0\nu_mod r2, r0, l0\nu_div r3, r0, l1\nu_mod r4, r0, l1\n"
        "i_mul r5, t41:0, l2.xxxx\ni_add r6, r5, l2\n"
        "mov t38:0[idx=r5.x], r1\nmov t38:0[idx=r6.y], r2\nmov t38:0[idx=r6.z], r3\nmov t38:0[idx=r6.w], r4\n";
    const ComputeRow rows[] = {
        {"small numbers", body, 64, 2, {{1, 0, 0, 0}}, 512},
        {"numbers across the whole range", body, 64, 2, {{0x9E3779B1u, 0xFFFFF000u, 0, 0}}, 512},
    };
    for (const ComputeRow& row : rows) EXPECT_TRUE(SameMemory(row)) << row.name;
}

// Unsigned division and remainder by divisors known only when the program runs (constants, so
// nothing folds them): each thread divides its own spread-out number by c1, channel by channel.
// The divisors 0 (every bit of both results set), 1, 2, 3, 2^31 and 2^32 - 1 are the edges of the
// translation's reciprocal estimate and correction; the seeded rows are random pairs.
TEST(GpuDifferential, ComputeProgramsDivideByRunTimeValues) {
    const char* const body =
        "i_mul r0, t41:0, c0.xxxx\ni_add r0, r0, c2\nu_div r1, r0, c1\nu_mod r2, r0, c1\n"
        "i_add r5, t41:0, t41:0\ni_add r6, r5, c0.yyyy\nmov t38:0[idx=r5.x], r1\nmov t38:0[idx=r6.x], r2\n";
    std::vector<ComputeRow> rows = {
        {"divisors 0 to 3", body, 64, 2, {{1, 1, 0, 0}, {0, 1, 2, 3}, {0, 0xFFFFFFFFu, 0x80000000u, 7}}, 256},
        {"divisors 0 to 3, large numbers", body, 64, 2,
         {{0x9E3779B1u, 1, 0, 0}, {3, 2, 1, 0}, {0xFFFFFF00u, 5, 0x7FFFFFFFu, 0x12345678u}}, 256},
        {"divisors 2^31 and 2^32 - 1", body, 64, 2,
         {{0x01000001u, 1, 0, 0}, {0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0xFFFFFFFFu}, {0x7FFFFFC0u, 0xFFFFFF80u, 0, 1}},
         256},
    };
    std::mt19937 rng(47);
    for (int i = 0; i < 6; ++i) {
        // Divisors of every size: whole words, and words cut to a few bits.
        ILWord4 divisors, dividends;
        for (uint32_t c = 0; c < 4; ++c) {
            divisors[c] = static_cast<uint32_t>(rng()) >> (rng() % 32);
            dividends[c] = static_cast<uint32_t>(rng());
        }
        rows.push_back({"random pairs", body, 64, 2, {{static_cast<uint32_t>(rng()), 1, 0, 0}, divisors, dividends}, 256});
    }
    for (const ComputeRow& row : rows)
        EXPECT_TRUE(SameMemory(row)) << row.name << ": divisors " << Hex4(row.consts[1]) << ", numbers " << Hex4(row.consts[2]);
}

// Word i of buffer resource n holds n << 12 | i.
std::vector<uint32_t> BufferWords(uint32_t n, uint32_t count) {
    std::vector<uint32_t> words(count);
    for (uint32_t i = 0; i < count; ++i) words[i] = n << 12 | i;
    return words;
}

// Loads of texels of two-dimensional resources in linear, micro-tiled and macro-tiled layouts: every
// texel of each is read once (the thread's loop walks them) and summed into memory, and a few are
// stored whole.
TEST(GpuDifferential, ComputeProgramsLoadTheTexelsOfTiledTextures) {
    const std::string body =
        "dcl_resource[ctrl=1 bits=0x02000000] 0\ndcl_resource[ctrl=3 bits=0x02000000] 0\n"
        "dcl_resource[ctrl=4 bits=0x02000000] 0\nftoi r9, c1\nmov r6, c2\nmov r7, c2\nmov r8, c2\nmov r1, c2\n"
        "while\ni_lt r2, r1.y, c3.y\nbreak_logicalz r2.x\nmov r1.x, c2.x\nwhile\ni_lt r2, r1.x, c3.x\nbreak_logicalz r2.x\n"
        "load[ctrl=1] r3, r1\nload[ctrl=3] r4, r1\nload[ctrl=4] r5, r1\ni_add r6, r6, r3\ni_add r7, r7, r4\n"
        "i_add r8, r8, r5\ni_add r1.x, r1.x, c3.z\nendloop\ni_add r1.y, r1.y, c3.z\nendloop\n"
        "mov t38:0[idx=r9.x], r6\nmov t38:0[idx=r9.y], r7\nmov t38:0[idx=r9.z], r8\n"
        "ftoi r1, c0\nload[ctrl=4] r5, r1\nmov t38:0[idx=r9.w], r5\n";
    const auto texels = [](uint32_t n, uint32_t count) { return BufferWords(n, count); };
    for (uint32_t macro : {4u, 8u}) {  // macro-tiled, without and with bank swapping
        ComputeRow row{"", body.c_str(), 64, 1, {F4(5, 3, 0, 0), F4(0, 1, 2, 3), {0, 0, 0, 0}, {24, 16, 1, 0}}, 4};
        row.textures = {{1, 1, 24, 16, 0, texels(1, 24 * 16)},
                        {3, 2, 24, 16, 2, texels(3, 2 * 24 * 16)},
                        {4, 4, 24, 16, macro, texels(4, 4 * 24 * 16)}};
        EXPECT_TRUE(SameMemory(row)) << "macro tile mode " << macro;
    }
}

// Loads of one-dimensional resources, which the runtime lays out as two-dimensional surfaces one row
// high: every texel summed, and texel 5 read through a coordinate whose y is 3 (a one-dimensional
// load reads x alone).
TEST(GpuDifferential, ComputeProgramsLoadTheTexelsOfOneDimensionalResources) {
    const std::string body =
        "dcl_resource[ctrl=1 bits=0x01000000] 0\nftoi r9, c1\nmov r6, c2\nmov r1, c2\n"
        "while\ni_lt r2, r1.x, c3.x\nbreak_logicalz r2.x\nload[ctrl=1] r3, r1\ni_add r6, r6, r3\ni_add r1.x, r1.x, c3.z\n"
        "endloop\nmov t38:0[idx=r9.x], r6\nftoi r1, c0\nload[ctrl=1] r5, r1\nmov t38:0[idx=r9.y], r5\n";
    for (uint32_t mode : {0u, 2u}) {
        ComputeRow row{"", body.c_str(), 16, 1, {F4(5, 3, 0, 0), F4(0, 1, 2, 3), {0, 0, 0, 0}, {24, 1, 1, 0}}, 4};
        row.textures = {{1, 1, 24, 1, mode, BufferWords(1, 24)}};
        EXPECT_TRUE(SameMemory(row)) << "tile mode " << mode;
    }
}

// Loads of the texels of volumes: linear, micro-tiled thick (four slices a tile) and macro-tiled
// thick layouts, every texel summed through three loops, and one texel stored whole.
TEST(GpuDifferential, ComputeProgramsLoadTheTexelsOfVolumes) {
    const std::string body =
        "dcl_resource[ctrl=2 bits=0x03000000] 0\nftoi r9, c1\nmov r6, c2\nmov r1, c2\n"
        "while\ni_lt r2, r1.z, c3.w\nbreak_logicalz r2.x\nmov r1.y, c2.x\n"
        "while\ni_lt r2, r1.y, c3.y\nbreak_logicalz r2.x\nmov r1.x, c2.x\n"
        "while\ni_lt r2, r1.x, c3.x\nbreak_logicalz r2.x\nload[ctrl=2] r3, r1\ni_add r6, r6, r3\ni_add r1.x, r1.x, c3.z\nendloop\n"
        "i_add r1.y, r1.y, c3.z\nendloop\ni_add r1.z, r1.z, c3.z\nendloop\n"
        "mov t38:0[idx=r9.x], r6\nftoi r1, c0\nload[ctrl=2] r5, r1\nmov t38:0[idx=r9.y], r5\n";
    for (uint32_t mode : {0u, 3u, 7u}) {
        ComputeRow row{"", body.c_str(), 16, 1, {F4(5, 3, 6, 0), F4(0, 1, 2, 3), {0, 0, 0, 0}, {8, 8, 1, 8}}, 4};
        row.textures = {{2, 2, 8, 8, mode, BufferWords(2, 2 * 8 * 8 * 8), 8}};
        EXPECT_TRUE(SameMemory(row)) << "tile mode " << mode;
    }
}

// Float texels: component c of texel i of resource n is (100 n + 4 i + c) / 8, so that weights
// of a bilinear filter show in the sums.
std::vector<uint32_t> FloatTexels(uint32_t n, uint32_t texels, uint32_t components) {
    std::vector<uint32_t> words(texels * components);
    for (uint32_t i = 0; i < words.size(); ++i)
        words[i] = FBits(static_cast<float>(100 * n + 4 * (i / components) + i % components) / 8.0f);
    return words;
}

// Samples of two-dimensional textures, point and bilinear, at normalised coordinates that walk
// across the texture's inside (a loop steps them), each sample stored, and of a volume; the
// textures in linear, micro-tiled and macro-tiled layouts.
TEST(GpuDifferential, ComputeProgramsSampleTexturesAsTheirSamplersFilter) {
    // r1 walks from c0 by c1 for c2.x steps; sample j goes to element c2.y + j (point, resource 1
    // sampler 0) and c2.z + j (bilinear, resource 4 sampler 1); sample_l at level 0 to c2.w + j.
    const std::string body =
        "dcl_resource[ctrl=1 bits=0x02000000] 0\ndcl_resource[ctrl=4 bits=0x02000000] 0\n"
        "mov r1, c0\nftoi r5, c2\nmov r6, c3\n"
        "while\ni_lt r2, r6.x, r5.x\nbreak_logicalz r2.x\n"
        "sample[ctrl=0x001] r3, r1\nsample[ctrl=0x104] r4, r1\nsample_l[ctrl=0x104] r7, r1, c3.x\n"
        "i_add r8, r5, r6.xxxx\nmov t38:0[idx=r8.y], r3\nmov t38:0[idx=r8.z], r4\nmov t38:0[idx=r8.w], r7\n"
        "add r1, r1, c1\ni_add r6.x, r6.x, c4.x\nendloop\n";
    // Macro-tiled surfaces keep their base aligned to 128 KiB: resource 4 stands at 0x140000.
    for (uint32_t mode : {0u, 2u, 4u}) {
        // 16 x 8 texels; steps of (0.05, 0.07) from (0.04, 0.07) keep every bilinear sample's
        // four texels inside (u x 16 - 0.5 from 0.14 to 13.1, v x 8 - 0.5 from 0.06 to 6.3).
        ComputeRow row{"", body.c_str(), 64, 1,
                       {F4(0.04f, 0.07f, 0, 0), F4(0.05f, 0.07f, 0, 0), F4(12, 0, 12, 24), {0, 0, 0, 0}, {1, 1, 1, 1}}, 36};
        row.textures = {{1, 1, 16, 8, mode, FloatTexels(1, 16 * 8, 1)}, {4, 4, 16, 8, mode, FloatTexels(4, 16 * 8, 4)}};
        row.samplers = {{0, false}, {1, true}};
        EXPECT_TRUE(SameMemory(row)) << "tile mode " << mode;
    }
    // A volume of 8 x 8 x 8 texels, micro-tiled thick: point and bilinear (eight texels) samples.
    const std::string volume =
        "dcl_resource[ctrl=2 bits=0x03000000] 0\nftoi r9, c1\nmov r1, c0\n"
        "sample[ctrl=0x002] r2, r1\nsample[ctrl=0x102] r3, r1\nmov t38:0[idx=r9.x], r2\nmov t38:0[idx=r9.y], r3\n";
    ComputeRow row{"", volume.c_str(), 16, 1, {F4(0.3f, 0.55f, 0.71f, 0), F4(0, 1, 0, 0)}, 4};
    row.textures = {{2, 2, 8, 8, 3, FloatTexels(2, 8 * 8 * 8, 2), 8}};
    row.samplers = {{0, false}, {1, true}};
    EXPECT_TRUE(SameMemory(row)) << "volume";
}

// Explicit-level samples of a 16 x 8 texture of four float components with levels 1 (8 x 4) and
// 2 (4 x 2), linear and micro-tiled: the level of detail walks from -0.45 by 0.4 to 2.35 (below the
// base, fractions between levels, past the last level) while the coordinate walks inside every
// level's bilinear reach (u from 0.3 to 0.58, v from 0.35 to 0.56; level 2 needs u in [0.125,
// 0.875] and v in [0.25, 0.75]). Three samplers: point nearest-level, bilinear with the blend of two
// levels, point with the blend.
TEST(GpuDifferential, ComputeProgramsSampleTheLevelsTheirLevelOfDetailPicks) {
    const std::string body =
        "dcl_resource[ctrl=1 bits=0x02000000] 0\nmov r1, c0\nmov r9, c3\nftoi r5, c2\nmov r6, c4\n"
        "while\ni_lt r2, r6.x, r5.x\nbreak_logicalz r2.x\n"
        "sample_l[ctrl=0x001] r3, r1, r9.x\nsample_l[ctrl=0x101] r4, r1, r9.x\nsample_l[ctrl=0x201] r7, r1, r9.x\n"
        "i_add r8, r5, r6.xxxx\nmov t38:0[idx=r8.y], r3\nmov t38:0[idx=r8.z], r4\nmov t38:0[idx=r8.w], r7\n"
        "add r1, r1, c1\nadd r9, r9, c3.yyyy\ni_add r6.x, r6.x, c5.x\nendloop\n";
    using Mip = ILInterpSampler::Mip;
    for (uint32_t mode : {0u, 2u}) {
        ComputeRow row{"", body.c_str(), 16, 1,
                       {F4(0.3f, 0.35f, 0, 0), F4(0.04f, 0.03f, 0, 0), F4(8, 0, 8, 16), F4(-0.45f, 0.4f, 0, 0),
                        {0, 0, 0, 0}, {1, 1, 1, 1}},
                       24};
        ComputeRow::Texture t{1, 4, 16, 8, mode, FloatTexels(1, 16 * 8, 4)};
        for (uint32_t k = 1; k <= 2; ++k) t.levels.push_back(FloatTexels(1 + 3 * k, (16 >> k) * (8 >> k), 4));
        row.textures = {t};
        row.samplers = {{0, false, Mip::kNearest}, {1, true, Mip::kLinear}, {2, false, Mip::kLinear}};
        EXPECT_TRUE(SameMemory(row)) << "tile mode " << mode;
    }
}

// Samples through gradients the program gives (sample_g: along x in source 1, along y in source 2)
// over the 16 x 8 texture with levels 1 and 2, at (0.3, 0.35): the x gradient grows by 1.6 times a
// step from (0.01, 0.002), the y gradient by (0.01, 0.02) from (0.003, 0.02), so the level of
// detail walks from below 0 past level 2. Point nearest-level, bilinear blending, and (with the
// gradients swapped) bilinear magnification over point minification.
TEST(GpuDifferential, ComputeProgramsSampleThroughTheGradientsTheyGive) {
    const std::string body =
        "dcl_resource[ctrl=1 bits=0x02000000] 0\nmov r1, c0\nmov r2, c1\nmov r3, c2\nftoi r5, c3\nmov r6, c4\n"
        "while\ni_lt r9, r6.x, r5.x\nbreak_logicalz r9.x\n"
        "sample_g[ctrl=0x001] r4, r1, r2, r3\nsample_g[ctrl=0x101] r7, r1, r2, r3\nsample_g[ctrl=0x201] r10, r1, r3, r2\n"
        "i_add r8, r5, r6.xxxx\nmov t38:0[idx=r8.y], r4\nmov t38:0[idx=r8.z], r7\nmov t38:0[idx=r8.w], r10\n"
        "mul r2, r2, c6\nadd r3, r3, c7\ni_add r6.x, r6.x, c5.x\nendloop\n";
    using Mip = ILInterpSampler::Mip;
    for (uint32_t mode : {0u, 2u}) {
        ComputeRow row{"", body.c_str(), 16, 1,
                       {F4(0.3f, 0.35f, 0, 0), F4(0.01f, 0.002f, 0, 0), F4(0.003f, 0.02f, 0, 0), F4(8, 0, 8, 16),
                        {0, 0, 0, 0}, {1, 1, 1, 1}, F4(1.6f, 1.6f, 1, 1), F4(0.01f, 0.02f, 0, 0)},
                       24};
        ComputeRow::Texture t{1, 4, 16, 8, mode, FloatTexels(1, 16 * 8, 4)};
        for (uint32_t k = 1; k <= 2; ++k) t.levels.push_back(FloatTexels(1 + 3 * k, (16 >> k) * (8 >> k), 4));
        row.textures = {t};
        row.samplers = {{0, false, Mip::kNearest}, {1, true, Mip::kLinear}, {2, true, Mip::kNearest, 0}};
        EXPECT_TRUE(SameMemory(row)) << "tile mode " << mode;
        // Client flag 6 (option 97): the gradients come from the loop's phis, so each fetch becomes
        // a level fetch at the level of its gradients' lengths in texels.
        row.clientFlags = {6};
        EXPECT_TRUE(SameMemory(row)) << "tile mode " << mode << ", levels from the gradients' lengths";
        const std::string text = "shader compute\ndcl_num_thread_per_group[ctrl=1] 16\n" + body + "end\n";
        EXPECT_NE(scCompileIlTextWithFlags(text, {6}).code, scCompileIlText(text).code) << "the fetches were expanded";
    }
}

// Gradients given as literals, which the fetches' set-up words read from registers: the x
// gradient of 0.25 x 16 = 4 texels gives level of detail log2 4 = 2 (a set-up word that read
// anything but the literal's copy would see another gradient and sample another level).
TEST(GpuDifferential, ComputeProgramsSampleThroughLiteralGradients) {
    const std::string body =
        "dcl_resource[ctrl=1 bits=0x02000000] 0\ndcl_literal l0, 0.25, 0.0, 0, 0\ndcl_literal l1, 0.0, 0.02, 0, 0\n"
        "ftoi r5, c1\nsample_g[ctrl=0x001] r4, c0, l0, l1\nmov t38:0[idx=r5.y], r4\n";
    ComputeRow row{"", body.c_str(), 16, 1, {F4(0.3f, 0.35f, 0, 0), F4(0, 0, 0, 0)}, 4};
    ComputeRow::Texture t{1, 4, 16, 8, 0, FloatTexels(1, 16 * 8, 4)};
    for (uint32_t k = 1; k <= 2; ++k) t.levels.push_back(FloatTexels(1 + 3 * k, (16 >> k) * (8 >> k), 4));
    row.textures = {t};
    row.samplers = {{0, false, ILInterpSampler::Mip::kNearest}};
    EXPECT_TRUE(SameMemory(row));
}

// The other fetches that take register sources, each given a literal there: sample_l's level
// (1.5, between levels 1 and 2), a load's texel coordinates (3, 2) and a memory read's element 3.
TEST(GpuDifferential, ComputeProgramsFetchThroughLiteralSources) {
    using Mip = ILInterpSampler::Mip;
    const std::string declare = "dcl_resource[ctrl=1 bits=0x02000000] 0\ndcl_literal l0, 1.5, 0, 0, 0\n"
                                "dcl_literal l1, 3, 2, 0, 0\nftoi r5, c1\n";
    const char* const bodies[] = {
        "sample_l[ctrl=0x101] r4, c0, l0.x\nmov t38:0[idx=r5.y], r4\n",
        "load[ctrl=1] r4, l1\nmov t38:0[idx=r5.y], r4\n",
        "mov r4, t38:0[idx=l1.x]\nmov t38:0[idx=r5.y], r4\n",
    };
    ComputeRow::Texture t{1, 4, 16, 8, 0, FloatTexels(1, 16 * 8, 4)};
    for (uint32_t k = 1; k <= 2; ++k) t.levels.push_back(FloatTexels(1 + 3 * k, (16 >> k) * (8 >> k), 4));
    for (const char* body : bodies) {
        const std::string text = declare + body;
        ComputeRow row{"", text.c_str(), 16, 1, {F4(0.3f, 0.35f, 0, 0), F4(0, 0, 0, 0)}, 4};
        row.textures = {t};
        row.samplers = {{1, true, Mip::kLinear}};
        EXPECT_TRUE(SameMemory(row)) << body;
    }
}

// A pixel program run over one 2 x 2 quad: pixel k (0 top left, 1 top right, 2 bottom left, 3
// bottom right) reads input t17:0 = coord[k]; the pixels of `helpers` (bit k) run as helpers.
struct QuadRow {
    std::string body;  // between the header and END; exports o0
    std::array<ILWord4, 4> coord;
    std::vector<ComputeRow::Texture> textures = {};
    std::vector<ComputeRow::Sampler> samplers = {};
};

// Compiles the program, runs the quad on both sides and compares each pixel's colour bit for bit;
// a helper, and a pixel the interpreter discards, must export nothing on the GPU.
::testing::AssertionResult SameQuadColours(const QuadRow& row, uint32_t helpers) {
    const std::string text = "shader pixel\ndclpi[ctrl=1] t17:0\n" + row.body + "end\n";
    const ScImage image = scCompileIlText(text);
    if (image.result != 0)
        return ::testing::AssertionFailure() << "compile result " << image.result << " error " << image.errorCode;
    const std::string disasm = kivtest::DisasmImage(ISA_FIELDS_GEN1B, image.code.data(), image.code.size());
    std::vector<uint32_t> file, loops;
    ::testing::AssertionResult loaded = LoadConstants(image, {}, &file, &loops);
    if (!loaded) return loaded;
    HwlTilingConfig tiling;
    hwlDefaultTilingConfig(&tiling, 5);
    GpuMemory memory;
    FetchResources resources;
    Samplers samplers;
    std::vector<std::vector<uint32_t>> surfaces;
    ILInterp in;
    ::testing::AssertionResult bound =
        BindTextures(row.textures, row.samplers, tiling, &memory, &resources, &samplers, &surfaces, &in);
    if (!bound) return bound;
    struct Quad {
        const QuadRow* row;
        PixelExports exports;
    } quad{&row, {}};
    uint8_t helper[4];
    for (uint32_t k = 0; k < 4; ++k) helper[k] = helpers >> k & 1;
    sim::gpu::CodeImage code{image.code.data(), static_cast<uint32_t>(image.code.size())};
    sim::gpu::ComputeDispatch d;
    d.fields = &ISA_FIELDS_GEN1B;
    d.code = sim::gpu::CodeImage::Read;
    d.codeUser = &code;
    d.threadsPerGroup = 4;
    d.groups = 1;
    d.quads = true;
    d.helper = helper;
    d.constFile = file.data();
    d.constEntries = kConsts;
    d.loopConsts = loops.data();
    d.loopConstEntries = kLoopConsts;
    d.resource = FetchResources::Find;
    d.resourceUser = &resources;
    d.sampler = Samplers::Find;
    d.samplerUser = &samplers;
    d.tiling = &tiling;
    d.read = GpuMemory::Read;
    d.memoryUser = &memory;
    // The program's one input arrives in register 0.
    d.onThreadStart = [](void* user, uint32_t, uint32_t thread, uint32_t* gpr) {
        std::memcpy(gpr, static_cast<Quad*>(user)->row->coord[thread].data(), 16);
    };
    d.onExport = [](void* user, uint32_t type, uint32_t index, uint32_t group, uint32_t thread, const uint32_t* value,
                    uint32_t written) { TakeExport(&static_cast<Quad*>(user)->exports, type, index, group, thread, value, written); };
    d.hookUser = &quad;
    std::string why;
    if (!sim::gpu::RunCompute(d, &why)) return ::testing::AssertionFailure() << "simulated GPU: " << why << "\n" << disasm;
    if (!quad.exports.unexpected.empty()) return ::testing::AssertionFailure() << quad.exports.unexpected;

    if (!in.Load(ilAsm(text), &why)) return ::testing::AssertionFailure() << "interpreter load: " << why;
    for (uint32_t k = 0; k < 4; ++k) in.SetQuadRegister(k, 17, 0, row.coord[k]);
    if (!in.RunQuad(&why)) return ::testing::AssertionFailure() << "interpreter: " << why;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t written = quad.exports.written[k];
        if (helper[k] || in.QuadKilled(k)) {
            if (written != 0)
                return ::testing::AssertionFailure() << (helper[k] ? "helper" : "discarded") << " pixel " << k << " exported "
                                                     << written << "\n" << disasm;
            continue;
        }
        ILWord4 oracle;
        if (!in.QuadRegister(k, kRegTypeOutput, 0, &oracle)) return ::testing::AssertionFailure() << "no colour";
        if (written != 0xF || quad.exports.colour[k] != oracle)
            return ::testing::AssertionFailure() << "pixel " << k << ": gpu " << Hex4(quad.exports.colour[k]) << " (channels "
                                                 << written << "), interpreter " << Hex4(oracle) << "\n" << disasm;
    }
    return ::testing::AssertionSuccess();
}

// Derivatives in pixel programs: of an input, of an expression through a swizzle and a negation,
// and fwidth, over a quad whose inputs are not affine (so that each row and column differs). Each
// runs with every pixel covered and with the right-hand column as helpers.
TEST(GpuDifferential, PixelQuadsTakeDerivativesAsTheInterpreterDoes) {
    const std::array<ILWord4, 4> coord = {F4(0.1f, 0.7f, 3, -2), F4(0.35f, 0.2f, 1, 5), F4(0.2f, 0.9f, -1, 0.5f),
                                          F4(1.5f, 0.3f, 2, 2.25f)};
    const char* const bodies[] = {
        "dsx r0, t17:0\ndsy r1, t17:0\nmov t34:0.xy__, r0\nmov t34:0.__zw, r1.xxxy\n",
        "mul r0, t17:0, t17:0\ndsx r1, -r0.yxwz\ndsy r2, r0.wzzy\nadd t34:0, r1, r2\n",
        "fwidth r0, t17:0\nmov t34:0, r0\n",
    };
    for (const char* body : bodies) {
        for (uint32_t helpers : {0u, 0xAu}) EXPECT_TRUE(SameQuadColours({body, coord}, helpers)) << body << "helpers " << helpers;
    }
}

// Discards on a condition of each pixel's input, through float and integer compares, with a
// derivative taken before the discard so that the quad's other pixels still read a discarded one.
// The inputs: x 0.5, -1, 2, 0 (the derivatives read x only: y holds integers whose float bits
// include a NaN); y as integers 3, 0, 0xFFFFFFFF, 7; each body kills the pixels its
// comment names.
TEST(GpuDifferential, PixelQuadsDiscardWhereTheirConditionHolds) {
    const std::array<ILWord4, 4> coord = {ILWord4{std::bit_cast<uint32_t>(0.5f), 3, 0, 0},
                                          ILWord4{std::bit_cast<uint32_t>(-1.0f), 0, 0, 0},
                                          ILWord4{std::bit_cast<uint32_t>(2.0f), 0xFFFFFFFFu, 0, 0},
                                          ILWord4{0, 7, 0, 0}};
    const char* const bodies[] = {
        // x < 0: pixel 1.
        "dcl_literal l0, 0, 0, 0, 0\nlt r0, t17:0.x, l0.x\ndiscard_logicalnz r0.x\nmov t34:0, t17:0\n",
        // x >= 1 (pixel 2), then y == 0 as an integer (pixel 1).
        "dcl_literal l0, 1.0, 0, 0, 0\nge r0, t17:0.x, l0.x\ndiscard_logicalnz r0.x\ni_eq r1, t17:0.y, l0.y\n"
        "discard_logicalnz r1.x\nmov t34:0, t17:0\n",
        // y not zero: pixels 0, 2 and 3.
        "discard_logicalnz t17:0.y\nmov t34:0, t17:0\n",
        // y zero: pixel 1.
        "discard_logicalz t17:0.y\nmov t34:0, t17:0\n",
        // y < 1 signed: pixels 1 and 2 (0xFFFFFFFF is -1).
        "dcl_literal l0, 1, 0, 0, 0\ni_lt r0, t17:0.y, l0.x\ndiscard_logicalnz r0.x\nmov t34:0, t17:0\n",
        // x == 2.0: pixel 2; x != 0.5: pixels 1, 2 and 3.
        "dcl_literal l0, 2.0, 0.5, 0, 0\neq r0, t17:0.x, l0.x\ndiscard_logicalnz r0.x\nmov t34:0, t17:0\n",
        "dcl_literal l0, 2.0, 0.5, 0, 0\nne r0, t17:0.x, l0.y\ndiscard_logicalnz r0.x\nmov t34:0, t17:0\n",
        // Unsigned: 5 < y (pixels 2 and 3), and y >= 7 (pixels 2 and 3; 0xFFFFFFFF is the largest).
        "dcl_literal l0, 5, 7, 0, 0\nu_lt r0, l0.x, t17:0.y\ndiscard_logicalnz r0.x\nmov t34:0, t17:0\n",
        "dcl_literal l0, 5, 7, 0, 0\nu_ge r0, t17:0.y, l0.y\ndiscard_logicalnz r0.x\nmov t34:0, t17:0\n",
        // Signed: y >= 3: pixels 0 and 3 (0xFFFFFFFF is -1).
        "dcl_literal l0, 3, 0, 0, 0\ni_ge r0, t17:0.y, l0.x\ndiscard_logicalnz r0.x\nmov t34:0, t17:0\n",
        // kill takes the smallest channel of (x, 0, 1, 0): pixel 1 only.
        "dcl_literal l0, 0, 0, 1.0, 0\nmov r0, t17:0.xwzw\nmov r0.z, l0.z\nkill r0\nmov t34:0, t17:0\n",
        // A derivative of x first; then -10 < x, which holds everywhere: all four.
        "dsx r1, t17:0.xxxx\ndcl_literal l0, 0, -10.0, 0, 0\nlt r0, l0.y, t17:0.x\ndiscard_logicalnz r0.x\nmov t34:0, r1\n",
        // A derivative of x first; then x < -10, which holds nowhere: none.
        "dsx r1, t17:0.xxxx\ndcl_literal l0, 0, -10.0, 0, 0\nlt r0, t17:0.x, l0.y\ndiscard_logicalnz r0.x\nmov t34:0, r1\n",
        // A colour written before the discard still goes with the pixel: pixel 1.
        "mov t34:0, t17:0\ndcl_literal l0, 0, 0, 0, 0\nlt r0, t17:0.x, l0.x\ndiscard_logicalnz r0.x\n",
    };
    for (const char* body : bodies) {
        for (uint32_t helpers : {0u, 0x8u}) EXPECT_TRUE(SameQuadColours({body, coord}, helpers)) << body << "helpers " << helpers;
    }
}

// Samples whose level of detail comes from the coordinate's derivatives across the quad, over a
// 16 x 8 texture of four float components with levels 1 (8 x 4) and 2 (4 x 2), linear and
// micro-tiled, through a point sampler of the nearest level, a bilinear one blending two levels,
// and two that magnify and minify by different filters (the level of detail's sign picks); and
// sample_b, whose bias (0.75, -1.25) moves the level of detail. The quads' spacings give levels of detail below 0 (magnification), between levels, past
// the last level, and (a quad that is not a parallelogram) a different one per pixel; every
// coordinate stays inside level 2's bilinear reach (u in [0.125, 0.875], v in [0.25, 0.75]).
TEST(GpuDifferential, PixelSamplesTakeTheirLevelOfDetailFromTheQuad) {
    using Mip = ILInterpSampler::Mip;
    const auto quad = [](float u, float v, float dux, float dvx, float duy, float dvy, float skew) {
        return std::array<ILWord4, 4>{F4(u, v, 0, 0), F4(u + dux, v + dvx, 0, 0), F4(u + duy, v + dvy, 0, 0),
                                      F4(u + dux + duy + skew, v + dvx + dvy + skew, 0, 0)};
    };
    const std::array<ILWord4, 4> quads[] = {
        quad(0.3f, 0.35f, 1.0f / 32, 0, 0, 1.0f / 32, 0),             // half a texel: level of detail -1
        quad(0.3f, 0.35f, 3.0f / 32, 1.0f / 64, 1.0f / 64, 5.0f / 32, 0),
        quad(0.3f, 0.3f, 0.15f, 0, 0, 0.2f, 0.04f),
        quad(0.3f, 0.3f, 0.25f, 0.05f, 0.05f, 0.3f, 0),               // past level 2
    };
    for (uint32_t mode : {0u, 2u}) {
        ComputeRow::Texture t{1, 4, 16, 8, mode, FloatTexels(1, 16 * 8, 4)};
        for (uint32_t k = 1; k <= 2; ++k) t.levels.push_back(FloatTexels(1 + 3 * k, (16 >> k) * (8 >> k), 4));
        for (const auto& coord : quads) {
            for (const char* sample : {"sample[ctrl=0x001] r0, t17:0\n", "sample[ctrl=0x101] r0, t17:0\n",
                                       "sample[ctrl=0x201] r0, t17:0\n", "sample[ctrl=0x301] r0, t17:0\n",
                                       "sample_b[ctrl=0x101] r0, t17:0, l0\n", "sample_b[ctrl=0x001] r0, t17:0, l1\n"}) {
                const QuadRow row{"dcl_resource[ctrl=1 bits=0x02000000] 0\ndcl_literal l0, 0.75, 0.75, 0.75, 0.75\n"
                                  "dcl_literal l1, -1.25, -1.25, -1.25, -1.25\n" + std::string(sample) + "mov t34:0, r0\n", coord,
                                  {t},
                                  {{0, false, Mip::kNearest}, {1, true, Mip::kLinear}, {2, true, Mip::kNearest, 0},
                                   {3, false, Mip::kLinear, 1}}};
                for (uint32_t helpers : {0u, 0x6u})
                    EXPECT_TRUE(SameQuadColours(row, helpers)) << "tile mode " << mode << ", " << sample << "quad at "
                                                               << Hex4(coord[0]) << ", helpers " << helpers;
            }
        }
    }
}

// Loads of the mip levels of a 16 x 8 texture of two 32-bit components, linear and micro-tiled:
// every texel of levels 0 to 2 (16 x 8, 8 x 4, 4 x 2) summed, the level in w. (Linear level 2 takes
// 64 bytes, so a level 3 after it would not start on a 256-byte boundary.)
TEST(GpuDifferential, ComputeProgramsLoadTheTexelsOfMipLevels) {
    const std::string body =
        "dcl_resource[ctrl=1 bits=0x02000000] 0\nftoi r9, c1\nmov r6, c2\nmov r1, c2\nmov r4, c3\n"
        "while\ni_lt r2, r1.w, c3.w\nbreak_logicalz r2.x\nmov r1.y, c2.x\n"
        "while\ni_lt r2, r1.y, r4.y\nbreak_logicalz r2.x\nmov r1.x, c2.x\n"
        "while\ni_lt r2, r1.x, r4.x\nbreak_logicalz r2.x\nload[ctrl=1] r3, r1\ni_add r6, r6, r3\ni_add r1.x, r1.x, c3.z\nendloop\n"
        "i_add r1.y, r1.y, c3.z\nendloop\ni_add r1.w, r1.w, c3.z\ni_shr r4.xy, r4, c3.zzzz\nendloop\n"
        "mov t38:0[idx=r9.x], r6\n";
    for (uint32_t mode : {0u, 2u}) {
        ComputeRow row{"", body.c_str(), 16, 1, {F4(0, 1, 2, 3), F4(0, 1, 2, 3), {0, 0, 0, 0}, {16, 8, 1, 3}}, 4};
        ComputeRow::Texture t{1, 2, 16, 8, mode, BufferWords(1, 2 * 16 * 8)};
        for (uint32_t k = 1; k <= 2; ++k) {
            std::vector<uint32_t> level = BufferWords(1 + k, 2 * (16 >> k) * (8 >> k));
            t.levels.push_back(level);
        }
        row.textures = {t};
        EXPECT_TRUE(SameMemory(row)) << "tile mode " << mode;
    }
}

// Loads of two-dimensional arrays, linear and micro-tiled: every texel of each slice summed, one
// stored whole. The compiler guards each load with a size query of the slice count.
TEST(GpuDifferential, ComputeProgramsLoadTheTexelsOfArrays) {
    const std::string body =
        "dcl_resource[ctrl=2 bits=0x09000000] 0\nftoi r9, c1\nmov r6, c2\nmov r1, c2\n"
        "while\ni_lt r2, r1.z, c3.w\nbreak_logicalz r2.x\nmov r1.y, c2.x\n"
        "while\ni_lt r2, r1.y, c3.y\nbreak_logicalz r2.x\nmov r1.x, c2.x\n"
        "while\ni_lt r2, r1.x, c3.x\nbreak_logicalz r2.x\nload[ctrl=2] r3, r1\ni_add r6, r6, r3\ni_add r1.x, r1.x, c3.z\nendloop\n"
        "i_add r1.y, r1.y, c3.z\nendloop\ni_add r1.z, r1.z, c3.z\nendloop\n"
        "mov t38:0[idx=r9.x], r6\nftoi r1, c0\nload[ctrl=2] r5, r1\nmov t38:0[idx=r9.y], r5\n";
    for (uint32_t mode : {0u, 2u}) {
        ComputeRow row{"", body.c_str(), 16, 1, {F4(5, 3, 2, 0), F4(0, 1, 2, 3), {0, 0, 0, 0}, {8, 8, 1, 4}}, 4};
        ComputeRow::Texture t{2, 2, 8, 8, mode, BufferWords(2, 2 * 8 * 8 * 4), 4};
        t.array = true;
        row.textures = {t};
        EXPECT_TRUE(SameMemory(row)) << "tile mode " << mode;
    }
}

// Loads from buffer resources of one to four 32-bit components: the components a buffer lacks
// read 0 (1.0 in w), a load that writes some channels fetches only the bytes they reach, and an
// index computed in a loop reaches each element in turn.
TEST(GpuDifferential, ComputeProgramsLoadWhatTheBuffersHold) {
    const std::string declare = "dcl_resource[ctrl=0 bits=0x07000000] 0\ndcl_resource[ctrl=1 bits=0x07000000] 0\n"
                                "dcl_resource[ctrl=2 bits=0x07000000] 0\ndcl_resource[ctrl=5 bits=0x07000000] 0\n";
    const std::vector<ComputeRow::Buffer> buffers = {
        {0, 1, BufferWords(0, 8)}, {1, 2, BufferWords(1, 16)}, {2, 3, BufferWords(2, 24)}, {5, 4, BufferWords(5, 32)}};
    const std::string rows[] = {
        "ftoi r1, c0\nftoi r6, c1\nload[ctrl=0] r2, r1.x\nload[ctrl=1] r3, r1.y\nload[ctrl=2] r4, r1.z\n"
        "load[ctrl=5] r5, r1.w\nmov t38:0[idx=r6.x], r2\nmov t38:0[idx=r6.y], r3\nmov t38:0[idx=r6.z], r4\n"
        "mov t38:0[idx=r6.w], r5\n",
        // Only x and z of the four-component buffer: the fetch reaches 12 bytes.
        "ftoi r1, c0\nftoi r6, c1\nmov r5, c2\nload[ctrl=5] r5.x_z_, r1.w\nload[ctrl=1] r3.y, r1.x\nmov r3.xzw, c2\n"
        "mov t38:0[idx=r6.x], r5\nmov t38:0[idx=r6.y], r3\n",
        // Elements 0 to 4 of buffer 2 summed as integers through a loop counter.
        "mov r6, c2\nftoi r7, c1\nmov r1, c2\nwhile\ni_lt r8, r1.x, c3.x\nbreak_logicalz r8.x\nload[ctrl=2] r2, r1.x\n"
        "i_add r6, r6, r2\ni_add r1, r1, c3.y\nendloop\nmov t38:0[idx=r7.x], r6\n",
    };
    for (const std::string& body : rows) {
        const std::string text = declare + body;
        ComputeRow row{"", text.c_str(), 64, 2, {F4(3, 5, 7, 2), F4(0, 1, 2, 3), {0, 0, 0, 0}, {5, 1, 0, 0}}, 4};
        row.buffers = buffers;
        EXPECT_TRUE(SameMemory(row)) << body;
    }
}

// Structured programs with loops, switches and the further operations. A sweep of 1500 seeds
// passes; seed 1339 (floats grown to NaN reaching a max) failed while value numbering put the
// sources of maxima in value order. Past the run, seeds where dot products of large or cancelling
// terms show how each step is rounded.
TEST(GpuDifferential, SeededRandomExtendedProgramsMatchTheInterpreter) {
    std::vector<uint32_t> seeds;
    for (uint32_t seed = 1; seed <= 300; ++seed) seeds.push_back(seed);
    for (uint32_t seed : {345u, 391u, 1206u, 1296u, 1339u, 1341u}) seeds.push_back(seed);
    for (uint32_t seed : {1154u, 1337u}) seeds.push_back(seed);  // as seed 1641 of the structured programs
    for (uint32_t seed : seeds) {
        RandomProgram gen(seed, true, true);
        Consts consts;
        const std::string body = gen.Extended().Body(&consts);
        EXPECT_TRUE(SameColour(body, consts)) << "seed " << seed << "\n" << body;
    }
}

// The seeded random structured programs with loops (the even seeds with the further operations
// too) as compute programs: in place of the colour export, all eight temporaries are stored to
// elements 0 to 7 through indices from c10 and c11. Every thread of both groups stores the same
// values. Seeds 414 and 446 have dot products of large terms.
TEST(GpuDifferential, SeededRandomComputeProgramsMatchTheInterpreter) {
    std::vector<uint32_t> seeds;
    for (uint32_t seed = 1; seed <= 120; ++seed) seeds.push_back(seed);
    seeds.push_back(414);
    seeds.push_back(446);
    seeds.push_back(1274);  // a partial write whose kept channel another value of the same web reads
    for (uint32_t seed : seeds) {
        RandomProgram gen(seed, true, true);
        if (seed % 2 == 0) gen.Extended();
        ComputeRow row{"", nullptr, 64, 2, {}, 8};
        std::string body = gen.Body(&row.consts);
        body.erase(body.rfind("mov t34:0"));
        if (row.consts.size() < 12) row.consts.resize(12, ILWord4{});
        row.consts[10] = F4(0, 1, 2, 3);
        row.consts[11] = F4(4, 5, 6, 7);
        body += "ftoi r9, c10\nftoi r10, c11\n";
        for (int r = 0; r < 8; ++r) {
            body += "mov t38:0[idx=r" + std::string(r < 4 ? "9." : "10.") + "xyzw"[r % 4] + "], r" + std::to_string(r) + "\n";
        }
        row.body = body.c_str();
        EXPECT_TRUE(SameMemory(row)) << "seed " << seed << "\n" << body;
    }
}

// The same programs with each thread's ids read only at the end, after the random body has used
// the registers: element 8 A_TID + k := r<k> + A_TID (integer add), then T_BID and TID, so the
// ids must survive the whole program in the register the set-up wrote.
TEST(GpuDifferential, SeededRandomComputeProgramsReadTheirThreadIdsLast) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        RandomProgram gen(seed, true, true);
        if (seed % 2 == 0) gen.Extended();
        ComputeRow row{"", nullptr, seed % 3 == 0 ? 48u : 64u, 2, {}, 8 * 128};
        std::string body = gen.Body(&row.consts);
        body.erase(body.rfind("mov t34:0"));
        if (row.consts.size() < 12) row.consts.resize(12, ILWord4{});
        row.consts[10] = {8, 4, 0, 0};
        row.consts[11] = {0, 1, 2, 3};
        body += "i_mul r9, t41:0, c10.xxxx\ni_add r10, r9, c11\ni_add r11, r10, c10.yyyy\n";
        for (int r = 0; r < 6; ++r) {
            body += "i_add r12, r" + std::to_string(r) + ", t41:0\n";
            body += "mov t38:0[idx=r" + std::string(r < 4 ? "10." : "11.") + "xyzw"[r % 4] + "], r12\n";
        }
        body += "mov t38:0[idx=r11.z], t42:0\nmov t38:0[idx=r11.w], t40:0\n";
        row.body = body.c_str();
        EXPECT_TRUE(SameMemory(row)) << "seed " << seed << "\n" << body;
    }
}

}  // namespace

namespace {

// Indexed temporary arrays (declared as r0, reached as t30:0): rows written and read through a
// literal index, through an index computed from constants, thread ids or a loop counter, and
// through an index plus an offset. Computed indices reach the array through the address register
// and relative operands. Every row a program reads was written first.
// A pixel program's indexed temporary array: x[c0.y] := c3 through the address register, then
// x[c0.x] + x[1] = x[1] + x[1] (c0 = 1, 2: c2 twice) exported. On every unified kind: kind 5 loads
// the address register through the trans unit's integer load, the others through the vector one.
TEST(GpuDifferential, PixelProgramsIndexTemporaryArrays) {
    const Row rows[] = {
        {"computed read and write", "dcl_indexed_temp_array r0[imm=4]\nmov t30:0[imm=0], c1\nmov t30:0[imm=1], c2\n"
         "mov t30:0[imm=2], c1\nmov t30:0[imm=3], c2\nftoi r1, c0\nmov t30:0[idx=r1.y], c3\nmov r2, t30:0[idx=r1.x]\n"
         "add r2, r2, t30:0[imm=1]\nmov t34:0, r2\n",
         {F4(1, 2, 0, 0), F4(1, 2, 3, 4), F4(5, 6, 7, 8), F4(0.5f, 0.25f, 0.125f, 2)}},
    };
    for (const Row& row : rows) EXPECT_TRUE(SameColour(row.body, row.consts)) << row.name;
    // Kinds 5, 6 and 9 keep the index registers in registers of their own while allocating.
    for (const Chip& chip : {Chip{"kind 5", 70, 0, &ISA_FIELDS_GEN1A}, Chip{"kind 6", 71, 0, &ISA_FIELDS_GEN1A},
                             Chip{"kind 9", 75, 0, &ISA_FIELDS_GEN1A}, Chip{"kind 8", 81, 1, &ISA_FIELDS_GEN1B},
                             Chip{"kind 11", -1, 11, &ISA_FIELDS_GEN2}})
        for (const Row& row : rows) EXPECT_TRUE(SameColour(row.body, row.consts, chip)) << chip.name << ": " << row.name;
}

// A pixel program's array of 160 rows, more than the register file holds, stays in scratch memory
// (on kind 5 read back through scratch words, on the others through memory reads): x[i] := i c1
// for i = 0..159 through a loop counter (c0.y = 160 rows), then x[c0.z] + x[c0.w] + x[150] =
// (131 + 7 + 150) c1 exported.
TEST(GpuDifferential, PixelProgramsKeepLargeTemporaryArraysInScratchMemory) {
    const Row rows[] = {
        {"written through a loop counter, read through computed and literal rows",
         "dcl_indexed_temp_array r0[imm=160]\nftoi r1, c0\nmov r4, r1.xxxx\nwhile\ni_ge r2, r4.xxxx, r1.yyyy\n"
         "break_logicalnz r2.x\nitof r3, r4.xxxx\nmul r3, r3, c1\nmov t30:0[idx=r4.x], r3\ni_add r4, r4, c2\n"
         "endloop\nmov r5, t30:0[idx=r1.z]\nadd r5, r5, t30:0[idx=r1.w]\nadd r5, r5, t30:0[imm=150]\nmov t34:0, r5\n",
         {F4(0, 160, 131, 7), F4(0.5f, 0.25f, 1, 2), {1, 1, 1, 1}}},
    };
    for (const Chip& chip : {Chip{"kind 5", 70, 0, &ISA_FIELDS_GEN1A}, Chip{"kind 8", 81, 1, &ISA_FIELDS_GEN1B}, kDefaultChip,
                             Chip{"kind 11", -1, 11, &ISA_FIELDS_GEN2}})
        for (const Row& row : rows) EXPECT_TRUE(SameColour(row.body, row.consts, chip)) << chip.name << ": " << row.name;
}

TEST(GpuDifferential, ComputeProgramsIndexTemporaryArrays) {
    const std::string fill4 =
        "dcl_indexed_temp_array r0[imm=4]\nmov t30:0[imm=0], c1\nmov t30:0[imm=1], c2\nmov t30:0[imm=2], c3\n"
        "mov t30:0[imm=3], c4\n";
    const Consts rowsOf4 = {{3, 1, 2, 0}, {10, 11, 12, 13}, {20, 21, 22, 23}, {30, 31, 32, 33}, {40, 41, 42, 43}};
    // Each thread: x[tid & 3] := A_TID, then element A_TID := x[(tid + 1) & 3] + x[tid & 3].
    const std::string byThread = fill4 +
        "and r1, t40:0, c0.xxxx\nmov r4, t41:0\nmov t30:0[idx=r1.x], r4\ni_add r2, r1, c0.yyyy\n"
        "and r2, r2, c0.xxxx\nmov r3, t30:0[idx=r2.x]\ni_add r3, r3, t30:0[idx=r1.x]\nmov t38:0[idx=r4.x], r3\n";
    // x[i] := i (A_TID + 1) for i = 0..7 through the loop counter; element A_TID := x[2] + x[5] +
    // x[A_TID & 7].
    const std::string byLoop =
        "dcl_indexed_temp_array r0[imm=8]\nmov r1, c0\nmov r5, t41:0\ni_add r6, r5, c1.xxxx\nwhile\n"
        "i_ge r2, r1.xxxx, c0.yyyy\nbreak_logicalnz r2.x\ni_mul r3, r1.xxxx, r6\nmov t30:0[idx=r1.x], r3\n"
        "i_add r1, r1, c1\nendloop\nand r7, r5, c0.zzzz\nmov r3, t30:0[imm=2]\ni_add r3, r3, t30:0[imm=5]\n"
        "i_add r3, r3, t30:0[idx=r7.x]\nmov t38:0[idx=r5.x], r3\n";
    // x[c0.z + 1] := c1 + c2 (written through c0.z + 1 = 3), then x[c0.y + 2] = x[3] into element
    // c0.x.
    const std::string withOffset =
        fill4 + "i_add r2, c1, c2\nmov t30:0[idx=c0.z imm=1], r2\nmov r3, t30:0[idx=c0.y imm=2]\nmov t38:0[idx=c0.x], r3\n";
    const std::string twoArrays =
        "dcl_indexed_temp_array r0[imm=4]\ndcl_indexed_temp_array r1[imm=4]\nftoi r2, c0\n"
        "mov t30:0[idx=r2.y], c1\nmov t30:1[idx=r2.y], c2\nmov t30:0[idx=r2.z], c3\nmov t30:1[imm=2], c4\n"
        "mov r3, t30:0[idx=r2.y]\nadd r3, r3, t30:1[idx=r2.z]\nmov t38:0[idx=r2.x], r3\n"
        "mov r4, t30:1[imm=1]\nadd r4, r4, t30:0[idx=r2.z]\nmov t38:0[idx=r2.w], r4\n";
    const ComputeRow rows[] = {
        // x[1] + x[2] = c1 + c2 into element c0.x.
        {"literal index", "dcl_indexed_temp_array r0[imm=4]\nftoi r1, c0\nmov t30:0[imm=1], c1\nmov t30:0[imm=2], c2\n"
         "add r2, t30:0[imm=1], t30:0[imm=2]\nmov t38:0[idx=r1.x], r2\n", 64, 1, {F4(3, 0, 0, 0), F4(1, 2, 3, 4), F4(5, 6, 7, 8)}, 8},
        // Read through channel y of the index (c0.y = 1): x[1] = c2 into element 3.
        {"read through a computed index", "dcl_indexed_temp_array r0[imm=4]\nftoi r1, c0\nmov t30:0[imm=0], c1\n"
         "mov t30:0[imm=1], c2\nmov t30:0[imm=2], c1\nmov t30:0[imm=3], c2\nmov r2, t30:0[idx=r1.y]\nmov t38:0[idx=r1.x], r2\n",
         64, 1, {F4(3, 1, 0, 0), F4(1, 2, 3, 4), F4(5, 6, 7, 8)}, 8},
        // x[1] := c2 through the index: x[1] + x[2] = c2 + c1 into element 3.
        {"write through a computed index", "dcl_indexed_temp_array r0[imm=4]\nftoi r1, c0\nmov t30:0[imm=0], c1\n"
         "mov t30:0[imm=1], c1\nmov t30:0[imm=2], c1\nmov t30:0[imm=3], c1\nmov t30:0[idx=r1.y], c2\n"
         "add r2, t30:0[imm=1], t30:0[imm=2]\nmov t38:0[idx=r1.x], r2\n", 64, 1, {F4(3, 1, 0, 0), F4(1, 2, 3, 4), F4(5, 6, 7, 8)}, 8},
        {"index plus an offset", withOffset.c_str(), 64, 1, rowsOf4, 8},
        // The index values the scheduler placed in registers before the arrays took theirs.
        {"index from the thread id", byThread.c_str(), 64, 2, rowsOf4, 128},
        {"index from the thread id, part of a wavefront", byThread.c_str(), 24, 3, rowsOf4, 72},
        {"index from a loop counter", byLoop.c_str(), 64, 2, {{0, 8, 7, 0}, {1, 0, 0, 0}}, 128},
        // Two arrays, each with rows 1 and 2 written through c0.y = 1 and c0.z = 2 (x1[2] through a
        // literal row): x0 = {_, c1, c3}, x1 = {_, c2, c4}. Element 3 := x0[1] + x1[2] = c1 + c4,
        // element 0 := x1[1] (a literal row) + x0[2] = c2 + c3. Arrays sharing rows would give c2 + c4
        // and c4 + c4; literal rows counted from the array number would reach x1[3] and x1[2].
        // x[A_TID & 7] := A_TID through channel y of the index, then x[A_TID & 3] := c1 through
        // channel z of the same value; element A_TID := x[A_TID & 7]: c1 for the threads whose
        // low three bits are below 4, A_TID for the others. Taking the two rows for one would drop
        // the first write.
        {"two rows through two channels of one index", "dcl_indexed_temp_array r0[imm=8]\nmov r5, t41:0\n"
         "and r1, r5.xxxx, c0\nmov t30:0[idx=r1.y], r5\nmov t30:0[idx=r1.z], c1\nmov r3, t30:0[idx=r1.y]\n"
         "mov t38:0[idx=r5.x], r3\n", 64, 2, {{7, 7, 3, 0}, {9, 8, 7, 6}}, 128},
        {"two arrays through computed and literal rows", twoArrays.c_str(), 64, 1,
         {F4(3, 1, 2, 0), F4(1, 2, 3, 4), F4(10, 20, 30, 40), F4(100, 200, 300, 400), F4(1000, 2000, 3000, 4000)}, 8},
    };
    for (const ComputeRow& row : rows) EXPECT_TRUE(SameMemory(row)) << row.name;
}

// Rows of an indexed temporary array named through the loop counter (aL): the innermost loop's
// counter, from its constant's initial value by its step each trip (i0 = count, initial value,
// step), plus the operand's offset picks the row, which the unit reads relative to the loop index.
// x = {c0, c1, c2, c3}; r1 := c4 + x[aL] over the trips, among them trips counting down, an offset
// (x[aL + 1]), a second array whose rows follow the first's (y = {c3, c2, c1}: a row counted from
// the array's number would read y[aL + 1]), a loop inside the loop (each reads its own loop's
// counter), and a break once r1.x passes c5.z = 50 (in the third of four trips).
TEST(GpuDifferential, ProgramsReadTemporaryArrayRowsThroughTheLoopCounter) {
    const std::string fill4 =
        "dcl_indexed_temp_array r0[imm=4]\nmov t30:0[imm=0], c0\nmov t30:0[imm=1], c1\nmov t30:0[imm=2], c2\n"
        "mov t30:0[imm=3], c3\nmov r1, c4\n";
    const std::string store = "ftoi r2, c5\nmov t38:0[idx=r2.x], r1\n";
    const std::string read = fill4 + "loop i0\nadd r1, r1, t30:0[addr=0x10000]\nendloop\n" + store;
    const std::string offset = fill4 + "loop i0\nadd r1, r1, t30:0[addr=0x10000 imm=1]\nendloop\n" + store;
    const std::string twoArrays = fill4 +
        "dcl_indexed_temp_array r1[imm=3]\nmov t30:1[imm=0], c3\nmov t30:1[imm=1], c2\nmov t30:1[imm=2], c1\n"
        "loop i0\nadd r1, r1, t30:1[addr=0x10000]\nmul r1, r1, t30:0[addr=0x10000 imm=1]\nendloop\n" + store;
    const std::string nested = fill4 +
        "mov r3, c4\nloop i0\nadd r1, r1, t30:0[addr=0x10000]\nloop i0\nadd r3, r3, t30:0[addr=0x10000]\nendloop\n"
        "endloop\n" + store + "mov t38:0[idx=r2.y], r3\n";
    const std::string brk = fill4 + "loop i0\nadd r1, r1, t30:0[addr=0x10000]\nbreakc[ctrl=3] r1.x, c5.z\nendloop\n" + store;
    const Consts consts = {F4(1, 2, 3, 4), F4(10, 20, 30, 40), F4(100, 200, 300, 400), F4(1000, 2000, 3000, 4000),
                           F4(0.5f, 0.25f, 0.125f, 2), F4(3, 5, 50, 0)};
    const ComputeRow rows[] = {
        {"rows 0 to 3", read.c_str(), 64, 1, consts, 8, {4, 0, 1, 0}},
        {"rows 1 and 3", read.c_str(), 64, 1, consts, 8, {2, 1, 2, 0}},
        {"rows 3 down to 1", read.c_str(), 64, 1, consts, 8, {3, 3, 0xFFFFFFFFu, 0}},
        {"an offset", offset.c_str(), 64, 1, consts, 8, {3, 0, 1, 0}},
        {"two arrays", twoArrays.c_str(), 64, 1, consts, 8, {3, 0, 1, 0}},
        {"a loop in the loop", nested.c_str(), 64, 1, consts, 8, {2, 1, 1, 0}},
        {"a break", brk.c_str(), 64, 1, consts, 8, {4, 0, 1, 0}},
    };
    for (const Chip& chip : {Chip{"kind 8", 81, 1, &ISA_FIELDS_GEN1B}, kDefaultChip, Chip{"kind 11", -1, 11, &ISA_FIELDS_GEN2}})
        for (const ComputeRow& row : rows) EXPECT_TRUE(SameMemory(row, chip)) << chip.name << ": " << row.name;
    // As a pixel program (kind 5, whose clause words mark the reads relative to the loop index,
    // has no global memory for a compute program's result).
    const std::string pixel = fill4 + "loop i0\nadd r1, r1, t30:0[addr=0x10000]\nendloop\nmov t34:0, r1\n";
    for (const Chip& chip : {Chip{"kind 5", 70, 0, &ISA_FIELDS_GEN1A}, Chip{"kind 8", 81, 1, &ISA_FIELDS_GEN1B}, kDefaultChip,
                             Chip{"kind 11", -1, 11, &ISA_FIELDS_GEN2}})
        EXPECT_TRUE(SameColour(pixel, consts, chip, {4, 0, 1, 0})) << chip.name;
}

// Constants read relative to an index: through the loop counter, c[aL + 1] over three trips of
// i0 = (3, 0, 1) (c1 + c2 + c3 added to c4), and through the address register, which mova loads
// with c6 = (2.5, 1.75, -0.5): c[a0.x] = c2, c[a0.y + 2] = c3, c[a0.z + 2] = c1 (the floor of -0.5
// is -1; a truncation would read c2).
TEST(GpuDifferential, ProgramsReadConstantsRelativeToAnIndex) {
    const Consts consts = {F4(1, 2, 3, 4), F4(10, 20, 30, 40), F4(100, 200, 300, 400), F4(1000, 2000, 3000, 4000),
                           F4(0.5f, 0.25f, 0.125f, 2), F4(3, 5, 0, 0), F4(2.5f, 1.75f, -0.5f, 0)};
    const std::string byLoop = "mov r1, c4\nloop i0\nadd r1, r1, c0[addr=0x10000 imm=1]\nendloop\n";
    const std::string byAddress = "mov r1, c4\nmova t3:0, c6\nadd r1, r1, c0[addr=0x0]\nadd r1, r1, c0[addr=0x20000 imm=2]\n"
                                  "add r1, r1, c0[addr=0x40000 imm=2]\n";
    const std::string store = "ftoi r2, c5\nmov t38:0[idx=r2.x], r1\n";
    const std::string loopRow = byLoop + store, addressRow = byAddress + store;
    const ComputeRow rows[] = {
        {"through the loop counter", loopRow.c_str(), 64, 1, consts, 8, {3, 0, 1, 0}},
        {"through the address register", addressRow.c_str(), 64, 1, consts, 8},
    };
    for (const Chip& chip : {Chip{"kind 8", 81, 1, &ISA_FIELDS_GEN1B}, kDefaultChip, Chip{"kind 11", -1, 11, &ISA_FIELDS_GEN2}})
        for (const ComputeRow& row : rows) EXPECT_TRUE(SameMemory(row, chip)) << chip.name << ": " << row.name;
    const Chip kind5{"kind 5", 70, 0, &ISA_FIELDS_GEN1A};
    EXPECT_TRUE(SameColour(byLoop + "mov t34:0, r1\n", consts, kind5, {3, 0, 1, 0})) << "through the loop counter";
    EXPECT_TRUE(SameColour(byAddress + "mov t34:0, r1\n", consts, kind5)) << "through the address register";
}

// An if diamond whose sides count at most 5 + 2 instructions runs both sides in line and selects
// the result (no jump, else or pop word: one ALU clause and the export); with eight in a side it
// stays a branch. Both agree with the interpreter on every unified kind, either way the condition
// goes.
TEST(GpuDifferential, SmallIfDiamondsRunAsSelects) {
    const Chip chips[] = {{"kind 5", 70, 0, &ISA_FIELDS_GEN1A},
                          {"kind 8", 81, 1, &ISA_FIELDS_GEN1B},
                          kDefaultChip,
                          {"kind 11", -1, 11, &ISA_FIELDS_GEN2}};
    for (int32_t n : {7, 8}) {
        std::string body = "mov r0, c0\nif_logicalnz c1.x\n";
        for (int32_t i = 0; i < n; ++i) body += i % 2 ? "mul r0, r0, c3\n" : "add r0, r0, c2\n";
        body += "else\nmul r0, r0, c2\nendif\nmov t34:0, r0\n";
        for (const Chip& chip : chips) {
            SCOPED_TRACE(std::string(chip.name) + ", " + std::to_string(n) + " in the then side");
            const ScImage image = scCompileIlText("shader pixel\n" + body + "end\n", chip.family, chip.revision);
            ASSERT_EQ(image.result, 0);
            const std::string listing = kivtest::DisasmImage(*chip.fields, image.code.data(), image.code.size());
            const bool branches = listing.find("JUMP") != std::string::npos || listing.find("ELSE") != std::string::npos;
            EXPECT_EQ(branches, n == 8) << listing;
            for (uint32_t taken : {0u, 1u})
                EXPECT_TRUE(SameColour(body, {F4(1, 2, 3, 4), {taken, 0, 0, 0}, F4(0.5f, -1, 2, 0.25f), F4(3, 3, -0.5f, 1)}, chip))
                    << "condition " << taken;
        }
    }
}

// An indexed temporary array of 160 rows, more than the 128 registers of the file, stays in each
// thread's scratch memory: x[i] := i (A_TID + 1) for i = 0..159 through a loop counter, then
// element A_TID := x[(A_TID + 100) & 127] + x[A_TID & 7] + x[150] read through the thread id and
// a literal row.
TEST(GpuDifferential, ComputeProgramsKeepLargeTemporaryArraysInScratchMemory) {
    const std::string byLoop =
        "dcl_indexed_temp_array r0[imm=160]\nmov r1, c0\nmov r5, t41:0\ni_add r6, r5, c1.xxxx\nwhile\n"
        "i_ge r2, r1.xxxx, c0.yyyy\nbreak_logicalnz r2.x\ni_mul r3, r1.xxxx, r6\nmov t30:0[idx=r1.x], r3\n"
        "i_add r1, r1, c1\nendloop\ni_add r7, r5, c1.yyyy\nand r7, r7, c0.zzzz\nand r8, r5, c0.wwww\n"
        "mov r3, t30:0[idx=r7.x]\ni_add r3, r3, t30:0[idx=r8.x]\ni_add r3, r3, t30:0[imm=150]\n"
        "mov t38:0[idx=r5.x], r3\n";
    // Rows named through channels y and z of the index: x[A_TID & 127] := A_TID, then x[A_TID & 63]
    // := c1, then element A_TID := x[A_TID & 127], which is c1 for threads below 64 (both rows
    // the same) and A_TID above. An index read from channel x would name row 7 & A_TID throughout.
    const std::string byChannel =
        "dcl_indexed_temp_array r0[imm=150]\nmov r5, t41:0\nand r1, r5.xxxx, c0\nmov t30:0[idx=r1.y], r5\n"
        "mov t30:0[idx=r1.z], c1\nmov r3, t30:0[idx=r1.y]\nmov t38:0[idx=r5.x], r3\n";
    const ComputeRow rows[] = {
        {"written through a loop counter, read through the thread id", byLoop.c_str(), 64, 2,
         {{0, 160, 127, 7}, {1, 100, 0, 0}}, 128},
        {"written and read through channels other than x", byChannel.c_str(), 64, 2, {{7, 127, 63, 0}, {9, 8, 7, 6}}, 128},
    };
    // (Kind 5 has no global memory for the result: its scratch path is the pixel row's.)
    for (const Chip& chip : {Chip{"kind 8", 81, 1, &ISA_FIELDS_GEN1B}, kDefaultChip, Chip{"kind 11", -1, 11, &ISA_FIELDS_GEN2}})
        for (const ComputeRow& row : rows) EXPECT_TRUE(SameMemory(row, chip)) << chip.name << ": " << row.name;
}

}  // namespace
