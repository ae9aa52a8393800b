// UnifiedAssembler: the copy program of a geometry shader. The shader writes its outputs to the
// ring; the copy program runs per vertex after it, fetches each vertex's ring item and exports the
// rows to the position and parameter exports (with their stream-out), in the program's own buffers.
#include "sc/ir/cfg.h"
#include "sc/emit/unified_assembler.h"

namespace {

constexpr uint32_t kVtxBufferRing = 159;
constexpr uint32_t kPositionTarget = 60, kMiscTarget = 61;
constexpr uint32_t kOptionMiscMoves = 104;
// Index into programs_. Code that appends control-flow words for the copy program sets
// currentProgram_ to this value first and restores the old one afterwards, because AppendCfWord
// takes no program argument.
constexpr int32_t kCopyProgram = 1;

// These kinds go out before the deferred parameter exports. The kinds do not exclude each other's
// route: a position-type kind other than 0 gets a parameter export as well.
bool IsPositionKind(uint32_t k) { return k == 0 || k == 1 || k == 7 || k == 8 || k == 17 || k == 18; }

// Lowest set bit among the low four: mask 6 (binary 0110) gives 1, and a mask with none of them
// set gives 4.
uint32_t FirstChannel(uint32_t mask) {
    for (uint32_t c = 0; c < 4; ++c) {
        if ((mask >> c) & 1u) return c;
    }
    return 4;
}

}  // namespace

// Only fills w, so the caller decides whether the word goes straight into a program or into a
// deferred buffer. Both words are cleared first, which leaves fields not set here at zero.
void UnifiedAssembler::ExportWord(uint32_t w[2], uint32_t gpr, uint32_t type, uint32_t target, const uint32_t sel[4]) {
    const IsaFieldTable& t = *fields_;
    w[0] = w[1] = 0;
    t.SetExportBarrier(w, 1);
    t.SetCfExportInst(w, CF_EXPORT);
    t.SetExportType(w, type);
    t.SetExportArrayBase(w, target);
    t.SetExportRwGpr(w, gpr);
    t.SetExportSelX(w, sel[0]);
    t.SetExportSelY(w, sel[1]);
    t.SetExportSelZ(w, sel[2]);
    t.SetExportSelW(w, sel[3]);
}

// The four selectors are constant zero, so what register 0 holds does not matter. lastPosition is
// read from the count before the append, which makes it the index of the word about to be added.
void UnifiedAssembler::EmitPlaceholderPosition(int32_t program) {
    static const uint32_t kZeros[4] = {kIsaSelZero, kIsaSelZero, kIsaSelZero, kIsaSelZero};
    uint32_t w[2];
    ExportWord(w, 0, 1, kPositionTarget, kZeros);
    Program& p = programs_[program];
    p.lastPosition = static_cast<int32_t>(p.cf.Count());
    const int32_t saved = currentProgram_;
    currentProgram_ = program;
    AppendCfWord(w);
    currentProgram_ = saved;
}

// Reads slots[i] into register firstRegister + i. count must be at least 1, since the clause
// stores count - 1. The clause address is the fetch count taken before the loop appends, so it
// points at the first fetch of this clause.
void UnifiedAssembler::EmitRingFetchClause(const uint32_t* slots, uint32_t count, uint32_t firstRegister) {
    const IsaFieldTable& t = *fields_;
    Program& p = programs_[kCopyProgram];
    uint32_t w[2] = {0, 0};
    t.SetCfBarrier(w, 1);
    t.SetCfInst(w, CF_VTX);
    t.SetCfCount(w, count - 1);
    t.SetCfAddr(w, p.fetch.Count());
    const int32_t saved = currentProgram_;
    currentProgram_ = kCopyProgram;
    AppendCfWord(w);
    currentProgram_ = saved;
    bool secondOfPair = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t f[4] = {0, 0, 0, 0};
        t.SetFetchPadding(f, kIsaFetchPadding);
        t.SetVtxInst(f, 0);
        t.SetVtxSrcGpr(f, 0);
        t.SetVtxBufferId(f, kVtxBufferRing);
        t.SetVtxFetchType(f, 2);
        t.SetVtxUseResourceFormat(f, 1);
        t.SetVtxDstGpr(f, firstRegister + i);
        t.SetVtxDstSelX(f, 0);
        t.SetVtxDstSelY(f, 1);
        t.SetVtxDstSelZ(f, 2);
        t.SetVtxDstSelW(f, 3);
        // A slot is one row of 16 bytes: slot 3 starts at byte 48.
        t.SetVtxOffset(f, slots[i] * 16);
        // A slot followed by the next one fetches both rows as 32 bytes; the second of the pair
        // fetches nothing more.
        const bool pairs = !secondOfPair && i + 1 < count && slots[i + 1] == slots[i] + 1;
        // The count field holds bytes less one, 15 for one row and 31 for two. Slots 4, 5, 6 give
        // 31 for slot 4, then slot 5 as its second half with the mega-fetch bit clear, then slot 6
        // as a new start with 15. A second half never opens a pair itself, so a run of slots is
        // split into twos.
        if (secondOfPair) {
            t.SetVtxMegaFetchCount(f, 15);
            t.SetVtxMegaFetch(f, 0);
        } else {
            t.SetVtxMegaFetchCount(f, pairs ? 31 : 15);
            t.SetVtxMegaFetch(f, 1);
        }
        secondOfPair = pairs;
        p.fetch.Append(f);
    }
}

