// Packing of interpolated inputs: partial inputs of one kind and interpolation mode share one
// load of up to four channels, and each former load becomes a move out of it.
#include <initializer_list>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/output_packing.h"
#include "sc/il/register_binding.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

constexpr int32_t kKindPIVO = 41, kKindINTEX = 24, kKindAP = 20, kKindPRIMC = 39, kKindPRIMT = 40, kKindBaryCoord = 89,
                  kKindFACE = 30, kKindWP = 38;
constexpr uint32_t kUsageColorPair0 = 7, kUsageColorPair1 = 8;
constexpr int32_t kErrorNoInputRegister = 20;
// Set in the target's flags, this bit lets an input take a register at or beyond
// TempRegisterCount; without it such a register is a failure.
constexpr uint32_t kTargetInputsPastTemporaries = 0x8000;
constexpr uint32_t kPackedChannelFlags = 3;

int32_t Written(const IRInst* i) { return static_cast<int32_t>(i->WrittenChannelCount()); }

// One channel of a packed load. Its position in the list is its channel in the packed load, so the
// list order fixes both the load's swizzle and the moves' swizzles.
struct Gathered {
    IRInst* load;
    int32_t channel;  // in the load it came from
};

// Declares input `in`, placed at register r, to the target: one record per group of its flagged
// channels that share a usage and index. The colour pair usages are numbered by the load's kind
// and index (INC0 0, INC1 0, INC0 1, INC1 1 give 0 to 3).
void DeclareInput(Target* target, const IRInst* in, int32_t kind, int32_t inputIndex, int32_t r, Compiler* compiler) {
    const uint32_t mode = in->payload[PW_INPUT_MODE];
    const uint32_t flagSwizzle = in->InputFlagsSwizzle();
    // Bits of done are channels already covered by a record. With channels x, y and w sharing one
    // usage and index and z having another, c = 0 gives mask 1011 in binary, c = 1 is skipped, c =
    // 2 gives 0100 and c = 3 is skipped.
    uint32_t done = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (in->InputChannelFlags(c) == 0 || (done >> c) & 1u) continue;
        const uint32_t usage = in->InputChannelUsage(c), index = in->InputChannelIndex(c);
        uint32_t mask = 0;
        for (int32_t j = c; j < 4; ++j) {
            if (in->InputChannelFlags(j) != 0 && in->InputChannelUsage(j) == usage && in->InputChannelIndex(j) == index) {
                mask |= 1u << j;
            }
        }
        done |= mask;
        const uint32_t semantic = usage == kUsageColorPair0 || usage == kUsageColorPair1
                                      ? static_cast<uint32_t>(scExportOrderKey(kind, inputIndex))
                                      : index;
        TargetIoRecord d = {};
        d.kind = scInputUsageCode(usage, compiler);
        d.value = r;
        d.value2 = inputIndex;
        d.word3 = static_cast<int32_t>(in->Swizzle(1));
        d.mask = mask;
        d.notFlag = static_cast<int32_t>(~mode & 1u);
        d.extra = static_cast<int32_t>((mode >> 3) & 1u);
        d.extra2 = static_cast<int32_t>((mode >> 2) & 1u);
        d.extra3 = static_cast<int32_t>((mode >> 1) & 1u);
        for (int32_t j = 0; j < 4; ++j) {
            d.semantic[j] = static_cast<uint8_t>(semantic);
            d.selects[j] = static_cast<uint8_t>(scByte(flagSwizzle, static_cast<uint32_t>(j)));
        }
        target->AddIoRecord(d, compiler);
    }
}

}  // namespace

