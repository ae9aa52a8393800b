// Sample positions, memory imports and scatters: per-opcode cases of the IL translation that read
// the unit's buffers or hand the declaration to the unit.
#include <cstdint>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"
#include "sc/ir/cfg.h"
#include "sc/ir/cfg_append.h"
#include "sc/ir/channel_words.h"
#include "sc/il/il_operands.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

// Fetch selects, one byte a channel: 0-3 the channels, 5 the constant 1.
constexpr uint32_t kSelectCountAndBase = 0x05020500u;  // x, 1, z, 1
constexpr uint32_t kSelectPosition = 0x05050100u;      // x, y, 1, 1
constexpr uint32_t kFlagMemExport = 16;

}  // namespace

void ILTranslator::MoveToDest(uint32_t* dst, ScRegRef value) {
    IRInst* out = IRInst::New(OP_MOV_V, compiler_);
    SetOperandFromToken(out, 0, dst);
    ApplyDestWriteMask(dst, out);
    out->SetOperandRegNumber(1, value.number, value.kind);
    out->Operand(1).select = SC_SWIZZLE_IDENTITY;
    Append(out);
    for (uint32_t i = 0; i < post_.count; ++i) Append(post_.items[i]);
}

bool ILTranslator::TranslateSamplePos() {
    pre_.count = post_.count = 0;
    // Without the unit's information and sample-position buffers the reads would name buffer -1;
    // the compile ends instead.
    int32_t unused = 0;
    if (target_->BufferResourceWithLimit(&unused, compiler_) < 0 || target_->SamplePositionBuffer(compiler_) < 0)
        return NotBuilt("the sample-position buffers");
    const uint32_t token = reader_->Tokens()[0];
    uint32_t* dst = reader_->Dest(0);
    uint32_t* src = reader_->Source(0);
    if (!dst || !src) ctx_->IrFail(kILBadField);
    if (!TranslateDest(dst)) return false;
    // t: the resource's sample count (x) and first position entry (z), from the information buffer
    // at the entry the unit gives (or the control byte).
    int32_t entry = 0;
    const int32_t infoBuffer = target_->BufferResourceWithLimit(&entry, compiler_);
    if (!((token >> 24) & 1)) entry = static_cast<int32_t>(ILInstrToken::kControlByte.Get(token));
    const ScRegRef t = NewTempRef();
    const uint32_t e = static_cast<uint32_t>(entry);
    IRInst* at = IRInst::New(OP_MOV_V, compiler_);
    at->SetOperandRegNumber(0, t.number, t.kind);
    at->Operand(0).select = SC_MASK_X;
    at->SetSourceIntLiteral(cfg_, 1, e, e, e, e);
    Append(at);
    scBuildLdBuffer(t, infoBuffer, kSelectCountAndBase, current_, cfg_);
    // u: the sample index, then its position entry; an index past the count reads entry 0.
    if (!TranslateSource(src, IL_OP_SAMPLEPOS)) return false;
    const ScRegRef u = NewTempRef();
    IRInst* index = IRInst::New(OP_MOV_V, compiler_);
    index->SetOperandRegNumber(0, u.number, u.kind);
    index->Operand(0).select = SC_MASK_X;
    SetOperandFromToken(index, 1, src);
    uint32_t base = SC_SWIZZLE_XXXX;
    scApplyIlSourceModifiers(&base, scIlModifierWord(src), 1, index);
    index->Operand(1).select = scByte(index->Operand(1).select, 0) * 0x01010101u;
    for (uint32_t i = 0; i < pre_.count; ++i) Append(pre_.items[i]);
    Append(index);
    Append(scBuildInstr2(OP_SETGTui, t, SC_MASK_X, t, SC_SWIZZLE_XXXX, u, SC_SWIZZLE_XXXX, cfg_));
    Append(scBuildInstr2(OP_ADDi, u, SC_MASK_X, t, SC_SWIZZLE_ZZZZ, u, SC_SWIZZLE_XXXX, cfg_));
    IRInst* select = scBuildInstr1(OP_CNDE, u, SC_MASK_X, t, SC_SWIZZLE_XXXX, cfg_);
    select->SetSourceIntLiteral(cfg_, 2, 0, 0, 0, 0);
    select->SetOperandRegNumber(3, u.number, u.kind);
    select->Operand(3).select = SC_SWIZZLE_XXXX;
    Append(select);
    scBuildLdBuffer(u, target_->SamplePositionBuffer(compiler_), kSelectPosition, current_, cfg_);
    MoveToDest(dst, u);
    return true;
}

bool ILTranslator::TranslateMemImport() {
    const uint32_t token = reader_->Tokens()[0];
    const uint32_t* dst = reader_->Dest(0);
    const uint32_t* src = reader_->Source(0);
    if (!dst) ctx_->IrFail(kILBadField);
    // The destination's channels in order; channels it does not write read the constant 0.
    const uint32_t* m = scIlModifierWord(dst);
    uint32_t selects = SC_SWIZZLE_IDENTITY;
    for (uint32_t c = 0; m && c < 4; ++c) {
        if (ILDestModifierToken::Mode(c).Get(*m) == 0) selects = scWithByte(selects, c, 4);
    }
    target_->TranslateVertexInput(cfg_, ILInstrToken::kControl.Get(token) & 0x3F, dst, selects, current_, 0, src, 6);
    return true;
}

bool ILTranslator::TranslateScatter() {
    pre_.count = post_.count = 0;
    const uint32_t token = reader_->Tokens()[0];
    uint32_t* src = reader_->Source(0);
    if (!src) ctx_->IrFail(kILBadField);
    if (!TranslateSource(src, IL_OP_SCATTER)) return false;
    if (!cfg_->memExport) {
        // The memory register and its export, once: the export keeps every scatter's writes.
        IRInst* exp = scBuildInstr1(OP_EXPORT_V, {0, RK_MEM}, SC_MASK_ALL, {0, RK_MEM}, SC_SWIZZLE_IDENTITY, cfg_);
        exp->SetFlag(kFlagMemExport);
        cfg_->AppendToBlock(exp, cfg_->exitBlock);
        cfg_->memExport = exp;
    }
    IRInst* scatter = IRInst::New(OP_SCATTER, compiler_);
    scatter->payload[0] = ILInstrToken::kControl.Get(token) != 0 ? 1 : 0;
    scatter->SetOperandRegNumber(0, 0, RK_MEM);
    scatter->Operand(0).select = SC_MASK_ALL;
    static constexpr uint32_t kReads[3] = {0x01010100u, SC_SWIZZLE_ZZZZ, SC_SWIZZLE_WWWW};  // xyyy, zzzz, wwww
    for (int32_t i = 1; i <= 3; ++i) {
        SetOperandFromToken(scatter, i, src);
        uint32_t base = kReads[i - 1];
        scApplyIlSourceModifiers(&base, scIlModifierWord(src), i, scatter);
    }
    scatter->srcCount = 3;
    for (uint32_t i = 0; i < pre_.count; ++i) Append(pre_.items[i]);
    Append(scatter);
    return true;
}