// Builds the export to the misc target from one or two records: kind 17 goes to the third channel
// and kind 18 to the fourth. With two records the form depends on whether one register holds both,
// since an export word reads a single register.
void UnifiedAssembler::EmitMiscVector(const UnifiedExportRecord* const* records, const uint32_t* registers,
                                      uint32_t count) {
    // Kind 17 first; each record's channel is the first of its mask (4: none).
    uint32_t a = 0, b = count > 1 ? 1 : 0;
    if (count > 1 && records[0]->kind != 17 && records[1]->kind == 17) {
        a = 1;
        b = 0;
    }
    const uint32_t c0 = FirstChannel(records[a]->mask), c1 = count > 1 ? FirstChannel(records[b]->mask) : 4;
    auto emit = [&](uint32_t gpr, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
        const uint32_t sel[4] = {x, y, z, w};
        uint32_t word[2];
        ExportWord(word, gpr, 1, kMiscTarget, sel);
        Program& p = programs_[kCopyProgram];
        p.lastPosition = static_cast<int32_t>(p.cf.Count());
        const int32_t saved = currentProgram_;
        currentProgram_ = kCopyProgram;
        AppendCfWord(word);
        currentProgram_ = saved;
    };
    const uint32_t zero = kIsaSelZero, masked = kIsaSelMasked;
    if (count == 1) {
        if (records[a]->kind == 17) {
            emit(registers[a], zero, zero, c0, zero);
        } else {
            emit(registers[a], zero, zero, zero, c0);
        }
    } else if (registers[a] == registers[b]) {
        emit(registers[a], zero, zero, c0, c1);
    } else if (Option(kOptionMiscMoves)) {
        // Both channels moved into register 0 first, each its own group of a closed clause.
        const int32_t saved = currentProgram_;
        currentProgram_ = kCopyProgram;
        // Only channels 2 and 3 of register 0 are targets here; register 0 is also the source
        // register of the ring fetches. The & 3 keeps the channel within 0 to 3 when FirstChannel
        // returned 4.
        EmitMove(static_cast<int32_t>(registers[a]), c0 & 3, 0, 2, true, kCopyProgram);
        EmitMove(static_cast<int32_t>(registers[b]), c1 & 3, 0, 3, true, kCopyProgram);
        // CloseClause works from this state, so it is set by hand to describe the two moves just
        // made: the last word and the last group both have index 1.
        clauseKind_ = CLAUSE_COPY_ALU;
        lastAluIndex_ = 1;
        lastGroupIndex_ = 1;
        CloseClause();
        currentProgram_ = saved;
        emit(0, zero, zero, 2, 3);
    } else {
        // Two exports to the same target, each masking the channel the other one supplies. A zero
        // selector there would overwrite the other's value instead of leaving it alone.
        emit(registers[a], zero, zero, c0, masked);
        emit(registers[b], zero, zero, masked, c1);
    }
}

