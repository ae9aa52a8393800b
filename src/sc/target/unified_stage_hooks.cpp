// Set-up steps of the unified unit that reshape a stage's inputs and exports at the flow-graph
// build: the pixel stage's depth-like exports (depth, stencil, sample mask) leave the shader as one
// export of one register, x, y and z; its input of usage 18 arrives in channel w of an input of its
// own; a geometry shader whose emits are not counted statically counts them in a register.
//
// Runs before SSA: instructions name registers, and new instructions get theirs attached.
#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/cfg_append.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_context.h"
#include "sc/core/ir_inst.h"
#include "sc/opt/ir_opcodes.h"
#include "sc/target/unit_targets.h"

namespace {

// The write mask of channel c alone (0 written, 1 kept, a byte per channel).
uint32_t ChannelOnly(int32_t c) { return 0x01010101u & ~(0xFFu << (8 * c)); }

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

constexpr uint32_t kUsageSplit = 18, kUsagePlain = 6;
constexpr uint32_t kModeCentroid = 8;  // interpolation flag 8 of the replaced input

}  // namespace

// The unit delivers usage 18 in channel w only: the first input channel of that usage is fetched by
// an input load of its own into a temporary, and moved from its w into the channel.
void scSplitUsage18Input(CFG* cfg) {
    Block* entry = cfg->entryBlock;
    Compiler* compiler = cfg->compiler;
    for (IRInst* i = entry->FirstInst(); i && i != entry->exitMarker; i = i->NextInst()) {
        if (!i->IsLive() || i->Opcode() != OP_IR_LOAD_INTERP) continue;
        int32_t c = 0;
        while (c < 4 && !(i->WritesChannel(c) && i->InputChannelUsage(c) == kUsageSplit)) ++c;
        if (c == 4) continue;
        const uint32_t index = i->InputChannelIndex(c);
        const int32_t temp = scIRContext(compiler)->IrNextTempNumber();
        IRInst* load = IRInst::New(OP_IR_LOAD_INTERP, compiler);
        load->SetOperandRegNumber(0, temp, RK_R);
        load->Operand(0).select = 0x00010101u;  // w alone
        load->SetInputChannel(3, kUsageSplit, index);
        load->payload[PW_INPUT_MODE] = (i->payload[PW_INPUT_MODE] & kModeCentroid) ? 10 : 2;
        entry->AddInitialDef(load);
        cfg->AttachRegisters(load);
        i->SetInputChannel(c, kUsagePlain, index);
        IRInst* move = IRInst::New(OP_MOV_V, compiler);
        move->CopyOperandFrom(0, *i, 0);
        move->Operand(0).select = ChannelOnly(c);
        move->SetOperandReg(1, load->Operand(0).reg);
        move->SetSwizzle(1, SC_SWIZZLE_WWWW);
        move->srcCount = 1;
        entry->InsertAfter(load, move);
        cfg->AttachRegisters(move);
        return;
    }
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
