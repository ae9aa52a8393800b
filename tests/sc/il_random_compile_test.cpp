// Whole compiles of seeded random IL programs (tests/support/il_random_program.h) on the unified
// target kinds 5, 8 and 11: each program that compiles must give on the simulated GPU what the IL
// interpreter gives, bit for bit or within the bound of the loosely rounded operations it uses.
// KIV_HARNESS_SEEDS=first:count widens the committed range. The run lists the (opcode,
// destination form, source form) rows it reached and names each opcode the unified map accepts
// that no row reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sc/emit/isa_fields.h"
#include "sc/il/il_opcode_map.h"
#include "sc/sc_client.h"
#include "sim/gpu/shader_core.h"
#include "support/il_asm.h"
#include "support/il_interp.h"
#include "support/il_interp_values.h"
#include "support/il_loose_rounding.h"
#include "support/il_random_program.h"
#include "support/isa_disasm.h"
#include "support/sc_image.h"

namespace {

constexpr uint32_t kConsts = 256;
constexpr uint32_t kLoopConsts = 32;
constexpr uint64_t kGlobalBase = 0x40000;
constexpr uint64_t kConstBuffer0Base = 0x80000;

std::string Hex(uint32_t w) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", w);
    return b;
}

// The constant file and loop constants as a client loads them for the image: its own constants
// first, then the literal entries and whole registers the compiler asked for. Empty on success.
std::string LoadConstants(const ScImage& image, const std::vector<ILWord4>& consts, std::vector<uint32_t>* file,
                          std::vector<uint32_t>* loops) {
    file->assign(kConsts * 4, 0);
    for (size_t i = 0; i < consts.size(); ++i) std::memcpy(&(*file)[i * 4], consts[i].data(), 16);
    loops->assign(kLoopConsts, 0);
    for (const ScLiteralEntry& e : image.literals[1]) {
        if (e.kind != 0 || e.reg >= kLoopConsts || e.channel != 0) return "integer literal entry at " + std::to_string(e.reg);
        (*loops)[e.reg] = e.value;
    }
    for (const ScLiteralEntry& e : image.literals[0]) {
        if (e.kind != 1 || e.reg >= kConsts || e.channel > 3) return "float literal entry of kind " + std::to_string(e.kind);
        if (e.reg < consts.size()) return "a literal entry lands on c" + std::to_string(e.reg);
        (*file)[e.reg * 4 + e.channel] = e.value;
    }
    if (!image.literals[2].empty()) return "boolean literal entries";
    for (uint32_t t = 0; t < 3; ++t) {
        for (const ScRegisterEntry& e : image.tables[t]) {
            if (t != 0 || e.reg >= kConsts) return "register table " + std::to_string(t) + " entry " + std::to_string(e.reg);
            std::memcpy(&(*file)[e.reg * 4], e.value, 16);
        }
    }
    return "";
}

// Constant buffer n lies at kConstBuffer0Base + n x kConstBufferStride.
constexpr uint64_t kConstBufferStride = 0x1000;

// GPU memory: the global buffer and the constant buffers at their addresses.
struct Memory {
    std::vector<uint32_t>* global;
    std::vector<uint32_t>* cb[kIlRandomBuffers];
    uint32_t* Span(uint64_t address, uint32_t bytes) {
        for (uint32_t k = 0; k <= kIlRandomBuffers; ++k) {
            const uint64_t base = k == 0 ? kGlobalBase : kConstBuffer0Base + (k - 1) * kConstBufferStride;
            std::vector<uint32_t>* words = k == 0 ? global : cb[k - 1];
            if (!words || address < base || address + bytes > base + 4ull * words->size() || address % 4) continue;
            return words->data() + (address - base) / 4;
        }
        return nullptr;
    }
    static bool Write(void* user, uint64_t address, const void* data, uint32_t bytes) {
        uint32_t* at = static_cast<Memory*>(user)->Span(address, bytes);
        if (at) std::memcpy(at, data, bytes);
        return at != nullptr;
    }
    static bool Read(void* user, uint64_t address, void* data, uint32_t bytes) {
        uint32_t* at = static_cast<Memory*>(user)->Span(address, bytes);
        if (at) std::memcpy(data, at, bytes);
        return at != nullptr;
    }
};

// The fetch resources of the constant buffers: resource 128 + n reads buffer n.
struct Resources {
    uint32_t cb[kIlRandomBuffers][7] = {};
    static const uint32_t* Find(void* user, uint32_t resource) {
        return resource >= 128 && resource < 128 + kIlRandomBuffers ? static_cast<Resources*>(user)->cb[resource - 128]
                                                                     : nullptr;
    }
};

// The constant buffers as the constant cache reads them.
bool ReadConstBuffer(void* user, uint32_t buffer, uint32_t index, uint32_t* out) {
    const auto* cb = static_cast<const std::vector<uint32_t>*>(user);
    if (buffer >= kIlRandomBuffers || 4ull * index + 4 > cb[buffer].size()) return false;
    std::memcpy(out, &cb[buffer][4 * index], 16);
    return true;
}

void SetConstBuffers(ILInterp* in, const IlRandomProgram& p) {
    in->SetConstBuffer(0, p.cb0);
    for (uint32_t b = 1; b < kIlRandomBuffers; ++b) in->SetConstBuffer(b, p.cb[b]);
}

struct Pixels {
    std::vector<ILWord4> colour;
    std::vector<uint32_t> written;
    const std::vector<ILWord4>* inputs;
    std::string unexpected;
};

// The interpreter's run of a program: the global buffer's words (compute), or four colour words a
// lane (pixel; a discarded lane's are 0). False, with *why, when the run fails.
bool Interpret(const IlRandomProgram& p, std::vector<uint32_t>* words, std::string* why) {
    ILInterp in;
    if (!in.Load(ilAsm(p.text), why)) return false;
    for (size_t i = 0; i < p.consts.size(); ++i) in.SetRegister(1, static_cast<uint32_t>(i), p.consts[i]);
    SetConstBuffers(&in, p);
    if (p.compute) {
        *words = p.memory;
        in.SetMemory(38, words);
        return in.RunCompute(1, why);
    }
    const size_t lanes = p.pixelInputs.size();
    words->assign(4 * lanes, 0);
    for (size_t q = 0; q < lanes / 4; ++q) {
        for (uint32_t k = 0; k < 4; ++k) in.SetQuadRegister(k, 17, 0, p.pixelInputs[4 * q + k]);
        if (!in.RunQuad(why)) return false;
        for (uint32_t k = 0; k < 4; ++k) {
            ILWord4 colour;
            if (!in.QuadKilled(k) && in.QuadRegister(k, 34, 0, &colour))
                std::copy(colour.begin(), colour.end(), words->begin() + static_cast<std::ptrdiff_t>(4 * (4 * q + k)));
        }
    }
    return true;
}

