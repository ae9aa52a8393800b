// Execution of control-flow words and ALU clauses, one wavefront at a time.
#include "sim/gpu/shader_core.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "sim/gpu/alu_eval.h"
#include "sim/gpu/buffer_fetch.h"
#include "sim/gpu/isa_decode.h"
#include "sim/gpu/texture_fetch.h"

namespace sim::gpu {

const uint32_t* CodeImage::Read(void* user, uint32_t offset, uint32_t dwords) {
    const CodeImage* c = static_cast<const CodeImage*>(user);
    if (offset > c->dwords || dwords > c->dwords - offset) return nullptr;
    return c->words + offset;
}

namespace {

constexpr uint32_t kMaxLoopIterations = 1u << 16;
// Memory reads and writes move elements of four dwords (element size 3); addresses count dwords.
constexpr uint64_t kElementDwords = 4;
// Vertex fetches read buffers 0 to 143 (128 to 143 are the constant buffers).
constexpr uint32_t kFetchBufferCount = 144;
constexpr uint32_t kMaxCallDepth = 32;
constexpr uint32_t kSlots = 5;  // x, y, z, w, trans
constexpr uint32_t kTrans = 4;
constexpr uint32_t kOpMovaInt = 24;  // loads the address register channel it names
// The other address loads: from a float rounded or floored, and the trans unit's integer load.
bool LoadsAddressRegister(uint32_t opcode) { return opcode == kOpMovaInt || opcode == 21 || opcode == 22 || opcode == 96; }
constexpr uint32_t kMemReadRing = 2;
constexpr uint32_t kMemReadScratch = 0;
constexpr uint32_t kCfExportScratch = 36;
constexpr uint32_t kCfExport = 39;
constexpr uint32_t kCfExportDone = 40;
constexpr uint32_t kCfExportMemRing = 58;
constexpr uint32_t kCfWait = 26;
constexpr uint32_t kTexLoad = 3;
constexpr uint32_t kCfCallFetch = 19;  // in the export words' code space
constexpr uint32_t kReturnToMain = 1u << 31;  // a return address in the main program, from the fetch subroutine
constexpr uint32_t kTexInfo = 4;
constexpr uint32_t kTexSample = 16;
constexpr uint32_t kTexSampleBias = 18;  // the implicit level of detail plus a bias in w
constexpr uint32_t kTexSampleLevel = 17;
constexpr uint32_t kTexSampleLevelZero = 19;
constexpr uint32_t kTexGradientsH = 7;
constexpr uint32_t kTexGradientsV = 8;
constexpr uint32_t kTexSetGradientsH = 11;
constexpr uint32_t kTexSetGradientsV = 12;
constexpr uint32_t kTexSampleGradients = 20;

float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

// a weighed against b: a where b has no weight, b where a has none.
float Lerp(float a, float b, float f) {
    if (f == 0.0f) return a;
    if (f == 1.0f) return b;
    return a * (1.0f - f) + b * f;
}

struct StackEntry {
    bool loop;
    uint64_t mask;      // active lanes when pushed (a loop: when it started)
    uint64_t outerOut;  // loop: lanes out of the enclosing loop
    uint64_t broken;    // loop: lanes that left it
    uint32_t iterations;
    uint32_t count;     // loop: iterations its constant allows; 0 none given
    bool indexed = false;  // loop: its constant gives the loop index below
    int32_t index = 0;     // loop: the loop index of this trip (relative index mode 4)
    int32_t step = 0;      // loop: what each trip adds to the index
};

struct Wave {
    std::vector<uint32_t> gpr;  // [register][channel][lane]
    uint32_t pv[4][kWaveLanes];
    uint32_t ps[kWaveLanes];
    uint8_t pvValid = 0;  // bits 0-3 vector slots, 4 trans, of the previous group
    uint32_t ar[4][kWaveLanes];  // address register, loaded by MOVA_INT, read by relative operands
    uint8_t arValid = 0;         // its channels some group loaded
    uint64_t pred = 0;
    uint64_t active = 0;
    uint64_t helpers = 0;  // lanes that run for their quad's derivatives and write nothing
    uint64_t killed = 0;   // lanes a kill took out; they stay helpers for the rest of the run
    // The gradients the last set-up fetches gave each lane (0 horizontal, 1 vertical), and which
    // of the two have been set.
    float gradient[2][kWaveLanes][4];
    uint8_t gradientsSet = 0;
    uint64_t loopOut = 0;  // lanes out of the innermost loop until it ends or goes round
    uint64_t present = 0;  // lanes the wave started with
    std::vector<StackEntry> stack;
    std::vector<uint32_t> calls;
    uint32_t group = 0;
    uint32_t firstThread = 0;  // thread in the group of lane 0

    uint32_t& R(uint32_t reg, uint32_t chan, uint32_t lane) { return gpr[(reg * 4 + chan) * kWaveLanes + lane]; }
};

std::string GroupText(uint32_t wordIndex) { return "ALU group before word " + std::to_string(wordIndex); }

// Where a failure is: a control-flow word and, in a fetch clause, one of its fetch words. Worded only
// when a failure happens.
struct Where {
    uint32_t pc;
    int32_t fetch = -1;
    std::string operator()() const {
        std::string s = "control-flow word " + std::to_string(pc);
        if (fetch >= 0) s += ", fetch word " + std::to_string(fetch);
        return s;
    }
};

class Runner {
 public:
    Runner(const ComputeDispatch& d, std::string* why, RunStats* stats) : d_(d), why_(why), stats_(stats) {}

    // Decodes every control-flow word the program can reach and every word of the clauses they
    // start, before any lane runs: a program with a word that cannot be placed, or a jump, call or
    // loop address outside it, fails without having changed anything.
    bool Validate() {
        fetchImage_ = false;
        callsFetch_ = false;
        if (!ValidateImage()) return false;
        if (!callsFetch_) return true;
        if (!d_.fetchCode) return Fail("the program calls a fetch subroutine, and none is bound");
        fetchImage_ = true;
        const bool ok = ValidateImage();
        fetchImage_ = false;
        return ok;
    }

    bool ValidateImage() {
        constexpr uint32_t kMaxWords = 1u << 16;
        std::vector<uint32_t> work{0};
        std::vector<bool> seen;
        while (!work.empty()) {
            const uint32_t pc = work.back();
            work.pop_back();
            if (pc < seen.size() && seen[pc]) continue;
            if (pc >= kMaxWords) return Fail("control flow reaches word " + std::to_string(pc) + ", outside the program");
            if (pc >= seen.size()) seen.resize(pc + 1, false);
            seen[pc] = true;
            const uint32_t* word = Code(pc * 2, 2);
            if (!word) return Fail("control flow reaches word " + std::to_string(pc) + ", outside the program");
            CfWord cf;
            std::string why;
            if (!DecodeCfWord(*d_.fields, word, &cf, &why)) return Fail("control-flow word " + std::to_string(pc) + ": " + why);
            if (cf.kind == CfKind::kAlu) {
                const uint32_t* words = Code(cf.addr * 2, cf.count * 2);
                if (!words) return Fail("control-flow word " + std::to_string(pc) + ": its ALU clause lies outside the program");
                for (uint32_t i = 0; i < cf.count;) {
                    AluWord slot[kSlots];
                    bool used[kSlots] = {};
                    uint32_t literalCount = 0;
                    if (!NextGroup(cf, words, &i, slot, used, &literalCount)) return false;
                }
            } else if (cf.kind == CfKind::kPlain && (cf.inst == kCfTex || cf.inst == kCfVtx || cf.inst == kCfVtxB)) {
                const uint32_t* words = Code(cf.addr * 2, cf.count * 4);
                if (!words) return Fail("control-flow word " + std::to_string(pc) + ": its fetch clause lies outside the program");
                for (uint32_t i = 0; i < cf.count; ++i) {
                    FetchWord f;
                    if (!DecodeFetchWord(*d_.fields, words + i * 4, cf.inst == kCfTex, &f, &why))
                        return Fail("control-flow word " + std::to_string(pc) + ", fetch word " + std::to_string(i) + ": " + why);
                }
            }
            const bool plain = cf.kind == CfKind::kPlain;
            if (cf.kind == CfKind::kExport && cf.inst == kCfCallFetch) {
                if (fetchImage_) return Fail("control-flow word " + std::to_string(pc) + " of the fetch subroutine calls it again");
                callsFetch_ = true;
            }
            if (plain) {
                switch (cf.inst) {
                case kCfJump: case kCfElse: case kCfPush: case kCfCall: case kCfLoopStart: case kCfLoopStartDefault:
                case kCfLoopStartB: case kCfLoopEnd: case kCfLoopBreak: case kCfLoopContinue:
                    work.push_back(cf.addr);
                    break;
                default: break;
                }
            }
            if (!cf.endOfProgram && !(plain && cf.inst == kCfReturn)) work.push_back(pc + 1);
        }
        return true;
    }

