// UnifiedAssembler: fetch words (texture and vertex fetches) and export words.
//
// A fetch word is built as the pending fetch word and reaches the fetch buffer at the next group
// flush; an export is a control-flow word of its own, written after closing the open clause. The
// last export of each kind is remembered so that layout can mark it as the kind's final export.
#include <initializer_list>

#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/il/register_binding.h"
#include "sc/cfg/register_groups.h"
#include "sc/emit/unified_assembler.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kVtxBufferImmediate = 143;
constexpr uint32_t kVtxBufferRing = 159;
constexpr int32_t kKindEp = 6, kKindEs = 7, kKindEz = 8, kKindEzs = 9, kKindEc = 10, kKindOmsk = 77;
constexpr int32_t kKindIntex = 24, kKindInc0 = 25, kKindRta = 67, kKindVpa = 70, kKindCld = 68, kKindCud = 69;
constexpr int32_t kPositionTarget = 60, kSecondPositionTarget = 61;
constexpr uint32_t kExportRingWrite = 38;

// An IR swizzle byte as an export or fetch select: 5 (0.0) becomes 4, 6 (1.0) becomes 5, an unused
// byte (4) becomes `unused`.
uint32_t HwSelect(uint32_t b, uint32_t unused) { return b < 4 ? b : b == 5 ? 4u : b == 6 ? 5u : unused; }

}  // namespace

// ---- fetches ----

void UnifiedAssembler::VisitVertexFetch(IRInst* inst, int32_t, Compiler*) {
    const IsaFieldTable& t = *fields_;
    StartFetchWord(inst);
    ++info_[SCI_VERTEX_FETCHES];  // once per fetch
    uint32_t* w = fetchWord_;
    int32_t op = inst->Opcode();
    t.SetVtxInst(w, static_cast<uint32_t>(scOpHardwareOpcode(op, Ops())));
    CheckFetchSource(inst->SourceDef(1), true);
    t.SetVtxSrcGpr(w, static_cast<uint32_t>(Assigned(inst->SourceDef(1))));
    uint32_t code = inst->OperandIndexingCode(1);
    IRInst* src = inst->SourceDef(1);
    if (scIndexVariantIs1(code)) loopIndexRel_ = true;
    t.SetVtxSrcRel(w, scIndexVariantIs1(code) || scIndexVariantIs2(code) || (src && src->DestKind() == RK_SR));
    t.SetVtxFetchType(w, 2);
    t.SetVtxSrcSelX(w, inst->SwizzleByte(1, 0));
    t.SetVtxMegaFetch(w, 1);
    t.SetVtxMegaFetchCount(w, 15);
    t.SetVtxUseResourceFormat(w, 1);
    t.SetVtxOffset(w, 16 * inst->payload[PW_RESOURCE_INDEX]);
    SetFetchDestination(inst, IsaField::VtxDstGpr, IsaField::VtxDstSelX);
    // Bytes the widest selected channel ends at (at least 4 - 1).
    uint32_t bytes = 3;
    for (uint32_t sel : {t.GetVtxDstSelX(w), t.GetVtxDstSelY(w), t.GetVtxDstSelZ(w), t.GetVtxDstSelW(w)}) {
        if (sel < 4 && 4 * (sel + 1) > bytes) bytes = 4 * (sel + 1);
    }
    if (op == OP_LD_BUFFER || op == OP_IMMED_CONST_LOAD) {
        t.SetVtxOffset(w, 0);
        t.SetVtxBufferId(w, op == OP_LD_BUFFER ? inst->payload[PW_RESOURCE_INDEX] : kVtxBufferImmediate);
        t.SetVtxMegaFetchCount(w, bytes - 1);
    } else if (op == OP_FETCHVERTEX && (Cfg()->flags & CFG_GEOMETRY)) {
        t.SetVtxBufferId(w, kVtxBufferRing);
    }
}

