// Set-up steps of the unified unit that reshape a stage's inputs and exports at the flow-graph
// build: the pixel stage's depth-like exports (depth, stencil, sample mask) leave the shader as one
// export of one register, x, y and z; its input of usage 18 arrives in channel w of an input of its
// own, and under the client's mode 1 its first input of usage 16 in x of one; under the client's
// primitive mode 2 a vertex shader outputs the primitive id; a geometry shader whose emits are not
// counted statically counts them in a register.
//
// Runs before SSA: instructions name registers, and new instructions get theirs attached.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/cfg_append.h"
#include "sc/compiler.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/unit_targets.h"

namespace {

// The write mask of channel c alone (0 written, 1 kept, a byte per channel).
uint32_t ChannelOnly(int32_t c) { return 0x01010101u & ~(0xFFu << (8 * c)); }

constexpr int32_t kKindPrim = 17;             // the primitive id
constexpr uint32_t kUsagePrimitiveId = 16;    // channel usage of an output carrying it

}  // namespace

// All three would otherwise be written by three exports to the one target, each overwriting the
// channels the others wrote.
void scMergeDepthExports(CFG* cfg) {
    IRInst* exports[3] = {cfg->depthExport, cfg->ezsExport, cfg->sampleMaskExport};
    IRInst* kept = nullptr;
    int32_t present = 0;
    for (IRInst* e : exports) {
        if (!e || !e->IsLive() || !e->block) continue;
        ++present;
        if (!kept) kept = e;
    }
    if (present < 2) return;
    Compiler* compiler = cfg->compiler;
    const int32_t temp = scIRContext(compiler)->IrNextTempNumber();
    uint32_t mask = 0x01010101u;
    IRInst* last = nullptr;
    for (int32_t k = 0; k < 3; ++k) {
        IRInst* e = exports[k];
        if (!e || !e->IsLive() || !e->block) continue;
        // The value the export sends: the channel it reads for its first written channel.
        int32_t c = 0;
        while (c < 3 && !e->WritesChannel(c)) ++c;
        const uint32_t select = e->SwizzleByte(1, c) & 3u;
        IRInst* move = IRInst::New(OP_MOV_V, compiler);
        move->SetOperandRegNumber(0, temp, RK_R);
        move->Operand(0).select = ChannelOnly(k);
        move->CopyOperandFrom(1, *e, 1);
        move->SetSwizzle(1, select * 0x01010101u);
        move->srcCount = 1;
        kept->block->InsertBefore(kept, move);
        cfg->AttachRegisters(move);
        last = move;
        mask &= ChannelOnly(k);
        if (e != kept) e->Remove(false, compiler);
    }
    kept->Operand(0).select = mask;
    kept->SetOperandReg(1, last->Operand(0).reg);
    kept->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
}

namespace {

constexpr uint32_t kUsagePlain = 6;
constexpr uint32_t kModeCentroid = 8;  // interpolation flag 8 of the replaced input

// The first entry-block input channel of `usage` is fetched by an input load of its own into
// channel `into` of a temporary (interpolation flags `mode`, or `centroidMode` when the replaced
// input has flag 8) and moved from there into the channel, which becomes a plain input of usage 6.
// The input's readers read a copy of it that takes the moved channel: a partial write into the
// input's own register would have to share that fixed register with the input it keeps channels
// of, which allocation cannot give it.
void SplitInputUsage(CFG* cfg, uint32_t usage, int32_t into, uint32_t mode, uint32_t centroidMode) {
    Block* entry = cfg->entryBlock;
    Compiler* compiler = cfg->compiler;
    IRContext* ctx = scIRContext(compiler);
    for (IRInst* i = entry->FirstInst(); i && i != entry->exitMarker; i = i->NextInst()) {
        if (!i->IsLive() || i->Opcode() != OP_IR_LOAD_INTERP) continue;
        int32_t c = 0;
        while (c < 4 && !(i->WritesChannel(c) && i->InputChannelUsage(c) == usage)) ++c;
        if (c == 4) continue;
        const uint32_t index = i->InputChannelIndex(c), channelFlags = i->InputChannelFlags(c);
        const ScRegRef temp{ctx->IrNextTempNumber(), RK_R};
        IRInst* load = IRInst::New(OP_IR_LOAD_INTERP, compiler);
        load->SetOperandRegNumber(0, temp.number, temp.kind);
        load->Operand(0).select = ChannelOnly(into);
        // The channel keeps its interpolation flags in both loads: a channel without them is not
        // declared to the unit, which would then deliver nothing into the new load's register.
        load->SetInputChannelFull(into, channelFlags, usage, index);
        load->payload[PW_INPUT_MODE] = (i->payload[PW_INPUT_MODE] & kModeCentroid) ? centroidMode : mode;
        // Its register is not placed yet: the input assignment gives it one (left marked physical,
        // the temporary's number would be taken for a hardware register).
        load->ClearFlag(IRF_PHYSICAL_DEST);
        entry->AddInitialDef(load);
        cfg->AttachRegisters(load);
        i->SetInputChannelFull(c, channelFlags, kUsagePlain, index);
        VReg* input = i->Operand(0).reg;
        const ScRegRef copy{ctx->IrNextTempNumber(), RK_R};
        IRInst* whole = IRInst::New(OP_MOV_V, compiler);
        whole->SetOperandRegNumber(0, copy.number, copy.kind);
        whole->Operand(0).select = SC_MASK_ALL;
        whole->SetOperandReg(1, input);
        whole->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        whole->srcCount = 1;
        cfg->AppendToBlock(whole, entry);
        scRebindRegisterReaders(input, cfg->registerTable->Get(copy.kind, copy.number), whole, cfg);
        IRInst* move =
            scBuildInstr1(OP_MOV_V, copy, ChannelOnly(c), temp, static_cast<uint32_t>(into) * 0x01010101u, cfg);
        cfg->AppendToBlock(move, entry);
        return;
    }
}

}  // namespace