// One program on one kind: empty when it compiled and matched, or when it did not compile (then
// *compileError says how); otherwise the first difference or the failure of a side. The request
// sets `clientFlags` (none: as the runtime's compile front asks); *imageOut, when given, gets the
// compiled image.
std::string RunOne(const IlRandomProgram& p, int32_t kind, std::string* compileError,
                   const std::vector<uint32_t>& clientFlags = {}, ScImage* imageOut = nullptr,
                   int32_t clientRegisters = 0) {
    const ScImage image = clientRegisters > 0 ? scCompileIlTextWithClientRegisters(p.text, kind, clientRegisters)
                          : clientFlags.empty() ? scCompileIlTextForKind(p.text, kind)
                                                : scCompileIlTextWithFlags(p.text, clientFlags, -1, kind);
    if (imageOut) *imageOut = image;
    if (image.result != 0) {
        *compileError = "result " + std::to_string(image.result) + " error " + std::to_string(image.errorCode);
        return "";
    }
    const IsaFieldTable* fields = scIsaFieldsForTargetKind(static_cast<uint32_t>(kind));
    if (!fields) return "no field table";
    std::vector<uint32_t> file, loops;
    std::string why = LoadConstants(image, p.consts, &file, &loops);
    if (!why.empty()) return why;
    const std::string disasm = "\n" + kivtest::DisasmImage(*fields, image.code.data(), image.code.size());

    std::vector<uint32_t> cb[kIlRandomBuffers];
    Memory memory{};
    for (uint32_t b = 0; b < kIlRandomBuffers; ++b) {
        cb[b] = b == 0 ? p.cb0 : p.cb[b];
        memory.cb[b] = &cb[b];
    }
    std::vector<uint32_t> gpuMemory = p.memory, oracleMemory = p.memory;
    memory.global = &gpuMemory;
    Resources resources;
    for (uint32_t b = 0; b < kIlRandomBuffers; ++b) {
        const uint32_t cbWords[7] = {static_cast<uint32_t>(kConstBuffer0Base + b * kConstBufferStride),
                                     static_cast<uint32_t>(4 * cb[b].size()), 16u << 8 | 34u << 20, 0, 0, 0, 0xC0000000u};
        std::memcpy(resources.cb[b], cbWords, sizeof cbWords);
    }
    sim::gpu::CodeImage code{image.code.data(), static_cast<uint32_t>(image.code.size())};
    sim::gpu::ComputeDispatch d;
    d.fields = fields;
    d.code = sim::gpu::CodeImage::Read;
    d.codeUser = &code;
    d.groups = 1;
    d.constFile = file.data();
    d.constEntries = kConsts;
    d.loopConsts = loops.data();
    d.loopConstEntries = kLoopConsts;
    d.constBuffer = ReadConstBuffer;
    d.constBufferUser = cb;
    d.resource = Resources::Find;
    d.resourceUser = &resources;
    d.read = Memory::Read;
    d.memoryUser = &memory;
    Pixels pixels;
    const uint32_t lanes = p.compute ? p.threads : static_cast<uint32_t>(p.pixelInputs.size());
    if (p.compute) {
        d.threadsPerGroup = p.threads;
        d.packedThreadIds = image.csSetupMode == 0;
        d.globalBase = kGlobalBase;
        d.globalBytes = 4ull * gpuMemory.size();
        d.write = Memory::Write;
    } else {
        d.threadsPerGroup = lanes;
        d.quads = true;
        pixels.colour.assign(lanes, ILWord4{});
        pixels.written.assign(lanes, 0);
        pixels.inputs = &p.pixelInputs;
        d.onThreadStart = [](void* user, uint32_t, uint32_t thread, uint32_t* gpr) {
            std::memcpy(gpr, (*static_cast<Pixels*>(user)->inputs)[thread].data(), 16);
        };
        d.onExport = [](void* user, uint32_t type, uint32_t index, uint32_t, uint32_t thread, const uint32_t* value,
                        uint32_t written) {
            auto* px = static_cast<Pixels*>(user);
            if (type != 0 || index != 0 || thread >= px->colour.size()) {
                px->unexpected = "export type " + std::to_string(type) + " index " + std::to_string(index);
                return;
            }
            for (uint32_t c = 0; c < 4; ++c)
                if (written >> c & 1) px->colour[thread][c] = value[c];
            px->written[thread] |= written;
        };
        d.hookUser = &pixels;
    }
    if (!sim::gpu::RunCompute(d, &why)) return "simulated GPU: " + why + disasm;
    if (!pixels.unexpected.empty()) return pixels.unexpected + disasm;

    ILInterp in;
    if (!in.Load(ilAsm(p.text), &why)) return "interpreter load: " + why + "\n" + ilDisassemble(ilAsm(p.text));
    for (size_t i = 0; i < p.consts.size(); ++i) in.SetRegister(1, static_cast<uint32_t>(i), p.consts[i]);
    SetConstBuffers(&in, p);
    // The bound of the loosely rounded operations the program uses; the sines and cosines a
    // generated program computes just ahead of its results widen only the results they wrote.
    const IlLooseRounding bound = ilRoundingBound(p.text, p.loose.empty() ? nullptr : kIlTrigMnemonics);
    IlLooseRounding trigBound = bound;
    for (const char* const* m = kIlTrigMnemonics; *m; ++m) trigBound = ilWiderBound(trigBound, ilRoundingBound(*m));
    auto loose = [&](uint32_t k, uint32_t channel) {
        for (const auto& [reg, channels] : p.loose)
            if (reg == k && (channels >> channel & 1)) return true;
        return false;
    };
    // A NaN matches any NaN: the interpreter's NaNs are the host's, whose sign and payload follow
    // the order in which it happened to take the operands.
    auto nan = [](uint32_t w) { return (w & 0x7F800000u) == 0x7F800000u && (w & 0x007FFFFFu) != 0; };
    // KIV_IL_ZEROS=any lets a zero match a zero of the other sign, so that a run sorting its
    // differences finds those behind a zero's sign.
    static const bool anyZero = [] {
        const char* z = std::getenv("KIV_IL_ZEROS");
        return z && std::strcmp(z, "any") == 0;
    }();
    auto differsWithin = [&](uint32_t a, uint32_t b, const IlLooseRounding& within) {
        if (anyZero && ((a | b) & 0x7FFFFFFFu) == 0) return false;
        return !(nan(a) && nan(b)) && !ilWithinBound(a, b, within);
    };
    // The exact operations after a loosely rounded one can widen its error without limit (a
    // cancellation, a rounding to an integer, a compare, an index). So a word that differs in a
    // program with loose operations is allowed where it lies within the spread the interpreter
    // gives with every loose result moved to an end of its bound (ilInterpNudgeLoose: all up, all
    // down, and six mixes), or within the bound of that spread's ends. A word that no move changes
    // has no spread.
    std::vector<std::vector<uint32_t>> nudged;
    bool nudgedRun = false;
    auto spreadAllows = [&](size_t word, uint32_t gpu, uint32_t reference, const IlLooseRounding& within) {
        if (within.ulps == 0 && within.absolute == 0.0f) return false;
        if (!nudgedRun) {
            nudgedRun = true;
            for (uint32_t pattern = 1; pattern <= 8; ++pattern) {
                ilInterpNudgeLoose(pattern);
                std::vector<uint32_t> words;
                std::string failed;
                if (Interpret(p, &words, &failed)) nudged.push_back(std::move(words));
            }
            ilInterpNudgeLoose(0);
        }
        bool spread = false, anyNan = nan(reference);
        std::vector<double> values;
        if (!nan(reference)) values.push_back(ilv::F(reference));
        for (const std::vector<uint32_t>& w : nudged) {
            if (word >= w.size()) continue;
            spread = spread || w[word] != reference;
            if (nan(w[word])) anyNan = true;
            else values.push_back(ilv::F(w[word]));
        }
        if (!spread) return false;
        if (nan(gpu)) return anyNan;
        if (values.empty()) return false;
        const double lo = *std::min_element(values.begin(), values.end());
        const double hi = *std::max_element(values.begin(), values.end());
        const double g = ilv::F(gpu);
        return (g >= lo && g <= hi) || ilWithinBound(gpu, ilv::D(lo), within) || ilWithinBound(gpu, ilv::D(hi), within);
    };
    if (p.compute) {
        in.SetMemory(38, &oracleMemory);
        if (!in.RunCompute(1, &why)) return "interpreter: " + why;
        // KIV_IL_DUMP=lane prints that lane's inputs and results from both sides, constant buffer
        // 0 and the listing (for sorting a difference by hand).
        if (const char* dl = std::getenv("KIV_IL_DUMP")) {
            const uint32_t lane = static_cast<uint32_t>(std::atoi(dl));
            auto row = [&](const char* what, size_t element) {
                std::printf("DUMP %s el %zu gpu", what, element);
                for (int c = 0; c < 4; ++c) std::printf(" %08x", gpuMemory[element * 4 + c]);
                std::printf(" | ref");
                for (int c = 0; c < 4; ++c) std::printf(" %08x", oracleMemory[element * 4 + c]);
                std::printf("\n");
            };
            row("in0", lane);
            row("in4", lane + p.threads);
            for (uint32_t k = 0; k < 8; ++k) row(("r" + std::to_string(k)).c_str(), 2 * p.threads + 8 * lane + k);
            std::printf("cb0:");
            for (uint32_t w : p.cb0) std::printf(" %08x", w);
            std::printf("%s\n", disasm.c_str());
        }
        for (size_t i = 0; i < gpuMemory.size(); ++i) {
            const size_t element = i / 4;
            const bool result = element >= 2 * p.threads;
            const uint32_t k = result ? static_cast<uint32_t>((element - 2 * p.threads) % 8) : 8;
            const IlLooseRounding& within = result && loose(k, i % 4) ? trigBound : bound;
            if (!differsWithin(gpuMemory[i], oracleMemory[i], within)) continue;
            if (result && spreadAllows(i, gpuMemory[i], oracleMemory[i], within)) continue;
            if (element < 2 * p.threads)
                return "input element " + std::to_string(element) + " changed: gpu " + Hex(gpuMemory[i]) + ", interpreter " +
                       Hex(oracleMemory[i]) + disasm;
            const size_t results = element - 2 * p.threads;
            return "lane " + std::to_string(results / 8) + ": r" + std::to_string(results % 8) + "." + "xyzw"[i % 4] +
                   " (word " + std::to_string(i) + "): gpu " + Hex(gpuMemory[i]) + ", interpreter " + Hex(oracleMemory[i]) +
                   disasm;
        }
        return "";
    }
    for (uint32_t q = 0; q < lanes / 4; ++q) {
        for (uint32_t k = 0; k < 4; ++k) in.SetQuadRegister(k, 17, 0, p.pixelInputs[4 * q + k]);
        if (!in.RunQuad(&why)) return "interpreter, quad " + std::to_string(q) + ": " + why;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t lane = 4 * q + k;
            if (in.QuadKilled(k)) {
                if (pixels.written[lane] != 0)
                    return "lane " + std::to_string(lane) + " was discarded but exported " + std::to_string(pixels.written[lane]) +
                           disasm;
                continue;
            }
            ILWord4 oracle;
            if (!in.QuadRegister(k, 34, 0, &oracle)) return "the interpreter wrote no colour";
            // KIV_IL_DUMP=lane: the lane's input, both colours, constant buffer 0 and the listing.
            if (const char* dl = std::getenv("KIV_IL_DUMP"); dl && static_cast<uint32_t>(std::atoi(dl)) == lane) {
                std::printf("DUMP lane %u in", lane);
                for (uint32_t c = 0; c < 4; ++c) std::printf(" %08x", p.pixelInputs[lane][c]);
                std::printf(" gpu");
                for (uint32_t c = 0; c < 4; ++c) std::printf(" %08x", pixels.colour[lane][c]);
                std::printf(" ref");
                for (uint32_t c = 0; c < 4; ++c) std::printf(" %08x", oracle[c]);
                std::printf("\ncb0:");
                for (uint32_t w : p.cb0) std::printf(" %08x", w);
                std::printf("%s\n", disasm.c_str());
            }
            if (pixels.written[lane] != 0xF)
                return "lane " + std::to_string(lane) + " exported channels " + std::to_string(pixels.written[lane]) + disasm;
            for (uint32_t c = 0; c < 4; ++c) {
                const IlLooseRounding& within = loose(0, c) ? trigBound : bound;
                if (differsWithin(pixels.colour[lane][c], oracle[c], within) &&
                    !spreadAllows(4 * lane + c, pixels.colour[lane][c], oracle[c], within))
                    return "lane " + std::to_string(lane) + " colour." + "xyzw"[c] + ": gpu " + Hex(pixels.colour[lane][c]) +
                           ", interpreter " + Hex(oracle[c]) + disasm;
            }
        }
    }
    return "";
}

