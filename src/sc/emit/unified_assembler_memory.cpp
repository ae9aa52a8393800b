// UnifiedAssembler: memory accesses: constant-buffer and memory reads, scratch, reduction-buffer
// and ring writes, local-memory reads and writes, fences.
//
// Memory reads and local-memory accesses are fetch words of the open fetch clause; memory writes
// and reads through a memory declaration are control-flow words of the export layout. The
// declaration a store writes through is found by walking its source-3 chain.
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/register_groups.h"
#include "sc/emit/unified_assembler.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

constexpr int32_t kKindP = 78, kKindG = 79, kKindCb = 66;
constexpr uint32_t kFlagNoValidPixel = 12;  // IR flag 0x1000
constexpr uint32_t kOptionRingValidPixel = 138;
constexpr uint32_t kOptionAcknowledge = 137;
constexpr uint32_t kCfWait = 26;
constexpr uint32_t kExportScratch = 36, kExportReduction = 37, kExportRing = 58;
// The emitter cannot encode the program it was given.
constexpr int32_t kErrUnencodable = 4;

bool IsMemoryDeclaration(const IRInst* d) {
    return d && (d->DestKind() == RK_SMB || d->DestKind() == kKindP || d->DestKind() == kKindG);
}

// An IR swizzle byte as a local-memory select: 5 (0.0) -> 4, 6 (1.0) -> 5.
uint32_t LdsSelect(uint32_t b) { return b == 5 ? 4u : b == 6 ? 5u : b; }

// The constant an index source holds in the channel it reads (0 when it is not a literal).
uint32_t IndexConstant(const IRInst* inst, int32_t src) {
    const IRInst* x = inst->SourceDef(src);
    int32_t c = static_cast<int32_t>(inst->SwizzleByte(src, 0) & 3);
    return x && x->LiteralChannelDefined(c) ? x->LiteralValue(c) : 0;
}

}  // namespace

// The declaration a store writes through; null when the chain reaches no memory declaration.
IRInst* UnifiedAssembler::StoreDeclaration(IRInst* store) {
    IRInst* d = store->SourceDef(3);
    while (d && d->SourceCount() > 0) {
        if (d->Kind() == OPK_PHI) {
            d = d->SourceDef(1);
        } else if (d->Kind() == OPK_PROJECTION) {
            IRInst* s1 = d->SourceDef(1);
            if (!s1) {
                d = d->SourceDef(3);
                continue;
            }
            bool ends = s1->Opcode() == OP_FENCE ||
                        ((s1->Kind() == OPK_SCALAR_KILL || s1->Kind() == OPK_KILL) && s1->DestKind() == RK_KN);
            if (ends) break;
            // A projection of any other source never reaches a store; dropping the store would lose
            // the write, so the attempt ends.
            Ctx()->IrFail(kErrUnencodable);
        } else {
            if (IsMemoryDeclaration(d)) break;
            d = d->SourceDef(3);
        }
    }
    return d;
}

uint32_t UnifiedAssembler::MemoryWordBase(IRInst* decl, uint32_t w[2], bool forStore) {
    const IsaFieldTable& t = *fields_;
    t.SetExportBarrier(w, 1);
    switch (decl->DestKind()) {
    case RK_SMB:
        t.SetCfExportInst(w, kExportScratch);
        t.SetExportArraySize(w, scratchTotal_ > 0 ? scratchTotal_ - 1 : 0);
        return ScratchBase(decl);
    case kKindP:
        t.SetCfExportInst(w, kExportReduction);
        t.SetExportArraySize(w, 0);
        return 0;
    default:
        t.SetCfExportInst(w, kExportRing);
        t.SetExportArraySize(w, 0);
        if (forStore && Option(kOptionRingValidPixel)) {
            t.SetExportValidPixelMode(w, 1);
            t.SetExportWholeQuadMode(w, 0);
        }
        return 0;
    }
}

// The first row of a scratch array: the rows of the arrays before it. Its number is the number of
// the SMB register that the declaration, and every store into the array, writes.
uint32_t UnifiedAssembler::ScratchBase(const IRInst* decl) const {
    const uint32_t slot = static_cast<uint32_t>(decl->ops[0].number);
    return slot < scratchOffsets_->Count() ? static_cast<uint32_t>(scratchOffsets_->At(slot)) : 0;
}