// The unit delivers usage 18 in channel w only.
void scSplitUsage18Input(CFG* cfg) { SplitInputUsage(cfg, 18, 3, 2, 10); }

// Under the client's mode 1 the unit delivers usage 16 in channel x of an input of its own,
// interpolated with flags 5 whatever the replaced input's flags.
void scSplitUsage16Input(CFG* cfg) { SplitInputUsage(cfg, 16, 0, 5, 5); }

void scAddPrimitiveIdOutput(CFG* cfg) {
    Compiler* compiler = cfg->compiler;
    // One past the registers the program declares, counted from 0, and one more.
    const int32_t number = (cfg->declaredIoRange[1] < 0 ? 0 : cfg->declaredIoRange[1] + 1) + 1;
    VReg* out = cfg->registerTable->Get(RK_PIVO, number);
    // The id's register first: its copy of the input slot goes into the entry block before ours.
    cfg->registerTable->Get(kKindPrim, 0);
    IRInst* copy = IRInst::New(OP_MOV_V, compiler);
    copy->SetOperandRegNumber(0, number, RK_PIVO);
    copy->Operand(0).select = SC_MASK_X;
    copy->SetOperandRegNumber(1, 0, kKindPrim);
    copy->SetSwizzle(1, SC_SWIZZLE_XXXX);
    cfg->entryBlock->Append(copy);
    cfg->AttachRegisters(copy);
    if (IRInst* declared = out->LinkedInstr()) declared->SetInputChannel(0, kUsagePrimitiveId, 0);
}

void scSetupEmitCounter(CFG* cfg, int32_t vertexSize) {
    Compiler* compiler = cfg->compiler;
    const ScRegRef counter{scIRContext(compiler)->IrNextTempNumber(), RK_R};
    IRInst* zero = IRInst::New(OP_MOV_V, compiler);
    zero->SetOperandRegNumber(0, counter.number, counter.kind);
    zero->SetSourceIntLiteral(cfg, 1, 0, 0, 0, 0);
    zero->srcCount = 1;
    cfg->entryBlock->Append(zero);
    cfg->AttachRegisters(zero);
    const uint32_t n = static_cast<uint32_t>(vertexSize);
    const uint32_t limit = n * static_cast<uint32_t>(cfg->maxOutputVertexCount > 0 ? cfg->maxOutputVertexCount : 0);
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (!i->IsLive()) continue;
            const int32_t op = i->Opcode();
            if (op == OP_EXPORT_RING && i->srcCount < 2) {
                // The ring item of the vertex being written: the counter's rows so far.
                i->SetOperandReg(2, zero->Operand(0).reg);
                i->SetSwizzle(2, SC_SWIZZLE_XXXX);
                i->srcCount = 2;
                continue;
            }
            if (op != OP_EMIT && op != OP_EMIT_CUT) continue;
            // Past the ring's last vertex the emit is killed rather than overwrite another item.
            IRInst* guard = IRInst::New(OP_KILLGE_UINT, compiler);
            guard->CopyOperandFrom(0, *i, 0);
            guard->SetOperandRegNumber(1, counter.number, counter.kind);
            guard->SetSwizzle(1, SC_SWIZZLE_XXXX);
            guard->SetSourceIntLiteral(cfg, 2, limit, limit, limit, limit);
            guard->srcCount = 2;
            b->InsertBefore(i, guard);
            cfg->AttachRegisters(guard);
            IRInst* step = IRInst::New(OP_ADDi, compiler);
            step->SetOperandRegNumber(0, counter.number, counter.kind);
            step->SetOperandRegNumber(1, counter.number, counter.kind);
            step->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
            step->SetSourceIntLiteral(cfg, 2, n, n, n, n);
            step->srcCount = 2;
            b->InsertAfter(i, step);
            cfg->AttachRegisters(step);
            i = step;
        }
    }
}

void UnifiedTargetGen1::SetupEmitCounter(int32_t vertexSize, CFG* cfg) { scSetupEmitCounter(cfg, vertexSize); }
