// UnifiedAssembler: end of program, section layout, jump threading, compute launch figures and
// the copy of the finished image into the client's block.
//
// Before layout, clause addresses count ALU words and fetch words from the start of their
// section; layout turns them into 8-byte units from the program start. Control-flow indices are
// already addresses because the control-flow section starts at 0.
#include <cassert>
#include <cstring>
#include <initializer_list>

#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/emit/unified_assembler.h"
#include "sc/target/target.h"

namespace {

constexpr int32_t kErrOutputBlock = 2;    // the client gave no output block
constexpr int32_t kErrWavefronts = 3;     // one thread group needs more wavefronts than the pool holds
constexpr int32_t kErrLocalMemory = 19;   // the thread group's local memory does not fit
constexpr uint32_t kOptionEndNop = 93;
constexpr uint32_t kWavefrontSize = 64;
constexpr uint32_t kMaxWaves = 32;

// Rounds v up to a multiple of to: 80 with 256 gives 256, and 256 stays 256. The second argument
// must not be zero.
uint32_t RoundUp(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }


}  // namespace

// Ends one program so that its final control-flow word can carry the end-of-program bit.
// currentProgram_ is switched for the duration and restored at the end, because CloseClause and
// AppendCfWord take no program argument. Clause addresses written here are still relative to their
// section, so this has to run before LayoutProgram.
void UnifiedAssembler::EndProgram(int32_t program, bool hasParameterExport) {
    const IsaFieldTable& t = *fields_;
    Program& p = programs_[program];
    int32_t saved = currentProgram_;
    currentProgram_ = program;
    if (p.cf.Count() == 0 || clauseKind_ != CLAUSE_NONE) CloseClause();
    const uint32_t zero[2] = {0, 0};
    if (p.cf.Count() > 0) {
        uint32_t* last = p.cf.At(p.cf.Count() - 1);
        // The end bit is set through the export form of the word, so a plain ALU clause may not
        // stay last. Compute programs get an empty word after it; other programs lose the clause.
        if (scIsAluClauseWord(t, last) && t.GetCfAluInst(last) == CF_ALU) {
            if (IsComputeStage()) {
                AppendCfWord(zero);
            } else {
                // A trailing ALU clause computes nothing that leaves the program.
                uint32_t words = t.GetCfAluCount(last) + 1;
                // The count field holds the number of ALU words less one, so a field of 4 removes
                // 5 words. The section, aluAddr_, the control-flow word and the group counter step
                // back together; otherwise a later clause would start at an address that no longer
                // matches the end of the section.
                p.alu.Truncate(p.alu.Count() - words);
                aluAddr_ -= words;
                p.cf.Truncate(p.cf.Count() - 1);
                --info_[SCI_ALU_GROUPS];
            }
        }
    }
    bool vertexToCache = program == 0 && (Cfg()->flags & CFG_VERTEX) && !host_->VertexOutputsToMemory();
    if ((vertexToCache || program == 1) && !hasParameterExport) EmitPlaceholderParameter(program);
    if (p.cf.Count() > 0) {
        const uint32_t* last = p.cf.At(p.cf.Count() - 1);
        uint32_t inst = t.GetCfInst(last);
        // A loop end or a pop is not left last either: the empty word behind it takes the end bit.
        if (!scIsAluClauseWord(t, last) && (inst == CF_LOOP_END || inst == CF_POP)) AppendCfWord(zero);
    }
    if ((vertexToCache || program == 1) && Option(kOptionEndNop)) {
        uint32_t a[2] = {0, 0};
        t.SetAluOpcode(a, 26);
        t.SetAluLast(a, 1);
        p.alu.Append(a);
        uint32_t w[2] = {0, 0};
        t.SetCfAluInst(w, CF_ALU);
        t.SetCfAluBarrier(w, 1);
        // aluAddr_ is still the index of the ALU word just appended, which is why it is raised
        // only after being stored here. A count field of 0 means one word.
        t.SetCfAluAddr(w, aluAddr_);
        t.SetCfAluCount(w, 0);
        AppendCfWord(w);
        ++aluAddr_;
        AppendCfWord(zero);
    }
    // The end-of-program bit needs a word to sit on.
    if (p.cf.Count() == 0) AppendCfWord(zero);
    t.SetExportEndOfProgram(p.cf.At(p.cf.Count() - 1), 1);
    currentProgram_ = saved;
}

