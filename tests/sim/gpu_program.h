// Builds small unified-unit programs for the simulated GPU's tests: control-flow words from word
// 0, ALU clauses from word kAluBase, in one image. Fields go through the field table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sc/emit/isa_fields.h"

namespace gputest {

struct Src {
    uint32_t sel;
    uint32_t chan = 0;
    bool neg = false;
    bool abs = false;
};

inline constexpr Src kZero{248};
inline Src R(uint32_t reg, uint32_t chan) { return {reg, chan}; }
inline Src Lit(uint32_t slot) { return {253, slot}; }
inline constexpr Src kPS{255};
inline Src PV(uint32_t chan) { return {254, chan}; }

class Program {
 public:
    static constexpr uint32_t kAluBase = 64;  // in 64-bit words

    explicit Program(const IsaFieldTable& t) : t_(t), image_(kAluBase * 2, 0) {}

    // A plain control-flow word; returns its index.
    uint32_t Cf(uint32_t code, uint32_t addr = 0, uint32_t popCount = 0) {
        uint32_t w[2] = {};
        t_.SetCfInst(w, code);
        t_.SetCfAddr(w, addr);
        t_.SetCfPopCount(w, popCount);
        t_.SetCfBarrier(w, 1);
        return PutCf(w);
    }
    // A plain word with a condition on a boolean constant (or the constant a loop reads).
    uint32_t CfCond(uint32_t code, uint32_t addr, uint32_t cond, uint32_t cfConst) {
        const uint32_t i = Cf(code, addr);
        t_.SetCfCond(&image_[i * 2], cond);
        t_.SetCfConst(&image_[i * 2], cfConst);
        return i;
    }
    uint32_t Export(uint32_t code, uint32_t gpr) {
        uint32_t w[2] = {};
        t_.SetCfExportInst(w, code);
        t_.SetExportRwGpr(w, gpr);
        return PutCf(w);
    }
    // A memory-ring word of type 0 (plain) or 1 (indexed by channel x of `indexGpr`), 2 or 3 the
    // same forms acknowledged, or read on revision A.
    uint32_t MemRingWrite(uint32_t type, uint32_t gpr, uint32_t indexGpr, uint32_t compMask, uint32_t burst,
                          uint32_t arrayBase) {
        uint32_t w[2] = {};
        t_.SetCfExportInst(w, 58);
        t_.SetExportType(w, type);
        t_.SetExportRwGpr(w, gpr);
        t_.SetExportIndexGpr(w, indexGpr);
        t_.SetExportElemSize(w, 3);
        t_.SetExportCompMask(w, compMask);
        t_.SetExportBurstCount(w, burst - 1);
        t_.SetExportArrayBase(w, arrayBase);
        t_.SetExportBarrier(w, 1);
        return PutCf(w);
    }
    // Opens an ALU clause; the words that follow belong to it until EndClause.
    void Clause(uint32_t code) {
        clauseCode_ = code;
        clauseStart_ = aluWords_;
    }
    // Locks constant buffer `buffer` into constant-cache bank `bank` for the open clause: `mode`
    // lines of 16 constants from constant 16 x `line`.
    void Kcache(uint32_t bank, uint32_t buffer, uint32_t mode, uint32_t line) {
        kcache_[bank][0] = buffer;
        kcache_[bank][1] = mode;
        kcache_[bank][2] = line;
    }
    uint32_t EndClause() {
        uint32_t w[2] = {};
        t_.SetCfAluKcacheBank0(w, kcache_[0][0]);
        t_.SetCfAluKcacheMode0(w, kcache_[0][1]);
        t_.SetCfAluKcacheAddr0(w, kcache_[0][2]);
        t_.SetCfAluKcacheBank1(w, kcache_[1][0]);
        t_.SetCfAluKcacheMode1(w, kcache_[1][1]);
        t_.SetCfAluKcacheAddr1(w, kcache_[1][2]);
        for (auto& k : kcache_) k[0] = k[1] = k[2] = 0;
        t_.SetCfAluInst(w, clauseCode_);
        t_.SetCfAluAddr(w, kAluBase + clauseStart_);
        t_.SetCfAluCount(w, aluWords_ - clauseStart_ - 1);
        t_.SetCfAluBarrier(w, 1);
        return PutCf(w);
    }
    struct Op2Opts {
        bool write = true;
        uint32_t omod = 0;
        bool clamp = false;
        bool pred = false;  // update the predicate and the execution mask
        uint32_t predSel = 0;  // 0 always; 2 where the predicate is false, 3 where it is true
    };
    void Op2(uint32_t opcode, uint32_t gpr, uint32_t chan, Src a, Src b, bool last, Op2Opts o) {
        uint32_t w[2] = {};
        Sources(w, a, b);
        t_.SetAluSrc0Abs(w, a.abs);
        t_.SetAluSrc1Abs(w, b.abs);
        t_.SetAluOpcode(w, opcode);
        t_.SetAluOutputModifier(w, o.omod);
        t_.SetAluWriteMask(w, o.write);
        t_.SetAluUpdatePred(w, o.pred);
        t_.SetAluUpdateExecMask(w, o.pred);
        Dest(w, gpr, chan, last, o.clamp);
        t_.SetAluPredSel(w, o.predSel);
        PutAlu(w);
    }
    void Op2(uint32_t opcode, uint32_t gpr, uint32_t chan, Src a, Src b, bool last) {
        Op2(opcode, gpr, chan, a, b, last, Op2Opts{});
    }
    void Op3(uint32_t opcode, uint32_t gpr, uint32_t chan, Src a, Src b, Src c, bool last) {
        uint32_t w[2] = {};
        Sources(w, a, b);
        t_.SetAluSrc2Sel(w, c.sel);
        t_.SetAluSrc2Chan(w, c.chan);
        t_.SetAluSrc2Neg(w, c.neg);
        t_.SetAluOp3Opcode(w, opcode);
        Dest(w, gpr, chan, last, false);
        PutAlu(w);
    }
    void Literals(uint32_t lo, uint32_t hi) {
        const uint32_t w[2] = {lo, hi};
        PutAlu(w);
    }
    // A raw ALU word, for words the builder would not make.
    void RawAlu(uint32_t w0, uint32_t w1) {
        const uint32_t w[2] = {w0, w1};
        PutAlu(w);
    }
    // A fetch clause (code 1 texture, 2 vertex) of 128-bit words placed from 64-bit word kFetchBase.
    static constexpr uint32_t kFetchBase = 256;
    uint32_t FetchClause(uint32_t code, const std::vector<std::array<uint32_t, 4>>& words) {
        const uint32_t start = kFetchBase + 2 * fetchWords_;
        for (const auto& f : words) {
            const size_t at = (kFetchBase + 2 * fetchWords_) * 2;
            if (image_.size() < at + 4) image_.resize(at + 4, 0);
            for (uint32_t k = 0; k < 4; ++k) image_[at + k] = f[k];
            ++fetchWords_;
        }
        const uint32_t i = Cf(code, start);
        t_.SetCfCount(&image_[i * 2], static_cast<uint32_t>(words.size()) - 1);
        return i;
    }
    // Sets CfValidPixelMode on control-flow word i (a fetch clause, a jump, an else).
    void ValidPixel(uint32_t i) { t_.SetCfValidPixelMode(&image_[i * 2], 1); }
    // A ring read (memory-read operation 2) of the element at dword `arrayBase` (+ channel `indexChan` of
    // `indexGpr` when indexed) into `dstGpr` through the selects.
    std::array<uint32_t, 4> MemRead(uint32_t dstGpr, const uint32_t (&sel)[4], uint32_t arrayBase, bool indexed,
                                    uint32_t indexGpr, uint32_t indexChan) const {
        std::array<uint32_t, 4> w{};
        t_.SetMemReadInst(w.data(), 2);
        t_.SetMemReadElemSize(w.data(), 3);
        t_.SetMemReadOp(w.data(), 2);
        t_.SetMemReadUncached(w.data(), 1);
        t_.SetMemReadIndexed(w.data(), indexed);
        t_.SetMemReadSrcSelY(w.data(), 1);
        t_.SetMemReadSrcGpr(w.data(), indexGpr);
        t_.SetMemReadSrcSelX(w.data(), indexChan);
        t_.SetMemReadDstGpr(w.data(), dstGpr);
        t_.SetMemReadDstSelX(w.data(), sel[0]);
        t_.SetMemReadDstSelY(w.data(), sel[1]);
        t_.SetMemReadDstSelZ(w.data(), sel[2]);
        t_.SetMemReadDstSelW(w.data(), sel[3]);
        t_.SetMemReadDataFormat(w.data(), 35);
        t_.SetMemReadArrayBase(w.data(), arrayBase);
        t_.SetMemReadMegaFetch(w.data(), 1);
        t_.SetFetchPadding(w.data(), kIsaFetchPadding);
        return w;
    }
    // A vertex fetch (fetch type 2) of 16 bytes from buffer `buffer` at the element channel
    // `indexChan` of `indexGpr` names, plus `offset` bytes, into `dstGpr` through x, y, z, w.
    std::array<uint32_t, 4> VFetch(uint32_t dstGpr, uint32_t buffer, uint32_t indexGpr, uint32_t indexChan,
                                   uint32_t offset) const {
        std::array<uint32_t, 4> w{};
        t_.SetVtxInst(w.data(), 0);
        t_.SetVtxFetchType(w.data(), 2);
        t_.SetVtxBufferId(w.data(), buffer);
        t_.SetVtxSrcGpr(w.data(), indexGpr);
        t_.SetVtxSrcSelX(w.data(), indexChan);
        t_.SetVtxDstGpr(w.data(), dstGpr);
        t_.SetVtxDstSelX(w.data(), 0);
        t_.SetVtxDstSelY(w.data(), 1);
        t_.SetVtxDstSelZ(w.data(), 2);
        t_.SetVtxDstSelW(w.data(), 3);
        t_.SetVtxMegaFetch(w.data(), 1);
        t_.SetVtxMegaFetchCount(w.data(), 15);
        t_.SetVtxUseResourceFormat(w.data(), 1);
        t_.SetVtxOffset(w.data(), offset);
        t_.SetFetchPadding(w.data(), kIsaFetchPadding);
        return w;
    }
    // A texture load (texture instruction 3) of resource `resource` at the coordinates the
    // selects take from `srcGpr` (x, y, level in w), into `dstGpr` through x, y, z, w.
    std::array<uint32_t, 4> TexLoad(uint32_t dstGpr, uint32_t resource, uint32_t srcGpr, const uint32_t (&srcSel)[4]) const {
        std::array<uint32_t, 4> w{};
        t_.SetTexInst(w.data(), 3);
        t_.SetTexResourceId(w.data(), resource);
        t_.SetTexSrcGpr(w.data(), srcGpr);
        t_.SetTexSrcSelX(w.data(), srcSel[0]);
        t_.SetTexSrcSelY(w.data(), srcSel[1]);
        t_.SetTexSrcSelZ(w.data(), srcSel[2]);
        t_.SetTexSrcSelW(w.data(), srcSel[3]);
        t_.SetTexDstGpr(w.data(), dstGpr);
        t_.SetTexDstSelX(w.data(), 0);
        t_.SetTexDstSelY(w.data(), 1);
        t_.SetTexDstSelZ(w.data(), 2);
        t_.SetTexDstSelW(w.data(), 3);
        t_.SetFetchPadding(w.data(), kIsaFetchPadding);
        return w;
    }
    // A texture sample (instruction 16, 17 or 19) through sampler `sampler`, the coordinates
    // normalised or in texels.
    std::array<uint32_t, 4> TexSample(uint32_t inst, uint32_t dstGpr, uint32_t resource, uint32_t sampler, uint32_t srcGpr,
                                      bool normalised) const {
        const uint32_t sel[4] = {0, 1, 2, 3};
        std::array<uint32_t, 4> w = TexLoad(dstGpr, resource, srcGpr, sel);
        t_.SetTexInst(w.data(), inst);
        t_.SetTexSamplerId(w.data(), sampler);
        t_.SetTexCoordTypeX(w.data(), normalised);
        t_.SetTexCoordTypeY(w.data(), normalised);
        t_.SetTexCoordTypeZ(w.data(), normalised);
        t_.SetTexCoordTypeW(w.data(), normalised);
        return w;
    }
    // A no-op word that ends the program (a clause-of-ALU word cannot carry the bit).
    void EndOfProgram() { t_.SetExportEndOfProgram(&image_[Cf(0) * 2], 1); }