// Gathers the candidate loads of the entry block, sorts them by width, then lets each load left in
// the list take the later ones that still fit. Kind and input index are read from operand 0, which
// AssignInputRegisters overwrites with a register, so packing has to come first.
void CFG::PackInterpolatedInputs() {
    Block* b = entryBlock;
    Arena* pass = scIRContext(compiler)->IrPassArena();
    GrowArray* list = new (pass) GrowArray(pass, 8);
    const bool ranged = (rangeFlags & (RANGE_PIXEL_INDEXED_A | RANGE_PIXEL_INDEXED_B)) != 0;
    for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
        if (!i->IsLive() || i->Opcode() != OP_IR_LOAD_INTERP) continue;
        if (i->DestKind() != kKindPIVO && i->DestKind() != kKindINTEX) continue;
        const int32_t n = Written(i);
        if (n < 1 || n > 3) continue;
        const int32_t index = i->Operand(0).number;
        if (ranged && (index < inputRange[0] || index > inputRange[1])) continue;
        list->Push(reinterpret_cast<uintptr_t>(i));
    }
    // Widest first; equal widths keep their block order.
    const uint32_t count = list->Count();
    GrowArray::Word* w = list->Data();
    // Insertion sort; the strict comparison keeps it stable. Wide loads go first because they are
    // hardest to place: widths 1, 1, 3, 3 taken in block order would pair the two single channels
    // and leave three loads, while 3, 3, 1, 1 packs into two.
    for (uint32_t k = 1; k < count; ++k) {
        const GrowArray::Word v = w[k];
        uint32_t j = k;
        while (j > 0 && Written(reinterpret_cast<IRInst*>(w[j - 1])) < Written(reinterpret_cast<IRInst*>(v))) {
            w[j] = w[j - 1];
            --j;
        }
        w[j] = v;
    }
    for (uint32_t k = 0; k < count; ++k) {
        IRInst* a = reinterpret_cast<IRInst*>(w[k]);
        if (!a) continue;
        Gathered got[4];
        int32_t g = 0;
        IRInst* merged[4];
        int32_t loads = 0;
        // The caller checks that the load fits: got has four places, and g counts those filled.
        // Channels enter in ascending order, which the move swizzles below depend on.
        auto take = [&](IRInst* load) {
            merged[loads++] = load;
            for (int32_t c = 0; c < 4; ++c) {
                if (load->WritesChannel(c)) got[g++] = {load, c};
            }
        };
        take(a);
        for (uint32_t j = k + 1; j < count && g < 4; ++j) {
            IRInst* d = reinterpret_cast<IRInst*>(w[j]);
            if (!d || d->DestKind() != a->DestKind() || d->payload[PW_INPUT_MODE] != a->payload[PW_INPUT_MODE]) continue;
            if (g + Written(d) > 4) continue;
            take(d);
            w[j] = 0;
        }
        if (loads < 2) continue;
        IRInst* n = IRInst::New(OP_IR_LOAD_INTERP, compiler);
        n->CopyOperandFrom(0, *a, 0);  // A's input register: kind and input index
        n->payload[PW_INPUT_MODE] = a->payload[PW_INPUT_MODE];
        // In the mask a zero byte marks a written channel; in the swizzle 4 stays where no input
        // channel is gathered. A load of x, y and z joined by one of y alone gives the swizzle
        // 0x01020100, with the first channel in the lowest byte.
        uint32_t mask = SC_MASK_NONE, swizzle = 0x04040404u;
        for (int32_t l = 0; l < g; ++l) {
            const IRInst* from = got[l].load;
            const int32_t c = got[l].channel;
            mask &= ~(0xffu << (8 * l));
            swizzle = (swizzle & ~(0xffu << (8 * l))) | (static_cast<uint32_t>(c) << (8 * l));
            // Each packed channel keeps the usage and index of the channel it came from, so
            // DeclareInput can still give the joined inputs separate records.
            n->SetInputChannelFull(l, kPackedChannelFlags, from->InputChannelUsage(c), from->InputChannelIndex(c));
        }
        n->ops[0].select = mask;
        n->SetSwizzle(1, swizzle);
        // Use counts are relative to useEpoch; each of the moves reads the packed load once.
        n->useCount = useEpoch + loads;
        b->AddInitialDef(n);
        // Each load becomes a move of its channels out of the packed one, right after it.
        IRInst* at = n;
        int32_t l = 0;
        for (int32_t m = 0; m < loads; ++m) {
            IRInst* load = merged[m];
            // The same instruction object is turned into the move, so its readers need no
            // rewriting. They rely on its mask and use count, which are saved here and written
            // back after the descriptor change and Reset.
            const uint32_t keepMask = load->ops[0].select;
            const int32_t uses = load->useCount;
            uint32_t select = 0x04040404u;
            for (int32_t c = 0; c < 4; ++c) {
                if (!load->WritesChannel(c)) continue;
                // l runs on across the loads in the order take() listed their channels. In the
                // example above the second load's y sits in packed channel 3, so its move has
                // select 0x04040304.
                select = (select & ~(0xffu << (8 * c))) | (static_cast<uint32_t>(l++) << (8 * c));
            }
            load->Unlink();
            RemoveFixedRegInstr(load);
            load->SetDescriptor(OP_MOV_V, compiler);
            load->Reset(compiler);
            load->ClearFlag(IRF_FIXED_DEST);
            load->ClearFlag(IRF_PHYSICAL_DEST);
            load->destCount = 1;
            load->SetOperandRegNumber(0, load->id, RK_R);
            load->ops[0].select = keepMask;
            load->StoreSourceDef(1, n, compiler);
            load->srcCount = 1;
            load->SetSwizzle(1, select);
            load->useCount = uses;
            b->InsertAfter(at, load);
            at = load;
        }
    }
    list->ReleaseData();
}