namespace {

constexpr uint32_t kOptionResInfoFix = 98;
constexpr uint32_t kOptionAltResource = 129;
constexpr uint32_t kOptionGradientWholeQuad = 96;
constexpr uint32_t kTexGradientH = 11, kTexGradientV = 12, kTexOffsets = 14;

bool HasTexelOffsets(int32_t op) { return (op >= 275 && op <= 278) || op == 280 || op == 281 || op == 283; }

// Coordinate selects of source s: byte 3 everywhere for a scalar opcode, else the swizzle with its
// unused selects taking the first used one; IR constants 0.0 and 1.0 become selects 4 and 5.
uint32_t CoordinateSwizzle(const IRInst* inst, int32_t s, OpcodeTableView ops) {
    return scOpIsScalar(inst->Opcode(), ops) ? 0x01010101u * inst->SwizzleByte(s, 3)
                                             : scSwizzleReplicateFirst(inst->Swizzle(s));
}

}  // namespace

void UnifiedAssembler::SetTexCoordinates(IRInst* inst, int32_t src, IRInst* def) {
    const IsaFieldTable& t = *fields_;
    uint32_t* w = fetchWord_;
    CheckFetchSource(def, false);
    int32_t reg = def ? (HoldsGpr(def) ? RegisterNumber(def) : Assigned(def)) : 0;
    NoteGpr(reg);
    t.SetTexSrcGpr(w, static_cast<uint32_t>(reg));
    uint32_t code = inst->OperandIndexingCode(src);
    t.SetTexSrcRel(w, scIndexVariantIs1(code) || scIndexVariantIs2(code));
    uint32_t swizzle = CoordinateSwizzle(inst, src, Ops());
    t.SetTexSrcSelX(w, HwSelect(scByte(swizzle, 0), kIsaSelZero));
    t.SetTexSrcSelY(w, HwSelect(scByte(swizzle, 1), kIsaSelZero));
    t.SetTexSrcSelZ(w, HwSelect(scByte(swizzle, 2), kIsaSelZero));
    t.SetTexSrcSelW(w, HwSelect(scByte(swizzle, 3), kIsaSelZero));
}

void UnifiedAssembler::SetTexSampler(IRInst* inst) {
    const IsaFieldTable& t = *fields_;
    t.SetTexResourceId(fetchWord_, inst->payload[PW_RESOURCE_INDEX]);
    if (const FetchState* state = inst->GetFetchState()) t.SetTexSamplerId(fetchWord_, state->SamplerNumber());
}

void UnifiedAssembler::SetTexCoordTypes(IRInst* inst) {
    const IsaFieldTable& t = *fields_;
    int32_t dim = Cfg()->ResourceDimension(static_cast<int32_t>(inst->payload[PW_RESOURCE_INDEX]));
    // Normalised coordinates unless the fetch reads texels (mode 1); array resources (8, 9) index
    // their slices by z.
    const uint32_t normalised = inst->payload[PW_COORD_MODE] != 1;
    t.SetTexCoordTypeX(fetchWord_, normalised);
    t.SetTexCoordTypeY(fetchWord_, normalised);
    t.SetTexCoordTypeZ(fetchWord_, normalised && dim != 8 && dim != 9);
    t.SetTexCoordTypeW(fetchWord_, normalised);
}

int32_t UnifiedAssembler::GradientFetchCount(IRInst* inst) {
    if (inst->Kind() != OPK_FETCH_SPECIAL) return 0;
    IRInst* prev = inst->PrevInst();
    bool clauseHasFetch = (clauseKind_ == CLAUSE_TEX || clauseKind_ == CLAUSE_TEX_LDS) && lastGroupIndex_ >= 0;
    if (!clauseHasFetch || !prev || prev->Opcode() != inst->Opcode() || prev->SourceDef(2) != inst->SourceDef(2) ||
        prev->SourceDef(3) != inst->SourceDef(3))
        return 2;
    const FetchState* a = prev->GetFetchState();
    const FetchState* b = inst->GetFetchState();
    bool sameResource = prev->payload[PW_RESOURCE_INDEX] == inst->payload[PW_RESOURCE_INDEX];
    bool agree = (!a && !b) || (a && !b && sameResource) ||
                 (a && b && sameResource && a->SamplerNumber() == b->SamplerNumber());
    return agree ? 0 : 2;
}