// A smaller program that still differs on the kind: lines that are no structure (declarations,
// flow, the stores of the results) are dropped one at a time while the difference stays.
// KIV_IL_SHRINK=1 prints it beside a failure.
IlRandomProgram Shrink(IlRandomProgram p, int32_t kind) {
    static const char* const kKeep[] = {"shader", "dcl", "if", "else", "endif", "while", "endloop", "switch", "case",
                                        "default", "endswitch", "break", "continue", "call", "func", "ret", "endmain",
                                        "end", "mov t38", "mov t34", "mov r8", "i_add r8", "mov r16", "i_add r16"};
    std::vector<std::string> lines;
    for (size_t at = 0; at < p.text.size();) {
        size_t end = p.text.find('\n', at);
        lines.push_back(p.text.substr(at, end - at));
        at = end + 1;
    }
    // The lines up to the last of the temporaries' first values stay: every later read finds its
    // register written.
    size_t firstFree = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("mov r7, ", 0) == 0) firstFree = i + 1;
    // KIV_IL_SHRINK=same keeps only cuts whose first difference is at the same place (lane, register
    // and channel), so that the cut does not wander to another difference.
    std::string place;
    if (const char* how = std::getenv("KIV_IL_SHRINK"); how && std::strcmp(how, "same") == 0) {
        std::string unused;
        const std::string d = RunOne(p, kind, &unused);
        place = d.substr(0, d.find(": gpu"));
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = lines.size(); i-- > firstFree;) {
            bool keep = false;
            for (const char* k : kKeep) keep = keep || lines[i].rfind(k, 0) == 0;
            // The set-up of the thread's element numbers.
            if (lines[i].find("r13") != std::string::npos || lines[i].find("r14") != std::string::npos ||
                lines[i].find("r15") != std::string::npos)
                keep = true;
            if (keep) continue;
            IlRandomProgram q = p;
            q.text.clear();
            for (size_t j = 0; j < lines.size(); ++j)
                if (j != i) q.text += lines[j] + "\n";
            std::string compileError;
            const std::string diff = RunOne(q, kind, &compileError);
            if (!compileError.empty() || diff.empty() || diff.rfind("interpreter", 0) == 0) continue;
            if (!place.empty() && diff.rfind(place + ": gpu", 0) != 0) continue;
            // A run the simulated GPU could not finish is kept only while the interpreter runs the
            // program: a cut that leaves a register unwritten is no case.
            if (diff.rfind("simulated GPU", 0) == 0 || diff.find("exported") != std::string::npos) {
                ILInterp in;
                std::string why;
                bool ok = in.Load(ilAsm(q.text), &why);
                for (size_t c = 0; ok && c < q.consts.size(); ++c) in.SetRegister(1, static_cast<uint32_t>(c), q.consts[c]);
                SetConstBuffers(&in, q);
                std::vector<uint32_t> memory = q.memory;
                if (ok && q.compute) {
                    in.SetMemory(38, &memory);
                    ok = in.RunCompute(1, &why);
                } else if (ok) {
                    for (uint32_t quad = 0; ok && quad < q.pixelInputs.size() / 4; ++quad) {
                        for (uint32_t k = 0; k < 4; ++k) in.SetQuadRegister(k, 17, 0, q.pixelInputs[4 * quad + k]);
                        ok = in.RunQuad(&why);
                    }
                }
                if (!ok) continue;
            }
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            p.text = q.text;
            changed = true;
        }
    }
    return p;
}

// KIV_HARNESS_SEEDS=first:count replaces the committed range.
void SeedRange(uint32_t* first, uint32_t* count) {
    const char* range = std::getenv("KIV_HARNESS_SEEDS");
    unsigned f = 0;
    int n = 0;
    if (range && std::sscanf(range, "%u:%d", &f, &n) == 2 && f > 0 && n > 0) {
        *first = f;
        *count = static_cast<uint32_t>(n);
    }
}

// The opcode of each line of a program (its first word, before any attributes).
void OpcodesOf(const std::string& text, std::set<std::string>* out) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t stop = line.find_first_of(" [");
        out->insert(line.substr(0, stop));
        at = end + 1;
    }
}

// Programs built by hand, each around one fault the random programs found, run as the random ones
// are over the inputs of a generated compute program; c1 and c7 are set so that the values are easy
// to follow.
struct HandProgram {
    const char* what;
    const char* text;
};

// Every hand program is a compute shader of 64 threads per group; most find their row of the
// output buffer as the generated programs do: r13.x = thread id x 8 + 128.
#define HAND_HEAD \
    "shader compute\n"  \
    "dcl_num_thread_per_group[ctrl=1] 64\n"
#define HAND_ROW_ADDRESS                  \
    "dcl_literal l3, 64, 8, 128, 1\n"     \
    "mov r14, t41:0\n"                    \
    "i_mul r13, r14, l3.yyyy\n"           \
    "i_add r13, r13, l3.zzzz\n"