// Places the three sections and rewrites clause addresses in place, so it must run once per
// program: a second pass would add the section starts again. With 10 control-flow, 5 ALU and 2
// fetch entries, control flow ends at byte 80, ALU runs from 256 to 296 and fetch from 384 to 416.
void UnifiedAssembler::LayoutProgram(int32_t program) {
    const IsaFieldTable& t = *fields_;
    Program& p = programs_[program];
    // The last export of each kind is switched to its done form; a negative index is skipped.
    for (int32_t i : {p.lastPosition, p.lastParameter, p.lastPixel}) {
        if (i >= 0) t.SetCfExportInst(p.cf.At(static_cast<uint32_t>(i)), CF_EXPORT_DONE);
    }
    uint32_t c = p.cf.Count(), a = p.alu.Count(), f = p.fetch.Count();
    uint32_t cfEnd = 8 * c;
    uint32_t aluStart = a > 0 ? RoundUp(cfEnd, 256) : cfEnd;
    // An empty section records an end of 0 instead of its start, so it cannot enlarge the image
    // size that CopySections takes from the largest end.
    uint32_t aluEnd = a > 0 ? aluStart + 8 * a : 0;
    uint32_t fetchStart = f > 0 ? RoundUp(aluStart + 8 * a, 128) : aluStart + 8 * a;
    uint32_t fetchEnd = f > 0 ? fetchStart + 16 * f : 0;
    UnifiedProgramWords* words = host_->Words();
    words->cfEnd[program] = cfEnd;
    words->aluEnd[program] = aluEnd;
    words->fetchEnd[program] = fetchEnd;
    for (uint32_t i = 0; i < c; ++i) {
        uint32_t* w = p.cf.At(i);
        uint32_t cls = t.GetCfWordClass(w);
        if (cls == 0) {
            uint32_t inst = t.GetCfInst(w);
            // Fetch entries are 16 bytes but addresses count 8: with the section at 384, address 1
            // becomes (384 + 16) / 8 = 50.
            if (inst == CF_TEX || inst == CF_VTX || inst == CF_VTX2)
                t.SetCfAluAddr(w, (fetchStart + 16 * t.GetCfAluAddr(w)) / 8);
        } else if (cls == 2 || cls == 3) {
            uint32_t inst = t.GetCfAluInst(w);
            // With the ALU section at 256, address 3 becomes (256 + 24) / 8 = 35. Instructions
            // outside the two ranges keep their field.
            if ((inst >= 8 && inst <= 11) || (inst >= 13 && inst <= 15))
                t.SetCfAluAddr(w, (aluStart + 8 * t.GetCfAluAddr(w)) / 8);
        }
    }
    if (program == 0) ThreadJumps(&p);
}

// Shortens jumps in place without removing words, so indices stay valid. The walk runs backward:
// the target of a forward jump has already been shortened, and one hop per jump is enough.
void UnifiedAssembler::ThreadJumps(Program* p) {
    const IsaFieldTable& t = *fields_;
    uint32_t c = p->cf.Count();
    for (uint32_t i = c; i-- > 0;) {
        uint32_t* w = p->cf.At(i);
        if (scIsAluClauseWord(t, w)) continue;
        uint32_t inst = t.GetCfInst(w);
        if (inst != CF_JUMP && inst != CF_PUSH && inst != CF_ELSE) continue;
        uint32_t maxPops = scCfMaxPops(inst);
        // Pops at the target whose successor is the next word fold into the jump.
        while (t.GetCfAddr(w) < c) {
            const uint32_t* target = p->cf.At(t.GetCfAddr(w));
            if (scIsAluClauseWord(t, target) || t.GetCfInst(target) != CF_POP) break;
            // A jump with 0 pops to word 12, where word 12 pops 1 and goes on to 13, becomes a
            // jump to 13 with 1 pop. Folding stops once the sum exceeds what the jump's
            // instruction may hold.
            uint32_t pops = t.GetCfPopCount(w) + t.GetCfPopCount(target);
            if (maxPops < pops || t.GetCfAddr(target) != t.GetCfAddr(w) + 1) break;
            t.SetCfPopCount(w, pops);
            t.SetCfAddr(w, t.GetCfAddr(w) + 1);
        }
        if (t.GetCfAddr(w) >= c) continue;
        const uint32_t* target = p->cf.At(t.GetCfAddr(w));
        if (scIsAluClauseWord(t, target) || t.GetCfInst(target) != CF_JUMP) continue;
        // A target testing the same constant and condition decides the same way, so w can go
        // straight to its destination, provided it also takes over the target's pops.
        if (t.GetCfConst(target) != t.GetCfConst(w) || t.GetCfCond(target) != t.GetCfCond(w)) continue;
        uint32_t pops = t.GetCfPopCount(w) + t.GetCfPopCount(target);
        if (maxPops < pops) continue;
        t.SetCfPopCount(w, pops);
        t.SetCfAddr(w, t.GetCfAddr(target));
    }
}