// Gives the live interpolated loads of the entry block their registers and declares them to the
// target. Answers how many were ordered, including those placed beforehand and those that get no
// record, but not the barycentric inputs.
int32_t CFG::AssignInputRegisters() {
    IRContext* ctx = scIRContext(compiler);
    Target* target = ctx->IrTarget();
    Block* b = entryBlock;
    Arena* pass = ctx->IrPassArena();
    GrowArray* order = new (pass) GrowArray(pass, 8);
    GrowArray* bary = new (pass) GrowArray(pass, 2);
    IRInst* infog = nullptr;
    IRInst* prim = nullptr;
    IRInst* ap = nullptr;
    for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
        if (!i->IsLive() || i->Opcode() != OP_IR_LOAD_INTERP) continue;
        const int32_t k = i->DestKind();
        if (k == RK_INFOG) infog = i;
        else if (k == kKindPRIMC || k == kKindPRIMT) prim = i;
        else if (k == kKindAP) ap = i;
        else if (k == kKindBaryCoord) bary->Push(reinterpret_cast<uintptr_t>(i));
        else order->Push(reinterpret_cast<uintptr_t>(i));
    }
    for (IRInst* last : {infog, prim, ap}) {
        if (last) order->Push(reinterpret_cast<uintptr_t>(last));
    }
    // A unit that places the barycentric inputs takes their registers before the other inputs.
    if (bary->Count() != 0) target->AssignBarycentricInputs(bary, this);
    const int32_t temps = target->TempRegisterCount(compiler);
    const bool pastTemps = (target->flags & kTargetInputsPastTemporaries) != 0;
    const int32_t end = pastTemps ? static_cast<int32_t>(registerSets.Count()) : temps;
    // The search never goes back below the cursor. With register 1 reserved and the others free,
    // three inputs get registers 0, 2 and 3.
    int32_t cursor = 0;
    for (uint32_t k = 0; k < order->Count(); ++k) {
        IRInst* in = order->PtrAt<IRInst>(k);
        // The input's own kind and index, which the register replaces.
        const int32_t kind = in->DestKind();
        int32_t inputIndex = in->ops[0].number;
        int32_t r;
        // An input already tied to a register keeps it, and the cursor does not move.
        if (in->TestFlag(IRF_PHYSICAL_DEST) && kind == RK_R) {
            r = in->ops[0].number;
        } else {
            r = cursor;
            while (r < end && !(IsRegUnreserved(static_cast<uint32_t>(r)) && registerSets.IsRegFree(static_cast<uint32_t>(r)))) ++r;
            if (r >= end) ctx->IrFail(kErrorNoInputRegister);
            registerSets.TakeReg(static_cast<uint32_t>(r));
            in->SetOperandRegNumber(0, r, RK_R);
            in->SetFlag(IRF_PHYSICAL_DEST);
            if (r > highestInputReg) highestInputReg = r;
            if (r < 32) inputRegMask |= 1u << r;
            cursor = r + 1;
        }
        // The search above ends at temps in this case, so this check is what catches an input that
        // was placed too high beforehand.
        if (r >= temps && !pastTemps) ctx->IrFail(kErrorNoInputRegister);
        if (kind == RK_INFOG || kind == kKindFACE || kind == kKindWP || kind == kKindPRIMC || kind == kKindPRIMT) continue;
        if (kind == RK_PIVO) inputIndex = r;
        if (in != ap) DeclareInput(target, in, kind, inputIndex, r, compiler);
    }
    return static_cast<int32_t>(order->Count());
}