    bool RunWave(Wave& w) {
        uint32_t pc = 0;
        fetchImage_ = false;
        for (uint32_t step = 0;; ++step) {
            if (step == d_.maxCfSteps) return Fail("the program runs past " + std::to_string(step) + " control-flow words");
            if ((step & 0xFFFF) == 0xFFFF && d_.proceed && !d_.proceed()) return Fail("the run was stopped");
            const uint32_t* word = Code(pc * 2, 2);
            if (!word) return Fail("control flow reaches word " + std::to_string(pc) + ", outside the program");
            CfWord cf;
            std::string why;
            if (!DecodeCfWord(*d_.fields, word, &cf, &why)) return Fail("control-flow word " + std::to_string(pc) + ": " + why);
            if (stats_) ++stats_->cfWords;
            uint32_t next = pc + 1;
            // The fetch subroutine's end marks its last word, not the end of the program.
            const bool inFetch = fetchImage_;
            if (!Step(w, cf, pc, &next)) return false;
            if (cf.endOfProgram && !inFetch) return true;
            pc = next;
        }
    }

 private:
    bool Fail(const std::string& what) {
        if (why_) *why_ = fetchImage_ ? "fetch subroutine: " + what : what;
        return false;
    }

    // Words of the program running now: the main program or its fetch subroutine.
    const uint32_t* Code(uint32_t offset, uint32_t dwords) {
        return fetchImage_ ? d_.fetchCode(d_.fetchCodeUser, offset, dwords) : d_.code(d_.codeUser, offset, dwords);
    }

    // Restores a mask from the stack: lanes out of the current loop stay out.
    void Restore(Wave& w, uint64_t mask) { w.active = mask & ~w.loopOut; }

    bool Pop(Wave& w, uint32_t n, uint32_t pc) {
        for (uint32_t i = 0; i < n; ++i) {
            if (w.stack.empty() || w.stack.back().loop)
                return Fail("control-flow word " + std::to_string(pc) + " pops more than its region pushed");
            Restore(w, w.stack.back().mask);
            w.stack.pop_back();
        }
        return true;
    }

    StackEntry* InnermostLoop(Wave& w) {
        for (size_t i = w.stack.size(); i-- > 0;)
            if (w.stack[i].loop) return &w.stack[i];
        return nullptr;
    }
    const StackEntry* InnermostLoop(const Wave& w) const {
        for (size_t i = w.stack.size(); i-- > 0;)
            if (w.stack[i].loop) return &w.stack[i];
        return nullptr;
    }

    // Lanes active now leave the innermost loop (for good, or until it goes round).
    bool LeaveLoop(Wave& w, bool forGood, uint32_t pc) {
        StackEntry* loop = InnermostLoop(w);
        if (!loop) return Fail("control-flow word " + std::to_string(pc) + " breaks or continues outside a loop");
        if (forGood) loop->broken |= w.active;
        w.loopOut |= w.active;
        w.active = 0;
        return true;
    }

    bool Else(Wave& w, uint32_t pc) {
        if (w.stack.empty() || w.stack.back().loop)
            return Fail("control-flow word " + std::to_string(pc) + " is an else outside a pushed region");
        Restore(w, w.stack.back().mask & ~w.active);
        return true;
    }

    bool Step(Wave& w, const CfWord& cf, uint32_t pc, uint32_t* next) {
        const auto at = [pc] { return "control-flow word " + std::to_string(pc); };
        if (cf.kind == CfKind::kExport) {
            // Words run in order and each lands before the next starts, so an acknowledged write
            // is a plain one here.
            if (cf.inst == kCfExportMemRing) return cf.mem == MemAccess::kRead ? MemoryReadWord(w, cf, Where{pc}) : MemoryWrite(w, cf, Where{pc});
            if (cf.inst == kCfExportScratch) return ScratchWord(w, cf, Where{pc});
            if (cf.inst == kCfExport || cf.inst == kCfExportDone) return Export(w, cf, Where{pc});
            if (cf.inst == kCfCallFetch) {
                // Every lane runs the fetch subroutine, from its first word, whatever the mask.
                if (fetchImage_ || !d_.fetchCode) return Fail(at() + ": a fetch-subroutine call with no subroutine to run");
                if (w.calls.size() == kMaxCallDepth) return Fail(at() + ": calls nest deeper than " + std::to_string(kMaxCallDepth));
                w.calls.push_back((pc + 1) | kReturnToMain);
                fetchImage_ = true;
                *next = 0;
                return true;
            }
            return Fail(at() + ": " + CfExportCodeName(cf.inst) + " words are not run by the simulated GPU yet");
        }
        if (cf.kind == CfKind::kAlu) {
            if (cf.inst == kCfAluPushBefore) w.stack.push_back({false, w.active, 0, 0, 0, 0});
            const uint64_t before = w.active;
            if (!RunAluClause(w, cf, pc)) return false;
            switch (cf.inst) {
            case kCfAluPopAfter: return Pop(w, 1, pc);
            case kCfAluPop2After: return Pop(w, 2, pc);
            case kCfAluElseAfter: return Else(w, pc);
            case kCfAluBreak:
            case kCfAluContinue: {
                // The clause computes the condition to stay in the loop: the lanes its
                // execution-mask update turned off are the ones that leave.
                const uint64_t staying = w.active;
                w.active = before & ~staying;
                if (!LeaveLoop(w, cf.inst == kCfAluBreak, pc)) return false;
                w.active = staying & ~w.loopOut;
                return true;
            }
            default: return true;
            }
        }
        if ((cf.inst == kCfPush || cf.inst == kCfElse) && cf.cond != 0)
            return Fail(at() + ": a condition on a push or else word");
        uint64_t passing = w.active;
        if (cf.inst == kCfJump && cf.cond != 0) {
            if (cf.cond == 1) return Fail(at() + ": jump condition 1 is not run by the simulated GPU");
            if (!d_.boolConstsBound) return Fail(at() + ": boolean constants are not bound");
            if (cf.cfConst >= 32) return Fail(at() + ": boolean constant " + std::to_string(cf.cfConst) + " does not exist");
            // Condition 2 lets the lanes go on when the constant is true, 3 when it is false; the
            // jump is taken when none goes on.
            const bool value = (d_.boolConsts >> cf.cfConst & 1) != 0;
            if (value != (cf.cond == 2)) passing = 0;
        }
        switch (cf.inst) {
        case kCfNop:
        case kCfWait:  // every earlier memory access has landed when the next word starts
            return true;
        case kCfJump:
            if (passing == 0) {
                *next = cf.addr;
                return Pop(w, cf.popCount, pc);
            }
            return true;
        case kCfPush:
            if (w.active == 0) {
                *next = cf.addr;
                return Pop(w, cf.popCount, pc);
            }
            w.stack.push_back({false, w.active, 0, 0, 0, 0});
            return true;
        case kCfElse:
            if (!Else(w, pc)) return false;
            if (w.active == 0) {
                *next = cf.addr;
                return Pop(w, cf.popCount, pc);
            }
            return true;
        case kCfPop: return Pop(w, cf.popCount, pc);
        case kCfTex:
        case kCfVtx:
        case kCfVtxB: {
            const uint32_t* words = Code(cf.addr * 2, cf.count * 4);
            if (!words) return Fail(at() + ": its fetch clause lies outside the program");
            wholeQuadFetch_ = !cf.validPixel;
            for (uint32_t i = 0; i < cf.count; ++i) {
                FetchWord f;
                std::string why;
                if (!DecodeFetchWord(*d_.fields, words + i * 4, cf.inst == kCfTex, &f, &why))
                    return Fail(at() + ", fetch word " + std::to_string(i) + ": " + why);
                const Where where{pc, static_cast<int32_t>(i)};
                if (f.kind == FetchKind::kVertex && f.inst == 0 && f.resource < kFetchBufferCount) {
                    if (!BufferFetch(w, f, where)) return false;
                    continue;
                }
                if (f.kind == FetchKind::kTexture && f.inst == kTexLoad) {
                    if (!TextureLoad(w, f, where)) return false;
                    continue;
                }
                if (f.kind == FetchKind::kTexture && f.inst == kTexInfo) {
                    if (!TextureInfo(w, f, where)) return false;
                    continue;
                }
                if (f.kind == FetchKind::kTexture && (f.inst == kTexGradientsH || f.inst == kTexGradientsV)) {
                    if (!TextureGradients(w, f, where)) return false;
                    continue;
                }
                if (f.kind == FetchKind::kTexture && (f.inst == kTexSetGradientsH || f.inst == kTexSetGradientsV)) {
                    if (f.srcGpr >= kGprCount) return Fail(where() + ": a register past the file");
                    const uint32_t which = f.inst == kTexSetGradientsH ? 0 : 1;
                    for (uint32_t lane = 0; lane < kWaveLanes; ++lane)
                        for (uint32_t c = 0; c < 4; ++c) w.gradient[which][lane][c] = AsFloat(Coordinate(w, f, c, lane));
                    w.gradientsSet |= 1u << which;
                    continue;
                }
                if (f.kind == FetchKind::kTexture &&
                    (f.inst == kTexSample || f.inst == kTexSampleBias || f.inst == kTexSampleLevel ||
                     f.inst == kTexSampleLevelZero || f.inst == kTexSampleGradients)) {
                    if (!TextureSample(w, f, where)) return false;
                    continue;
                }
                if (f.kind == FetchKind::kMemRead && f.op == kMemReadScratch) {
                    if (!ScratchRead(w, f, where)) return false;
                    continue;
                }
                if (f.kind != FetchKind::kMemRead || f.op != kMemReadRing)
                    return Fail(where() + ": fetch clauses are not run by the simulated GPU yet beyond ring and constant-buffer reads (this is " +
                                FetchKindName(f) + ")");
                if (!MemoryRead(w, f, where)) return false;
            }
            return true;
        }
        case kCfLoopStart:
        case kCfLoopStartDefault:
        case kCfLoopStartB: {
            uint32_t count = 0, constant = 0;
            if (d_.loopConsts) {
                if (cf.cfConst >= d_.loopConstEntries)
                    return Fail(at() + ": loop constant " + std::to_string(cf.cfConst) + " is not bound");
                constant = d_.loopConsts[cf.cfConst];
                count = constant & 0xFFF;
            }
            if (w.active == 0 || (d_.loopConsts && count == 0)) {
                *next = cf.addr;
                return true;
            }
            // The loop index starts at the constant's initial value and moves by its step (a
            // signed byte) each time the loop goes round.
            w.stack.push_back({true, w.active, w.loopOut, 0, 0, count, d_.loopConsts != nullptr,
                               static_cast<int32_t>(constant >> 12 & 0xFFF),
                               static_cast<int32_t>(static_cast<int8_t>(constant >> 24))});
            w.loopOut = 0;
            return true;
        }
        case kCfLoopEnd: {
            if (w.stack.empty() || !w.stack.back().loop) return Fail(at() + ": loop end without its loop start");
            StackEntry& loop = w.stack.back();
            const uint64_t live = loop.mask & ~loop.broken;
            const bool countLeft = loop.count == 0 || loop.iterations + 1 < loop.count;
            if (live != 0 && countLeft) {
                if (++loop.iterations == kMaxLoopIterations)
                    return Fail(at() + ": the loop goes round " + std::to_string(kMaxLoopIterations) + " times");
                loop.index += loop.step;
                w.loopOut = loop.broken;
                w.active = live;
                *next = cf.addr;
                return true;
            }
            w.loopOut = loop.outerOut;
            w.active = loop.mask & ~w.loopOut;
            w.stack.pop_back();
            return true;
        }
        case kCfLoopBreak:
        case kCfLoopContinue:
            if (!LeaveLoop(w, cf.inst == kCfLoopBreak, pc)) return false;
            return Pop(w, cf.popCount, pc);
        case kCfCall:
            if (w.active == 0) return true;
            if (w.calls.size() == kMaxCallDepth) return Fail(at() + ": calls nest deeper than " + std::to_string(kMaxCallDepth));
            w.calls.push_back(pc + 1);
            *next = cf.addr;
            return true;
        case kCfReturn:
            if (w.calls.empty()) return Fail(at() + ": return without a call");
            *next = w.calls.back() & ~kReturnToMain;
            if (w.calls.back() & kReturnToMain) fetchImage_ = false;
            w.calls.pop_back();
            return true;
        default:
            return Fail(at() + ": " + CfCodeName(cf.inst) + " words are not run by the simulated GPU yet");
        }
    }