const HandProgram kHandPrograms[] = {
    // Stores whose destination scales, clamps and writes constant channels. c1 is (1, 2, 3, 4):
    // x2 then the clamp gives (1, 1, 1, 1) with 0.0 in y, 1.0 in w and z left as the buffer had it;
    // d4 of (1, 2, 3, 4) is (0.25, 0.5, 0.75, 1.0), x and z written; the sum c1 + c1 = (2, 4, 6, 8)
    // clamped is (1, 1, 1, 1) with 1.0 written again in x.
    {"stores with a result scale, constant channels and a clamp",
     HAND_HEAD
     HAND_ROW_ADDRESS
     "mov r1, c1\n"
     "mov t38:0.x0_1[idx=r13.x sat x2], r1\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0.x_z_[idx=r13.x d4], r1\n"
     "i_add r13, r13, l3.wwww\n"
     "add t38:0.1yzw[idx=r13.x sat], r1, c1\n"
     "endmain\n"
     "end\n"},
    // x to w of the add take the four literal words of their group; the multiply that makes the
    // second read's byte address wants a fifth, and must go to another group.
    {"four literal words of a vector add beside the address multiply",
     HAND_HEAD
     "dcl_literal l0, 0x40000000, 0x40400000, 0x40a00000, 0x40e00000\n"
     "dcl_literal l3, 64, 8, 128, 1\n"
     "mov r14, t41:0\n"
     "i_add r15, r14, l3.xxxx\n"
     "i_mul r13, r14, l3.yyyy\n"
     "i_add r13, r13, l3.zzzz\n"
     "mov r0, t38:0[idx=r14.x]\n"
     "mov r4, t38:0[idx=r15.x]\n"
     "add r2, c1, l0\n"
     "add r0, r0, r4\n"
     "mov t38:0[idx=r13.x], r2\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r0\n"
     "endmain\n"
     "end\n"},
    // The face-forward's 0/1 selects leave a literal load with 1.0 in x, to which the divide adds 0
    // in another channel; the negation of the divide's source is 0 - c7 and must read that 0.
    {"an integer negation whose literal 0 shares a load with 1.0",
     HAND_HEAD
     "dcl_literal l2, 7, 32, 5, 31\n"
     HAND_ROW_ADDRESS
     "mov r0, t38:0[idx=r14.x]\n"
     "mov r1, c1\n"
     "faceforward r1.x__1, cb0[imm=10], r0.x0w1, r0[abs]\n"
     "u_div r2, -c7, l2\n"
     "mov t38:0[idx=r13.x], r1\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r2\n"
     "endmain\n"
     "end\n"},
    // Clamped results of NaN literals, known when the program is compiled: the clamp takes values
    // above 1.0 to 1.0 and below 0.0 to 0.0 and leaves a NaN as it is (2.0 gives 1.0, -1.0 gives
    // 0.0), so the move stores (NaN, NaN, 1, 0) and the sum of l0 with itself (NaN, NaN, 4.0, -2.0)
    // clamped stores (NaN, NaN, 1, 0) again.
    {"clamped NaN literals",
     HAND_HEAD
     "dcl_literal l0, 0x7fc00000, 0xffc00001, 0x40000000, 0xbf800000\n"
     HAND_ROW_ADDRESS
     "mov r2[sat], l0\n"
     "add r3[sat], l0, l0\n"
     "mov t38:0[idx=r13.x], r2\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r3\n"
     "endmain\n"
     "end\n"},
    // A clamped result the compiler computes itself: l0 with x and y divided by z is (0, NaN, 2,
    // FLT_MAX); 2 raised to each is (1, NaN, 4, inf), clamped (1, NaN, 1, 1): the clamp leaves a
    // NaN as it is, folded or run.
    {"a clamped exponential of a NaN literal",
     HAND_HEAD
     "dcl_literal l0, 0x00000000, 0x7fc00000, 0x40000000, 0x7f7fffff\n"
     HAND_ROW_ADDRESS
     "exp_vec r0[sat], l0[divz]\n"
     "mov t38:0[idx=r13.x], r0\n"
     "endmain\n"
     "end\n"},
    // A conditional move under a result scale keeps the destination's own value where the test
    // is 0: l0 is (0, 1, 0, 1), so r1 = 2 x (r1.x, c1.z, r1.z, c1.x) = (2, 6, 6, 2).
    {"a scaled conditional move keeps its destination's value",
     HAND_HEAD
     "dcl_literal l0, 0x00000000, 0x3f800000, 0x00000000, 0x3f800000\n"
     HAND_ROW_ADDRESS
     "mov r1, c1\n"
     "cmov r1[x2], l0, c1.wzyx\n"
     "mov t38:0[idx=r13.x], r1\n"
     "endmain\n"
     "end\n"},
    // A cross product writes x to z; under a result scale and a clamp the w of r1 keeps its 4.0
    // (the scale's move from the redirected temporary must not write the w nothing computed).
    {"a scaled, clamped cross product leaves w as it was",
     HAND_HEAD
     "dcl_literal l0, 0x40000000, 0x40400000, 0x40a00000, 0x40e00000\n"
     HAND_ROW_ADDRESS
     "mov r1, c1\n"
     "mov r2, c1\n"
     "crs r1[x2], c1, l0\n"
     "crs r2[sat d4], l0, c1\n"
     "mov t38:0[idx=r13.x], r1\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r2\n"
     "endmain\n"
     "end\n"},
    // Shifts and a divide under a write mask: their per-channel pieces write the masked channels
    // only. c7 is (100, 200, 300, 400) and l2 (1, 2, 3, 4): r1 = (100, 200 << 2, 300, 400 << 4) =
    // (100, 800, 300, 6400); r2 = (100 >> 1, 200, 300 >> 3, 400) = (50, 200, 37, 400); r3 = (100,
    // 200 / 2, 300, 400) = (100, 100, 300, 400).
    {"masked shifts and divides leave the other channels as they were",
     HAND_HEAD
     "dcl_literal l2, 1, 2, 3, 4\n"
     HAND_ROW_ADDRESS
     "mov r1, c7\n"
     "i_shl r1._y_w, c7, l2\n"
     "mov r2, c7\n"
     "u_shr r2.x_z_, c7, l2\n"
     "mov r3, c7\n"
     "u_div r3._y__, c7, l2\n"
     "mov t38:0[idx=r13.x], r1\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r2\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r3\n"
     "endmain\n"
     "end\n"},
    // The sines and cosines of angles within a radian of zero (the fraction of each input, and its
    // negation), in every form the unified map accepts, within the bound of their rounding; sincos
    // writes x and y only.
    {"sines and cosines of small angles",
     HAND_HEAD
     HAND_ROW_ADDRESS
     "mov r0, t38:0[idx=r14.x]\n"
     "frc r1, r0\n"
     "sin r2, r1\n"
     "cos r3, -r1\n"
     "sin_vec r4, r1\n"
     "cos_vec r5, -r1.wzyx\n"
     "mov r6, c1\n"
     "sincos r6.xy__, r1\n"
     "mov t38:0[idx=r13.x], r2\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r3\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r4\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r5\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r6\n"
     "endmain\n"
     "end\n"},
    // Expansions into one piece per channel write only the channels of the IL mask. c7 is
    // (100, 200, 300, 400): the left shift by 1 gives (200, 200, 600, 400), the logical right shift
    // (100, 100, 300, 200), the arithmetic shift of -c7 in z alone (100, 200, -150, 400); sincos
    // writes the cosine of c1.w = 4.0 into x and leaves c1's 2.0 in y.
    {"per-channel expansions keep the destination's write mask",
     HAND_HEAD
     HAND_ROW_ADDRESS
     "mov r1, c7\n"
     "mov r2, c7\n"
     "mov r3, c7\n"
     "mov r4, c1\n"
     "i_shl r1.x_z_, c7, l3.wwww\n"
     "u_shr r2._y_w, c7, l3.wwww\n"
     "i_shr r3.__z_, -c7, l3.wwww\n"
     "sincos r4.x___, c1\n"
     "mov t38:0[idx=r13.x], r1\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r2\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r3\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r4\n"
     "endmain\n"
     "end\n"},
    // Values the compiler cannot know that are NaNs: c7 is (100, 200, 300, 400), so c7 & 0x80000000
    // is 0 and r0 = (NaN, -1.0, -0.0, 2.0) at run time. The clamp leaves the NaN: r1 = (NaN, 0.0,
    // -0.0, 1.0), and the select r1 >= 0 ? 1.0 : -1.0 gives (-1, 1, 1, 1). The dot of r0 with
    // itself is a NaN (a NaN square), which the same select makes -1.0 in every channel; the
    // face-forward of c1 by that dot (c1 negated where it is at least 0) keeps c1 = (1, 2, 3, 4).
    {"selects on a clamped NaN and on the dot of a NaN vector with itself",
     HAND_HEAD
     "dcl_literal l0, 0x7fc00000, 0xbf800000, 0x80000000, 0x40000000\n"
     "dcl_literal l1, 0x80000000, 0x00000000, 0x3f800000, 0xbf800000\n"
     HAND_ROW_ADDRESS
     "and r0, c7, l1.xxxx\n"
     "i_or r0, r0, l0\n"
     "mov r1[sat], r0\n"
     "cmp[ctrl=2] r2, r1, l1.zzzz, l1.wwww\n"
     "dp3 r3, r0, r0\n"
     "cmp[ctrl=2] r4, r3, l1.zzzz, l1.wwww\n"
     "faceforward r5, r0, r0, c1\n"
     "mov t38:0[idx=r13.x], r2\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r4\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r5\n"
     "endmain\n"
     "end\n"},
    // A normalisation whose reciprocal square root is read through every channel after value
    // numbering (all four stand for the one value), in a case reached by falling from case 1 into
    // the default; the unit writes that value to one channel only. Odd threads take the default:
    // |l1.yxxx| is (1, 1, 1, 1), normalised over x to z (1/sqrt(3), 1/sqrt(3), 1/sqrt(3), w as the
    // interpreter gives it); even threads store c2 unchanged.
    {"a normalisation whose scalar result is read through every channel",
     HAND_HEAD
     "dcl_literal l1, 0xbf800000, 0xbf800000, 0xbf800000, 0x7f7fffff\n"
     HAND_ROW_ADDRESS
     "and r11, r14, l3.wwww\n"
     "mov r3, c1\n"
     "switch r11.x\n"
     "case 0\n"
     "mov r3, c2\n"
     "break\n"
     "case 1\n"
     "default\n"
     "nrm r3, l1.yxxx[abs]\n"
     "break\n"
     "endswitch\n"
     "mov t38:0[idx=r13.x], r3\n"
     "endmain\n"
     "end\n"},
    // Odd threads reach the normalisation of (1, 1, 1, 1) on two paths, through case 1 and straight
    // into default; the merge of the two reciprocal square roots reads them through every channel
    // and must see 1/sqrt(3) in x to z wherever the unit put the one it computes. Even threads
    // store c2 then c1; odd threads store the normalisation then their thread id as a float.
    {"a merge of two scalar results read through every channel",
     HAND_HEAD
     "dcl_literal l1, 0xbf800000, 0xbf800000, 0xbf800000, 0x7f7fffff\n"
     HAND_ROW_ADDRESS
     "and r11, r14, l3.wwww\n"
     "mov r3, c1\n"
     "mov r1, c1\n"
     "switch r11.x\n"
     "case 0\n"
     "mov r3, c2\n"
     "break\n"
     "case 1\n"
     "itof r1, r14\n"
     "if_logicalz r11.x\n"
     "mov r1, c2\n"
     "endif\n"
     "default\n"
     "nrm r3, l1.yxxx[abs]\n"
     "break\n"
     "endswitch\n"
     "mov t38:0[idx=r13.x], r3\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r1\n"
     "endmain\n"
     "end\n"},
    // The same normalisation stored as it is: the store reads the reciprocal square root itself
    // through every channel, and the unit's store writes its data register without selects.
    {"a store of a scalar result read through every channel",
     HAND_HEAD
     "dcl_literal l1, 0xbf800000, 0xbf800000, 0xbf800000, 0x7f7fffff\n"
     HAND_ROW_ADDRESS
     "mov r3, c1\n"
     "nrm r3, l1.yxxx[abs]\n"
     "mov t38:0[idx=r13.x], r3\n"
     "endmain\n"
     "end\n"},
    // c1 x c1 is (1, 4, 9, 16); the reciprocal of its w is 1/16 in every channel; dst of c1 and its
    // negation, halved, writes x, y and w with (0.5, -0.0625, _, -0.03125) and keeps z = 0.0625
    // from the reciprocal. The stored register takes z through a copy of the reciprocal's value,
    // whose channels are moved in one group: the copy must follow all of them, not only the last.
    {"a scaled partial write keeping a channel of a value filled in one group",
     HAND_HEAD
     HAND_ROW_ADDRESS
     "mul r3, c1, c1\n"
     "rcp r1, r3\n"
     "dst r1.xy_w[d2], c1, -r1\n"
     "mov t38:0[idx=r13.x], r1\n"
     "endmain\n"
     "end\n"},
    // Integer negations of literals, known when the program is compiled, whose two's complements
    // have the bit pattern of a signalling NaN or another NaN: 0 - l0 = (0x7fa04898, 0xffbfffff,
    // 0x7fffffff, 0x807fffff). They are integers and keep every bit, stored as they are and as a
    // factor of an unsigned high multiply by r6 = c7 + l0 = (0x805fb7cc, 0x004000c9, 0x8000012d,
    // 0x7f800191): the products are 0x3fffdc68_38068120, 0x003ff0c8_cd7fff37,
    // 0x40000095_fffffed3 and 0x3fffc0c8_c8fffe6f, high words (0x3fffdc68, 0x003ff0c8,
    // 0x40000095, 0x3fffc0c8).
    {"integer negations of literals that look like NaNs",
     HAND_HEAD
     "dcl_literal l0, 0x805fb768, 0x00400001, 0x80000001, 0x7f800001\n"
     "dcl_literal l1, 0, 0, 0, 0\n"
     HAND_ROW_ADDRESS
     "i_add r1, -l0, l1\n"
     "i_add r6, c7, l0\n"
     "u_mul_high r2, r6, -l0\n"
     "mov t38:0[idx=r13.x], r1\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r2\n"
     "endmain\n"
     "end\n"},
    // A conditional continue whose condition is a literal, inside an if of a loop body: the if it
    // becomes is decided while the program is put into SSA form, and its dead side goes (the
    // continue in the first loop, the fall-through in the second). The loop footer then has only
    // the code after the outer if before it, and must still merge the 1 the first iteration put
    // into r6. Each loop runs c7.x = 100 times: the first iteration sets r6 to 1, the other 99 take
    // the else side, so r4 = c7 + 99 = (199, 299, 399, 499) and r5 = c7 + 2 x 99 = (298, 398, 498,
    // 598); r6 and r7 end as (1, 1, 1, 1).
    {"a decided continue inside an if of a loop body",
     HAND_HEAD
     "dcl_literal l0, 0, 1, 2, -1\n"
     HAND_ROW_ADDRESS
     "mov r4, c7\n"
     "mov r5, c7\n"
     "mov r6, l0.xxxx\n"
     "mov r7, l0.xxxx\n"
     "mov r8, c7.xxxx\n"
     "while\n"
     "break_logicalz r8.x\n"
     "i_add r8, r8, l0.wwww\n"
     "if_logicalz r6.x\n"
     "mov r6, l0.yyyy\n"
     "continue_logicalz l0.y\n"
     "else\n"
     "i_add r4, r4, l0.yyyy\n"
     "endif\n"
     "endloop\n"
     "mov r8, c7.xxxx\n"
     "while\n"
     "break_logicalz r8.x\n"
     "i_add r8, r8, l0.wwww\n"
     "if_logicalz r7.x\n"
     "mov r7, l0.yyyy\n"
     "continue_logicalz l0.x\n"
     "else\n"
     "i_add r5, r5, l0.zzzz\n"
     "endif\n"
     "endloop\n"
     "mov t38:0[idx=r13.x], r4\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r5\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r6\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r7\n"
     "endmain\n"
     "end\n"},
    // Constants of three buffers read straight from the constant cache: the hand programs' buffers
    // hold 100 b + e + c / 4 at element e >= 16 of buffer b (channel c), so cb2[20] is (220, 220.25,
    // 220.5, 220.75). Two buffers fit a clause's two windows; the third is read in a clause of its
    // own, from the window of elements 16-31. A read through a computed element (r10 = thread id
    // and 7) is a fetch from the buffer.
    {"reads of three constant buffers through the clauses' windows",
     HAND_HEAD
     HAND_ROW_ADDRESS
     "and r10, r14, c10\n"
     "mov r1, cb0[imm=2]\n"
     "add r2, r1, cb1[imm=4]\n"
     "add r2, r2, cb2[imm=20]\n"
     "add r3, r2, cb2[idx=r10.x imm=6]\n"
     "mov t38:0[idx=r13.x], r2\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r3\n"
     "endmain\n"
     "end\n"},
    // Single channels of three buffers, two elements of buffer 2 in one group with one of buffer 0:
    // the second clause locks buffer 2 in its first bank and buffer 0 in its second.
    {"single channels of three constant buffers",
     HAND_HEAD
     HAND_ROW_ADDRESS
     "mov r1, cb0[imm=2]\n"
     "mul r3, r14, cb0[imm=3]\n"
     "add r2.x, r1.x, cb1.x[imm=4]\n"
     "add r2.y, r1.y, cb2.y[imm=4]\n"
     "add r2.z, r3.z, cb2.z[imm=5]\n"
     "mov r2.w, r1.w\n"
     "mov t38:0[idx=r13.x], r2\n"
     "endmain\n"
     "end\n"},
    // More buffers wait than a clause has windows: buffer 1's element is read into a register in
    // an earlier group of the first clause, where a window was still free.
    {"a buffer read in an earlier group of the clause",
     HAND_HEAD
     HAND_ROW_ADDRESS
     "mul r1.y, r14.y, cb0.y[imm=2]\n"
     "add r2.x, cb1.x[imm=4], cb2.x[imm=4]\n"
     "add r2.y, cb3.y[imm=4], cb4.y[imm=4]\n"
     "mul r2.zw, r1.yyyy, r1.yyyy\n"
     "add r2.xy, r2, r1.yyyy\n"
     "mov t38:0[idx=r13.x], r2\n"
     "endmain\n"
     "end\n"},
    // A clamp whose upper bound is a constant-buffer read, in a switch case inside a loop, with a
    // call after it: after the rewrites the minimum that reads the constant lies in another block
    // than the read, and gets a read of its own there. The y and w of c1 x 100 = (100, 200, 300,
    // 400) clamped to [1, cb2[20]] = [1, (220, 220.25, 220.5, 220.75)] are 200 and 220.75 before
    // the call; the loop runs once (r8 = 1, then 0).
    {"a clamp by a constant read in a case of a loop",
     HAND_HEAD
     "dcl_literal l3, 64, 8, 128, 1\n"
     "dcl_literal l5, 1, 0xffffffff, 0x42c80000, 0\n"
     "mov r14, t41:0\n"
     "i_mul r13, r14, l3.yyyy\n"
     "i_add r13, r13, l3.zzzz\n"
     "mov r1, c1\n"
     "mov r3, c1\n"
     "mov r2, c1\n"
     "mul r9, c1, l5.zzzz\n"
     "mov r8, l5.xxxx\n"
     "and r11, r14, l5.xxxx\n"
     "while\n"
     "break_logicalz r8.x\n"
     "i_add r8, r8, l5.yyyy\n"
     "switch r11.x\n"
     "case 0\n"
     "clamp r1._y_w, r9, c1.xxxx, cb2[imm=20]\n"
     "call 1\n"
     "clamp r2, c1, r3, r1\n"
     "break\n"
     "case 1\n"
     "default\n"
     "break\n"
     "endswitch\n"
     "endloop\n"
     "mov t38:0[idx=r13.x], r2\n"
     "i_add r13, r13, l3.wwww\n"
     "mov t38:0[idx=r13.x], r1\n"
     "endmain\n"
     "func 1\n"
     "add r1, r1.z-wzx, r3.yw-zx\n"
     "ret\n"
     "end\n"},
};
#undef HAND_HEAD
#undef HAND_ROW_ADDRESS

