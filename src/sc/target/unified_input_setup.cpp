// The unified unit's set-up of a pixel shader's system-value inputs (target slot 150), run by the
// phase hook once the IL is translated, on the register form: the primitive inputs PRIMC and PRIMT
// and the facing input FACE arrive in input 3 and are read through what the unit computes from it;
// the window position is read through a copy adjusted as its declaration asks. New instructions go
// to the end of the entry block; readers are rebound from register to register.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/cfg_append.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr int32_t kKindPrimC = 39, kKindPrimT = 40, kKindWindowPosition = 38, kKindFace = 30;
constexpr uint32_t kSystemInput = 3;  // the input index the system values arrive in
constexpr uint32_t kUsagePrimitive = 5, kUsageFace = 9, kUsagePosition = 0;
constexpr uint32_t kWpAddReferences = 0x10, kWpFlipY = 0x20, kWpCentre = 0x40;
constexpr WriteMask kMaskXY = 0x01010000u;
constexpr uint32_t kSwizzleZZZW = 0x03020202u, kSwizzleYZZZ = 0x02020201u;
constexpr uint32_t kFloatHalf = 0x3F000000u, kSignBit = 0x80000000u;

IRInst* DefinitionOf(VReg* reg) { return reg ? reg->LinkedInstr() : nullptr; }

// Every channel of the input's definition is input 3 with the usage; the channel flags stay.
void ArriveInSystemInput(IRInst* def, uint32_t usage) {
    for (int32_t c = 0; c < 4; ++c) def->SetInputChannelFull(c, def->InputChannelFlags(c), usage, kSystemInput);
}

// A new temporary t = op(input with swizzle) in x and y, which every reader of the input reads.
void ReadThroughTemporary(VReg* input, int32_t opcode, uint32_t swizzle, CFG* cfg, IRInst** out) {
    const ScRegRef t{scIRContext(cfg->compiler)->IrNextTempNumber(), RK_R};
    IRInst* i = scBuildInstr1(opcode, t, kMaskXY, ScRegRef{input->number, input->kind}, swizzle, cfg);
    *out = i;
    cfg->AppendToBlock(i, cfg->entryBlock);
    scRebindRegisterReaders(input, cfg->registerTable->Get(t.kind, t.number), i, cfg);
}

// WP 0, or else the register of the entry block's first interpolated input with a written channel
// of the position usage.
VReg* WindowPositionInput(CFG* cfg) {
    if (VReg* wp = cfg->registerTable->Find(kKindWindowPosition, 0)) return wp;
    Block* b = cfg->entryBlock;
    for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
        if (i->Opcode() != OP_IR_LOAD_INTERP) continue;
        for (int32_t c = 0; c < 4; ++c) {
            if (i->WritesChannel(c) && i->InputChannelUsage(c) == kUsagePosition) return i->Operand(0).reg;
        }
    }
    return nullptr;
}

void SetUpWindowPosition(CFG* cfg) {
    VReg* input = WindowPositionInput(cfg);
    if (!input) return;
    const IRInst* def = DefinitionOf(input);
    const uint32_t flags = def ? def->payload[PW_INPUT_MODE] : 0;
    const ScRegRef t{scIRContext(cfg->compiler)->IrNextTempNumber(), RK_R};
    IRInst* copy = scBuildInstr1(OP_MOV_V, t, SC_MASK_ALL, ScRegRef{input->number, input->kind}, SC_SWIZZLE_IDENTITY, cfg);
    cfg->AppendToBlock(copy, cfg->entryBlock);
    bool adjusted = false;
    if (flags & kWpAddReferences) {
        // The client's per-draw offsets, literal register references 11 and 12.
        IRInst* s = scBuildInstr1(OP_ADD_V, t, kMaskXY, t, SC_SWIZZLE_IDENTITY, cfg);
        s->SetSwizzle(2, SC_SWIZZLE_IDENTITY);  // before the literal, which remaps it
        s->SetSourceRefLiteral(cfg, 2, 11, 12, 11, 12);
        cfg->AppendToBlock(s, cfg->entryBlock);
        adjusted = true;
    }
    if (flags & kWpFlipY) {
        IRInst* s = scBuildInstr1(OP_MOV_V, t, SC_MASK_Y, t, SC_SWIZZLE_IDENTITY, cfg);
        s->SetSourceNeg(1, true);
        cfg->AppendToBlock(s, cfg->entryBlock);
        adjusted = true;
    }
    if (flags & kWpCentre) {
        IRInst* s = scBuildInstr1(OP_ADD_V, t, kMaskXY, t, SC_SWIZZLE_IDENTITY, cfg);
        s->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        s->SetSourceFloatLiteral(cfg, 2, kFloatHalf, kFloatHalf, kFloatHalf, kFloatHalf);
        s->SetSourceNeg(2, true);
        cfg->AppendToBlock(s, cfg->entryBlock);
        adjusted = true;
    }
    if (adjusted) scRebindRegisterReaders(input, cfg->registerTable->Get(t.kind, t.number), copy, cfg);
}

}  // namespace

void UnifiedTargetGen1::BuildInputSetup(CFG* cfg, Compiler*) {
    VRegTable* table = cfg->registerTable;
    IRInst* made = nullptr;
    if (VReg* primC = table->Find(kKindPrimC, 0)) {
        if (IRInst* def = DefinitionOf(primC)) ArriveInSystemInput(def, kUsagePrimitive);
        ReadThroughTemporary(primC, OP_MOV_V, kSwizzleZZZW, cfg, &made);
        made->SetSourceAbs(1, true);
    }
    if (VReg* primT = table->Find(kKindPrimT, 0)) {
        if (IRInst* def = DefinitionOf(primT)) ArriveInSystemInput(def, kUsagePrimitive);
        ReadThroughTemporary(primT, OP_ANDi, kSwizzleYZZZ, cfg, &made);
        made->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
        made->SetSourceIntLiteral(cfg, 2, kSignBit, kSignBit, kSignBit, kSignBit);
    }
    // The colour-fog inputs are set up only under two switches of the client's limits block, which
    // the compile request does not carry.
    SetUpWindowPosition(cfg);
    if (VReg* face = table->Find(kKindFace, 0)) {
        if (IRInst* def = DefinitionOf(face)) def->SetInputChannelFull(3, def->InputChannelFlags(3), kUsageFace, kSystemInput);
        for (uint32_t u = 0; face->uses && u < face->uses->Count(); ++u) {
            IRInst* r = face->uses->PtrAt<IRInst>(u);
            for (int32_t i = 1; i <= r->srcCount; ++i) {
                if (r->Operand(i).reg == face) r->SetSwizzle(i, SC_SWIZZLE_WWWW);
            }
        }
    }
}