void UnifiedAssembler::EmitGradientFetch(IRInst* inst, int32_t src) {
    const IsaFieldTable& t = *fields_;
    StartFetchWord(inst, false);
    t.SetTexInst(fetchWord_, src == 2 ? kTexGradientH : kTexGradientV);
    SetTexSampler(inst);
    t.SetTexDstSelX(fetchWord_, kIsaSelMasked);
    t.SetTexDstSelY(fetchWord_, kIsaSelMasked);
    t.SetTexDstSelZ(fetchWord_, kIsaSelMasked);
    t.SetTexDstSelW(fetchWord_, kIsaSelMasked);
    SetTexCoordinates(inst, src, inst->SourceDef(src));
    SetTexCoordTypes(inst);
    t.SetTexFetchWholeQuad(fetchWord_, Option(kOptionGradientWholeQuad));
    clauseKind_ = CLAUSE_TEX;
}

void UnifiedAssembler::EmitOffsetFetch(IRInst* inst, int32_t src) {
    const IsaFieldTable& t = *fields_;
    StartFetchWord(inst, false);
    t.SetTexInst(fetchWord_, kTexOffsets);
    SetTexSampler(inst);
    t.SetTexFetchWholeQuad(fetchWord_, wholeQuad_);
    t.SetTexDstSelX(fetchWord_, kIsaSelMasked);
    t.SetTexDstSelY(fetchWord_, kIsaSelMasked);
    t.SetTexDstSelZ(fetchWord_, kIsaSelMasked);
    t.SetTexDstSelW(fetchWord_, kIsaSelMasked);
    SetTexCoordinates(inst, src, inst->SourceDef(src));  // coordinate types stay 0: offsets are texels
    clauseKind_ = CLAUSE_TEX;
}

// The result channels some fetches deliver in other places than the plain sample.
void UnifiedAssembler::AdjustFetchSwizzle(IRInst* inst) {
    int32_t op = inst->Opcode();
    uint32_t inner = SC_SWIZZLE_IDENTITY;
    int32_t dim = Cfg()->ResourceDimension(static_cast<int32_t>(inst->payload[PW_RESOURCE_INDEX]));
    if (Option(kOptionResInfoFix) && op == OP_RES_INFO) {
        if (dim == 1) inner = scWithByte(inner, 1, 5);
        if (dim == 2 || dim == 5) inner = scWithByte(inner, 2, 5);
    }
    bool sample = inst->Kind() == OPK_FETCH_SPECIAL || inst->Kind() == OPK_TEXTURE_FETCH;
    if (Option(kOptionAltResource) && sample && op != 282 && op != 283 &&
        Target::IsResourceUsedAlt(fields_->GetTexResourceId(fetchWord_), compiler_))
        inner = 0x06050500u;  // x, 0.0, 0.0, 1.0
    if (op == 282 || op == 283) inner = 0x03000201u;  // y, z, x, w
    if (op == OP_SAMPLE_C || op == OP_SAMPLE_C_LZ || op == 280 || op == 281) inner = SC_SWIZZLE_XXXX;
    inst->payload[PW_FETCH_SWIZZLE] = scComposeSwizzle(inst->payload[PW_FETCH_SWIZZLE], inner);
}