void UnifiedAssembler::VisitStore(IRInst* inst, int32_t, Compiler*) {
    IRInst* decl = StoreDeclaration(inst);
    // A store whose memory nothing declares (an array promotion left in memory) has nowhere to go:
    // dropping it would lose the write.
    if (!IsMemoryDeclaration(decl)) Ctx()->IrFail(kErrUnencodable);
    const IsaFieldTable& t = *fields_;
    CloseClause();
    uint32_t w[2] = {0, 0};
    uint32_t base = MemoryWordBase(decl, w, true);
    // A store the register groups merged writes its rows from consecutive registers; its offset
    // word holds the rows past the first (0 for a store of one row).
    t.SetExportBurstCount(w, inst->payload[PW_MEM_OFFSET]);
    bool acknowledge = inst->payload[PW_ACKNOWLEDGE] != 0 || (host_->IsRevisionB() && Option(kOptionAcknowledge));
    IRInst* index = inst->SourceDef(2);
    if (index && HoldsGpr(index)) {
        t.SetExportIndexGpr(w, static_cast<uint32_t>(RegisterNumber(index)));
        t.SetExportArrayBase(w, base);
        t.SetExportType(w, acknowledge ? 3 : 1);
    } else {
        t.SetExportIndexGpr(w, 0);
        t.SetExportType(w, acknowledge ? 2 : 0);
        t.SetExportArrayBase(w, base + IndexConstant(inst, 2));
    }
    IRInst* data = inst->SourceDef(1);
    CheckFetchSource(data, false);
    int32_t reg = data && HoldsGpr(data) ? RegisterNumber(data) : Assigned(data);
    NoteGpr(reg);
    t.SetExportRwGpr(w, static_cast<uint32_t>(reg));
    uint32_t mask = 0;
    for (int32_t c = 0; c < 4; ++c) mask |= inst->WritesChannel(c) ? 1u << c : 0u;
    t.SetExportCompMask(w, mask);
    t.SetExportElemSize(w, 3);
    AppendCfWord(w);
    if (decl->DestKind() == RK_SMB) {
        UnifiedProgramWords* words = host_->Words();
        const uint32_t slot = static_cast<uint32_t>(decl->ops[0].number);
        const GrowArray* sizes = Cfg()->indexedArraySizes;
        uint32_t end = (sizes && slot < sizes->Count() ? static_cast<uint32_t>(sizes->At(slot)) : 0) + base;
        if (end > words->scratchExtent) words->scratchExtent = end;
    }
}

void UnifiedAssembler::VisitLoad(IRInst* inst, int32_t, Compiler*) {
    const IsaFieldTable& t = *fields_;
    IRInst* m = inst->SourceDef(1);
    if (m && m->DestKind() == kKindCb) {
        // A constant-buffer read: a vertex fetch from buffer 128 + n.
        StartFetchWord(inst);
        uint32_t* f = fetchWord_;
        t.SetVtxInst(f, 0);
        IRInst* index = inst->SourceDef(2);
        CheckFetchSource(index, false);
        t.SetVtxSrcGpr(f, static_cast<uint32_t>(Assigned(index)));
        uint32_t code = inst->OperandIndexingCode(2);
        t.SetVtxSrcRel(f, scIndexVariantIs1(code) || scIndexVariantIs2(code));
        t.SetVtxSrcSelX(f, inst->SwizzleByte(2, 0) & 3);
        t.SetVtxMegaFetch(f, 1);
        t.SetVtxMegaFetchCount(f, 15);
        t.SetVtxUseResourceFormat(f, 1);
        t.SetVtxBufferId(f, 128 + static_cast<uint32_t>(m->ops[0].number));
        t.SetVtxFetchType(f, 2);
        SetFetchDestination(inst, IsaField::VtxDstGpr, IsaField::VtxDstSelX);
        return;
    }
    // Likewise a load of undeclared memory would read whatever register the word names.
    if (!IsMemoryDeclaration(m)) Ctx()->IrFail(kErrUnencodable);
    if (clauseKind_ != CLAUSE_NONE) CloseClause();
    uint32_t w[2] = {0, 0};
    uint32_t base = MemoryWordBase(m, w, false);
    IRInst* index = inst->SourceDef(2);
    if (index && HoldsGpr(index)) {
        t.SetExportIndexGpr(w, static_cast<uint32_t>(RegisterNumber(index)));
        t.SetExportType(w, 3);
        t.SetExportArrayBase(w, base);
    } else {
        t.SetExportIndexGpr(w, 0);
        t.SetExportType(w, 2);
        t.SetExportArrayBase(w, base + IndexConstant(inst, 2));
    }
    int32_t r = RegisterNumber(inst);
    NoteGpr(r);
    t.SetExportRwGpr(w, static_cast<uint32_t>(r < 0 ? 0 : r));
    uint32_t mask = 0;
    for (int32_t c = 0; c < 4; ++c) mask |= inst->WritesChannel(c) ? 1u << c : 0u;
    t.SetExportCompMask(w, mask);
    t.SetExportElemSize(w, 3);
    AppendCfWord(w);
}