    static std::string FetchKindName(const FetchWord& f) {
        switch (f.kind) {
        case FetchKind::kVertex: return "a vertex fetch";
        case FetchKind::kMemRead: return f.op == 0 ? "a scratch read" : "a reduction-buffer read";
        case FetchKind::kLdsRead: return "a local-memory read";
        case FetchKind::kLdsWrite: return "a local-memory write";
        default: return "a texture fetch";
        }
    }

    // A vertex fetch reads the element its index names (plus the offset) in the buffer its resource
    // describes: as many of the element's bytes as the fetch asks for. A select of a component
    // the fetch does not reach is refused. Every lane's bytes are read before any register is
    // written.
    bool BufferFetch(Wave& w, const FetchWord& f, const Where& where) {
        if (f.dstGpr >= kGprCount || f.srcGpr >= kGprCount) return Fail(where() + ": a register past the file");
        const auto buffer = [&f] { return "buffer resource " + std::to_string(f.resource); };
        const ResourceReader reader = fetchImage_ ? d_.fetchResource : d_.resource;
        const uint32_t* words = reader ? reader(d_.resourceUser, f.resource) : nullptr;
        if (!words) return Fail(where() + ": " + buffer() + " is not bound");
        BufferResource b;
        std::string why;
        if (!DecodeBufferResource(words, &b, &why)) return Fail(where() + ": " + buffer() + " " + why);
        const uint32_t fetched = f.megaFetchCount + 1;
        for (uint32_t c = 0; c < 4; ++c) {
            if (f.dstSel[c] < b.components && (f.dstSel[c] + 1) * 4 > fetched)
                return Fail(where() + ": channel " + "xyzw"[c] + " selects a component past the " + std::to_string(fetched) +
                            " bytes fetched");
        }
        const uint32_t bytes = std::min(fetched, 4 * b.components) & ~3u;
        if (!d_.read && bytes != 0) return Fail(where() + ": " + buffer() + ": GPU memory cannot be read");
        uint32_t v[kWaveLanes][4] = {};
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            const uint32_t index = w.R(f.srcGpr, f.srcSel[0], lane);
            const uint64_t at = uint64_t{index} * b.stride + f.offset;
            if (at + bytes > b.bytes || (bytes != 0 && !d_.read(d_.memoryUser, b.address + at, v[lane], bytes)))
                return Fail(where() + ": element " + std::to_string(index) + " (offset " + std::to_string(f.offset) + ") of " +
                            buffer() + " is not bound");
        }
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            for (uint32_t c = 0; c < 4; ++c)
                if (f.dstSel[c] != 7) w.R(f.dstGpr, c, lane) = SelectComponent(v[lane], b.components, f.dstSel[c]);
        }
        return true;
    }

    static std::string TextureName(const FetchWord& f) { return "texture resource " + std::to_string(f.resource); }

    // The texture a fetch names, decoded; false (having failed the run) when it cannot be read.
    bool BoundTexture(const FetchWord& f, const Where& where, TextureResource* t) {
        if (f.dstGpr >= kGprCount || f.srcGpr >= kGprCount) return Fail(where() + ": a register past the file");
        const uint32_t* words = d_.resource ? d_.resource(d_.resourceUser, f.resource) : nullptr;
        if (!words) return Fail(where() + ": " + TextureName(f) + " is not bound");
        if (!d_.tiling || !d_.read) return Fail(where() + ": " + TextureName(f) + ": no surface layout or memory to read it from");
        std::string why;
        if (!DecodeTextureResource(words, *d_.tiling, t, &why)) return Fail(where() + ": " + TextureName(f) + " " + why);
        return true;
    }

    static uint32_t Coordinate(Wave& w, const FetchWord& f, uint32_t c, uint32_t lane) {
        const uint32_t sel = f.srcSel[c];
        return sel < 4 ? w.R(f.srcGpr, sel, lane) : sel == 5 ? 0x3F800000u : 0;
    }