void UnifiedAssembler::VisitTextureFetch(IRInst* inst, int32_t, Compiler*) {
    const IsaFieldTable& t = *fields_;
    if (GradientFetchCount(inst) != 0) {
        EmitGradientFetch(inst, 2);
        FlushGroup();
        EmitGradientFetch(inst, 3);
        FlushGroup();
    }
    if (HasTexelOffsets(inst->Opcode())) {
        EmitOffsetFetch(inst, inst->SourceCount());
        FlushGroup();
    }
    StartFetchWord(inst, true);
    uint32_t* w = fetchWord_;
    t.SetTexInst(w, static_cast<uint32_t>(scOpHardwareOpcode(inst->Opcode(), Ops())));
    t.SetTexFetchWholeQuad(w, wholeQuad_);
    if (const FetchState* state = inst->GetFetchState()) {
        SetTexSampler(inst);
        t.SetTexOffsetX(w, state->field[13]);
        t.SetTexOffsetY(w, state->field[14]);
        t.SetTexOffsetZ(w, state->field[15]);
    }
    // Coordinates: the last partial write of the chain that writes a channel source 1 reads.
    uint32_t reads = 0;
    for (int32_t k = 0; k < 4; ++k) {
        uint32_t b = inst->SwizzleByte(1, k);
        if (b < 4) reads |= 1u << b;
    }
    IRInst* d = inst->SourceDef(1);
    while (d && d->TestFlag(IRF_PREVIOUS_VALUE)) {
        bool writes = false;
        for (int32_t c = 0; c < 4; ++c) writes = writes || ((reads >> c) & 1u && d->WritesChannel(c));
        if (writes || !d->PreviousValueDef()) break;
        d = d->PreviousValueDef();
    }
    SetTexCoordinates(inst, 1, d);
    int32_t dim = Cfg()->ResourceDimension(static_cast<int32_t>(inst->payload[PW_RESOURCE_INDEX]));
    if (Option(kOptionResInfoFix) && (inst->Kind() == OPK_FETCH_SPECIAL || inst->Kind() == OPK_TEXTURE_FETCH) &&
        (dim == 1 || dim == 2 || dim == 5))
        t.SetTexSrcSelZ(w, kIsaSelZero);
    // A one-dimensional resource is a surface one row high, and its coordinate has no y: the
    // replicated x would load texel (x, x).
    if (inst->Opcode() == OP_FETCH_TEX_LOAD && dim == 1) t.SetTexSrcSelY(w, kIsaSelZero);
    AdjustFetchSwizzle(inst);
    SetFetchDestination(inst, IsaField::TexDstGpr, IsaField::TexDstSelX);
    SetTexCoordTypes(inst);
    clauseKind_ = CLAUSE_TEX;
}

// ---- exports ----

void UnifiedAssembler::EmitPlaceholderParameter(int32_t program) {
    const IsaFieldTable& t = *fields_;
    uint32_t w[2] = {0, 0};
    t.SetExportBarrier(w, 1);
    t.SetCfExportInst(w, CF_EXPORT);
    t.SetExportType(w, 2);
    t.SetExportRwGpr(w, 0);
    t.SetExportSelX(w, kIsaSelMasked);
    t.SetExportSelY(w, kIsaSelMasked);
    t.SetExportSelZ(w, kIsaSelMasked);
    t.SetExportSelW(w, kIsaSelMasked);
    int32_t saved = currentProgram_;
    currentProgram_ = program;
    programs_[program].lastParameter = static_cast<int32_t>(programs_[program].cf.Count());
    AppendCfWord(w);
    currentProgram_ = saved;
    ++host_->Words()->paramExportCount;
}

// One export record per run of the written channels that share a usage and usage index: the next
// stage finds each by the parameter index, and the pair of usages 7 and 8 of one index share a
// ring slot pair.
void UnifiedAssembler::AddParameterRecords(IRInst* inst, uint32_t parameter) {
    uint32_t done = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c) || ((done >> c) & 1u)) continue;
        const uint32_t usage = inst->InputChannelUsage(c), index = inst->InputChannelIndex(c);
        uint32_t mask = 0;
        for (int32_t k = c; k < 4; ++k) {
            if (inst->WritesChannel(k) && inst->InputChannelUsage(k) == usage && inst->InputChannelIndex(k) == index)
                mask |= 1u << k;
        }
        done |= mask;
        UnifiedExportRecord r;
        r.semantic = parameter;
        r.kind = static_cast<uint32_t>(scInputUsageCode(usage, compiler_));
        r.value = r.ringSlot = usage == 7 ? 2 * index : usage == 8 ? 2 * index + 1 : index;
        r.mask = mask;
        r.parameter = true;
        host_->Words()->AddExportRecord(r);
    }
}

