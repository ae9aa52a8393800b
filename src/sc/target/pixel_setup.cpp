// Phase 1 of the older pixel unit, after IL translation and before SSA form: the facing input is
// read through a temporary holding +-1, and (second generation) the window position through a copy
// adjusted as its declaration asks.
//
// Works on the register form: readers are rebound from one register object to another, and the new
// instructions bind their registers as they are appended to the entry block.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/cfg_append.h"
#include "sc/compiler.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/sc_client.h"
#include "sc/target/split_literals.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr int32_t kRkFace = 30, kRkWindowPosition = 38;
constexpr uint32_t kFloatMinusTwo = 0xC0000000u;
constexpr uint32_t kWpAddReferences = 0x10, kWpFlipY = 0x20, kWpCentred = 0x40;

}  // namespace

void scRebindRegisterReaders(VReg* from, VReg* to, const IRInst* except, CFG* cfg) {
    Arena* arena = scIRContext(cfg->compiler)->IrPassArena();
    GrowArray* readers = new (arena) GrowArray(arena, from->uses->Count() + 1);
    for (uint32_t u = 0; u < from->uses->Count(); ++u) readers->Push(from->uses->At(u));
    for (uint32_t u = 0; u < readers->Count(); ++u) {
        IRInst* r = readers->PtrAt<IRInst>(u);
        if (r == except) continue;
        bool read = false;
        for (int32_t i = 1; i <= r->srcCount; ++i) {
            IROperand& op = r->Operand(i);
            if (op.reg != from) continue;
            op.reg = to;
            op.number = to->HwNumber();
            op.kind = to->kind;
            if (!read) to->AddUse(i, r);
            read = true;
        }
        if (read) from->RemoveUse(r);
    }
}

namespace {

bool Bit10Clear(Compiler* compiler) {
    const CompileRequest* req = scIRContext(compiler)->IrClientRequest(false);
    return !req || !req->settings || !(req->settings[0] & SC_SETTINGS_FLAG_BIT10);
}

}  // namespace

void scPixelSetUpFacing(CFG* cfg) {
    VReg* face = cfg->registerTable->Find(kRkFace, 0);
    if (!face || face->uses->IsEmpty()) return;
    Compiler* compiler = cfg->compiler;
    const ScRegRef temp{scIRContext(compiler)->IrNextTempNumber(), RK_R};
    const ScRegRef input{0, kRkFace};
    IRInst* def;
    if (Bit10Clear(compiler)) {
        def = scBuildInstr1(OP_MOV_V, temp, SC_MASK_ALL, input, SC_SWIZZLE_WWWW, cfg);
    } else {
        // facing.x * -2.0 + 1.0
        def = scBuildInstr1(OP_MULADD_V, temp, SC_MASK_ALL, input, SC_SWIZZLE_XXXX, cfg);
        def->SetSourceFloatLiteral(cfg, 2, kFloatMinusTwo, kFloatMinusTwo, kFloatMinusTwo, kFloatMinusTwo);
        def->SetSourceFloatLiteral(cfg, 3, SC_FLOAT_ONE, SC_FLOAT_ONE, SC_FLOAT_ONE, SC_FLOAT_ONE);
        def->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        def->SetSwizzle(3, SC_SWIZZLE_IDENTITY);
    }
    cfg->AppendToBlock(def, cfg->entryBlock);
    scRebindRegisterReaders(face, cfg->registerTable->Get(temp.kind, temp.number), def, cfg);
}

void scPixelSetUpWindowPosition(CFG* cfg) {
    VReg* wp = cfg->registerTable->Find(kRkWindowPosition, 0);
    if (!wp || wp->uses->IsEmpty()) return;
    // The flags the input's declaration gave its load (none when it was not declared).
    const IRInst* def = wp->LinkedInstr();
    const uint32_t declFlags = def ? def->payload[PW_INPUT_MODE] : 0;
    const bool add = (declFlags & kWpAddReferences) != 0;
    const bool flip = (declFlags & kWpFlipY) != 0;
    const bool centre = (declFlags & kWpCentred) == 0;
    if (!add && !flip && !centre) return;
    Compiler* compiler = cfg->compiler;
    const ScRegRef copy{scIRContext(compiler)->IrNextTempNumber(), RK_R};
    IRInst* mov = scBuildInstr1(OP_MOV_V, copy, SC_MASK_ALL, ScRegRef{0, kRkWindowPosition}, SC_SWIZZLE_IDENTITY, cfg);
    cfg->AppendToBlock(mov, cfg->entryBlock);
    scRebindRegisterReaders(wp, cfg->registerTable->Get(copy.kind, copy.number), mov, cfg);
    auto step = [&](int32_t opcode, uint32_t mask) {
        IRInst* s = scBuildInstr1(opcode, copy, mask, copy, SC_SWIZZLE_IDENTITY, cfg);
        return s;
    };
    if (add) {
        // The client's per-draw offsets, literal register references 11 and 12.
        IRInst* s = step(OP_ADD_V, SC_MASK_ALL);
        s->SetSwizzle(2, SC_SWIZZLE_IDENTITY);  // before the literal, which remaps it
        s->SetSourceRefLiteral(cfg, 2, 11, 12, 11, 12);
        cfg->AppendToBlock(s, cfg->entryBlock);
    }
    if (centre) {
        IRInst* s = step(OP_ADD_V, SC_MASK_ALL);
        s->SetSourceFloatLiteral(cfg, 2, SC_FLOAT_HALF, SC_FLOAT_HALF, SC_FLOAT_HALF, SC_FLOAT_HALF);
        s->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        cfg->AppendToBlock(s, cfg->entryBlock);
    }
    if (flip) {
        IRInst* s = step(OP_MOV_V, SC_MASK_Y);
        s->SetSourceNeg(1, true);
        cfg->AppendToBlock(s, cfg->entryBlock);
    }
}

int32_t PixelTargetGen1::PhaseHook(int32_t phase, Compiler* compiler) {
    if (phase != 1) return phase - 1;
    if (CFG* cfg = scIRContext(compiler)->IrCurrentCFG()) scPixelSetUpFacing(cfg);
    return 0;
}

int32_t PixelTargetGen2::PhaseHook(int32_t phase, Compiler* compiler) {
    if (phase != 1) return phase - 1;
    if (CFG* cfg = scIRContext(compiler)->IrCurrentCFG()) {
        scPixelSetUpWindowPosition(cfg);
        scPixelSetUpFacing(cfg);
    }
    return 0;
}