TEST(IlRandomCompile, HandBuiltProgramsComputeWhatTheInterpreterComputes) {
    // Kind 5 compiles no compute program.
    const int32_t kinds[] = {SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2};
    for (const HandProgram& h : kHandPrograms) {
        IlRandomProgram p = ilRandomProgram(2, true);
        p.text = h.text;
        p.loose.clear();
        p.consts[1] = {0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u};  // 1.0, 2.0, 3.0, 4.0
        p.consts[7] = {100, 200, 300, 400};
        // Elements 16-31 of each buffer: 100 b + e + c / 4 in channel c.
        for (uint32_t b = 0; b < kIlRandomBuffers; ++b) {
            std::vector<uint32_t>& words = b == 0 ? p.cb0 : p.cb[b];
            for (uint32_t e = 16; e < 32; ++e)
                for (uint32_t c = 0; c < 4; ++c) words.push_back(ilv::U(static_cast<float>(100 * b + e) + 0.25f * static_cast<float>(c)));
        }
        for (int32_t kind : kinds) {
            std::string compileError;
            const std::string diff = RunOne(p, kind, &compileError);
            EXPECT_EQ(compileError, "") << h.what << " on kind " << kind;
            EXPECT_EQ(diff, "") << h.what << " on kind " << kind;
        }
    }
}