void UnifiedAssembler::StartFetchWord(IRInst* inst, bool updateClause) {
    if (inst->TestFlag(kFlagNoValidPixel)) suppressValidPixel_ = true;
    for (uint32_t& w : fetchWord_) w = 0;
    fetchPending_ = true;
    fields_->SetFetchPadding(fetchWord_, kIsaFetchPadding);
    if (updateClause) clauseKind_ = ClauseKindOf(inst, clauseKind_);
    ++lastGroupIndex_;
}

// Destination register and selects of a fetch word (vertex, texture or memory-read layout, named
// by its first select field): 7 for a channel not written or a result outside the register file,
// else the fetch swizzle's byte.
void UnifiedAssembler::SetFetchDestination(IRInst* inst, IsaField gpr, IsaField firstSel) {
    const IsaFieldTable& t = *fields_;
    int32_t r = RegisterNumber(inst);
    NoteGpr(r);
    t.Set(gpr, fetchWord_, static_cast<uint32_t>(r < 0 ? 0 : r));
    static const IsaField kVtx[4] = {IsaField::VtxDstSelX, IsaField::VtxDstSelY, IsaField::VtxDstSelZ,
                                     IsaField::VtxDstSelW};
    static const IsaField kMem[4] = {IsaField::MemReadDstSelX, IsaField::MemReadDstSelY, IsaField::MemReadDstSelZ,
                                     IsaField::MemReadDstSelW};
    static const IsaField kTex[4] = {IsaField::TexDstSelX, IsaField::TexDstSelY, IsaField::TexDstSelZ,
                                     IsaField::TexDstSelW};
    const IsaField* sels = firstSel == IsaField::VtxDstSelX ? kVtx : firstSel == IsaField::TexDstSelX ? kTex : kMem;
    uint32_t swizzle = inst->payload[PW_FETCH_SWIZZLE];
    for (int32_t k = 0; k < 4; ++k) {
        uint32_t b = (swizzle >> (8 * k)) & 0xFF;
        uint32_t sel = r < 0 || !inst->WritesChannel(k) ? kIsaSelMasked : b < 4 ? b : b == 5 ? 4u : b == 6 ? 5u : kIsaSelMasked;
        t.Set(sels[k], fetchWord_, sel);
    }
}

void UnifiedAssembler::VisitLoadC(IRInst* inst, int32_t, Compiler*) {
    const IsaFieldTable& t = *fields_;
    // The wait goes in between the clauses' words; the open fetch clause stays open.
    if (inst->payload[PW_WAIT]) AppendWaitWord();
    StartFetchWord(inst);
    uint32_t* f = fetchWord_;
    IRInst* m = inst->SourceDef(1);
    int32_t kind = m ? m->DestKind() : RK_SMB;
    uint32_t base = 0;
    if (kind == kKindP) {
        t.SetMemReadOp(f, 1);
    } else if (kind == kKindG) {
        t.SetMemReadOp(f, 2);
    } else {
        t.SetMemReadOp(f, 0);
        t.SetMemReadArraySize(f, scratchTotal_ > 0 ? scratchTotal_ - 1 : 0);
        if (m) base = ScratchBase(m);
    }
    t.SetMemReadInst(f, 2);
    t.SetMemReadElemSize(f, 3);
    t.SetMemReadUncached(f, 1);
    t.SetMemReadSrcSelY(f, 1);
    t.SetMemReadDataFormat(f, 35);
    t.SetMemReadMegaFetch(f, 1);
    IRInst* x = inst->SourceDef(2);
    uint32_t code = inst->OperandIndexingCode(2);
    // A row counted by the loop index is in no register the read could take it from, and the
    // word's relative bit does not add the loop index to the base: the read cannot be said, and
    // the attempt ends rather than read the base row on every trip.
    if (scIndexVariantIs1(code) && !(x && HoldsGpr(x))) Ctx()->IrFail(kErrUnencodable);
    if (x && HoldsGpr(x)) {
        t.SetMemReadIndexed(f, 1);
        t.SetMemReadSrcGpr(f, static_cast<uint32_t>(RegisterNumber(x)));
        t.SetMemReadArrayBase(f, base);
    } else {
        t.SetMemReadArrayBase(f, base + IndexConstant(inst, 2));
    }
    if (scIndexVariantIs1(code)) loopIndexRel_ = true;
    t.SetMemReadSrcRel(f, scIndexVariantIs1(code) || scIndexVariantIs2(code) || (x && x->DestKind() == RK_SR));
    t.SetMemReadSrcSelX(f, inst->SwizzleByte(2, 0) & 3);
    SetFetchDestination(inst, IsaField::MemReadDstGpr, IsaField::MemReadDstSelX);
}

