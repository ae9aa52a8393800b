// Register-pressure block reordering: each block is rebuilt bottom-up, the ready instruction whose
// in-block operand tree needs the most registers going earliest, so that deep trees are evaluated
// before the values of shallow ones start to wait.
//
// Instructions that touch memory, export, kill or write anything but a general register keep their
// order among themselves: each waits for the next one as if it were read by it.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/scheduler.h"

namespace {

struct PressureRecord {
    IRInst* inst;
    int32_t users;
    float need;
    float weight;
    int32_t orderUsers;           // a later ordered instruction waits for this one
    IRInst* previousOrdered;      // the ordered instruction before this one in the block
};

PressureRecord* RecordOf(const GrowArray* records, const IRInst* inst) {
    return records->PtrAt<PressureRecord>(static_cast<uint32_t>(inst->visitMark));
}

float Key(const GrowArray* records, const IRInst* inst) {
    const PressureRecord* r = RecordOf(records, inst);
    return r->need - r->weight;
}

bool IsMarker(const IRInst* inst) { return inst->Kind() == OPK_ENTRY || inst->Kind() == OPK_EXIT; }

// Side effects and special registers: the order among these instructions is the program's.
bool IsOrdered(const IRInst* inst) {
    if (IsMarker(inst) || inst->Opcode() == OP_IR_PHI_NODE) return false;
    return !inst->WritesGpr() || inst->IsStoreKind() || inst->IsMemoryOrDerivative() || inst->IsLdsOp() ||
           inst->IsTexUnitOp() || inst->Kind() == OPK_EXPORT || inst->Kind() == OPK_EXPORT_RING;
}

// The distinct sources of inst defined in block, in source order.
template <class F>
void ForEachBlockSource(const IRInst* inst, const Block* block, F f) {
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        IRInst* d = inst->SourceDef(i);
        if (!d || d->block != block || !d->IsLive()) continue;
        bool seen = false;
        for (int32_t j = 1; j < i && !seen; ++j) seen = inst->SourceDef(j) == d;
        if (!seen) f(d);
    }
}

bool InBlockRecord(const GrowArray* records, const IRInst* inst) {
    return inst->visitMark >= 0 && static_cast<uint32_t>(inst->visitMark) < records->Count() &&
           RecordOf(records, inst)->inst == inst;
}

// Sort comparison: true when b's key is smaller.
bool scComparePressureKey(const PressureRecord* a, const PressureRecord* b) {
    return (b->need - b->weight) < (a->need - a->weight);
}

// Inserts inst into the key-ordered region [start, end) before the first instruction of equal or
// larger key; returns the region's new first instruction.
IRInst* scInsertByPressureKey(GrowArray* records, IRInst* inst, Block* block, IRInst* start, IRInst* end) {
    IRInst* s = start;
    const float key = Key(records, inst);
    while (s != end && Key(records, s) < key) s = s->NextInst();
    block->InsertBefore(s, inst);
    return s == start ? inst : start;
}

}  // namespace

void CFG::ReorderBlockForPressure(Block* block) {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    GrowArray* records = new (arena) GrowArray(arena, 16);
    IRInst* exit = block->exitMarker;
    // 1. Numbering and user counts.
    IRInst* lastOrdered = nullptr;
    for (IRInst* i = block->FirstInst(); i && i != exit; i = i->NextInst()) {
        if (!i->IsLive()) continue;
        auto* r = static_cast<PressureRecord*>(arena->AllocZeroed(1, sizeof(PressureRecord)));
        r->inst = i;
        i->visitMark = static_cast<int32_t>(records->Count());
        records->Push(reinterpret_cast<GrowArray::Word>(r));
        ForEachBlockSource(i, block, [&](IRInst* d) {
            if (InBlockRecord(records, d)) ++RecordOf(records, d)->users;
        });
        if (IsOrdered(i)) {
            if (lastOrdered) {
                r->previousOrdered = lastOrdered;
                ++RecordOf(records, lastOrdered)->orderUsers;
            }
            lastOrdered = i;
        }
    }
    // 2. Costs in block order; roots are what nothing in the block reads.
    GrowArray* roots = new (arena) GrowArray(arena, 8);
    for (uint32_t n = 0; n < records->Count(); ++n) {
        PressureRecord* r = records->PtrAt<PressureRecord>(n);
        IRInst* i = r->inst;
        GrowArray* gathered = new (arena) GrowArray(arena, 4);
        ForEachBlockSource(i, block, [&](IRInst* d) {
            if (InBlockRecord(records, d)) gathered->Push(reinterpret_cast<GrowArray::Word>(RecordOf(records, d)));
        });
        gathered->Sort([](GrowArray::Word a, GrowArray::Word b) -> int {
            return scComparePressureKey(reinterpret_cast<const PressureRecord*>(a),
                                        reinterpret_cast<const PressureRecord*>(b));
        });
        float acc = 0.0f;
        for (uint32_t k = 0; k < gathered->Count(); ++k) {
            const PressureRecord* c = gathered->PtrAt<PressureRecord>(k);
            acc = acc + c->weight;
            if (acc < c->need) acc = c->need;
        }
        r->need = acc;
        if (i->destCount && scRegKindIsGpr(i->DestKind()) && !i->TestFlag(IRF_FIXED_DEST) &&
            i->Kind() != OPK_UNDEFINED && r->users > 0) {
            r->weight = 1.0f / static_cast<float>(r->users);
        }
        if (r->users == 0 && r->orderUsers == 0 && !IsMarker(i) && i->Opcode() != OP_IR_PHI_NODE) {
            roots->Push(reinterpret_cast<GrowArray::Word>(i));
        }
    }
    // 3. Seed the ordered region just before the exit marker.
    IRInst* boundary = exit;
    IRInst* start = exit;
    for (uint32_t k = 0; k < roots->Count(); ++k) {
        IRInst* i = roots->PtrAt<IRInst>(k);
        i->Unlink();
        start = scInsertByPressureKey(records, i, block, start, boundary);
    }
    // 4. Place the smallest key last, then what became ready.
    GrowArray* ready = new (arena) GrowArray(arena, 4);
    while (start != boundary) {
        IRInst* f = start;
        start = f->NextInst();
        f->Unlink();
        block->InsertBefore(boundary, f);
        if (start == boundary) start = f;
        boundary = f;
        auto release = [&](IRInst* d, bool order) {
            PressureRecord* r = RecordOf(records, d);
            int32_t& count = order ? r->orderUsers : r->users;
            --count;
            if (r->users == 0 && r->orderUsers == 0 && d->Opcode() != OP_IR_PHI_NODE) {
                ready->Push(reinterpret_cast<GrowArray::Word>(d));
            }
        };
        ForEachBlockSource(f, block, [&](IRInst* d) {
            if (InBlockRecord(records, d)) release(d, false);
        });
        if (IRInst* p = RecordOf(records, f)->previousOrdered) release(p, true);
        for (uint32_t k = 0; k < ready->Count(); ++k) {
            IRInst* d = ready->PtrAt<IRInst>(k);
            d->Unlink();
            start = scInsertByPressureKey(records, d, block, start, boundary);
        }
        while (ready->Count()) ready->RemoveAt(ready->Count() - 1);
    }
}

void CFG::ReorderForPressure() {
    for (Block* b = FirstBlock(); b; b = CFG::NextBlock(b)) {
        if (b->HasInstructions()) ReorderBlockForPressure(b);
    }
}
