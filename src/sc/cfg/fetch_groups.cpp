// Grouping of the vertex fetches of a block that read through one address register: the first of
// them (the one at the lowest offset) heads the group and writes the shared fetch register MFN 0,
// a projection hands its own result on, and the others follow the projection reading MFN 0, so
// that the unit issues them as one clause.
#include <new>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/value_numbering.h"

namespace {

constexpr int32_t kKindBaryHos = 16, kKindPrim = 17, kKindQuad = 18, kKindMfn = 37;
constexpr int32_t kGroupSpan = 8;  // words one group may cover

bool IsAddressKind(int32_t k) { return k == RK_SI || k == kKindBaryHos || k == kKindPrim || k == kKindQuad; }

struct FetchGroup {
    IRInst* base;
    int32_t kind;
    uint32_t swizzle;
    IRInst* head;
    int32_t count, lowest, highestEnd;
    IRInst* projection;
    IRInst* projected;  // the fetch heading the current projection
    IRInst* last;  // the last fetch placed after the projection
    int32_t start, extent;
    bool pending;
};

struct FetchRecord {
    FetchGroup* group;
    IRInst* fetch;
    int32_t offset, width;
    bool pending;
};

// The operand names the shared register (its definition stays the group's head).
void NameShared(IROperand& op, VReg* shared) {
    op.reg = shared;
    op.number = shared->HwNumber();
    op.kind = shared->kind;
}

int32_t SourceKind(const IRInst* i) {
    const IROperand& op = i->Operand(1);
    return op.def ? op.def->DestKind() : op.kind;
}

void GroupBlock(CFG* cfg, Block* b) {
    Compiler* compiler = cfg->compiler;
    Arena* pass = scIRContext(compiler)->IrPassArena();
    GrowArray* groups = new (pass) GrowArray(pass, 4);
    GrowArray* records = new (pass) GrowArray(pass, 8);
    for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
        if (!i->IsLive() || i->Kind() != OPK_VERTEX_FETCH || i->srcCount < 1 || !IsAddressKind(SourceKind(i))) continue;
        auto* r = new (pass->Alloc(sizeof(FetchRecord))) FetchRecord{nullptr, i, 0, 4, true};
        IRInst* base = nullptr;
        i->FetchRange(&base, &r->offset, &r->width);
        FetchGroup* g = nullptr;
        for (uint32_t k = 0; k < groups->Count() && !g; ++k) {
            FetchGroup* h = groups->PtrAt<FetchGroup>(k);
            if (h->base == base && h->kind == SourceKind(i) && h->swizzle == i->Swizzle(1)) g = h;
        }
        if (!g) {
            g = new (pass->Alloc(sizeof(FetchGroup))) FetchGroup{base,     SourceKind(i), i->Swizzle(1), i,  1, r->offset,
                                                               r->offset + r->width, nullptr, nullptr, nullptr, 0, 0, true};
            groups->Push(reinterpret_cast<uintptr_t>(g));
        } else {
            if (r->offset < g->lowest) {
                g->head = i;
                g->lowest = r->offset;
            }
            if (r->offset + r->width > g->highestEnd) g->highestEnd = r->offset + r->width;
            ++g->count;
        }
        r->group = g;
        records->Push(reinterpret_cast<uintptr_t>(r));
    }
    VReg* shared = cfg->registerTable->Get(kKindMfn, 0);
    for (bool pending = !groups->IsEmpty(); pending;) {
        for (uint32_t k = 0; k < groups->Count(); ++k) {
            FetchGroup* g = groups->PtrAt<FetchGroup>(k);
            if (!g->pending || !g->head) continue;
            IRInst* head = g->head;
            // The projection writes what the head wrote; the head writes the shared register.
            IRInst* proj = IRInst::New(OP_IR_PROJECTION, compiler);
            proj->CopyOperandFrom(0, *head, 0);
            head->SetOperandReg(0, shared);
            head->ops[0].select = SC_MASK_ALL;
            shared->AddDef(head);
            b->InsertAfter(head, proj);
            // In SSA form the head's readers now read the projection.
            if (cfg->IsSsa()) scRedirectReaders(head, proj, compiler);
            proj->SetSourceFromInst(1, head, cfg, compiler);
            NameShared(proj->Operand(1), shared);
            proj->srcCount = 1;
            head->payload[PW_FETCH_PROJECTION] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(proj));
            head->payload[PW_FETCH_COUNT] = 0;
            g->projection = g->last = proj;
            g->projected = head;
            g->start = g->lowest;
            g->extent = 0;
            if (g->highestEnd - g->lowest > kGroupSpan) {
                g->head = nullptr;
                g->count = 0;
                g->lowest = g->highestEnd + 1;
                g->highestEnd = 0;
            } else {
                g->pending = false;
            }
        }
        for (uint32_t k = 0; k < records->Count(); ++k) {
            FetchRecord* r = records->PtrAt<FetchRecord>(k);
            FetchGroup* g = r->group;
            if (!r->pending || !g->projection) continue;
            const int32_t rel = r->offset + r->width - g->start;
            IRInst* head = g->projected;
            if (r->fetch == head || rel <= kGroupSpan) {
                if (rel > g->extent) g->extent = rel;
                head->payload[PW_FETCH_COUNT] = static_cast<uint32_t>(g->extent);
                r->pending = false;
                if (r->fetch == head) continue;
                r->fetch->Unlink();
                b->InsertAfter(g->last, r->fetch);
                g->last = r->fetch;
                const int32_t at = r->fetch->AppendSource(head, compiler);
                if (at > 0) {
                    head->AddUse(cfg->useEpoch);
                    NameShared(r->fetch->Operand(at), shared);
                }
                continue;
            }
            // Past the group's span: it heads, or joins, the next pass of the group.
            if (!g->head || r->offset < g->lowest) {
                g->head = r->fetch;
                g->lowest = r->offset;
            }
            if (r->offset + r->width > g->highestEnd) g->highestEnd = r->offset + r->width;
            ++g->count;
            g->pending = true;
        }
        pending = false;
        for (uint32_t k = 0; k < groups->Count(); ++k) pending |= groups->PtrAt<FetchGroup>(k)->pending && groups->PtrAt<FetchGroup>(k)->head;
    }
    groups->ReleaseData();
    records->ReleaseData();
}

}  // namespace

void CFG::GroupVertexFetches() {
    for (Block* b = FirstBlock(); b; b = NextBlock(b)) GroupBlock(this, b);
}