void UnifiedAssembler::VisitExport(IRInst* inst, int32_t arg, Compiler* compiler) {
    if (host_->VertexOutputsToMemory()) {
        VisitExportRing(inst, arg, compiler);
        return;
    }
    if (Cfg()->flags & CFG_GEOMETRY) return;  // its outputs reach the exports through the copy program
    const IsaFieldTable& t = *fields_;
    CloseClause();
    uint32_t w[2] = {0, 0};
    IRInst* next = inst->NextInst();
    bool exportFollows = next && (next->Kind() == OPK_EXPORT || next->Kind() == OPK_EXPORT_RING);
    t.SetExportBarrier(w, !exportFollows);
    t.SetCfExportInst(w, CF_EXPORT);
    uint32_t defaults[4] = {4, 4, 4, 4};
    IRInst* value = inst->SourceDef(1);
    int32_t reg = value ? (HoldsGpr(value) ? RegisterNumber(value) : Assigned(value)) : 0;
    NoteGpr(reg);
    Program& p = Main();
    int32_t* lastOfKind = nullptr;
    bool isParameter = false;
    uint32_t type = 0, base = 0;
    switch (scCanonicalInputKind(inst->DestKind())) {
    case kKindEp:
        base = kPositionTarget;
        type = 1;
        defaults[0] = defaults[1] = defaults[2] = 5;
        defaults[3] = 6;
        lastOfKind = &p.lastPosition;
        break;
    case kKindEs: {
        base = kSecondPositionTarget;
        type = 1;
        lastOfKind = &p.lastPosition;
        UnifiedExportRecord r;
        r.kind = 1;
        r.value = r.semantic = static_cast<uint32_t>(inst->ops[0].number);
        r.ringSlot = inst->SwizzleByte(1, 0) & 3;
        r.mask = 1;
        host_->Words()->AddExportRecord(r);
        break;
    }
    case kKindEz:
    case kKindEzs:
    case kKindOmsk:
        base = kSecondPositionTarget;
        lastOfKind = &p.lastPixel;
        break;
    case kKindEc: {
        base = static_cast<uint32_t>(inst->ops[0].number);
        lastOfKind = &p.lastPixel;
        // One word exports the burst's consecutive colours.
        const uint32_t burst = inst->payload[PW_EXTRA_ROWS];
        t.SetExportBurstCount(w, burst);
        Cfg()->colorExportCount += static_cast<int32_t>(burst) + 1;
        break;
    }
    case kKindIntex:
    case kKindInc0:
        if (inst->WrittenChannelCount() == 0) return;
        base = static_cast<uint32_t>(parameterIndex_++);
        type = 2;
        lastOfKind = &p.lastParameter;
        isParameter = true;
        AddParameterRecords(inst, base);
        {
            // The defaults follow the usage of the written channels: 7 all 1.0, 8 all 0.0, 2 none,
            // others (0, 0, 0, 1).
            int32_t c = 0;
            while (c < 3 && !inst->WritesChannel(c)) ++c;
            uint32_t usage = inst->InputChannelUsage(c);
            uint32_t d = usage == 7 ? 6 : usage == 8 ? 5 : usage == 2 ? 4 : 0;
            if (d) {
                defaults[0] = defaults[1] = defaults[2] = defaults[3] = d;
            } else {
                defaults[0] = defaults[1] = defaults[2] = 5;
                defaults[3] = 6;
            }
        }
        break;
    case kKindCld:
    case kKindCud: {
        UnifiedProgramWords* words = host_->Words();
        base = kSecondPositionTarget + words->secondPositionUsed;
        type = 1;
        uint32_t& bits = scCanonicalInputKind(inst->DestKind()) == kKindCld ? words->clipDistanceBits : words->cullDistanceBits;
        for (int32_t c = 0; c < 4; ++c) {
            if (inst->WritesChannel(c)) bits |= 1u << c;
        }
        lastOfKind = &p.lastPosition;
        break;
    }
    case kKindRta:
    case kKindVpa:
        base = kSecondPositionTarget;
        type = 1;
        defaults[0] = defaults[1] = defaults[2] = defaults[3] = 5;
        lastOfKind = &p.lastPosition;
        break;
    default: break;
    }
    t.SetExportArrayBase(w, base);
    t.SetExportType(w, type);
    t.SetExportRwGpr(w, static_cast<uint32_t>(reg));
    uint32_t unused = type == 1 ? kIsaSelZero : kIsaSelMasked;
    uint32_t sel[4];
    for (int32_t k = 0; k < 4; ++k) {
        uint32_t b = inst->SwizzleByte(1, k);
        if (b == 4) b = defaults[k];
        sel[k] = HwSelect(b, unused);
    }
    t.SetExportSelX(w, sel[0]);
    t.SetExportSelY(w, sel[1]);
    t.SetExportSelZ(w, sel[2]);
    t.SetExportSelW(w, sel[3]);
    if (lastOfKind) *lastOfKind = static_cast<int32_t>(p.cf.Count());
    AppendCfWord(w);
    if (isParameter) ++host_->Words()->paramExportCount;
    // The export map names outputs by their register number.
    EmitStreamOut(static_cast<uint32_t>(inst->ops[0].number), reg, 0);
}

