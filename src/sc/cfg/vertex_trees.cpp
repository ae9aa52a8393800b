// Output trees per vertex copy: each slot instruction the IL translation listed for copy 1, 2 or 3
// of an output becomes a copy of that output reading a private copy of the output's tree of
// definitions, its vertex loads numbered with the copy.
//
// Definitions with a pre-assigned register are shared by every copy. Within one output a
// definition reached twice is copied once, so trees that join (or loop back) stay finite.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/loop_unroll.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr int32_t PW_VERTEX_COPY = 1;       // IR_LOAD_VERTEX: the vertex (copy) it reads
constexpr int32_t PW_VERTEX_COPY_FLAG = 2;  // IR_LOAD_VERTEX: set on loads of a copy
constexpr uint32_t IRF_OUTPUT_MARK = 3;     // 0x8, cleared with the kept flag on listed outputs

IRInst* ListedAt(const GrowArray* list, uint32_t b) {
    return list && b < list->Count() ? list->PtrAt<IRInst>(b) : nullptr;
}

// A value number of its own as the destination register number.
void OwnNumber(IRInst* i) { i->Operand(0).number = i->id; }

}  // namespace

void CFG::CloneVertexTrees() {
    GrowArray* outputs = outputLists[0];
    if (!outputs) return;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    auto* models = new (arena) GrowArray(arena, 8);
    auto* copies = new (arena) GrowArray(arena, 8);
    auto* work = new (arena) GrowArray(arena, 8);  // indices into models / copies still to walk
    for (int32_t copy = 1; copy <= 3; ++copy) {
        for (uint32_t b = 0; b < outputs->Count(); ++b) {
            IRInst* w = outputs->PtrAt<IRInst>(b);
            if (w->Kind() != OPK_EXPORT && w->Kind() != OPK_EXPORT_RING) {
                RemoveFixedRegInstr(w);
                w->ClearFlag(IRF_KEPT);
                w->ClearFlag(IRF_OUTPUT_MARK);
            }
            IRInst* t = ListedAt(outputLists[copy], b);
            if (!t) continue;
            if (t->block) t->Unlink();
            t->CopyFrom(*w, compiler);
            t->users = nullptr;  // w's readers do not read the copy
            OwnNumber(t);
            w->block->InsertAfter(w, t);
            models->ReleaseData();
            copies->ReleaseData();
            work->ReleaseData();
            models->Push(reinterpret_cast<uintptr_t>(w));
            copies->Push(reinterpret_cast<uintptr_t>(t));
            work->Push(0);
            while (!work->IsEmpty()) {
                const uint32_t at = static_cast<uint32_t>(scArrayPop(work));
                IRInst* l = models->PtrAt<IRInst>(at);
                IRInst* o = copies->PtrAt<IRInst>(at);
                for (int32_t j = 1; j <= l->srcCount; ++j) {
                    IRInst* p = l->SourceDef(j);
                    if (!p) continue;
                    IRInst* q = p;
                    if (!p->TestFlag(IRF_PHYSICAL_DEST)) {
                        q = nullptr;
                        for (uint32_t k = 0; k < models->Count() && !q; ++k) {
                            if (models->PtrAt<IRInst>(k) == p) q = copies->PtrAt<IRInst>(k);
                        }
                        if (!q) {
                            q = p->Clone(compiler);
                            OwnNumber(q);
                            p->block->InsertAfter(p, q);
                            if (p->Kind() == OPK_LOAD_VERTEX) {
                                q->payload[PW_VERTEX_COPY] = static_cast<uint32_t>(copy);
                                q->payload[PW_VERTEX_COPY_FLAG] = 1;
                            }
                            work->Push(models->Count());
                            models->Push(reinterpret_cast<uintptr_t>(p));
                            copies->Push(reinterpret_cast<uintptr_t>(q));
                        }
                    }
                    scAttachCopySource(o, j, q, this);
                }
            }
        }
    }
}