    // Writes a lane's four result channels through the fetch's destination selects.
    static void WriteResult(Wave& w, const FetchWord& f, uint32_t lane, const uint32_t* channel) {
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t sel = f.dstSel[c];
            if (sel != 7) w.R(f.dstGpr, c, lane) = sel < 4 ? channel[sel] : sel == 5 ? 0x3F800000u : 0;
        }
    }

    // Writes a lane's texel (its components, before the resource's selectors) through the
    // resource's destination selectors and then the fetch's selects.
    static void WriteTexel(Wave& w, const FetchWord& f, const TextureResource& t, uint32_t lane, const uint32_t* texel) {
        uint32_t channel[4];
        for (uint32_t c = 0; c < 4; ++c) channel[c] = SelectComponent(texel, t.components, t.select[c]);
        WriteResult(w, f, lane, channel);
    }

    // The coordinate's derivatives at a lane across its quad, per channel: dx the row's right-hand
    // lane less its left-hand one, dy the column's lower lane less its upper one. A clause written
    // without valid-pixel mode (the one the compiler gives a gradient-sensitive fetch) reads the
    // quad's lanes that the flow control has set aside as they hold their registers; otherwise every
    // lane of the quad must be active. False (having failed the run) without quads, or when a lane
    // the derivative needs is not there.
    bool QuadDerivatives(Wave& w, const FetchWord& f, uint32_t lane, float* dx, float* dy, const Where& where) {
        if (!d_.quads) return Fail(where() + ": derivatives across a quad in a dispatch without pixel quads");
        const uint32_t first = lane & ~3u;
        const uint64_t lanes = wholeQuadFetch_ ? w.present : w.active;
        if ((lanes >> first & 0xF) != 0xF)
            return Fail(where() + ": derivatives across the quad of lanes " + std::to_string(first) + "-" +
                        std::to_string(first + 3) + ", not all of which are active");
        const uint32_t left = first + (lane & 2), top = first + (lane & 1);
        for (uint32_t c = 0; c < 4; ++c) {
            dx[c] = AsFloat(Coordinate(w, f, c, left + 1)) - AsFloat(Coordinate(w, f, c, left));
            dy[c] = AsFloat(Coordinate(w, f, c, top + 2)) - AsFloat(Coordinate(w, f, c, top));
        }
        return true;
    }

    // Gradients of the coordinate along x or y; every lane's are computed before any is written.
    bool TextureGradients(Wave& w, const FetchWord& f, const Where& where) {
        if (f.dstGpr >= kGprCount || f.srcGpr >= kGprCount) return Fail(where() + ": a register past the file");
        uint32_t v[kWaveLanes][4] = {};
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            float dx[4], dy[4];
            if (!QuadDerivatives(w, f, lane, dx, dy, where)) return false;
            for (uint32_t c = 0; c < 4; ++c) v[lane][c] = std::bit_cast<uint32_t>(f.inst == kTexGradientsH ? dx[c] : dy[c]);
        }
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane)
            if (w.active >> lane & 1) WriteResult(w, f, lane, v[lane]);
        return true;
    }

    // Filters the texels of one level around coordinate c (already in texels, one value per axis)
    // into texel[] (the level's components, as floats for bilinear); false having failed the run.
    bool FilterLevel(const FetchWord& f, const TextureResource& t, const Sampler& s, uint32_t filter, const float* c,
                     uint32_t slice, uint32_t* texel, const Where& where) {
        const uint32_t axes = t.depth > 1 && !t.array ? 3 : 2;
        const uint32_t size[3] = {t.width, t.height, t.depth};
        // Per axis the first texel and the weight of the second (0: only the first is read).
        int64_t first[3] = {};
        float weight[3] = {};
        for (uint32_t a = 0; a < axes; ++a) {
            const float p = filter == kFilterBilinear ? c[a] - 0.5f : c[a];
            if (!std::isfinite(p) || std::fabs(p) > 1e9f)
                return Fail(where() + ": coordinate " + "xyz"[a] + " of a sample of " + TextureName(f) + " is not finite");
            const float below = std::floor(p);
            first[a] = static_cast<int64_t>(below);
            weight[a] = filter == kFilterBilinear ? p - below : 0.0f;
            const int64_t last = first[a] + (weight[a] != 0.0f ? 1 : 0);
            const int64_t lowest = weight[a] == 1.0f ? last : first[a];
            if (lowest < 0 || last >= static_cast<int64_t>(size[a]))
                return Fail(where() + ": a sample of " + TextureName(f) + " reaches past its edge in " + "xyz"[a] +
                            ", where wrap mode " + std::to_string(s.wrap[a]) + " has no meaning the simulated GPU knows");
        }
        // The texels of the corners with weight, combined axis by axis: x, then y, then z.
        float corner[8][4] = {};
        for (uint32_t k = 0; k < (1u << axes); ++k) {
            uint32_t at[3] = {};
            bool weighed = true;
            for (uint32_t a = 0; a < axes; ++a) {
                const uint32_t second = k >> a & 1;
                if ((second && weight[a] == 0.0f) || (!second && weight[a] == 1.0f)) weighed = false;
                at[a] = static_cast<uint32_t>(first[a] + second);
            }
            if (!weighed) continue;
            uint32_t v[4] = {};
            if (!d_.read(d_.memoryUser, TexelAddress(t, at[0], at[1], axes == 3 ? at[2] : slice), v, 4 * t.components))
                return Fail(where() + ": texel (" + std::to_string(at[0]) + ", " + std::to_string(at[1]) + ") of " +
                            TextureName(f) + " lies outside GPU memory");
            if (filter == kFilterPoint) {
                std::copy(v, v + 4, texel);
                return true;
            }
            for (uint32_t ch = 0; ch < t.components; ++ch) corner[k][ch] = AsFloat(v[ch]);
        }
        for (uint32_t ch = 0; ch < t.components; ++ch) {
            float along[8];
            for (uint32_t k = 0; k < (1u << axes); ++k) along[k] = corner[k][ch];
            for (uint32_t a = 0, n = 1u << axes; a < axes; ++a, n >>= 1)
                for (uint32_t k = 0; k < n / 2; ++k) along[k] = Lerp(along[2 * k], along[2 * k + 1], weight[a]);
            texel[ch] = std::bit_cast<uint32_t>(along[0]);
        }
        return true;
    }

    // The level of detail of derivatives dx and dy: each scaled to texels of level 0 on a normalised
    // axis, squared and summed over the axes (x + y, then + z), and half the base-2 logarithm of the
    // larger sum, every step rounded to float.
    static float ImplicitLod(const FetchWord& f, const TextureResource& t, uint32_t axes, const float* dx, const float* dy) {
        const uint32_t size[3] = {t.width, t.height, t.depth};
        const auto length2 = [&](const float* d) {
            float sum = 0.0f;
            for (uint32_t a = 0; a < axes; ++a) {
                const float g = f.coordNormalized[a] ? d[a] * static_cast<float>(size[a]) : d[a];
                sum = a == 0 ? g * g : sum + g * g;
            }
            return sum;
        };
        return static_cast<float>(std::log2(static_cast<double>(std::max(length2(dx), length2(dy))))) * 0.5f;
    }

    // A sample filters the texels around each active lane's coordinate, on the level or the two
    // levels its level of detail picks; all lanes' texels are read before any register is written.
    bool TextureSample(Wave& w, const FetchWord& f, const Where& where) {
        TextureResource t;
        if (!BoundTexture(f, where, &t)) return false;
        const auto sampler = [&f] { return "sampler " + std::to_string(f.sampler); };
        const uint32_t* words = d_.sampler ? d_.sampler(d_.samplerUser, f.sampler) : nullptr;
        if (!words) return Fail(where() + ": " + sampler() + " is not bound");
        Sampler s;
        std::string why;
        if (!DecodeSampler(words, &s, &why)) return Fail(where() + ": " + sampler() + " " + why);
        if (f.texelOffset != 0) return Fail(where() + ": texel offsets are not run by the simulated GPU");
        const bool implicit = f.inst == kTexSample || f.inst == kTexSampleBias;
        if (f.inst == kTexSampleGradients && w.gradientsSet != 3)
            return Fail(where() + ": a sample through gradients that no set-up fetch gave");
        if (implicit && !d_.quads && ((s.mipFilter != 0 && t.lastLevel != 0) || s.magFilter != s.minFilter))
            return Fail(where() + ": " + sampler() + " makes the sample depend on a level of detail from derivatives, "
                        "which exist only across pixel quads");
        const uint32_t axes = t.depth > 1 && !t.array ? 3 : 2;
        uint32_t v[kWaveLanes][4] = {};
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            // An array's slice is z as a whole number of slices, never filtered between slices.
            uint32_t slice = 0;
            if (t.array) {
                const float z = AsFloat(Coordinate(w, f, 2, lane));
                if (f.coordNormalized[2] || !(z >= 0.0f) || z >= static_cast<float>(t.depth) || z != std::floor(z))
                    return Fail(where() + ": a sample of slice " + std::to_string(z) + " of the " + std::to_string(t.depth) +
                                "-slice array " + TextureName(f) + (f.coordNormalized[2] ? ", normalised" : ""));
                slice = static_cast<uint32_t>(z);
            }
            // The level of detail picks the filter (magnification at 0 and below) and the levels:
            // mip code 0 the base, 1 the nearest, 2 the two around it weighed by its fraction.
            float lod = 0.0f;
            if (f.inst == kTexSampleLevel) lod = std::clamp(AsFloat(Coordinate(w, f, 3, lane)) + s.lodBias, s.minLod, s.maxLod);
            if (implicit && d_.quads) {
                float dx[4], dy[4];
                if (!QuadDerivatives(w, f, lane, dx, dy, where)) return false;
                float bias = s.lodBias;
                if (f.inst == kTexSampleBias) bias = AsFloat(Coordinate(w, f, 3, lane)) + bias;
                lod = std::clamp(ImplicitLod(f, t, axes, dx, dy) + bias, s.minLod, s.maxLod);
            }
            if (f.inst == kTexSampleGradients)
                lod = std::clamp(ImplicitLod(f, t, axes, w.gradient[0][lane], w.gradient[1][lane]) + s.lodBias, s.minLod,
                                 s.maxLod);
            if (!(lod >= 0.0f)) lod = 0.0f;
            const uint32_t filter = lod > 0.0f ? s.minFilter : s.magFilter;
            if (filter == kFilterBilinear && !FiltersAsFloat(t))
                return Fail(where() + ": a bilinear sample of " + TextureName(f) + ", whose data format " +
                            std::to_string(t.dataFormat) + " has no float components");
            uint32_t level[2] = {0, 0};
            float between = 0.0f;
            if (s.mipFilter == 1) level[0] = static_cast<uint32_t>(std::floor(lod + 0.5f));
            if (s.mipFilter == 2) {
                level[0] = static_cast<uint32_t>(std::floor(lod));
                between = lod - std::floor(lod);
            }
            if (level[0] >= t.lastLevel) {
                level[0] = t.lastLevel;
                between = 0.0f;
            }
            level[1] = level[0] + 1;
            if (between != 0.0f && s.mipBlend != 0)
                return Fail(where() + ": " + sampler() + " has mip-blend field " + std::to_string(s.mipBlend) +
                            ", whose blend between levels the simulated GPU does not know");
            uint32_t texel[2][4] = {};
            for (uint32_t k = 0; k < (between != 0.0f ? 2u : 1u); ++k) {
                TextureResource lv;
                if (!TextureLevel(t, *d_.tiling, level[k], &lv, &why)) return Fail(where() + ": " + TextureName(f) + " " + why);
                const uint32_t size[3] = {lv.width, lv.height, lv.depth};
                float c[3] = {};
                for (uint32_t a = 0; a < axes; ++a) {
                    c[a] = AsFloat(Coordinate(w, f, a, lane));
                    if (f.coordNormalized[a]) c[a] *= static_cast<float>(size[a]);
                }
                if (!FilterLevel(f, lv, s, filter, c, slice, texel[k], where)) return false;
            }
            std::copy(texel[0], texel[0] + 4, v[lane]);
            if (between == 0.0f) continue;
            if (!FiltersAsFloat(t))
                return Fail(where() + ": a blend of two levels of " + TextureName(f) + ", whose data format " +
                            std::to_string(t.dataFormat) + " has no float components");
            for (uint32_t ch = 0; ch < t.components; ++ch)
                v[lane][ch] = std::bit_cast<uint32_t>(Lerp(AsFloat(texel[0][ch]), AsFloat(texel[1][ch]), between));
        }
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane)
            if (w.active >> lane & 1) WriteTexel(w, f, t, lane, v[lane]);
        return true;
    }

    // The sizes of the level the coordinate names, as integers: x the width, y the height, z the
    // depth of a volume or the slices of an array (1 otherwise), w the number of levels. Which
    // channel carries the level is not given, so every channel of the coordinate must name it.
    bool TextureInfo(Wave& w, const FetchWord& f, const Where& where) {
        TextureResource t;
        if (!BoundTexture(f, where, &t)) return false;
        uint32_t v[kWaveLanes][4] = {};
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            const uint32_t level = Coordinate(w, f, 0, lane);
            for (uint32_t c = 1; c < 4; ++c)
                if (Coordinate(w, f, c, lane) != level)
                    return Fail(where() + ": a size query of " + TextureName(f) + " whose coordinate channels name different levels");
            TextureResource lv;
            std::string why;
            if (!TextureLevel(t, *d_.tiling, level, &lv, &why)) return Fail(where() + ": " + TextureName(f) + " " + why);
            v[lane][0] = lv.width;
            v[lane][1] = lv.height;
            v[lane][2] = lv.depth;
            v[lane][3] = t.lastLevel + 1;
        }
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane)
            if (w.active >> lane & 1) WriteResult(w, f, lane, v[lane]);
        return true;
    }

    // A texture load reads each active lane's texel before any register is written.
    bool TextureLoad(Wave& w, const FetchWord& f, const Where& where) {
        TextureResource t;
        if (!BoundTexture(f, where, &t)) return false;
        const auto texture = [&f] { return TextureName(f); };
        const auto coordinate = [&](uint32_t c, uint32_t lane) { return Coordinate(w, f, c, lane); };
        uint32_t v[kWaveLanes][4] = {};
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            const uint32_t x = coordinate(0, lane), y = coordinate(1, lane), level = coordinate(3, lane);
            const uint32_t z = t.depth > 1 ? coordinate(2, lane) : 0;  // a plane texture has no z
            TextureResource lv;
            std::string why;
            if (!TextureLevel(t, *d_.tiling, level, &lv, &why)) return Fail(where() + ": " + texture() + " " + why);
            if (x >= lv.width || y >= lv.height || z >= lv.depth)
                return Fail(where() + ": texel (" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) +
                            ") lies outside the " + std::to_string(lv.width) + " x " + std::to_string(lv.height) + " x " +
                            std::to_string(lv.depth) + " " + texture());
            if (!d_.read(d_.memoryUser, TexelAddress(lv, x, y, z), v[lane], 4 * t.components))
                return Fail(where() + ": texel (" + std::to_string(x) + ", " + std::to_string(y) + ") of " + texture() +
                            " lies outside GPU memory");
        }
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane)
            if (w.active >> lane & 1) WriteTexel(w, f, t, lane, v[lane]);
        return true;
    }

    bool MemoryRead(Wave& w, const FetchWord& f, const Where& where) {
        if (d_.globalBytes == 0 || !d_.read) return Fail(where() + ": no global buffer is bound");
        if (f.dstGpr >= kGprCount || f.srcGpr >= kGprCount) return Fail(where() + ": a register past the file");
        const auto first = [&](uint32_t lane) {
            return uint64_t{f.offset} + (f.indexed ? w.R(f.srcGpr, f.srcSel[0], lane) : 0);
        };
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            if ((first(lane) + kElementDwords) * 4 > d_.globalBytes)
                return Fail(where() + ": the element at dword " + std::to_string(first(lane)) + " lies outside the global buffer");
        }
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            uint32_t v[4];
            if (!d_.read(d_.memoryUser, d_.globalBase + first(lane) * 4, v, sizeof v))
                return Fail(where() + ": the global buffer reaches past GPU memory");
            for (uint32_t c = 0; c < 4; ++c) {
                const uint32_t sel = f.dstSel[c];
                if (sel == 7) continue;
                w.R(f.dstGpr, c, lane) = sel < 4 ? v[sel] : sel == 5 ? 0x3F800000u : 0;
            }
        }
        return true;
    }

    bool Export(Wave& w, const CfWord& cf, const Where& where) {
        if (cf.exportType > 2) return Fail(where() + ": export type " + std::to_string(cf.exportType) + " has no meaning");
        if (!d_.onExport) return Fail(where() + ": nothing receives exports");
        if (cf.rwGpr + cf.burstCount > kGprCount) return Fail(where() + ": the burst runs past the registers");
        const uint64_t writing = w.active & ~w.helpers;
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(writing >> lane & 1)) continue;
            for (uint32_t b = 0; b < cf.burstCount; ++b) {
                uint32_t value[4] = {};
                uint32_t written = 0;
                for (uint32_t c = 0; c < 4; ++c) {
                    const uint32_t sel = cf.sel[c];
                    if (sel == 7) continue;
                    written |= 1u << c;
                    value[c] = sel < 4 ? w.R(cf.rwGpr + b, sel, lane) : sel == 5 ? 0x3F800000u : 0;
                }
                d_.onExport(d_.hookUser, cf.exportType, cf.arrayBase + b, w.group, w.firstThread + lane, value, written);
            }
        }
        return true;
    }

    // The first dword of a memory word's element for a lane: array base plus, when indexed,
    // channel x of the index register.
    uint64_t MemoryElement(Wave& w, const CfWord& cf, uint32_t lane) {
        return uint64_t{cf.arrayBase} + (cf.memIndexed ? w.R(cf.indexGpr, 0, lane) : 0);
    }

    // The elements of a memory word for `lanes`, checked before any is moved, so a word that
    // reaches outside the buffer changes nothing.
    bool CheckMemoryWord(Wave& w, const CfWord& cf, uint64_t lanes, const Where& where) {
        if (cf.elemSize != 3) return Fail(where() + ": memory-ring element size " + std::to_string(cf.elemSize));
        if (d_.globalBytes == 0 || !d_.write || !d_.read) return Fail(where() + ": no global buffer is bound");
        if (cf.rwGpr + cf.burstCount > kGprCount || cf.indexGpr >= kGprCount)
            return Fail(where() + ": the burst runs past the registers");
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(lanes >> lane & 1)) continue;
            const uint64_t last = MemoryElement(w, cf, lane) + uint64_t{cf.burstCount - 1} * kElementDwords;
            if ((last + kElementDwords) * 4 > d_.globalBytes)
                return Fail(where() + ": the element at dword " + std::to_string(last) + " lies outside the global buffer");
        }
        return true;
    }

    bool MemoryWrite(Wave& w, const CfWord& cf, const Where& where) {
        const uint64_t writing = w.active & ~w.helpers;
        if (!CheckMemoryWord(w, cf, writing, where)) return false;
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(writing >> lane & 1)) continue;
            for (uint32_t b = 0; b < cf.burstCount; ++b) {
                const uint64_t dword = MemoryElement(w, cf, lane) + uint64_t{b} * kElementDwords;
                for (uint32_t c = 0; c < 4; ++c) {
                    if (!(cf.compMask >> c & 1)) continue;
                    const uint32_t v = w.R(cf.rwGpr + b, c, lane);
                    if (!d_.write(d_.memoryUser, d_.globalBase + (dword + c) * 4, &v, 4))
                        return Fail(where() + ": the global buffer reaches past GPU memory");
                }
            }
        }
        return true;
    }

    // A read through a memory word fills the channels of its component mask of register RwGpr
    // (and the next ones of the burst) from the elements a write of the same word would store.
    // Lanes read in turn, each its whole burst, so a lane whose index register is among the
    // registers read has its index taken before it is overwritten.
    bool MemoryReadWord(Wave& w, const CfWord& cf, const Where& where) {
        if (!CheckMemoryWord(w, cf, w.active, where)) return false;
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            const uint64_t first = MemoryElement(w, cf, lane);
            for (uint32_t b = 0; b < cf.burstCount; ++b) {
                uint32_t v[4];
                if (!d_.read(d_.memoryUser, d_.globalBase + (first + uint64_t{b} * kElementDwords) * 4, v, sizeof v))
                    return Fail(where() + ": the global buffer reaches past GPU memory");
                for (uint32_t c = 0; c < 4; ++c)
                    if (cf.compMask >> c & 1) w.R(cf.rwGpr + b, c, lane) = v[c];
            }
        }
        return true;
    }

    // The address of scratch row `row` of a lane's thread.
    bool ScratchRow(const Wave& w, uint32_t lane, uint64_t row, uint32_t arraySize, const Where& where, uint64_t* address) {
        const uint64_t thread = uint64_t{w.group} * d_.threadsPerGroup + w.firstThread + lane;
        std::string why;
        if (!ScratchRowAddress(d_.scratch, thread, row, arraySize, address, &why)) return Fail(where() + ": " + why);
        return true;
    }

    // A scratch word: every lane's rows are checked before any is moved, then each lane writes (or,
    // as a read, fills) the channels of the component mask of RwGpr and the next registers of the
    // burst, one row each.
    bool ScratchWord(Wave& w, const CfWord& cf, const Where& where) {
        if (cf.elemSize != 3) return Fail(where() + ": scratch element size " + std::to_string(cf.elemSize));
        if (!d_.write || !d_.read) return Fail(where() + ": no scratch memory is bound");
        if (cf.rwGpr + cf.burstCount > kGprCount || cf.indexGpr >= kGprCount)
            return Fail(where() + ": the burst runs past the registers");
        const bool read = cf.mem == MemAccess::kRead;
        const uint64_t lanes = read ? w.active : w.active & ~w.helpers;
        const auto first = [&](uint32_t lane) { return uint64_t{cf.arrayBase} + (cf.memIndexed ? w.R(cf.indexGpr, 0, lane) : 0); };
        uint64_t address = 0;
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(lanes >> lane & 1)) continue;
            if (!ScratchRow(w, lane, first(lane) + cf.burstCount - 1, cf.arraySize, where, &address)) return false;
        }
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(lanes >> lane & 1)) continue;
            const uint64_t row = first(lane);
            for (uint32_t b = 0; b < cf.burstCount; ++b) {
                if (!ScratchRow(w, lane, row + b, cf.arraySize, where, &address)) return false;
                uint32_t v[4];
                if (!d_.read(d_.memoryUser, address, v, sizeof v)) return Fail(where() + ": the scratch memory reaches past GPU memory");
                for (uint32_t c = 0; c < 4; ++c) {
                    if (!(cf.compMask >> c & 1)) continue;
                    if (read) {
                        w.R(cf.rwGpr + b, c, lane) = v[c];
                    } else {
                        v[c] = w.R(cf.rwGpr + b, c, lane);
                    }
                }
                if (!read && !d_.write(d_.memoryUser, address, v, sizeof v))
                    return Fail(where() + ": the scratch memory reaches past GPU memory");
            }
        }
        return true;
    }

    // A memory read of scratch: the row at the array base plus, when indexed, the source select's
    // channel of the source register, through the destination selects.
    bool ScratchRead(Wave& w, const FetchWord& f, const Where& where) {
        if (!d_.read) return Fail(where() + ": no scratch memory is bound");
        if (f.dstGpr >= kGprCount || f.srcGpr >= kGprCount) return Fail(where() + ": a register past the file");
        if (f.indexed && f.srcSel[0] > 3) return Fail(where() + ": source select " + std::to_string(f.srcSel[0]) + " names no channel");
        const auto row = [&](uint32_t lane) { return uint64_t{f.offset} + (f.indexed ? w.R(f.srcGpr, f.srcSel[0], lane) : 0); };
        uint64_t address = 0;
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            if (!ScratchRow(w, lane, row(lane), f.arraySize, where, &address)) return false;
        }
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            if (!ScratchRow(w, lane, row(lane), f.arraySize, where, &address)) return false;
            uint32_t v[4];
            if (!d_.read(d_.memoryUser, address, v, sizeof v)) return Fail(where() + ": the scratch memory reaches past GPU memory");
            for (uint32_t c = 0; c < 4; ++c) {
                const uint32_t sel = f.dstSel[c];
                if (sel == 7) continue;
                w.R(f.dstGpr, c, lane) = sel < 4 ? v[sel] : sel == 5 ? 0x3F800000u : 0;
            }
        }
        return true;
    }

    // What a relative operand adds in a lane: the address register's channel the index mode picks
    // (modes 0-3, a signed integer), or the loop index of the innermost loop (mode 4).
    bool RelativeIndex(const Wave& w, uint32_t indexMode, uint32_t lane, int64_t* out, uint32_t wordIndex) {
        if (indexMode == 4) {
            const StackEntry* loop = InnermostLoop(w);
            if (!loop) return Fail(GroupText(wordIndex) + ": an operand relative to the loop index outside a loop");
            if (!loop->indexed)
                return Fail(GroupText(wordIndex) + ": an operand relative to the loop index of a loop without a loop constant");
            *out = loop->index;
            return true;
        }
        if (!(w.arValid >> indexMode & 1))
            return Fail(GroupText(wordIndex) + ": a relative operand reads address register channel " +
                        "xyzw"[indexMode] + ", which no group loaded");
        *out = static_cast<int32_t>(w.ar[indexMode][lane]);
        return true;
    }

    // The register a relative operand names in a lane: the field's register plus the index; it
    // must lie inside the register file.
    bool RelativeRegister(const Wave& w, uint32_t reg, uint32_t indexMode, uint32_t lane, uint32_t* out,
                          uint32_t wordIndex) {
        int64_t index = 0;
        if (!RelativeIndex(w, indexMode, lane, &index, wordIndex)) return false;
        const int64_t r = static_cast<int64_t>(reg) + index;
        if (r < 0 || r >= kGprCount)
            return Fail(GroupText(wordIndex) + ": register " + std::to_string(reg) + " + index " + std::to_string(index) +
                        " is outside the register file");
        *out = static_cast<uint32_t>(r);
        return true;
    }

    bool ReadSource(Wave& w, const AluSource& s, uint32_t indexMode, const uint32_t* literals, uint32_t literalCount,
                    uint32_t lane, uint32_t* out, uint32_t wordIndex) {
        const auto at = [wordIndex] { return GroupText(wordIndex); };
        uint32_t v = 0;
        const uint32_t sel = s.sel;
        if (s.rel && sel >= kIsaSrcConstFileFirst) {
            // A constant-file entry relative to the index: the entry the select names plus it.
            int64_t index = 0;
            if (!RelativeIndex(w, indexMode, lane, &index, wordIndex)) return false;
            const int64_t entry = static_cast<int64_t>(sel - kIsaSrcConstFileFirst) + index;
            if (!d_.constFile || entry < 0 || entry >= d_.constEntries)
                return Fail(at() + ": constant " + std::to_string(sel - kIsaSrcConstFileFirst) + " + index " +
                            std::to_string(index) + " is not bound");
            v = d_.constFile[entry * 4 + s.chan];
        } else if (s.rel) {
            uint32_t reg = 0;
            if (!RelativeRegister(w, sel, indexMode, lane, &reg, wordIndex)) return false;
            v = w.R(reg, s.chan, lane);
        } else if (sel <= kIsaSrcGprLast) {
            v = w.R(sel, s.chan, lane);
        } else if (sel <= kIsaSrcKcache1Last) {
            const uint32_t bank = sel <= kIsaSrcKcache0Last ? 0 : 1;
            const uint32_t offset = sel - (bank == 0 ? kIsaSrcKcache0First : kIsaSrcKcache1First);
            const Kcache& k = kcache_[bank];
            if (k.constants == 0) return Fail(at() + ": constant-cache bank " + std::to_string(bank) + " is not locked");
            if (offset >= k.constants)
                return Fail(at() + ": constant-cache read " + std::to_string(offset) + " is past the " +
                            std::to_string(k.constants) + " constants bank " + std::to_string(bank) + " locks");
            if (!d_.constBuffer) return Fail(at() + ": constant-cache reads are not bound");
            uint32_t four[4];
            if (!d_.constBuffer(d_.constBufferUser, k.buffer, k.first + offset, four))
                return Fail(at() + ": constant " + std::to_string(k.first + offset) + " of constant buffer " +
                            std::to_string(k.buffer) + " is not bound");
            v = four[s.chan];
        } else if (sel >= kIsaSrcConstFileFirst) {
            const uint32_t entry = sel - kIsaSrcConstFileFirst;
            if (!d_.constFile || entry >= d_.constEntries) return Fail(at() + ": constant " + std::to_string(entry) + " is not bound");
            v = d_.constFile[entry * 4 + s.chan];
        } else {
            switch (sel) {
            case kIsaSrcZero: v = 0; break;
            case kIsaSrcOne: v = 0x3F800000u; break;
            case kIsaSrcIntOne: v = 1; break;
            case kIsaSrcIntMinusOne: v = 0xFFFFFFFFu; break;
            case kIsaSrcHalf: v = 0x3F000000u; break;
            case kIsaSrcLiteral:
                if (s.chan >= literalCount) return Fail(at() + ": literal " + std::to_string(s.chan) + " is past the clause");
                v = literals[s.chan];
                break;
            case kIsaSrcPrevVector:
                if (!(w.pvValid >> s.chan & 1)) return Fail(at() + ": PV." + "xyzw"[s.chan] + " was not produced by the previous group");
                v = w.pv[s.chan][lane];
                break;
            default:  // kIsaSrcPrevScalar
                if (!(w.pvValid >> kTrans & 1)) return Fail(at() + ": PS was not produced by the previous group");
                v = w.ps[lane];
                break;
            }
        }
        if (s.abs) v &= 0x7FFFFFFFu;
        if (s.neg) v ^= 0x80000000u;
        *out = v;
        return true;
    }

    // Reads the group at word *i of the clause and the literal words after it; *i moves past them.
    bool NextGroup(const CfWord& cf, const uint32_t* words, uint32_t* i, AluWord* slot, bool* used,
                   uint32_t* literalCount) {
        uint32_t group = 0;
        for (;;) {
            const uint32_t at = cf.addr + *i;
            const auto where = [at] { return "ALU word " + std::to_string(at); };
            if (*i == cf.count) return Fail(where() + ": the clause ends inside a group");
            if (group == kSlots) return Fail(where() + ": a group holds more than five words");
            AluWord a;
            std::string why;
            if (!DecodeAluWord(*d_.fields, words + *i * 2, &a, &why)) return Fail(where() + ": " + why);
            // Words come in slot order: a word takes the slot of its channel unless that is
            // taken or only the trans unit runs its opcode.
            uint32_t s = used[a.dstChan] || (!a.op3 && IsTransOnly(a.opcode)) ? kTrans : a.dstChan;
            if (used[s]) return Fail(where() + ": no slot is free for it");
            used[s] = true;
            slot[s] = a;
            ++group;
            ++*i;
            for (uint32_t k = 0; k < (a.op3 ? 3u : 2u); ++k)
                if (a.src[k].sel == kIsaSrcLiteral && a.src[k].chan + 1 > *literalCount) *literalCount = a.src[k].chan + 1;
            if (a.last) break;
        }
        const uint32_t literalWords = (*literalCount + 1) / 2;
        if (*i + literalWords > cf.count)
            return Fail("ALU word " + std::to_string(cf.addr + *i) + ": the group's literals run past the clause");
        *i += literalWords;
        return true;
    }

    bool RunAluClause(Wave& w, const CfWord& cf, uint32_t pc) {
        const uint32_t* words = Code(cf.addr * 2, cf.count * 2);
        if (!words) return Fail("control-flow word " + std::to_string(pc) + ": its ALU clause lies outside the program");
        // A clause locks up to two windows of constant buffers: mode m holds 16 m constants from
        // constant 16 x the address field.
        for (uint32_t b = 0; b < 2; ++b)
            kcache_[b] = Kcache{cf.kcacheBank[b], cf.kcacheAddr[b] * 16, cf.kcacheMode[b] * 16};
        w.pvValid = 0;
        uint64_t execUpdate = 0;
        bool updatesExec = false;
        // In whole-quad mode every lane of a pixel quad that has an active lane runs the clause (the
        // others as they would with it active); the mask the clause found is given back after it.
        const uint64_t active = w.active;
        if (cf.wholeQuad && d_.quads) w.active = WholeQuads(active) & w.present;
        uint32_t i = 0;
        while (i < cf.count) {
            AluWord slot[kSlots];
            bool used[kSlots] = {};
            uint32_t literalCount = 0;
            if (!NextGroup(cf, words, &i, slot, used, &literalCount)) return false;
            const uint32_t* literals = words + (i - (literalCount + 1) / 2) * 2;
            if (!RunGroup(w, slot, used, literals, literalCount, cf.addr + i, &execUpdate, &updatesExec)) return false;
            if (stats_) ++stats_->aluGroups;
        }
        w.active = active;
        if (updatesExec) w.active &= execUpdate;
        return true;
    }

    // The lanes of every quad (lanes 4q to 4q + 3) holding a lane of the mask.
    static uint64_t WholeQuads(uint64_t mask) {
        uint64_t quads = 0;
        for (uint32_t q = 0; q < kWaveLanes; q += 4)
            if (mask >> q & 0xF) quads |= 0xFull << q;
        return quads;
    }

    bool RunGroup(Wave& w, const AluWord* slot, const bool* used, const uint32_t* literals, uint32_t literalCount,
                  uint32_t wordIndex, uint64_t* execUpdate, bool* updatesExec) {
        const auto at = [wordIndex] { return GroupText(wordIndex); };
        uint32_t result[kSlots][kWaveLanes] = {};
        bool reduction = false;
        for (uint32_t s = 0; s < kSlots; ++s) {
            if (!used[s]) continue;
            const AluWord& a = slot[s];
            if (!a.op3 && IsReduction(a.opcode)) {
                if (s == kTrans) return Fail(at() + ": a four-slot operation in the scalar slot");
                for (uint32_t v = 0; v < 4; ++v)
                    if (!used[v] || slot[v].op3 || slot[v].opcode != a.opcode)
                        return Fail(at() + ": a four-slot operation does not fill slots x to w");
                reduction = true;
            }
        }
        // A word that writes nothing and updates nothing may read a previous result no group
        // produced (the filler that pushes a vector-channel word into the trans slot, at a clause
        // start): it has no effect, and its own result is then no result for the next group.
        uint32_t noResult = 0;
        for (uint32_t s = 0; s < kSlots; ++s) {
            const AluWord& a = slot[s];
            if (!used[s] || a.op3 || a.writeMask || a.updatePred || a.updateExecMask || IsReduction(a.opcode)) continue;
            for (uint32_t k = 0; k < 2; ++k) {
                const AluSource& src = a.src[k];
                if ((src.sel == kIsaSrcPrevVector && !(w.pvValid >> src.chan & 1)) ||
                    (src.sel == kIsaSrcPrevScalar && !(w.pvValid >> kTrans & 1)))
                    noResult |= 1u << s;
            }
        }
        uint64_t predOut = w.pred;
        uint64_t kills[kSlots] = {};
        const bool trigInTurns = d_.fields != &ISA_FIELDS_GEN1A;
        for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
            if (!(w.active >> lane & 1)) continue;
            uint32_t src[kSlots][3] = {};
            for (uint32_t s = 0; s < kSlots; ++s) {
                if (!used[s] || (noResult >> s & 1)) continue;
                for (uint32_t k = 0; k < (slot[s].op3 ? 3u : 2u); ++k)
                    if (!ReadSource(w, slot[s].src[k], slot[s].indexMode, literals, literalCount, lane, &src[s][k], wordIndex))
                        return false;
            }
            uint32_t dot = 0;
            if (reduction) {
                const uint32_t a[4] = {src[0][0], src[1][0], src[2][0], src[3][0]};
                const uint32_t b[4] = {src[0][1], src[1][1], src[2][1], src[3][1]};
                dot = EvalReduction(slot[0].opcode, a, b);
            }
            for (uint32_t s = 0; s < kSlots; ++s) {
                if (!used[s]) continue;
                const AluWord& a = slot[s];
                AluResult r;
                if (!a.op3 && IsReduction(a.opcode)) {
                    r.value = dot;
                    r.isFloat = true;
                } else if (!(a.op3 ? EvalOp3(a.opcode, src[s][0], src[s][1], src[s][2], &r)
                                   : EvalOp2(a.opcode, src[s][0], src[s][1], &r, trigInTurns))) {
                    return Fail(at() + ": opcode " + std::string(a.op3 ? AluOp3Name(a.opcode) : AluOp2Name(a.opcode)) +
                                " is not run in this slot");
                }
                if ((a.omod != 0 || a.clamp) && !r.isFloat)
                    return Fail(at() + ": an output modifier or clamp on an integer result");
                result[s][lane] = r.isFloat ? ApplyOutput(r.value, a.omod, a.clamp) : r.value;
                if (!a.op3 && a.updatePred) {
                    if (!r.setsPred) return Fail(at() + ": a predicate update from an opcode that sets none");
                    predOut = r.pred ? predOut | 1ull << lane : predOut & ~(1ull << lane);
                }
                if (r.kill) kills[s] |= 1ull << lane;
            }
        }
        // Writes land after every read of the group (the address register's too, so that a
        // relative operand reads the value an earlier group loaded); predicated words write only
        // where they run.
        uint8_t arLoaded = 0;
        for (uint32_t s = 0; s < kSlots; ++s) {
            if (!used[s]) continue;
            const AluWord& a = slot[s];
            uint64_t runs = w.active;
            if (a.predSel == 2) runs &= ~w.pred;
            if (a.predSel == 3) runs &= w.pred;
            const bool loadsAr = !a.op3 && LoadsAddressRegister(a.opcode);
            for (uint32_t lane = 0; lane < kWaveLanes; ++lane) {
                if (!(runs >> lane & 1)) continue;
                if (s < kTrans) w.pv[s][lane] = result[s][lane];
                else w.ps[lane] = result[s][lane];
                if (loadsAr) w.ar[a.dstChan][lane] = result[s][lane];
                if (!a.writeMask) continue;
                uint32_t reg = a.dstGpr;
                if (a.dstRel && !RelativeRegister(w, a.dstGpr, a.indexMode, lane, &reg, wordIndex)) return false;
                w.R(reg, a.dstChan, lane) = result[s][lane];
            }
            if (loadsAr) arLoaded |= static_cast<uint8_t>(1u << a.dstChan);
            // A killed lane keeps running for its quad's derivatives but writes nothing more.
            w.killed |= kills[s] & runs;
            w.helpers |= kills[s] & runs;
            if (!a.op3 && a.updateExecMask) {
                *execUpdate = predOut;
                *updatesExec = true;
            }
        }
        w.pred = predOut;
        w.arValid |= arLoaded;
        w.pvValid = 0;
        for (uint32_t s = 0; s < kSlots; ++s)
            if (used[s] && !(noResult >> s & 1)) w.pvValid |= 1u << s;
        return true;
    }

    struct Kcache {
        uint32_t buffer;
        uint32_t first;
        uint32_t constants;  // 0: the bank is not locked
    };

    const ComputeDispatch& d_;
    std::string* why_;
    RunStats* stats_;
    Kcache kcache_[2] = {};
    bool fetchImage_ = false;
    bool callsFetch_ = false;
    bool wholeQuadFetch_ = false;  // the fetch clause running was written without valid-pixel mode
};

}  // namespace