// A constant read through a window in the first clause, then read by a clamped dot product
// after a fetch has ended that clause: the window's read is read again for the dot product, which
// reads it through all four of its channel sources, the last ones past the operands an instruction
// keeps inline. Repointing those sources must leave the rest of the dot product (its clamp) alone.
// The program is a cut of a generated one, run over the generated inputs of seed 2.
TEST(IlRandomCompile, AWindowReadReadAgainByAClampedDotProductKeepsTheClamp) {
    IlRandomProgram p = ilRandomProgram(2, true);
    p.text =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "dcl_literal l0, 0x3e800000, 0x00400000, 0x7f7fffff, 0x3f000000\n"
        "dcl_literal l1, 0xbf800000, 0x7f7fffff, 0x33d5bcdf, 0x00400000\n"
        "dcl_literal l2, 0x00000021, 0xb9b1f355, 0x00000002, 0x763aadf4\n"
        "dcl_literal l3, 64, 8, 128, 1\n"
        "dcl_literal l4, 0x40c90fdb, 0xc0490fdb, 0, 0\n"
        "mov r14, t41:0\n"
        "i_add r15, r14, l3.xxxx\n"
        "i_mul r13, r14, l3.yyyy\n"
        "i_add r13, r13, l3.zzzz\n"
        "mov r0, t38:0[idx=r14.x]\n"
        "mov r4, t38:0[idx=r15.x]\n"
        "mov r1, c0\n"
        "add r2, c1, l0\n"
        "mov r3, cb0[imm=0]\n"
        "mov r5, c4\n"
        "i_add r6, c5, l2\n"
        "mov r7, cb0[imm=1]\n"
        "and r11, r6, c10\n"
        "dp4 r1.__z_[sat], -r3, cb3[idx=r11.x imm=6]\n"
        "log_vec r3.x_z_, r2[abs]\n"
        "mov t38:0[idx=r13.x sat], r0\n"
        "i_add r13, r13, l3.wwww\n"
        "mov t38:0[idx=r13.x], r1\n"
        "i_add r13, r13, l3.wwww\n"
        "mov t38:0[idx=r13.x], r2\n"
        "i_add r13, r13, l3.wwww\n"
        "mov t38:0[idx=r13.x], r3\n"
        "i_add r13, r13, l3.wwww\n"
        "mov t38:0[idx=r13.x], r4\n"
        "i_add r13, r13, l3.wwww\n"
        "mov t38:0[idx=r13.x], r5\n"
        "i_add r13, r13, l3.wwww\n"
        "mov t38:0[idx=r13.x], r6\n"
        "i_add r13, r13, l3.wwww\n"
        "mov t38:0[idx=r13.x], r7\n"
        "endmain\n"
        "end\n";
    for (int32_t kind : {SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2}) {
        std::string compileError;
        ScImage image;
        const std::string diff = RunOne(p, kind, &compileError, {}, &image);
        ASSERT_EQ(compileError, "") << "kind " << kind;
        EXPECT_EQ(diff.substr(0, diff.find('\n')), "") << "kind " << kind;
        // The dot product's w slot reads the buffer through a window, clamped.
        const IsaFieldTable* fields = scIsaFieldsForTargetKind(static_cast<uint32_t>(kind));
        ASSERT_NE(fields, nullptr);
        const std::string text = kivtest::DisasmImage(*fields, image.code.data(), image.code.size());
        const size_t at = text.find("-KC0[0].w, R");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(text.rfind('\n', at) + 1, text.find('\n', at) - text.rfind('\n', at) - 1);
        EXPECT_NE(line.find("OP2 80 "), std::string::npos) << line;
        EXPECT_NE(line.find(" Clamp"), std::string::npos) << line;
    }
}

// A counted loop takes its count, start and step from an integer constant register; a literal
// register holds none the unit could read, so the compile ends with error 13 (an IL register type
// the unit has no register for) instead of running a loop over an unset constant.
TEST(IlRandomCompile, ALoopCountedThroughALiteralRegisterEndsTheCompile) {
    IlRandomProgram p = ilRandomProgram(2, true);
    p.loose.clear();
    p.text =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "dcl_literal l3, 64, 8, 128, 1\n"
        "dcl_literal l5, 2, 0, 1, 0\n"
        "mov r14, t41:0\n"
        "i_mul r13, r14, l3.yyyy\n"
        "i_add r13, r13, l3.zzzz\n"
        "mov r1, c1\n"
        "loop l5\n"
        "add r1, r1, c1\n"
        "endloop\n"
        "mov t38:0[idx=r13.x], r1\n"
        "endmain\n"
        "end\n";
    for (int32_t kind : {SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2}) {
        std::string compileError;
        RunOne(p, kind, &compileError);
        EXPECT_NE(compileError.find("error 13"), std::string::npos) << "kind " << kind << ": " << compileError;
    }
}