void UnifiedAssembler::EmitMove(int32_t src, uint32_t srcChan, int32_t dst, uint32_t dstChan, bool last,
                                int32_t program) {
    const IsaFieldTable& t = *fields_;
    uint32_t w[2] = {0, 0};
    t.SetAluSrc0Sel(w, static_cast<uint32_t>(src));
    t.SetAluSrc0Chan(w, srcChan);
    t.SetAluSrc1Sel(w, kIsaSrcZero);
    t.SetAluDstGpr(w, static_cast<uint32_t>(dst));
    t.SetAluDstChan(w, dstChan);
    t.SetAluWriteMask(w, 1);
    t.SetAluOpcode(w, 25);
    t.SetAluLast(w, last);
    programs_[program].alu.Append(w);
}

void UnifiedAssembler::RotateChannels(int32_t reg, uint32_t t, bool back, int32_t program) {
    const int32_t saved = currentProgram_;
    currentProgram_ = program;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t other = (k + t) & 3;
        if (back) {
            EmitMove(reg, k, reg, other, k == 3, program);
        } else {
            EmitMove(reg, other, reg, k, k == 3, program);
        }
    }
    clauseKind_ = CLAUSE_COPY_ALU;
    lastAluIndex_ = 3;
    lastGroupIndex_ = 0;
    CloseClause();
    currentProgram_ = saved;
}

namespace {

// A mask of one run of consecutive channels.
bool IsChannelRun(uint32_t mask) {
    if (mask == 0) return false;
    while (!(mask & 1u)) mask >>= 1;
    return (mask & (mask + 1)) == 0;
}

uint32_t ChannelCount(uint32_t mask) {
    uint32_t n = 0;
    for (; mask; mask >>= 1) n += mask & 1u;
    return n;
}

}  // namespace

void UnifiedAssembler::EmitStreamOut(uint32_t key, int32_t reg, int32_t program) {
    const IsaFieldTable& t = *fields_;
    const uint32_t n = host_->ExportMapCount();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t* e = host_->ExportMapEntry(i);
        if (!e || e[0] != key) continue;
        const uint32_t type = e[2];
        uint32_t start = e[1], mask = e[3] & 0xFu;
        // Entries of the key and type at consecutive starts merge while their channels stay one run.
        uint32_t last = start;
        while (i + 1 < n) {
            const uint32_t* f = host_->ExportMapEntry(i + 1);
            if (!f || f[0] != key || f[2] != type || f[1] != last + 1 || !IsChannelRun(mask | (f[3] & 0xFu))) break;
            mask |= f[3] & 0xFu;
            last = f[1];
            ++i;
        }
        if (mask == 0) continue;
        uint32_t w[2] = {0, 0};
        t.SetExportBarrier(w, 1);
        t.SetCfExportInst(w, type >= 1 && type <= 3 ? 32 + type : 32);
        t.SetExportElemSize(w, 0);
        t.SetExportType(w, 0);
        t.SetExportRwGpr(w, static_cast<uint32_t>(reg));
        uint32_t first = 0;
        while (!((mask >> first) & 1u)) ++first;
        uint32_t size = ChannelCount(mask) - 1;
        uint32_t base = start;
        bool rotated = false;
        if (first > 0 && start >= first) {
            // The write starts at channel x, that many elements earlier.
            base = start - first;
            size += first;
        } else if (first > 0) {
            RotateChannels(reg, first, false, program);
            mask >>= first;
            rotated = true;
        }
        t.SetExportArrayBase(w, base);
        t.SetExportArraySize(w, size);
        t.SetExportCompMask(w, mask);
        const int32_t saved = currentProgram_;
        currentProgram_ = program;
        AppendCfWord(w);
        currentProgram_ = saved;
        if (rotated) RotateChannels(reg, first, true, program);
    }
}