// Derives the wavefront figure from local memory and registers. Take 100 threads, 16 per thread, a
// limit of 32768, a pool of 240 and 20 registers: memory allows 32768 / 2048 = 16 groups,
// registers 12 wavefronts. A group needs 2 wavefronts, so 6 groups fit, cut to the power of two 4:
// the figure is 8 and the patched literals become 3.
void UnifiedAssembler::ComputeLaunchFigures(int32_t regs) {
    CFG* cfg = Cfg();
    uint32_t threads = static_cast<uint32_t>(cfg->threadGroupSize);
    uint32_t perThread = static_cast<uint32_t>(cfg->localMemoryPerThread);
    uint32_t limit = static_cast<uint32_t>(host_->LocalMemorySize());
    uint32_t groupsByMemory;
    if (cfg->localMemorySharing == 1) {
        if (kWavefrontSize * perThread > limit) Ctx()->IrFail(kErrLocalMemory);
        groupsByMemory = 1;
    } else {
        uint32_t need = RoundUp(threads, kWavefrontSize) * perThread;
        if (need > limit) Ctx()->IrFail(kErrLocalMemory);
        // With no limit or no need there is nothing to divide, and memory sets no bound below the
        // maximum.
        groupsByMemory = limit && need ? limit / need : kMaxWaves;
    }
    uint32_t waves = kMaxWaves;
    if (regs > 0) {
        waves = host_->RegisterPoolSize() / static_cast<uint32_t>(regs);
        if (waves > kMaxWaves) waves = kMaxWaves;
    }
    UnifiedProgramWords* words = host_->Words();
    if (threads == 0) {
        words->wavefronts = 1;
    } else if (perThread < 4) {
        words->wavefronts = (threads + kWavefrontSize - 1) / kWavefrontSize;
    } else {
        uint32_t g = (threads + kWavefrontSize - 1) / kWavefrontSize;
        if (g > waves) Ctx()->IrFail(kErrWavefronts);
        waves /= g;
        if (waves < groupsByMemory) groupsByMemory = waves;
        // Keeps the highest set bit. 32 has none of the listed bits and passes through by this
        // initial value.
        uint32_t d = groupsByMemory;
        for (uint32_t bit : {16u, 8u, 4u, 2u, 1u}) {
            if (groupsByMemory & bit) {
                d = bit;
                break;
            }
        }
        words->wavefronts = g * d;
        uint32_t* alu = reinterpret_cast<uint32_t*>(Main().alu.words->Data());
        // Patch positions count 32-bit words, two to an ALU word.
        for (uint32_t i = 0; i < literalPatches_->Count(); ++i) {
            assert(literalPatches_->At(i) < 2 * Main().alu.Count() && "run-time literal past the ALU words");
            alu[literalPatches_->At(i)] = d - 1;
        }
    }
}

// The main program is laid out before the copy program is built, and its control-flow count is
// taken first. WriteProgram depends on the section ends left here.
void UnifiedAssembler::FinishProgram() {
    if (clauseKind_ != CLAUSE_NONE) CloseClause();
    info_[SCI_CF_WORDS] = Main().cf.Count();
    LayoutProgram(0);
    if (Cfg()->flags & CFG_GEOMETRY) {
        host_->Words()->paramExportCount = 0;
        // The copy program has its own ALU section, so its clause addresses start from 0 again.
        aluAddr_ = 0;
        BuildCopyProgram();
        LayoutProgram(1);
    }
    // The register count is asked once: the launch figures read the same count.
    const int32_t gprs = host_->RegistersInUse(0, namedGprs_);
    if (IsComputeStage()) ComputeLaunchFigures(gprs);
    info_[SCI_GPRS] = static_cast<uint32_t>(gprs);
    info_[SCI_CLASS2_REGS] = static_cast<uint32_t>(host_->RegistersInUse(2, 0));
    info_[SCI_TOTAL] = info_[SCI_CF_WORDS] + info_[SCI_FETCHES] + info_[SCI_ALU_GROUPS];
    info_[SCI_TEMPS] = static_cast<uint32_t>(Tgt()->TempRegisterCount(compiler_));
}

void UnifiedAssembler::CopySections(uint32_t* sizeWord, int32_t program) {
    Program& p = programs_[program];
    UnifiedProgramWords* words = host_->Words();
    uint32_t size = words->cfEnd[program];
    if (words->aluEnd[program] > size) size = words->aluEnd[program];
    if (words->fetchEnd[program] > size) size = words->fetchEnd[program];
    uint8_t* image = static_cast<uint8_t*>(host_->RequestOutputBlock(size, program == 1));
    if (!image) Ctx()->IrFail(kErrOutputBlock);
    uint32_t c = p.cf.Count(), a = p.alu.Count(), f = p.fetch.Count();
    if (c) std::memcpy(image, p.cf.Data(), 8 * c);
    // Counting back from the recorded end gives the aligned start: 296 - 40 = 256. Padding between
    // sections is not written here.
    if (a) std::memcpy(image + words->aluEnd[program] - 8 * a, p.alu.Data(), 8 * a);
    if (f) std::memcpy(image + words->fetchEnd[program] - 16 * f, p.fetch.Data(), 16 * f);
    *sizeWord = size / 4;
}

void UnifiedAssembler::WriteProgram(uint32_t* outputSize, int32_t) {
    UnifiedProgramWords* words = host_->Words();
    words->cfBytes[0] = 8 * Main().cf.Count();
    words->stackSize = forwardCall_ ? static_cast<uint32_t>(savedMainMax_ + 31 * partMax_)
                                    : static_cast<uint32_t>(maxBaseDepth_);
    CopySections(outputSize, 0);
    if (programs_[1].cf.words && programs_[1].cf.Count() > 0) {
        words->cfBytes[1] = 8 * programs_[1].cf.Count();
        words->copyPresent = 1;
        uint32_t copySize = 0;
        // The copy program's size stays local; the caller's outputSize reports the main program
        // alone.
        CopySections(&copySize, 1);
    }
}