// Relative mode of a local-memory address or destination: 1 when indexed, 2 through kind SR.
uint32_t UnifiedAssembler::LdsRelative(IRInst* inst, int32_t i) {
    uint32_t code = inst->OperandIndexingCode(i);
    if (scIndexVariantIs1(code)) loopIndexRel_ = true;
    IRInst* d = i > 0 ? inst->SourceDef(i) : nullptr;
    if (d && d->DestKind() == RK_SR) return 2;
    return scIndexVariantIs1(code) || scIndexVariantIs2(code) ? 1 : 0;
}

void UnifiedAssembler::VisitDsLoad(IRInst* inst, int32_t, Compiler*) {
    const IsaFieldTable& t = *fields_;
    IRInst* a = inst->SourceDef(1);
    IRInst* v = inst->SourceDef(2);
    StartFetchWord(inst);
    uint32_t* f = fetchWord_;
    bool lds = a && a->DestKind() == RK_LDS;
    t.SetLdsReadInst(f, 2);
    t.SetLdsReadOp(f, lds ? 5 : 7);
    CheckFetchSource(v, true);
    t.SetLdsReadSrcGpr(f, static_cast<uint32_t>(Assigned(v)));
    t.SetLdsReadSrcRel(f, LdsRelative(inst, 2));
    t.SetLdsReadSrcSelX(f, LdsSelect(inst->SwizzleByte(2, 0)));
    t.SetLdsReadSrcSelY(f, LdsSelect(inst->SwizzleByte(2, 1)));
    int32_t r = RegisterNumber(inst);
    NoteGpr(r);
    t.SetLdsReadDstGpr(f, static_cast<uint32_t>(r < 0 ? 0 : r));
    t.SetLdsReadDstRel(f, LdsRelative(inst, 0));
    t.SetLdsReadMaskX(f, inst->WritesChannel(0));
    t.SetLdsReadMaskY(f, inst->WritesChannel(1));
    t.SetLdsReadMaskZ(f, inst->WritesChannel(2));
    t.SetLdsReadMaskW(f, inst->WritesChannel(3));
    const bool shared = (inst->payload[PW_LDS_MODE] & 0xFF) != 0;
    t.SetLdsReadMode(f, shared);
    t.SetLdsReadFlag17(f, !shared);
    if (lds && inst->TestFlag(kFlagNoValidPixel)) suppressValidPixel_ = true;
}

void UnifiedAssembler::VisitDsStore(IRInst* inst, int32_t, Compiler*) {
    const IsaFieldTable& t = *fields_;
    IRInst* a = inst->SourceDef(1);
    StartFetchWord(inst);
    uint32_t* f = fetchWord_;
    bool lds = inst->DestKind() == RK_LDS;
    t.SetLdsWriteInst(f, 2);
    t.SetLdsWriteOp(f, lds ? 4 : 6);
    CheckFetchSource(a, true);
    t.SetLdsWriteSrcGpr(f, static_cast<uint32_t>(Assigned(a)));
    t.SetLdsWriteSrcRel(f, LdsRelative(inst, 1));
    uint32_t sel[4];
    for (int32_t k = 0; k < 4; ++k) sel[k] = inst->WritesChannel(k) ? LdsSelect(inst->SwizzleByte(1, k)) : kIsaSelMasked;
    t.SetLdsWriteSelX(f, sel[0]);
    t.SetLdsWriteSelY(f, sel[1]);
    t.SetLdsWriteSelZ(f, sel[2]);
    t.SetLdsWriteSelW(f, sel[3]);
    t.SetLdsWritePayload(f, inst->payload[0]);
    t.SetLdsWriteThreadSpace(f, static_cast<uint32_t>(Cfg()->localMemoryPerThread));
    t.SetLdsWriteSharedMode(f, !(inst->payload[1] == 1 || Cfg()->localMemorySharing == 1));
    if (lds && inst->TestFlag(kFlagNoValidPixel)) suppressValidPixel_ = true;
}

void UnifiedAssembler::VisitFence(IRInst* inst, int32_t, Compiler*) {
    if (!host_->IsRevisionB() && !host_->HasHardwareBarrier()) return;
    if (inst->payload[0] == 0 || inst->payload[1] == 0) return;
    AppendWaitWord();
}

void UnifiedAssembler::AppendWaitWord() {
    uint32_t w[2] = {0, 0};
    fields_->SetCfInst(w, kCfWait);
    fields_->SetCfAddr(w, 0);
    fields_->SetCfBarrier(w, 1);
    fields_->SetCfCount(w, 0);
    AppendCfWord(w);
}