// A vertex shader's ring output is recorded once per system value it carries (the written channels
// of one usage), or once under channel x's usage when it writes a single row.
void UnifiedAssembler::RecordRingOutput(IRInst* inst) {
    const uint32_t key = static_cast<uint32_t>(inst->ops[0].number);
    uint32_t written = 0;
    for (int32_t c = 0; c < 4; ++c) written |= inst->WritesChannel(c) ? 1u << c : 0u;
    if (inst->payload[PW_EXTRA_ROWS] == 0) {
        host_->RecordOutput(key, static_cast<uint32_t>(scInputUsageCode(inst->InputChannelUsage(0), compiler_)), written);
        return;
    }
    uint32_t done = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (!((written >> c) & 1u) || ((done >> c) & 1u)) continue;
        const uint32_t usage = inst->InputChannelUsage(c);
        uint32_t mask = 0;
        for (int32_t k = c; k < 4; ++k)
            if (((written >> k) & 1u) && inst->InputChannelUsage(k) == usage) mask |= 1u << k;
        done |= mask;
        host_->RecordOutput(key, static_cast<uint32_t>(scInputUsageCode(usage, compiler_)), mask);
    }
}

// A write to the ring that feeds the next stage (and a vertex shader's exports when its outputs go
// to memory): rows of the ring item, at the instruction's offset in the item of its vertex.
void UnifiedAssembler::VisitExportRing(IRInst* inst, int32_t, Compiler*) {
    const IsaFieldTable& t = *fields_;
    if (Cfg()->flags & CFG_VERTEX) RecordRingOutput(inst);
    CloseClause();
    uint32_t w[2] = {0, 0};
    IRInst* next = inst->NextInst();
    bool joined = next && (next->Opcode() == OP_EXPORT_RING || next->Opcode() == OP_EMIT);
    t.SetExportBarrier(w, !joined);
    t.SetCfExportInst(w, kExportRingWrite);
    const uint32_t item = host_->Words()->RingItemSize();
    const uint32_t vertices = static_cast<uint32_t>(Cfg()->maxOutputVertexCount);
    const uint32_t offset = inst->payload[PW_MEM_OFFSET];
    const uint32_t burst = inst->payload[PW_EXTRA_ROWS];
    uint32_t base = offset, size = burst;
    // Three operands (the value and the vertex's index): the write is vertex-indexed.
    const bool indexed = inst->srcCount >= 2;
    IRInst* index = indexed ? inst->SourceDef(2) : nullptr;
    if (indexed && index && HoldsGpr(index)) {
        // Indexed by the vertex: the rows of every vertex's item past the offset.
        t.SetExportType(w, 1);
        t.SetExportIndexGpr(w, static_cast<uint32_t>(RegisterNumber(index)));
        size = vertices * item - offset - 1;
    } else if (indexed) {
        base = offset + (index && index->LiteralChannelDefined(0) ? index->LiteralValue(inst->SwizzleByte(2, 0) & 3) : 0);
    } else {
        // The item of the vertex this write belongs to: one per emit so far.
        base = offset + static_cast<uint32_t>(emitCount_) * item;
    }
    t.SetExportArraySize(w, size);
    t.SetExportArrayBase(w, base * 4);
    IRInst* value = inst->SourceDef(1);
    int32_t reg = value ? (HoldsGpr(value) ? RegisterNumber(value) : Assigned(value)) : 0;
    NoteGpr(reg);
    t.SetExportRwGpr(w, static_cast<uint32_t>(reg));
    t.SetExportElemSize(w, 3);
    t.SetExportBurstCount(w, burst);
    uint32_t mask = 0;
    for (int32_t c = 0; c < 4; ++c) mask |= inst->WritesChannel(c) ? 1u << c : 0u;
    t.SetExportCompMask(w, mask);
    AppendCfWord(w);
}