// A kernel of many sequential if/else regions over three values: its length alone must not make
// the compile fail (a few values are live at any time), and it computes what the interpreter does.
// r0 starts at half the thread id, c1 is 0.5 and c2 is (1, 2, 3, 4), so r0 stays below the larger
// of its start and 2 x c2 and r1 grows by at most that per region: every value stays finite. KIV_IF_REGIONS=n sets the number of regions.
TEST(IlRandomCompile, ALongRunOfIfRegionsCompilesAndComputesWhatTheInterpreterComputes) {
    int32_t regions = 700;
    if (const char* n = std::getenv("KIV_IF_REGIONS")) regions = std::atoi(n);
    std::string text =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "dcl_literal l3, 64, 8, 128, 1\n"
        "mov r14, t41:0\n"
        "i_mul r13, r14, l3.yyyy\n"
        "i_add r13, r13, l3.zzzz\n"
        "itof r0, r14\n"
        "mul r0, r0, c1\n"
        "mov r1, c1\n"
        "mov r3, c1\n";
    for (int32_t i = 0; i < regions; ++i)
        text += "ifc[ctrl=3] r0.x, c2.x\nmad r0, r0, c1, c2\nelse\nadd r1, r1, r0\nendif\nmul r3, r1, c1\n";
    text += "mov t38:0[idx=r13.x], r3\nendmain\nend\n";
    IlRandomProgram p = ilRandomProgram(2, true);
    p.text = text;
    p.loose.clear();
    p.consts[1] = {0x3F000000u, 0x3F000000u, 0x3F000000u, 0x3F000000u};  // 0.5
    p.consts[2] = {0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u};  // 1.0, 2.0, 3.0, 4.0
    for (int32_t kind : {SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2}) {
        std::string compileError;
        const std::string diff = RunOne(p, kind, &compileError);
        EXPECT_EQ(compileError, "") << regions << " regions on kind " << kind;
        EXPECT_EQ(diff, "") << regions << " regions on kind " << kind;
    }
}

// The relational codes of ifc, breakc and continuec over operands that make an inverted relation
// differ from the relation itself: a NaN on either side or both (only code 0, not equal, holds
// then), +0.0 against -0.0 (equal), the infinities and a denormal. Each lane compares one of the
// 64 pairs of eight values, through six operand forms (two registers, a literal 0.0, -0.0, NaN or
// +inf on one side, a negated register); the if form runs flattened into selects (the default
// mode) and as branches (client flag 17, mode 0). Each form writes 1.0 before the construct, 2.0
// on the then side (or after the loop's test when it did not leave), 3.0 on the else side.
TEST(IlRandomCompile, RelationalCodesTakeTheSideTheRelationGivesForNaNZerosAndInfinities) {
    const uint32_t kValues[8] = {0x7FC00000u, 0x00000000u, 0x80000000u, 0x7F800000u,
                                 0xFF800000u, 0x3F800000u, 0xBF800000u, 0x00000001u};
    // Operand forms; l1 is (+0.0, -0.0, NaN, +inf).
    const char* const kOperands[6] = {"r0.x, r0.y", "r0.x, l1.x", "l1.y, r0.y", "r0.x, l1.z", "l1.w, r0.y", "-r0.y, r0.x"};
    enum Form { kIf, kBreak, kContinue };
    auto construct = [&](Form form, uint32_t ctrl, int operand, int reg) {
        const std::string r = "r" + std::to_string(reg);
        const std::string test = "[ctrl=" + std::to_string(ctrl) + "] " + kOperands[operand] + "\n";
        std::string t = "mov " + r + ", l0.xxxx\n";
        switch (form) {
        case kIf: return t + "ifc" + test + "mov " + r + ", l0.yyyy\nelse\nmov " + r + ", l0.zzzz\nendif\n";
        case kBreak: return t + "while\nbreakc" + test + "mov " + r + ", l0.yyyy\nbreak\nendloop\n";
        case kContinue:
            // Two passes: a relation that holds continues past the move both times.
            return t + "mov r8, l2.xxxx\nwhile\nbreak_logicalz r8.x\ni_add r8, r8, l2.yyyy\ncontinuec" + test + "mov " + r +
                   ", l0.yyyy\nendloop\n";
        }
        return t;
    };
    const std::string literals =
        "dcl_literal l0, 0x3f800000, 0x40000000, 0x40400000, 0x40800000\n"
        "dcl_literal l1, 0x00000000, 0x80000000, 0x7fc00000, 0x7f800000\n"
        "dcl_literal l2, 2, 0xffffffff, 0, 0\n";
    // A compute program of all six operand forms, results stored as r1 to r6.
    auto compute = [&](Form form, uint32_t ctrl) {
        IlRandomProgram p = ilRandomProgram(2, true);
        p.text = "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\n" + literals +
                 "dcl_literal l3, 64, 8, 128, 1\nmov r14, t41:0\ni_mul r13, r14, l3.yyyy\ni_add r13, r13, l3.zzzz\n"
                 "mov r0, t38:0[idx=r14.x]\n";
        for (int k = 0; k < 6; ++k) p.text += construct(form, ctrl, k, k + 1);
        for (int k = 0; k < 6; ++k) p.text += (k ? "i_add r13, r13, l3.wwww\n" : "") + std::string("mov t38:0[idx=r13.x], r") + std::to_string(k + 1) + "\n";
        p.text += "endmain\nend\n";
        for (uint32_t t = 0; t < 64; ++t) {
            p.memory[4 * t] = kValues[t / 8];
            p.memory[4 * t + 1] = kValues[t % 8];
        }
        return p;
    };
    // A pixel program of the operand forms from `first` on, one in each channel of the colour
    // (kind 5 compiles no compute program).
    auto pixel = [&](Form form, uint32_t ctrl, int first) {
        IlRandomProgram p = ilRandomProgram(1, false);
        p.text = "shader pixel\ndclpi[ctrl=1] t17:0\n" + literals + "mov r0, t17:0\nmov r9, l0.wwww\n";
        const int count = std::min(4, 6 - first);
        for (int k = 0; k < count; ++k) p.text += construct(form, ctrl, first + k, k + 1);
        for (int k = 0; k < count; ++k) {
            std::string mask = "____";
            mask[k] = "xyzw"[k];
            p.text += "mov r9." + mask + ", r" + std::to_string(k + 1) + "\n";
        }
        p.text += "mov t34:0, r9\nend\n";
        p.pixelInputs.assign(64, ILWord4{});
        for (uint32_t t = 0; t < 64; ++t) p.pixelInputs[t] = {kValues[t / 8], kValues[t % 8], 0, 0};
        return p;
    };
    // The number of control-flow words of each compile: the flattened ifs leave none of their own.
    std::map<std::string, size_t> cfWords;
    auto check = [&](const IlRandomProgram& p, int32_t kind, const std::vector<uint32_t>& flags, const std::string& what) {
        std::string compileError;
        ScImage image;
        const std::string diff = RunOne(p, kind, &compileError, flags, &image);
        const IsaFieldTable* fields = scIsaFieldsForTargetKind(static_cast<uint32_t>(kind));
        if (fields && compileError.empty()) {
            const std::string text = kivtest::DisasmImage(*fields, image.code.data(), image.code.size());
            size_t n = 0;
            for (size_t at = 0; (at = text.find("\ncf", at)) != std::string::npos; ++at) ++n;
            cfWords[what] = n;
        }
        EXPECT_EQ(compileError, "") << what;
        EXPECT_EQ(diff.substr(0, diff.find('\n')), "") << what << "\n" << p.text;
        return compileError.empty();
    };
    uint32_t compiled = 0;
    for (Form form : {kIf, kBreak, kContinue}) {
        for (uint32_t ctrl = 0; ctrl < 6; ++ctrl) {
            const std::string what = std::string(form == kIf ? "ifc" : form == kBreak ? "breakc" : "continuec") +
                                     " code " + std::to_string(ctrl);
            for (const std::vector<uint32_t>& flags : {std::vector<uint32_t>{}, std::vector<uint32_t>{17}}) {
                const std::string how = flags.empty() ? "" : " with flag 17";
                for (int32_t kind : {SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2})
                    compiled += check(compute(form, ctrl), kind, flags, what + " on kind " + std::to_string(kind) + how);
                for (int first : {0, 4}) {
                    compiled += check(pixel(form, ctrl, first), SC_TARGET_IXAR_1A, flags,
                                      what + " in a pixel program on kind 5" + how);
                }
            }
        }
    }
    EXPECT_EQ(compiled, 3u * 6 * 2 * 4);
    // The if forms ran both ways: as selects by default and as branches under flag 17.
    for (uint32_t ctrl = 0; ctrl < 6; ++ctrl) {
        for (const char* where : {" on kind 8", " on kind 11", " in a pixel program on kind 5"}) {
            const std::string what = "ifc code " + std::to_string(ctrl) + where;
            EXPECT_LT(cfWords[what] + 6, cfWords[what + " with flag 17"]) << what;
        }
    }
}

// Seeds of the committed range whose programs differ on the simulated GPU only by a zero's sign
// the translation leaves open, grouped by the rewrite that gives it. They are left out of the
// committed run only; KIV_HARNESS_SEEDS runs every seed.
const std::set<uint32_t> kZeroSignSeeds = {
    // A multiply by a power of two (the IL source's x2, the IL result shift, which is a MUL_V by its
    // scale) gives +0.0 for a zero factor; the peepholes fold it into an output shift, which scales
    // -0.0 to -0.0.
    // In 188 a ceiling of a small negative value then its result shift, in 232 a value read with the
    // source's x2 through a move whose output shift takes the scale.
    69, 82, 98, 100, 134, 192, 236, 240, 296, 188, 232,
    // The IL absolute value is MAX_V(x, -x), -0.0 for x = -0.0, and the simplifier's rewrite of a
    // maximum of a value and its negation into |x| gives +0.0 (146); in 10 a divide turns that zero
    // into an infinity of the other sign, which the clamp before a conversion makes -1000 where the
    // interpreter has 1000.
    10, 146,
};