bool RunCompute(const ComputeDispatch& d, std::string* why, RunStats* stats) {
    if (!d.fields || !d.code) {
        if (why) *why = "no program is bound";
        return false;
    }
    if (d.quads && d.threadsPerGroup % 4 != 0) {
        if (why) *why = "pixel quads of " + std::to_string(d.threadsPerGroup) + " threads, not a multiple of 4";
        return false;
    }
    Runner runner(d, why, stats);
    if (d.groups != 0 && d.threadsPerGroup != 0 && !runner.Validate()) return false;
    Wave w;
    w.gpr.assign(kGprCount * 4 * kWaveLanes, 0);
    const uint32_t waves = (d.threadsPerGroup + kWaveLanes - 1) / kWaveLanes;
    for (uint32_t g = 0; g < d.groups; ++g) {
        for (uint32_t wave = 0; wave < waves; ++wave) {
            if (d.proceed && !d.proceed()) {
                if (why) *why = "the run was stopped";
                return false;
            }
            std::fill(w.gpr.begin(), w.gpr.end(), 0);
            w.stack.clear();
            w.calls.clear();
            w.pred = 0;
            w.loopOut = 0;
            w.pvValid = 0;
            w.arValid = 0;
            w.gradientsSet = 0;
            const uint32_t first = wave * kWaveLanes;
            w.group = g;
            w.firstThread = first;
            const uint32_t lanes = std::min(kWaveLanes, d.threadsPerGroup - first);
            w.active = lanes == kWaveLanes ? ~0ull : (1ull << lanes) - 1;
            w.present = w.active;
            w.helpers = 0;
            w.killed = 0;
            for (uint32_t lane = 0; d.helper && lane < lanes; ++lane)
                if (d.helper[first + lane]) w.helpers |= 1ull << lane;
            for (uint32_t lane = 0; lane < lanes; ++lane) {
                const uint32_t packed = g * waves * kWaveLanes + first + lane;
                w.R(0, 0, lane) = d.packedThreadIds ? packed : first + lane;
                w.R(0, 1, lane) = g * d.threadsPerGroup + first + lane;
                w.R(0, 3, lane) = d.packedThreadIds ? packed : g;
            }
            if (d.onThreadStart) {
                uint32_t regs[kGprCount * 4];
                for (uint32_t lane = 0; lane < lanes; ++lane) {
                    for (uint32_t r = 0; r < kGprCount * 4; ++r) regs[r] = w.gpr[r * kWaveLanes + lane];
                    d.onThreadStart(d.hookUser, g, first + lane, regs);
                    for (uint32_t r = 0; r < kGprCount * 4; ++r) w.gpr[r * kWaveLanes + lane] = regs[r];
                }
            }
            if (!runner.RunWave(w)) return false;
            for (uint32_t lane = 0; d.killed && lane < lanes; ++lane) d.killed[first + lane] = w.killed >> lane & 1;
            if (!d.onThreadEnd) continue;
            uint32_t regs[kGprCount * 4];
            for (uint32_t lane = 0; lane < lanes; ++lane) {
                for (uint32_t r = 0; r < kGprCount * 4; ++r) regs[r] = w.gpr[r * kWaveLanes + lane];
                d.onThreadEnd(d.hookUser, g, first + lane, regs);
            }
        }
    }
    return true;
}

}  // namespace sim::gpu