// Sorts the records, then works batch by batch: fetch the ring rows, write position-type exports
// at once, and hold parameter exports back until the last position-type record is done. It also
// replaces the shader's export records with one merged record per parameter, so it has to run
// after the shader has recorded its exports.
void UnifiedAssembler::BuildCopyProgram() {
    UnifiedProgramWords* words = host_->Words();
    // The shader's records: position-type kinds first, each part in the order made, then by ring
    // slot within a part.
    UnifiedExportRecord records[UNIFIED_EXPORT_RECORDS];
    uint32_t n = 0;
    for (int part = 0; part < 2; ++part) {
        for (uint32_t i = 0; i < words->exportRecordCount; ++i) {
            if (IsPositionKind(words->exportRecords[i].kind) == (part == 0)) records[n++] = words->exportRecords[i];
        }
    }
    // The list is refilled through AddExportRecord below; from here on the old records exist only
    // in the local copy.
    words->exportRecordCount = 0;
    // Bubble sort within each part. Equal slots are not swapped, so they keep their order, and the
    // sort makes them neighbours, which the batch loop needs because it compares a slot only with
    // the one before it.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (uint32_t i = 0; i + 1 < n; ++i) {
            if (IsPositionKind(records[i].kind) != IsPositionKind(records[i + 1].kind)) continue;
            if (records[i].ringSlot <= records[i + 1].ringSlot) continue;
            const UnifiedExportRecord r = records[i];
            records[i] = records[i + 1];
            records[i + 1] = r;
            swapped = true;
        }
    }
    bool position = false, anyNonzero = false;
    uint32_t positionRecords = 0, miscCount = 0;
    for (uint32_t i = 0; i < n; ++i) {
        position = position || records[i].kind == 0;
        anyNonzero = anyNonzero || records[i].kind != 0;
        positionRecords += IsPositionKind(records[i].kind) ? 1 : 0;
        // Counted in advance so that the misc export is written once, when its last record turns
        // up, even if the records fall into different batches.
        miscCount += records[i].kind == 17 || records[i].kind == 18 ? 1 : 0;
    }
    if (!position) EmitPlaceholderPosition(kCopyProgram);

    const uint32_t limit = host_->RingBatchLimit();
    // The limit less one, capped at 8, the size of the slots array below: 5 gives 4, 16 gives 8,
    // and 0 or 1 falls back to 8.
    uint32_t batchLimit = limit > 1 ? limit - 1 : 8;
    if (batchLimit > 8) batchLimit = 8;
    uint32_t nextRegister = 1;
    words->highestRingRegister = 0;
    // Parameter exports wait until every position-type export is written.
    Arena* arena = Ctx()->IrPassArena();
    WordBuffer deferred;
    deferred.words = new (arena) GrowArray(arena, 16);
    int32_t deferredLastParameter = -1;
    uint32_t positionsDone = 0, distanceVectors = 0, parameter = 0;
    const UnifiedExportRecord* misc[2] = {nullptr, nullptr};
    uint32_t miscRegisters[2] = {0, 0}, miscSeen = 0;
    for (uint32_t i = 0; i < n;) {
        // The batch: records while it holds fewer than batchLimit distinct ring slots.
        uint32_t slots[8], registerOf[UNIFIED_EXPORT_RECORDS], distinct = 0, end = i;
        for (; end < n; ++end) {
            const bool shares = end > i && records[end].ringSlot == records[end - 1].ringSlot;
            if (!shares) {
                // Only a new slot can end the batch, so records sharing a slot stay together. With
                // a limit of 2 and slots 0, 0, 1, 2 starting at register 1, the first batch takes
                // three records in registers 1, 1, 2 and the next starts at slot 2.
                if (distinct == batchLimit) break;
                slots[distinct++] = records[end].ringSlot;
            }
            registerOf[end] = nextRegister + distinct - 1;
        }
        const uint32_t firstRegister = nextRegister;
        EmitRingFetchClause(slots, distinct, firstRegister);
        uint32_t mask = 0;
        for (uint32_t k = i; k < end; ++k) {
            UnifiedExportRecord& r = records[k];
            const uint32_t reg = registerOf[k];
            const bool firstOfRegister = k == i || registerOf[k - 1] != reg;
            const bool lastOfRegister = k + 1 == end || registerOf[k + 1] != reg;
            // Collects the channels of the records that share a register, for the merged record:
            // masks 1 and 2 end as 3.
            mask = firstOfRegister ? r.mask : mask | r.mask;
            if (r.kind == 17 || r.kind == 18) {
                misc[miscSeen] = &r;
                miscRegisters[miscSeen++] = reg;
                if (miscSeen == miscCount) EmitMiscVector(misc, miscRegisters, miscSeen);
            } else if (firstOfRegister && (r.kind == 0 || r.kind == 1 || r.kind == 7 || r.kind == 8)) {
                static const uint32_t kRow[4] = {0, 1, 2, 3};
                uint32_t target = 0;
                if (r.kind == 0) target = kPositionTarget;
                if (r.kind == 7 || r.kind == 8) {
                    ++distanceVectors;
                    // The targets are 61 and 62, or 62 and 63 when a second position is used.
                    // Kinds 7 and 8 share the vector count, so the second vector takes bits 4 to 7
                    // of its own kind's field: mask 3 becomes 0x30.
                    target = 62 - (words->secondPositionUsed ? 0u : 1u) + (distanceVectors == 2 ? 1u : 0u);
                    uint32_t& bits = r.kind == 7 ? words->clipDistanceBits : words->cullDistanceBits;
                    bits |= (r.mask & 0xFu) << (distanceVectors == 2 ? 4 : 0);
                }
                uint32_t w[2];
                ExportWord(w, reg, 1, target, kRow);
                Program& p = programs_[kCopyProgram];
                p.lastPosition = static_cast<int32_t>(p.cf.Count());
                const int32_t saved = currentProgram_;
                currentProgram_ = kCopyProgram;
                AppendCfWord(w);
                currentProgram_ = saved;
                if (r.kind == 0) EmitStreamOut(r.value, static_cast<int32_t>(reg), kCopyProgram);
            }
            if (IsPositionKind(r.kind)) ++positionsDone;
            if (r.kind != 0 && firstOfRegister) {
                static const uint32_t kRow[4] = {0, 1, 2, 3};
                uint32_t w[2];
                ExportWord(w, reg, 2, parameter, kRow);
                fields_->SetExportBurstCount(w, 0);
                // An index into the deferred words for now; it becomes an index into the program
                // when they are flushed.
                deferredLastParameter = static_cast<int32_t>(deferred.Count());
                deferred.Append(w);
                ++words->paramExportCount;
                // Its stream-out goes to the deferred words too: written to a scratch program.
                Program& p = programs_[kCopyProgram];
                const uint32_t before = p.cf.Count();
                EmitStreamOut(r.value, static_cast<int32_t>(reg), kCopyProgram);
                // EmitStreamOut appends to the copy program itself, so its words are copied behind
                // their parameter export and then cut off again, leaving the program as long as
                // before.
                for (uint32_t q = before; q < p.cf.Count(); ++q) deferred.Append(p.cf.At(q));
                p.cf.Truncate(before);
            }
            if (r.kind != 0) {
                r.ringSlot = r.semantic = parameter;
                // The parameter number advances only after the last record of a register, so
                // records sharing a register share the number. The merged record takes its kind
                // and value from that last one.
                if (lastOfRegister) {
                    UnifiedExportRecord out;
                    out.kind = r.kind;
                    out.value = r.value;
                    out.mask = mask;
                    out.ringSlot = out.semantic = parameter;
                    words->AddExportRecord(out);
                    ++parameter;
                }
            }
        }
        if (positionsDone == positionRecords) {
            Program& p = programs_[kCopyProgram];
            // Must come before the appends, which change the count: with 10 words in the program
            // and deferred index 3, the last parameter export is word 13.
            if (deferredLastParameter >= 0) p.lastParameter = static_cast<int32_t>(p.cf.Count()) + deferredLastParameter;
            const int32_t saved = currentProgram_;
            currentProgram_ = kCopyProgram;
            for (uint32_t q = 0; q < deferred.Count(); ++q) AppendCfWord(deferred.At(q));
            currentProgram_ = saved;
            deferred.Truncate(0);
            deferredLastParameter = -1;
        } else {
            // While position-type records remain, the deferred exports and a waiting misc record
            // still refer to registers already filled, so the next batch must use new ones. Once
            // those records are done, the exports are flushed after each batch and the next batch
            // can reuse the same registers.
            nextRegister += distinct;
        }
        const uint32_t highest = firstRegister + distinct - 1;
        if (highest > words->highestRingRegister) words->highestRingRegister = highest;
        i = end;
    }
    // Turns the highest register index into a count that includes register 0: registers up to 4
    // give 5, and no records give 1.
    ++words->highestRingRegister;
    EndProgram(kCopyProgram, anyNonzero);
}