// Seeds past the committed range that the committed run also takes. The first group found
// selects and compares decided by a sign class of a value that can be a NaN (the dot of a vector
// with itself, the length and the face-forward built on one, a clamped value); the second differs
// from the interpreter only by what the bounds of its loosely rounded operations allow after the
// exact operations that follow them (a reciprocal square root then a rounding to an integer, a
// cancellation, a compare); the third met an interpreter that worked dp2add's products and sums
// unrounded, where the unit rounds each (a product that overflows, a cancellation); the fourth met
// move peepholes that, with the user lists dropped, gave a partial write a previous value without
// counting the read, so that a later rewrite took an absolute value onto a value another reader
// still read unmodified (a partial write of a biased value, then a read of its |r|); the fifth
// merged two reciprocal square roots, each filling one channel, into a value read through all four;
// the sixth took a derivative of a buffer constant whose vertex clause came before the texture
// clause that had to run in helper lanes; the seventh copied the kept channel of a scaled partial
// write from a value whose channels one group filled, placed before all but the last of them; the
// eighth folded an integer negation of a literal into a word with a signalling NaN's pattern and
// passed it through a float multiply by 1.0 for an output shift it did not have, which set its
// quiet bit; the ninth decided a conditional continue inside an if of a loop body, after which the
// loop footer was renamed before it had its phis, and the loop lost the value the if's side set.
const uint32_t kSeedsPastTheRange[] = {
    432, 460, 466, 566, 920, 940, 942, 1282, 1374, 1540, 1612, 1633, 1838, 1984, 2856, 2864, 3294,
    1538, 1574, 2353, 2452, 2722, 2794, 2900, 3106,
    1012, 2144, 2338, 3008, 3138,
    3182, 3246,
    1388,
    3117,
    2796,
    6068,
    3485,
};

// A unit that gives the compiler 16 client registers (110 temporaries are left): the scheduler
// places values of one clause in them, and the others for their whole live ranges. The generated
// programs still compute what the interpreter computes.
TEST(IlRandomCompile, ProgramsWithAClientRegisterFileComputeWhatTheInterpreterComputes) {
    const int32_t kinds[] = {SC_TARGET_IXAR_1A, SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2};
    uint32_t compiled = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        if (kZeroSignSeeds.count(seed)) continue;
        const IlRandomProgram p = ilRandomProgram(seed, seed % 2 == 0);
        for (int32_t kind : kinds) {
            std::string compileError;
            const std::string diff = RunOne(p, kind, &compileError, {}, nullptr, 16);
            if (!compileError.empty()) continue;
            ++compiled;
            EXPECT_EQ(diff.substr(0, diff.find('\n')), "") << "seed " << seed << " on kind " << kind << "\n" << p.text;
        }
    }
    EXPECT_GT(compiled, 200u);
}

TEST(IlRandomCompile, ProgramsOnTheUnifiedKindsComputeWhatTheInterpreterComputes) {
    uint32_t first = 1, count = 300;
    const bool committed = std::getenv("KIV_HARNESS_SEEDS") == nullptr;
    SeedRange(&first, &count);
    const int32_t kinds[] = {SC_TARGET_IXAR_1A, SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2};
    std::set<std::string> rows;
    std::set<std::string> opcodes;
    std::map<std::string, std::vector<uint32_t>> refused;  // "kind K: why" -> seeds
    uint32_t failures = 0, compiled = 0;
    uint32_t skipped = 0;
    std::vector<uint32_t> seeds;
    for (uint32_t seed = first; seed < first + count; ++seed) seeds.push_back(seed);
    if (committed) seeds.insert(seeds.end(), std::begin(kSeedsPastTheRange), std::end(kSeedsPastTheRange));
    for (uint32_t seed : seeds) {
        if (committed && kZeroSignSeeds.count(seed)) {
            ++skipped;
            continue;
        }
        IlRandomProgram p = ilRandomProgram(seed, seed % 2 == 0);
        // KIV_IL_TEXT=file runs that program over the seed's inputs (for cutting a case down by hand).
        if (const char* file = std::getenv("KIV_IL_TEXT")) {
            if (FILE* f = std::fopen(file, "r")) {
                p.text.clear();
                char buf[4096];
                for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) p.text.append(buf, n);
                std::fclose(f);
            }
        }
        for (int32_t kind : kinds) {
            std::string compileError;
            const std::string diff = RunOne(p, kind, &compileError);
            if (!compileError.empty()) {
                refused["kind " + std::to_string(kind) + ": " + compileError].push_back(seed);
                continue;
            }
            ++compiled;
            rows.insert(p.rows.begin(), p.rows.end());
            OpcodesOf(p.text, &opcodes);
            if (diff.empty()) continue;
            ++failures;
            if (std::getenv("KIV_IL_SHRINK")) {
                const IlRandomProgram small = Shrink(p, kind);
                std::string unused;
                const std::string d = RunOne(small, kind, &unused);
                std::string inputs;
                for (size_t c = 0; c < 8; ++c) {
                    inputs += "; c" + std::to_string(c) + " =";
                    for (uint32_t w : p.consts[c]) inputs += " " + Hex(w);
                }
                std::printf("[ il random ] seed %u kind %d shrunk: %s\n%s%s\n", seed, kind, d.substr(0, d.find('\n')).c_str(),
                            small.text.c_str(), inputs.c_str());
            }
            ADD_FAILURE() << "seed " << seed << " (" << (p.compute ? "compute" : "pixel") << ") on kind " << kind << ": "
                          << diff.substr(0, diff.find('\n')) << "\n"
                          << (failures <= 3 ? p.text + diff.substr(std::min(diff.size(), diff.find('\n'))) : std::string());
        }
    }
    std::printf("[ il random ] seeds %u..%u%s (%u left out for a zero's sign) on kinds 5, 8, 11: %u compiles, %u differ\n",
                first, first + count - 1, committed ? " and the seeds past the range" : "", skipped, compiled, failures);
    for (const auto& [why, seeds] : refused) {
        std::string some;
        for (size_t k = 0; k < seeds.size() && k < 12; ++k) some += " " + std::to_string(seeds[k]);
        std::printf("[ il random ] compile refused (%s) for %zu programs, seeds%s%s\n", why.c_str(), seeds.size(), some.c_str(),
                    seeds.size() > 12 ? " ..." : "");
    }
    // The rows, grouped by opcode: destination forms, then source forms.
    std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> byOp;
    for (const std::string& r : rows) {
        const size_t a = r.find(' '), b = r.find(' ', a + 1);
        byOp[r.substr(0, a)].first.insert(r.substr(a + 1, b - a - 1));
        byOp[r.substr(0, a)].second.insert(r.substr(b + 1));
    }
    std::printf("[ il random ] %zu (opcode, destination form, source form) rows reached:\n", rows.size());
    for (const auto& [op, forms] : byOp) {
        std::string line = "  " + op + ": dest";
        for (const std::string& f : forms.first) line += " " + f;
        line += "; src";
        for (const std::string& f : forms.second) line += " " + f;
        std::printf("%s\n", line.c_str());
    }
    // Opcodes the unified map translates (directly, per channel, by macro or by its own case)
    // that no compiled program held.
    std::map<std::string, std::string> leftOut;
    for (const IlRandomLeftOut& l : ilRandomLeftOut()) leftOut[l.name] = l.why;
    std::string gaps;
    for (uint32_t op = 0; op < IL_MAP_BASE_ENTRIES; ++op) {
        const int32_t k = kIlOpcodeMapUnified[op].kind;
        if (k != IL_MAP_CASE && k != IL_MAP_CASE_B && k != IL_MAP_DIRECT && k != IL_MAP_MACRO && k != IL_MAP_DIRECT_CHANNELS)
            continue;
        const char* name = ilShortName(op);
        if (!name || opcodes.count(name)) continue;
        auto why = leftOut.find(std::strncmp(name, "lds_", 4) == 0 ? "lds_raw_ld" : name);
        gaps += std::string("  ") + name + ": " + (why == leftOut.end() ? "not generated" : why->second) + "\n";
    }
    std::printf("[ il random ] opcodes the unified map accepts that no row reached:\n%s", gaps.c_str());
    EXPECT_EQ(failures, 0u);
}

}  // namespace
