// The placement of translated instructions and the builders the expansions share.
//
// CFG::AppendToBlock is the only way IL translation puts an instruction into a block: it refuses
// blocks that never run, lets the target normalise fetch coordinates first, then appends.
#include "sc/ir/cfg_append.h"

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

// Reference-literal codes of the coordinate normalisation: the resource's width, then its height
// for the channels after x.
constexpr uint32_t kRefWidth = 6;
constexpr uint32_t kRefHeight = 7;

// Kinds whose operand 1 AppendToBlock may redirect to a scaled copy. The target is asked for its
// coordinate scale on these kinds alone.
bool TakesCoordinates(int32_t kind) {
    return kind == OPK_DERIVATIVE || kind == OPK_FETCH_SPECIAL || kind == OPK_TEXTURE_FETCH;
}

}  // namespace

// A refused instruction is dropped silently: the caller gets no result to test, and inst stays
// unplaced with its registers unattached.
void CFG::AppendToBlock(IRInst* inst, Block* block) {
    // Code after a break or continue never runs.
    if (block->IsBreak() || block->IsContinue()) return;
    Target* target = scIRContext(compiler)->IrTarget();
    if (target && TakesCoordinates(inst->Kind()) && target->CoordinateScale(inst)) {
        // The payload word is read as a resource index only once the kind test has passed.
        const uint32_t resource = inst->payload[PW_RESOURCE_INDEX];
        const IROperand& coord = inst->Operand(1);
        const ScRegRef src{coord.number, coord.kind};
        const uint32_t swizzle = coord.select;
        // The scaled value goes to a fresh temporary, so other readers of the source register
        // still see the unscaled coordinate.
        const ScRegRef temp{scIRContext(compiler)->IrNextTempNumber(), RK_R};
        IRInst* scale = scBuildInstr1(OP_MUL_V, temp, SC_MASK_ALL, src, swizzle, this);
        scale->CopyOperandFrom(1, *inst, 1);
        // Each literal packs the resource index above the reference code: for resource 3, x is
        // multiplied by 0x30006 (width) and y by 0x30007 (height).
        scale->SetSourceRefLiteral(this, 2, resource << 16 | kRefWidth, resource << 16 | kRefHeight,
                                   resource << 16 | kRefHeight, resource << 16 | kRefHeight);
        // The multiply writes all four channels, so this move puts the unscaled z and w back. Its
        // mask is 0x00000101, which leaves x and y alone, and it must follow the multiply or the
        // scaled z and w would survive.
        IRInst* keep = scBuildInstr1(OP_MOV_V, temp, scWithByte(scWithByte(SC_MASK_NONE, 2, 0), 3, 0), src, swizzle,
                                     this);
        keep->CopyOperandFrom(1, *inst, 1);
        block->Append(scale);
        AttachRegisters(scale);
        block->Append(keep);
        AttachRegisters(keep);
        inst->SetOperandRegNumber(1, temp.number, temp.kind);
        // The swizzle was applied when the temporary was written. Keeping it would apply it twice:
        // with .yxzw the fetch would swap x and y back.
        inst->Operand(1).select = SC_SWIZZLE_IDENTITY;
        inst->Operand(1).modifiers = 0;
    }
    block->Append(inst);
    AttachRegisters(inst);
}

// The select word of operand 0 holds a write mask, while that of a source operand holds a swizzle.
IRInst* scBuildInstr1(int32_t opcode, ScRegRef dest, uint32_t mask, ScRegRef a, uint32_t swizzleA, CFG* cfg) {
    IRInst* inst = IRInst::New(opcode, cfg->compiler);
    inst->SetOperandRegNumber(0, dest.number, dest.kind);
    inst->Operand(0).select = mask;
    inst->SetOperandRegNumber(1, a.number, a.kind);
    inst->Operand(1).select = swizzleA;
    return inst;
}

IRInst* scBuildInstr2(int32_t opcode, ScRegRef dest, uint32_t mask, ScRegRef a, uint32_t swizzleA, ScRegRef b,
                      uint32_t swizzleB, CFG* cfg) {
    IRInst* inst = scBuildInstr1(opcode, dest, mask, a, swizzleA, cfg);
    inst->SetOperandRegNumber(2, b.number, b.kind);
    inst->Operand(2).select = swizzleB;
    return inst;
}

IRInst* scBuildInstr3(int32_t opcode, ScRegRef dest, uint32_t mask, ScRegRef a, uint32_t swizzleA, ScRegRef b,
                      uint32_t swizzleB, ScRegRef c, uint32_t swizzleC, CFG* cfg) {
    IRInst* inst = scBuildInstr2(opcode, dest, mask, a, swizzleA, b, swizzleB, cfg);
    inst->SetOperandRegNumber(3, c.number, c.kind);
    inst->Operand(3).select = swizzleC;
    return inst;
}

// The loaded value overwrites its own address. The instruction is returned even when AppendToBlock
// refuses the block, so a non-null result does not prove that it was placed.
IRInst* scBuildLdBuffer(ScRegRef reg, int32_t resource, uint32_t selects, Block* block, CFG* cfg) {
    IRInst* load = scBuildInstr1(OP_LD_BUFFER, reg, SC_MASK_ALL, reg, SC_SWIZZLE_IDENTITY, cfg);
    load->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(resource);
    load->payload[PW_FETCH_SWIZZLE] = selects;
    cfg->AppendToBlock(load, block);
    return load;
}
