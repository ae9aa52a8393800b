// Helpers of the texture translation: the gradient transform of cube-map gradient fetches, the
// bound of array-slice loads and the level-of-detail computation of GETLOD. Each is an instruction
// sequence over new temporaries; the cube transform goes to the pre list, the others follow the
// fetch in the current block.
#include <cassert>
#include <cstdint>
#include <initializer_list>

#include "sc/ir/cfg.h"
#include "sc/ir/cfg_append.h"
#include "sc/ir/channel_words.h"
#include "sc/cfg/cleanup_regions.h"
#include "sc/ir/block.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kFloatMinusOne = 0xbf800000u;
constexpr uint32_t kMaskXY = 0x01010000u;

uint32_t Mask(uint32_t c) { return scWithByte(SC_MASK_NONE, c, 0); }
uint32_t Broadcast(uint32_t c) { return c * 0x01010101u; }

}  // namespace

void ILTranslator::CubeGradients(ScRegRef t, ScRegRef s, ScRegRef m, ScRegRef g1, ScRegRef g2) {
    auto temp = [&] { return NewTempRef(); };
    auto i1 = [&](int32_t op, ScRegRef d, uint32_t mask, ScRegRef a, uint32_t sa) {
        IRInst* x = scBuildInstr1(op, d, mask, a, sa, cfg_);
        pre_.Push(x);
        return x;
    };
    auto i2 = [&](int32_t op, ScRegRef d, uint32_t mask, ScRegRef a, uint32_t sa, ScRegRef b, uint32_t sb) {
        IRInst* x = scBuildInstr2(op, d, mask, a, sa, b, sb, cfg_);
        pre_.Push(x);
        return x;
    };
    auto i3 = [&](int32_t op, ScRegRef d, uint32_t mask, ScRegRef a, uint32_t sa, ScRegRef b, uint32_t sb, ScRegRef c,
                  uint32_t sc) {
        IRInst* x = scBuildInstr3(op, d, mask, a, sa, b, sb, c, sc, cfg_);
        pre_.Push(x);
        return x;
    };
    const uint32_t X = SC_SWIZZLE_XXXX;
    const uint32_t F = SC_SWIZZLE_WWWW;  // the face index, in t.w
    // 1. The major axis a = face mod 3 (l = face - 3, taken when not negative).
    const ScRegRef l = temp(), a = temp(), y = temp(), e = temp(), n = temp(), k = temp();
    i1(OP_SUBi, l, SC_MASK_X, t, F)->SetSourceIntLiteral(cfg_, 2, 3, 3, 3, 3);
    i3(OP_CNDGE_INT, a, SC_MASK_X, l, X, l, X, t, F);
    // 2. The signs of the face's axes and the scale 2 / (major)^2.
    i1(OP_SETEi, y, SC_MASK_X, a, X)->SetSourceIntLiteral(cfg_, 2, 1, 1, 1, 1);
    i1(OP_SETEi, e, SC_MASK_X, t, F)->SetSourceIntLiteral(cfg_, 2, 5, 5, 5, 5);
    IRInst* e0 = i1(OP_CNDE_INT, e, SC_MASK_X, t, F);
    e0->SetSourceIntLiteral(cfg_, 2, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    e0->SetOperandRegNumber(3, e.number, e.kind);
    e0->Operand(3).select = X;
    i1(OP_SETNEi, n, SC_MASK_X, t, F)->SetSourceIntLiteral(cfg_, 2, 1, 1, 1, 1);
    i2(OP_MUL_IEEE, k, SC_MASK_X, t, SC_SWIZZLE_ZZZZ, t, SC_SWIZZLE_ZZZZ)->outputShift = 1;
    // 3. Each gradient projected onto the face, in place.
    const ScRegRef r = temp(), v = temp();
    for (const ScRegRef g : {g1, g2}) {
        i3(OP_CNDE_INT, r, SC_MASK_X, a, X, g, X, g, SC_SWIZZLE_ZZZZ);
        i3(OP_CNDE_INT, r, SC_MASK_X, y, X, r, X, g, SC_SWIZZLE_YYYY);
        i3(OP_CNDGE_INT, r, SC_MASK_X, l, X, r, X, r, X)->Operand(2).SetModifier(MOD_NEG, true);
        i3(OP_CNDE_INT, v, SC_MASK_X, a, X, g, SC_SWIZZLE_ZZZZ, g, X);
        i3(OP_CNDE_INT, v, SC_MASK_X, e, X, v, X, v, X)->Operand(3).SetModifier(MOD_NEG, true);
        i3(OP_CNDE_INT, v, Mask(1), y, X, g, SC_SWIZZLE_YYYY, g, SC_SWIZZLE_ZZZZ);
        i3(OP_CNDE_INT, v, Mask(1), n, X, v, SC_SWIZZLE_YYYY, v, SC_SWIZZLE_YYYY)->Operand(3).SetModifier(MOD_NEG, true);
        i2(OP_MUL_IEEE, v, kMaskXY, v, SC_SWIZZLE_IDENTITY, m, X);
        i3(OP_MULADD_IEEE, v, kMaskXY, s, SC_SWIZZLE_IDENTITY, r, X, v, SC_SWIZZLE_IDENTITY)->Operand(1).SetModifier(MOD_NEG, true);
        i2(OP_MUL_IEEE, g, kMaskXY, v, SC_SWIZZLE_IDENTITY, k, X);
    }
}

ScRegRef ILTranslator::ClampArrayIndex(ScRegRef result, ScRegRef coord, int32_t resource, int32_t dimension) {
    // A slice at or past the resource's slice count (0 read as 1) reads 0.0.
    const uint32_t slice = dimension == 8 ? 1 : 2;
    const ScRegRef q = NewTempRef();
    IRInst* info = IRInst::New(OP_RES_INFO, compiler_);
    info->SetOperandRegNumber(0, q.number, q.kind);
    info->Operand(0).select = SC_MASK_ALL;
    info->SetSourceIntLiteral(cfg_, 1, 0, 0, 0, 0);
    info->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(resource);
    Append(info);
    IRInst* atLeastOne = scBuildInstr1(OP_CNDE_INT, q, Mask(slice), q, Broadcast(slice), cfg_);
    atLeastOne->SetSourceIntLiteral(cfg_, 2, 1, 1, 1, 1);
    atLeastOne->SetOperandRegNumber(3, q.number, q.kind);
    atLeastOne->Operand(3).select = Broadcast(slice);
    Append(atLeastOne);
    Append(scBuildInstr2(OP_SETGEui, q, SC_MASK_X, coord, Broadcast(slice), q, Broadcast(slice), cfg_));
    IRInst* pick = scBuildInstr2(OP_CNDE_INT, result, SC_MASK_ALL, q, SC_SWIZZLE_XXXX, result, SC_SWIZZLE_IDENTITY, cfg_);
    pick->SetSourceFloatLiteral(cfg_, 3, 0, 0, 0, 0);
    Append(pick);
    return result;
}

ScRegRef ILTranslator::ComputeLod(ScRegRef level, int32_t sampler, int32_t resource) {
    // t: bias, minimum and maximum level of the sampler; r: the resource's base level, then its
    // level count less one. level.x = clamp(level.y + bias - base, minimum, maximum, last level).
    const ScRegRef t = NewTempRef(), r = NewTempRef();
    auto intMove = [&](ScRegRef d, int32_t v) {
        IRInst* mov = IRInst::New(OP_MOV_V, compiler_);
        mov->SetOperandRegNumber(0, d.number, d.kind);
        mov->Operand(0).select = SC_MASK_X;
        const uint32_t u = static_cast<uint32_t>(v);
        mov->SetSourceIntLiteral(cfg_, 1, u, u, u, u);
        Append(mov);
    };
    intMove(t, sampler);
    scBuildLdBuffer(t, target_->SamplerInfoBuffer(compiler_), 0x05020100u, current_, cfg_);  // x, y, z, 1
    intMove(r, resource);
    int32_t entry = 0;
    scBuildLdBuffer(r, target_->BufferResourceWithLimit(&entry, compiler_), 0x04040104u, current_, cfg_);  // 0, y, 0, 0
    Append(scBuildInstr2(OP_ADD_V, level, Mask(1), level, SC_SWIZZLE_YYYY, t, SC_SWIZZLE_XXXX, cfg_));
    IRInst* base = scBuildInstr2(OP_ADD_V, level, Mask(1), level, SC_SWIZZLE_YYYY, r, SC_SWIZZLE_YYYY, cfg_);
    base->Operand(2).SetModifier(MOD_NEG, true);
    Append(base);
    IRInst* info = IRInst::New(OP_RES_INFO, compiler_);
    info->SetOperandRegNumber(0, r.number, r.kind);
    info->Operand(0).select = SC_MASK_ALL;
    info->SetSourceIntLiteral(cfg_, 1, 0, 0, 0, 0);
    info->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(resource);
    Append(info);
    Append(scBuildInstr1(OP_INT_TO_FLT, r, SC_MASK_W, r, SC_SWIZZLE_WWWW, cfg_));
    IRInst* last = scBuildInstr1(OP_ADD_V, r, SC_MASK_W, r, SC_SWIZZLE_WWWW, cfg_);
    last->SetSourceFloatLiteral(cfg_, 2, kFloatMinusOne, kFloatMinusOne, kFloatMinusOne, kFloatMinusOne);
    Append(last);
    Append(scBuildInstr2(OP_MAX_V, level, SC_MASK_X, level, SC_SWIZZLE_YYYY, t, SC_SWIZZLE_YYYY, cfg_));
    Append(scBuildInstr2(OP_MIN_V, level, SC_MASK_X, level, SC_SWIZZLE_XXXX, t, SC_SWIZZLE_ZZZZ, cfg_));
    Append(scBuildInstr2(OP_MIN_V, level, SC_MASK_X, level, SC_SWIZZLE_XXXX, r, SC_SWIZZLE_WWWW, cfg_));
    return level;
}

// ---- coordinate scaling ----

void CFG::ExpandCoordScaling(IRInst* fetch) {
    assert(fetch->block && "the fetch is placed");
    IRContext* ctx = scIRContext(compiler);
    Block* block = fetch->block;
    IRInst* at = fetch;
    auto place = [&](IRInst* inst) {
        block->InsertAfter(at, inst);
        AttachRegisters(inst);
        at = inst;
        return inst;
    };
    auto temp = [&] { return ScRegRef{ctx->IrNextTempNumber(), RK_R}; };
    // The coordinate and both gradients in temporaries of their own: the expansion writes them.
    ScRegRef src[4] = {};
    for (int32_t i = 1; i <= 3; ++i) {
        src[i] = temp();
        IRInst* copy = IRInst::New(OP_MOV_V, compiler);
        copy->SetOperandRegNumber(0, src[i].number, src[i].kind);
        copy->Operand(0).select = SC_MASK_ALL;
        copy->CopyOperandFrom(1, *fetch, i);  // its register, selects and modifiers
        place(copy);
    }
    // s: the level-0 size of the resource as floats, 0.0 past the coordinate's dimensions.
    const uint32_t resource = fetch->payload[PW_RESOURCE_INDEX];
    const ScRegRef s = temp();
    IRInst* info = IRInst::New(OP_RES_INFO, compiler);
    info->SetOperandRegNumber(0, s.number, s.kind);
    info->Operand(0).select = SC_MASK_ALL;
    info->SetSourceIntLiteral(this, 1, 0, 0, 0, 0);
    info->payload[PW_RESOURCE_INDEX] = resource;
    place(info);
    const int32_t dimension = ResourceDimension(static_cast<int32_t>(resource));
    const uint32_t dims = dimension == 2 || dimension == 4 || dimension == 5 || dimension == 9 || dimension == 12 ? 2
                          : dimension == 3                                                                       ? 3
                                                                                                                 : 1;
    // The conversion gives one channel an instruction: a scalar opcode computes one value.
    static const uint32_t kChannelMask[3] = {SC_MASK_X, SC_MASK_Y, SC_MASK_Z};
    static const uint32_t kChannelSwizzle[3] = {SC_SWIZZLE_XXXX, SC_SWIZZLE_YYYY, SC_SWIZZLE_ZZZZ};
    for (uint32_t c = 0; c < dims; ++c) place(scBuildInstr1(OP_INT_TO_FLT, s, kChannelMask[c], s, kChannelSwizzle[c], this));
    uint32_t beyond = SC_MASK_NONE;
    for (uint32_t c = dims; c < 4; ++c) beyond = scWithByte(beyond, c, 0);
    IRInst* zero = scBuildInstr1(OP_MOV_V, s, beyond, s, SC_SWIZZLE_IDENTITY, this);
    zero->SetSourceFloatLiteral(this, 1, 0, 0, 0, 0);
    place(zero);
    // Each gradient's squared length in texels, in x.
    for (int32_t i = 2; i <= 3; ++i) {
        const ScRegRef g = src[i];
        place(scBuildInstr2(OP_MUL_IEEE, g, SC_MASK_ALL, g, SC_SWIZZLE_IDENTITY, s, SC_SWIZZLE_IDENTITY, this));
        place(scBuildInstr2(OP_MUL_IEEE, g, SC_MASK_ALL, g, SC_SWIZZLE_IDENTITY, g, SC_SWIZZLE_IDENTITY, this));
        place(scBuildInstr2(OP_ADD_V, g, SC_MASK_X, g, SC_SWIZZLE_XXXX, g, SC_SWIZZLE_YYYY, this));
        if (dims == 3) place(scBuildInstr2(OP_ADD_V, g, SC_MASK_X, g, SC_SWIZZLE_XXXX, g, SC_SWIZZLE_ZZZZ, this));
    }
    // The level: half the logarithm of the larger, into the coordinate's w.
    const ScRegRef level = temp();
    place(scBuildInstr2(OP_MAX_V, level, SC_MASK_X, src[2], SC_SWIZZLE_XXXX, src[3], SC_SWIZZLE_XXXX, this));
    place(scBuildInstr1(OP_LOG_IEEE, level, SC_MASK_X, level, SC_SWIZZLE_XXXX, this))->outputShift = -1;
    place(scBuildInstr1(OP_MOV_V, src[1], SC_MASK_W, level, SC_SWIZZLE_XXXX, this));
    // The level fetch takes the gradient fetch's place.
    IRInst* lod = IRInst::New(fetch->Opcode() == OP_SAMPLE_G_CA ? OP_Sample_l_ca : OP_SAMPLE_L, compiler);
    lod->CopyOperandFrom(0, *fetch, 0);
    lod->SetOperandRegNumber(1, src[1].number, src[1].kind);
    lod->Operand(1).select = SC_SWIZZLE_IDENTITY;
    for (uint32_t w = 0; w < IR_PAYLOAD_WORDS; ++w) lod->payload[w] = fetch->payload[w];
    place(lod);
    scDeleteInstruction(fetch, this);
}
