// UnifiedAssembler: the thread-group barrier of the first generation, which has none in hardware.
// The group's threads count their arrival in a shared register and wait in a loop of memory reads
// until the count shows all wavefronts; the fast form addresses the register through the address
// register the opcode-24 words load (index mode 6), the slow one through the shared-register base
// (index mode 5).
#include <cstring>

#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/emit/unified_assembler.h"

namespace {

constexpr uint32_t kOpMovaInt = 24, kOpMove = 25, kOpPredSetPop = 37, kOpNot = 51, kOpPredSetEq = 66, kOpPredSetNe = 69;
constexpr uint32_t kFastMemoryLimit = 2048;

}  // namespace

void UnifiedAssembler::EmitSoftwareBarrier(IRInst* barrier) {
    const IsaFieldTable& t = *fields_;
    CloseClause();
    ResetForwarding();
    if (barrier && barrier->Opcode() == OP_FENCE && barrier->payload[0]) {
        barrier->desc->Accept(barrier, this, 0, compiler_);
        FlushGroup();
        CloseClause();
    }
    CFG* cfg = Cfg();
    SourceSel xyz[3];
    for (int32_t c = 0; c < 3; ++c) xyz[c] = barrier ? ResolveSource(barrier, 1, c) : SourceSel{};
    const SourceSel& X = xyz[0];
    const SourceSel& Y = xyz[1];
    const SourceSel& Z = xyz[2];
    const uint32_t G = static_cast<uint32_t>(cfg->sharedRegisterBase);
    const uint32_t threads = static_cast<uint32_t>(cfg->threadGroupSize);
    const uint32_t waves = (threads + 63) / 64;
    const float wavesAsFloat = static_cast<float>(waves);
    uint32_t W;
    std::memcpy(&W, &wavesAsFloat, sizeof W);
    const uint32_t K = static_cast<uint32_t>(host_->DefaultLoopConstant());
    const uint32_t regs = static_cast<uint32_t>(host_->RegistersInUse(0, namedGprs_));
    const bool fast = cfg->localMemorySharing != 1 &&
                      ((threads + 63) / 64 * 64) * static_cast<uint32_t>(cfg->localMemoryPerThread) <= kFastMemoryLimit &&
                      host_->RegisterPoolSize() >= 2 * regs * waves;
    const uint32_t m = fast ? 6 : 5;
    RaiseStack(1);
    const uint32_t n = CfCount(currentProgram_);
    Program& p = programs_[currentProgram_];

    auto alu = [&](uint32_t opcode) {
        uint32_t* w = slots_[0];
        w[0] = w[1] = 0;
        t.SetAluOpcode(w, opcode);
        t.SetAluSrc1Sel(w, kIsaSrcZero);
        return w;
    };
    uint32_t words = 0, groups = 0;
    auto put = [&](const uint32_t* w, bool last) {
        uint32_t v[2] = {w[0], w[1]};
        t.SetAluLast(v, last);
        p.alu.Append(v);
        ++words;
        groups += last ? 1 : 0;
    };
    auto source0 = [&](uint32_t* w, const SourceSel& s) {
        t.SetAluSrc0Sel(w, s.sel);
        t.SetAluSrc0Chan(w, s.chan);
    };
    auto movaInt = [&](bool ownGroup) {
        if (!fast) return;
        uint32_t* w = alu(kOpMovaInt);
        source0(w, Y);
        put(w, ownGroup);
    };
    auto relativeDest = [&](uint32_t* w, uint32_t chan) {
        t.SetAluDstGpr(w, G);
        t.SetAluDstRel(w, 1);
        t.SetAluDstChan(w, chan);
        t.SetAluWriteMask(w, 1);
        t.SetAluIndexMode(w, m);
    };
    // Each clause-of-ALU word starts where its words start; the count is the words less one.
    auto clause = [&](uint32_t inst) {
        uint32_t w[2] = {0, 0};
        t.SetCfAluInst(w, inst);
        t.SetCfAluBarrier(w, 1);
        t.SetCfAluAddr(w, aluAddr_);
        t.SetCfAluCount(w, words - 1);
        AppendCfWord(w);
        aluAddr_ += words;
        info_[SCI_ALU_GROUPS] += groups;
        words = groups = 0;
    };
    auto plain = [&](uint32_t inst, uint32_t addr, uint32_t pops, uint32_t constant) {
        uint32_t w[2] = {0, 0};
        PlainCfWord(w, inst);
        t.SetCfAddr(w, addr);
        t.SetCfPopCount(w, pops);
        t.SetCfConst(w, constant);
        AppendCfWord(w);
    };

    // n: the first arrival test.
    {
        uint32_t* w = alu(kOpPredSetEq);
        source0(w, Z);
        t.SetAluUpdatePred(w, 1);
        t.SetAluUpdateExecMask(w, 1);
        put(w, true);
        clause(CF_ALU_PUSH_BEFORE);
    }
    plain(CF_JUMP, n + 13, 1, 0);  // n+1
    RaiseStack(1);
    // n+2: count the arrival.
    movaInt(false);
    {
        uint32_t* w = alu(kOpNot);
        source0(w, X);
        t.SetAluDstGpr(w, X.sel);
        t.SetAluDstChan(w, 0);
        t.SetAluWriteMask(w, 1);
        put(w, true);
        w = alu(kOpPredSetPop);
        relativeDest(w, 1);
        t.SetAluSrc0Sel(w, G);
        t.SetAluSrc0Rel(w, 1);
        t.SetAluSrc0Chan(w, 1);
        t.SetAluSrc1Sel(w, kIsaSrcOne);
        t.SetAluSrc1Chan(w, 1);
        t.SetAluBankSwizzle(w, 5);
        t.SetAluUpdatePred(w, 1);
        t.SetAluUpdateExecMask(w, 1);
        put(w, true);
        clause(CF_ALU_PUSH_BEFORE);
    }
    plain(CF_JUMP, n + 5, 0, 0);  // n+3
    // n+4: the first thread resets the count.
    movaInt(true);
    {
        uint32_t* w = alu(kOpMove);
        relativeDest(w, 0);
        source0(w, X);
        put(w, false);
        w = alu(kOpMove);
        relativeDest(w, 1);
        t.SetAluSrc0Sel(w, kIsaSrcLiteral);
        t.SetAluSrc0Chan(w, 0);
        put(w, true);
        const uint32_t literal[2] = {W, 0};
        p.alu.Append(literal);
        ++words;
        clause(CF_ALU);
    }
    plain(CF_ELSE, n + 12, 0, 0);  // n+5
    RaiseStack(4);
    plain(CF_LOOP_START_DEFAULT, n + 12, 0, K);  // n+6
    // n+7 to n+9: three uncached reads that wait for memory.
    for (int32_t k = 0; k < 3; ++k) {
        uint32_t w[2] = {0, 0};
        PlainCfWord(w, CF_VTX);
        t.SetCfCount(w, 0);
        t.SetCfAddr(w, fetchAddr_);
        AppendCfWord(w);
        uint32_t f[4] = {0, 0, 0, 0};
        t.SetFetchPadding(f, kIsaFetchPadding);
        t.SetMemReadInst(f, 2);
        t.SetMemReadElemSize(f, 3);
        t.SetMemReadOp(f, 2);
        t.SetMemReadUncached(f, 1);
        t.SetMemReadSrcSelY(f, 1);
        t.SetMemReadDstSelX(f, kIsaSelMasked);
        t.SetMemReadDstSelY(f, kIsaSelMasked);
        t.SetMemReadDstSelZ(f, kIsaSelMasked);
        t.SetMemReadDstSelW(f, kIsaSelMasked);
        t.SetMemReadDataFormat(f, 35);
        t.SetMemReadMegaFetch(f, 1);
        p.fetch.Append(f);
        ++fetchAddr_;
        ++info_[SCI_FETCHES];
    }
    // n+10: leave the loop once the count is back to the arrival value.
    movaInt(true);
    {
        uint32_t* w = alu(kOpPredSetNe);
        t.SetAluIndexMode(w, m);
        t.SetAluSrc0Sel(w, G);
        t.SetAluSrc0Rel(w, 1);
        t.SetAluSrc0Chan(w, 0);
        t.SetAluSrc1Sel(w, X.sel);
        t.SetAluSrc1Chan(w, X.chan);
        t.SetAluUpdatePred(w, 1);
        t.SetAluUpdateExecMask(w, 1);
        put(w, true);
        clause(CF_ALU_BREAK);
    }
    RaiseStack(1);
    LowerStack(5);
    plain(CF_LOOP_END, n + 7, 0, K);  // n+11
    LowerStack(2);
    plain(CF_POP, n + 13, 2, 0);  // n+12
    for (auto& s : slots_) s[0] = s[1] = 0;
}