    const std::vector<uint32_t>& Image() const { return image_; }
    uint32_t CfCount() const { return cfWords_; }

 private:
    void Sources(uint32_t* w, Src a, Src b) {
        t_.SetAluSrc0Sel(w, a.sel);
        t_.SetAluSrc0Chan(w, a.chan);
        t_.SetAluSrc0Neg(w, a.neg);
        t_.SetAluSrc1Sel(w, b.sel);
        t_.SetAluSrc1Chan(w, b.chan);
        t_.SetAluSrc1Neg(w, b.neg);
    }
    void Dest(uint32_t* w, uint32_t gpr, uint32_t chan, bool last, bool clamp) {
        t_.SetAluDstGpr(w, gpr);
        t_.SetAluDstChan(w, chan);
        t_.SetAluLast(w, last);
        t_.SetAluClamp(w, clamp);
    }
    uint32_t PutCf(const uint32_t* w) {
        image_[cfWords_ * 2] = w[0];
        image_[cfWords_ * 2 + 1] = w[1];
        return cfWords_++;
    }
    void PutAlu(const uint32_t* w) {
        const size_t at = (kAluBase + aluWords_) * 2;
        if (image_.size() < at + 2) image_.resize(at + 2, 0);
        image_[at] = w[0];
        image_[at + 1] = w[1];
        ++aluWords_;
    }

    const IsaFieldTable& t_;
    std::vector<uint32_t> image_;
    uint32_t cfWords_ = 0;
    uint32_t aluWords_ = 0;
    uint32_t clauseCode_ = 8;
    uint32_t clauseStart_ = 0;
    uint32_t fetchWords_ = 0;
    uint32_t kcache_[2][3] = {};  // per bank: buffer, mode, line
};

}  // namespace gputest
