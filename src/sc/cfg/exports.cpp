// Special exports settled while the flow graph is built: the default colour export of a pixel
// shader, the clamped depth export and the completed position export; and the folding of a
// literal scale into an output shift.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/cfg/loop_unroll.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kTargetClampsDepth = 0x4000;
constexpr uint32_t kExportTypeColor = 10;
constexpr uint32_t kFloatOne = 0x3f800000u;
// Just above one half, and the largest float below one: the depth value stays inside [0.5, 1).
constexpr uint32_t kDepthLow = 0x3f000001u;
constexpr uint32_t kDepthScale = 0x3f7fffffu;

// A new instruction writing all channels of a fresh temporary, placed before at.
IRInst* NewTempInst(CFG* cfg, int32_t opcode, IRInst* at) {
    // Inserting right before the anchor means that instructions made by successive calls with the
    // same anchor run in the order they were made.
    Compiler* compiler = cfg->compiler;
    IRInst* i = IRInst::New(opcode, compiler);
    i->SetOperandRegNumber(0, scIRContext(compiler)->IrNextTempNumber(), RK_R);
    i->Operand(0).select = SC_MASK_ALL;
    at->block->InsertBefore(at, i);
    return i;
}

void ReadValue(IRInst* i, int32_t k, const IRInst* from, int32_t j, uint32_t swizzle) {
    // The swizzle is set after the copy, so it replaces the one the copied operand brought along.
    i->CopyOperandFrom(k, *from, j);
    i->SetSwizzle(k, swizzle);
}

}  // namespace

void CFG::AddDefaultColorExport() {
    Target* target = scIRContext(compiler)->IrTarget();
    // A shader with any export of its own, colour or not, is left alone. Otherwise it gets one
    // writing 0 to all four channels at the end of the exit block.
    if (!colorExport && !memExport && !depthExport && !sampleMaskExport && !ezsExport) {
        IRInst* e = IRInst::New(OP_EXPORT_V, compiler);
        e->SetOperandRegNumber(0, 0, RK_EC);
        e->Operand(0).select = SC_MASK_ALL;
        e->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        e->SetSourceFloatLiteral(this, 1, 0, 0, 0, 0);
        e->payload[PW_INPUT_WORD_A] = kExportTypeColor;
        e->payload[PW_INPUT_WORD_B] = 0;
        colorExport = e;
        target->RecordExport(e);
        AppendToBlock(e, exitBlock);
    }
    // Never follows the default export in one call, since that one is made only when there is no
    // depth export.
    if (depthExport && (target->flags & kTargetClampsDepth)) FixDepthExport();
    // Runs last, once a default export has been recorded and placed.
    target->RenumberExports(this, compiler);
}

// Puts three instructions ahead of the export in the order t1, t2, t3, then points the export at
// t3. t1 and t2 both read the export's original source through its original swizzle, so the export
// is redirected only at the end.
void CFG::FixDepthExport() {
    IRInst* e = depthExport;
    const uint32_t z = e->Swizzle(1);
    IRInst* t1 = NewTempInst(this, OP_MAX_V, e);
    ReadValue(t1, 1, e, 1, z);
    t1->SetSourceFloatLiteral(this, 2, kDepthLow, kDepthLow, kDepthLow, kDepthLow);
    t1->SetSwizzle(2, 0);
    // With the maximum before it, saturation holds t1 between kDepthLow and 1: an input of 0.2
    // gives kDepthLow, and 3.0 gives 1.0.
    t1->saturate = 1;
    IRInst* t2 = NewTempInst(this, OP_MUL_V, e);
    ReadValue(t2, 1, e, 1, z);
    t2->SetSourceFloatLiteral(this, 2, kDepthScale, kDepthScale, kDepthScale, kDepthScale);
    t2->SetSwizzle(2, 0);
    t2->saturate = 1;
    IRInst* t3 = NewTempInst(this, OP_MULADD_V, e);
    t3->SetSourceFloatLiteral(this, 2, kDepthScale, kDepthScale, kDepthScale, kDepthScale);
    t3->SetSwizzle(2, 0);
    // Registers are attached to t1 and t2 first because t3 takes its sources from their
    // ops[0].reg; t3 is attached in turn before the export reads it.
    AttachRegisters(t1);
    AttachRegisters(t2);
    t3->SetOperandReg(1, t1->ops[0].reg);
    // A zero swizzle makes every channel read x, so t3 carries the same value in all four.
    t3->SetSwizzle(1, 0);
    t3->SetOperandReg(3, t2->ops[0].reg);
    t3->SetSwizzle(3, 0);
    AttachRegisters(t3);
    e->SetOperandReg(1, t3->ops[0].reg);
    e->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
}

// Channels the export leaves out get the defaults 0, 0, 0, 1 in the register it reads, after which
// it can export all four.
void CFG::CompletePositionExport(IRInst* pos) {
    if (!pos) scIRContext(compiler)->IrFail(SC_ERR_MISSING_SLOT_INSTR);
    const uint32_t mask = pos->Operand(0).select;
    if (mask == SC_MASK_ALL) return;
    // The move writes exactly the channels the export leaves: 0 where the export writes, 1 where not.
    uint32_t fill = 0;
    // Each mask byte stands for one channel, with 1 meaning not written. An export of x, y and z
    // alone has mask 0x01000000; fill becomes 0x00010101, and the move writes only w, as 1.0.
    for (uint32_t c = 0; c < 4; ++c) {
        const bool written = scByte(mask, c) != 1;
        fill |= (written ? 1u : 0u) << (8 * c);
    }
    IRInst* m = IRInst::New(OP_MOV_V, compiler);
    m->CopyOperandFrom(0, *pos, 1);
    m->Operand(0).select = fill;
    // The destination was copied from a source operand, whose modifiers must not carry over.
    m->Operand(0).modifiers = 0;
    pos->block->Prepend(m);
    m->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    m->SetSourceFloatLiteral(this, 1, 0, 0, 0, kFloatOne);
    if (!IsSsa()) AttachRegisters(m);
    pos->Operand(0).select = SC_MASK_ALL;
}

// Succeeds only if every channel m writes reads the same scale factor from a literal load. All
// tests come before the first change, so a false return leaves m as it was.
bool CFG::FoldLiteralScale(IRInst* m) {
    IRInst* lit = m->SourceDef(1);
    if (!lit || lit->Kind() != OPK_LOAD_CONST) return false;
    bool found = false;
    uint32_t value = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (!m->WritesChannel(c)) continue;
        // The literal channel is found through the swizzle; a selector above 3 names none of the
        // four, and one the load does not set has no known value.
        const uint32_t sel = m->SwizzleByte(1, c);
        if (sel > 3 || !(lit->LiteralPresentBits() & (1u << sel))) return false;
        const uint32_t v = lit->LiteralValue(static_cast<int32_t>(sel));
        // One shift serves the whole instruction, so 2.0 in x and 4.0 in y is refused. The found
        // flag keeps the first channel from being compared with the initial 0.
        if (!scIsScaleFactor(v) || (found && v != value)) return false;
        value = v;
        found = true;
    }
    if (!found) return false;
    const int32_t shift = scScaleShift(value);
    if (!scIRContext(compiler)->IrTargetOutputShiftInRange(shift, m)) return false;
    m->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
    scRepointSource(m, 1, nullptr, this);  // the scale factor's load loses the read
    // The scale now lives in the output shift, so the source becomes 1.0 to avoid applying it
    // twice.
    m->SetSourceFloatLiteral(this, 1, kFloatOne, kFloatOne, kFloatOne, kFloatOne);
    m->outputShift = shift;
    return true;
}
