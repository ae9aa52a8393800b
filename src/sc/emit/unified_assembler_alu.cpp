// UnifiedAssembler: ALU instruction encoding.
//
// Places each result channel of an instruction in a slot of the open group, encodes destination
// and sources (registers, constants, group literals, inline values and results forwarded from the
// previous group), and at the flush rewrites constants that became literals and picks read orders.
// Assumes groups the scheduler checked against the read-port, constant and literal limits.
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/emit/unified_assembler.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/alu_read_ports.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kFlagTransForced = 11;       // IR flag 0x800
constexpr uint32_t kFlagSetsPredicate = 19;     // IR flag 0x80000
constexpr uint32_t kFlagSetsPredicateB = 25;    // IR flag 0x2000000
constexpr uint32_t kFlagTwoSourceForm = 26;     // IR flag 0x4000000
constexpr uint32_t kFlagSrc0One = 27;           // IR flag 0x8000000
constexpr uint32_t kFlagSrc1One = 28;           // IR flag 0x10000000
constexpr uint32_t kOpfTwoSource = 0x10;
constexpr uint32_t kOpfInteger = 0x4000;
constexpr uint32_t kTargetFlagMovaCopy = 1u << 25;
constexpr int32_t kKindGrad = 33, kKindA = 35, kKindMem = 49, kKindPred = 58, kKindIcb = 72;
constexpr int32_t kKindCli = 45, kKindVli = 46, kKindTri = 76;
constexpr uint32_t kIndexCodeSbi = 1282;
constexpr int32_t kErrUnencodable = 4;  // an operand the instruction words cannot say

// Predicate select of the IR (0-6) to the field's value.
const int32_t kPredSelMap[7] = {0, 1, 2, 3, -1, -1, 3};

bool UpdatesExecMask(int32_t op) { return (op >= 81 && op <= 84) || (op >= 215 && op <= 218); }

// The output modifier field of a result shift (-1 halves, 1 doubles, 2 quadruples). The halving
// code is 3: the two-bit field's value, and the step that the three-source opcodes add to their
// base opcode.
uint32_t OutputModifier(int32_t shift) { return shift == -1 ? 3u : shift >= 0 && shift <= 2 ? static_cast<uint32_t>(shift) : 0u; }

// The flow graph's run-time literal: a K literal load none of whose channels is known.
bool IsPlaceholderLiteral(const IRInst* d) {
    return d->DestKind() == RK_K && d->Opcode() == OP_IR_LOAD_CONST && d->LiteralPresentBits() == 0;
}

// Sources of the instruction's own operation, the previous-value operand of a partial write excluded.
int32_t OwnSourceCount(const IRInst* inst) {
    int32_t n = inst->SourceCount();
    // A predicate set the emitter built compares two sources whatever its descriptor counts.
    if (scIsPredSetOpcode(inst->Opcode()) && inst->srcCount > n) n = inst->srcCount;
    // The previous value is the last operand, past the operation's own sources; a count the
    // descriptor fixes does not include it.
    if (inst->TestFlag(IRF_PREVIOUS_VALUE) && n > inst->srcCount - 1) n = inst->srcCount - 1;
    if (n < 0) n = 0;
    return n;
}

// Operations whose values the units are not known to compute: the cube-face selection, the
// lighting multiply and the double-precision pairs. A program holding one ends its compile rather
// than run with results nobody can check.
bool ValueUnknown(int32_t op) {
    return op == OP_CUBE_V || op == OP_MUL_LIT || (op >= OP_FREXP_64 && op <= OP_MULADD_64);
}

// An operand relative to the loop index whose index is the index of a loop: the loop index the
// operand reads (directly, or through the projection that names a row from it) stands in a loop's
// header. One outside every loop stands in the entry block.
bool CountedInLoop(const IRInst* d) {
    if (d && d->Kind() == OPK_PROJECTION) d = d->SourceDef(1);
    return d && d->Kind() == OPK_LOOP_INDEX && d->block && d->block->IsLoopHeader();
}

}  // namespace

// A result kept in a general register: registers past the temporaries count down from 127.
int32_t UnifiedAssembler::RegisterNumber(IRInst* inst) {
    int32_t kind = inst->DestKind();
    if (inst->destCount > 0 && scRegKindIsGpr(kind) && !inst->TestFlag(IRF_FIXED_DEST) && inst->Kind() != OPK_UNDEFINED) {
        int32_t r = Assigned(inst);
        int32_t n = TempCount();
        return r < n ? r : n - r + 127;
    }
    if (inst->Opcode() == OP_IR_UNDEFINED) return static_cast<int32_t>(kIsaSrcZero);
    // An indexed write lands at the index word past the range its indexing code addresses; the
    // word gives the register the address register's value is added to.
    if (kind == RK_ORI || kind == RK_OLI) {
        const int32_t base = inst->indexBase < 0 ? 0 : inst->indexBase;
        return base + Cfg()->IndexedRangeSize(static_cast<int32_t>(inst->OperandIndexingCode(0)));
    }
    if (kind == RK_SR) return inst->ops[0].number;
    if (kind == kKindA) {
        if (inst->Opcode() != OP_MOVA_GPR_INT) loopIndexRel_ = true;
        return 0;
    }
    if (kind == kKindGrad || kind == kKindMem || kind == kKindPred || kind == RK_SMI) return 0;
    if (kind == RK_KN) {
        host_->Words()->knUsed = 1;
        return 0;
    }
    return -1;
}

bool UnifiedAssembler::HoldsGpr(const IRInst* d) {
    return d->destCount > 0 && scRegKindIsGpr(d->DestKind()) && !d->TestFlag(IRF_FIXED_DEST) &&
           d->Kind() != OPK_UNDEFINED;
}

void UnifiedAssembler::CheckFetchSource(const IRInst* def, bool sharedRelative) {
    // No source, a general register (pre-placed inputs included) and an undefined value read
    // whatever register the word names.
    if (!def || def->Kind() == OPK_UNDEFINED || def->Opcode() == OP_IR_UNDEFINED) return;
    const int32_t kind = def->DestKind();
    if (scRegKindIsGpr(kind) || (sharedRelative && kind == RK_SR)) return;
    Ctx()->IrFail(kErrUnencodable);
}

bool UnifiedAssembler::IsForwardOnlyReg(int32_t r, IRInst* inst, int32_t offset) const {
    if (inst->DestKind() == RK_SR) return false;
    int32_t n = Tgt()->ClientRegisterCount();
    return r == 127 - n || (offset > 1 && r == 126 - n);
}

void UnifiedAssembler::NoteForwardOnly(int32_t slot, const IRInst* inst, int32_t r, int32_t chan) {
    forwardOnly_[slot] = r;
    forwardOnlyDef_[slot] = inst;
    forwardOnlyChan_[slot] = chan;
}

bool UnifiedAssembler::ResultInX(const IRInst* inst, int32_t r) const {
    if (!inst->TestFlag(kFlagTransForced) || inst->DestKind() == RK_SR || r != 126 - Tgt()->ClientRegisterCount())
        return false;
    const int32_t op = inst->Opcode();
    const int32_t issueClass = scOpIssueClass(op, Ops());
    return issueClass == 0 || issueClass == 5 || (issueClass == 9 && op != OP_INTERP_XY && op != OP_INTERP_ZW);
}

void UnifiedAssembler::NoteSlotResult(int32_t slot, int32_t reg, int32_t chan) {
    if (reg >= 0) {
        for (int32_t s = 0; s < SLOT_COUNT; ++s) {
            if (s != slot && fwd_[s].reg == reg && fwd_[s].chan == chan) fwd_[s] = Forward{};
        }
    }
    fwd_[slot] = Forward{reg, chan};
}

// Relative addressing of operand i: (relative, index mode); index mode -1 leaves the field.
static void RelativeMode(IRInst* inst, int32_t i, bool* rel, int32_t* mode, bool* loopIndex) {
    uint32_t code = inst->OperandIndexingCode(i);
    *rel = false;
    *mode = -1;
    if (scIndexVariantIs2(code)) {
        *rel = true;
        IRInst* index = inst->OperandIndexInstr(i);
        *mode = code == kIndexCodeSbi ? 6 : i == 0 ? 0 : index ? index->SwizzleByte(1, 0) & 3 : 0;
    } else if (scIndexVariantIs1(code)) {
        *rel = true;
        *mode = 4;
        *loopIndex = true;
    } else if (i > 0 && inst->Operand(i).def && inst->Operand(i).def->DestKind() == RK_SR) {
        *rel = true;
        *mode = 5;
    }
}

void UnifiedAssembler::EncodeDest(IRInst* inst, uint32_t* w, int32_t chan, int32_t slot, bool twoSource) {
    const IsaFieldTable& t = *fields_;
    int32_t r = RegisterNumber(inst);
    // A destination the allocator pinned to a general register keeps that register.
    if (r < 0 && scRegKindIsGpr(inst->DestKind())) r = Assigned(inst);
    // A destination kind with no register number would be written into the field as a wrong
    // register: the attempt ends instead.
    if (r < 0) Ctx()->IrFail(kErrUnencodable);
    bool forwardOnly = twoSource && IsForwardOnlyReg(r, inst, 2);
    if (!forwardOnly) {
        t.SetAluDstGpr(w, static_cast<uint32_t>(r));
        NoteGpr(r);
    }
    bool rel = false;
    int32_t mode = -1;
    RelativeMode(inst, 0, &rel, &mode, &loopIndexRel_);
    t.SetAluDstRel(w, rel);
    if (rel && mode >= 0) t.SetAluIndexMode(w, static_cast<uint32_t>(mode));
    t.SetAluDstChan(w, static_cast<uint32_t>(chan));
    t.SetAluClamp(w, inst->saturate);
    bool setsPredicate = inst->TestFlag(kFlagSetsPredicate) || inst->TestFlag(kFlagSetsPredicateB);
    int32_t pred = inst->predicateSelect < 7 ? kPredSelMap[inst->predicateSelect] : 0;
    t.SetAluPredSel(w, setsPredicate || pred < 0 ? 0u : static_cast<uint32_t>(pred));
    int32_t op = inst->Opcode();
    int32_t hw = scOpHardwareOpcode(op, Ops());
    int32_t kind = inst->DestKind();
    bool gprLike = scRegKindIsGpr(kind) || kind == RK_SR || kind == RK_OLI || kind == RK_ORI;
    if (twoSource) {
        t.SetAluWriteMask(w, inst->WritesChannel(chan) && gprLike && !forwardOnly);
        if (forwardOnly && inst->WritesChannel(chan) && gprLike) NoteForwardOnly(slot, inst, r, chan);
        t.SetAluOutputModifier(w, OutputModifier(inst->outputShift));
        if ((inst->flags[0] & 0x1C000000u) == 0x1C000000u) hw = scOpHardwareOpcode(OP_DOT4_V, Ops());
        t.SetAluOpcode(w, static_cast<uint32_t>(hw));
        t.SetAluUpdatePred(w, scIsPredSetOpcode(op));
        t.SetAluUpdateExecMask(w, UpdatesExecMask(op));
        t.SetAluSrc0Abs(w, inst->SourceAbs(1));
        t.SetAluSrc1Abs(w, inst->SourceAbs(2));
    } else {
        t.SetAluOp3Opcode(w, static_cast<uint32_t>(hw) + OutputModifier(inst->outputShift));
        aluThreeSource_[slot] = true;
    }
    // A forwarding-only result reaches the next group through PV / PS alone: it is noted too.
    if (scRegKindIsGpr(kind) && !rel)
        NoteSlotResult(slot, r, chan);
    else
        NoteSlotResult(slot, -1, -1);
}

int32_t UnifiedAssembler::LiteralSlot(uint32_t value, bool patch) {
    for (int32_t i = 0; i < literalCount_; ++i) {
        if ((literals_[i].placeholder != 0) == patch && (patch || literals_[i].value == value)) return i;
    }
    // The scheduler admits no group that needs more literal words than a group holds; reading
    // another literal's slot instead would give wrong numbers, so the attempt ends.
    if (literalCount_ == ALU_GROUP_LITERALS) Ctx()->IrFail(SC_ERR_SCHEDULER);
    literals_[literalCount_] = GroupLiteral{patch ? 0u : value, patch ? 1u : 0u};
    return literalCount_++;
}

void UnifiedAssembler::AddConstRead(uint32_t key, uint32_t chan, bool known, uint32_t value) {
    for (int32_t i = 0; i < constReadCount_; ++i) {
        if (constKeys_[i] == static_cast<int32_t>(key) && constChans_[i] == static_cast<int32_t>(chan)) return;
    }
    if (constReadCount_ == ALU_GROUP_CONST_READS) return;
    constKeys_[constReadCount_] = static_cast<int32_t>(key);
    constChans_[constReadCount_] = static_cast<int32_t>(chan);
    constKnown_[constReadCount_] = known;
    constValues_[constReadCount_] = value;
    ++constReadCount_;
}

UnifiedAssembler::SourceSel UnifiedAssembler::ResolveSource(IRInst* inst, int32_t src, int32_t chan) {
    SourceSel s;
    static const int32_t kScalarPosition[4] = {3, 0, 2, 1};
    int32_t pos = scOpIsScalar(inst->Opcode(), Ops()) && src <= 4 ? kScalarPosition[src - 1] : chan;
    uint32_t sel = inst->SwizzleByte(src, pos);
    // Selects 5 and 6 of an IR swizzle are the constants 0.0 and 1.0.
    if (sel == 5 || sel == 6) {
        s.sel = sel == 5 ? kIsaSrcZero : kIsaSrcOne;
        s.neg = inst->SourceNeg(src);
        s.abs = inst->SourceAbs(src);
        return s;
    }
    uint32_t c = sel & 3;
    IRInst* d = inst->SourceDef(src);
    while (d && !d->WritesChannel(static_cast<int32_t>(c)) && d->TestFlag(IRF_PREVIOUS_VALUE)) {
        IRInst* prev = d->PreviousValueDef();
        if (!prev || prev->Kind() == OPK_UNDEFINED) break;
        d = prev;
    }
    bool litNeg = false;
    s.chan = c;
    if (!d) {
        // A source without definition reads its register as it stands.
        s.sel = static_cast<uint32_t>(inst->Operand(src).number) & 0x1FF;
    } else if (d->DestKind() == RK_SR) {
        s.sel = static_cast<uint32_t>(d->ops[0].number);
    } else if (!HoldsGpr(d)) {
        int32_t kind = d->DestKind();
        if (d->Opcode() == OP_IR_UNDEFINED) {
            s.sel = kIsaSrcZero;
            s.chan = 0;
        } else if (kind == RK_C || kind == RK_K || kind == RK_ENC || kind == kKindIcb) {
            bool present = d->LiteralChannelDefined(static_cast<int32_t>(c));
            uint32_t value = present ? d->LiteralValue(static_cast<int32_t>(c)) : 0;
            bool integer = (inst->Kind() == OPK_MOVE && d->LiteralType(static_cast<int32_t>(c)) == SC_LIT_INT) ||
                           scOpHasFlags(inst->Opcode(), kOpfInteger, Ops());
            bool inlined = false;
            if (present && integer) {
                inlined = value == 0 || value == 1 || value == 0xFFFFFFFFu;
                s.sel = value == 0 ? kIsaSrcZero : value == 1 ? kIsaSrcIntOne : kIsaSrcIntMinusOne;
            } else if (present) {
                // The inline values are bit patterns, as the scheduler counted them: -0.0 is none
                // of them and takes a literal slot like any other value.
                inlined = scIsInlineLiteral(value, false);
                s.sel = value == 0 ? kIsaSrcZero : (value & 0x7FFFFFFFu) == 0x3F800000u ? kIsaSrcOne : kIsaSrcHalf;
                litNeg = value == 0xBF800000u || value == 0xBF000000u;
            }
            if (inlined) {
                s.chan = 0;
            } else if (present && kind != RK_C) {
                s.sel = kIsaSrcLiteral;
                s.chan = static_cast<uint32_t>(LiteralSlot(value, false));
            } else if (IsPlaceholderLiteral(d)) {
                s.sel = kIsaSrcLiteral;
                s.chan = static_cast<uint32_t>(LiteralSlot(0, true));
            } else {
                s.sel = kIsaSrcConstFileFirst + static_cast<uint32_t>(d->ops[0].number);
                AddConstRead(s.sel, c, present, value);
            }
        } else if (ResolveIndexedSource(inst, src, d, c, &s)) {
        } else if (kind == RK_KC) {
            s.sel = KcacheSelect(d);
            AddConstRead(s.sel, c, false, 0);
        } else if (kind == kKindA || kind == RK_KN) {
            s.noSelect = true;
            if (kind == RK_KN) host_->Words()->knUsed = 1;
        } else if (d->Kind() == OPK_LOOP_INDEX) {
            // The loop index counted from a base is no value an ALU word can read: a select
            // relative to the loop index reads the register that far past the select, not the
            // index itself. The attempt ends instead of loading the address register from it.
            Ctx()->IrFail(kErrUnencodable);
        } else {
            s.sel = static_cast<uint32_t>(Assigned(d));
        }
    } else {
        int32_t r = RegisterNumber(d);
        s.sel = static_cast<uint32_t>(r);
        NoteGpr(r);
        for (int32_t i = 0; i < 4; ++i) {
            if (prevFwd_[i].reg == r && prevFwd_[i].chan == static_cast<int32_t>(c)) {
                s.sel = kIsaSrcPrevVector;
                s.chan = static_cast<uint32_t>(i);
                break;
            }
        }
        if (s.sel != kIsaSrcPrevVector && prevFwd_[SLOT_T].reg == r && prevFwd_[SLOT_T].chan == static_cast<int32_t>(c)) {
            s.sel = kIsaSrcPrevScalar;
            s.chan = 0;
        }
        if (s.sel == static_cast<uint32_t>(r)) {
            // Read from its register: a result left there for forwarding alone is written now.
            if (IsForwardOnlyReg(r, d, 2)) WriteForwardOnlyResult(d, static_cast<int32_t>(c));
            // A scalar-position result in the last register of the file went to its x, whatever
            // channel it stands for.
            if (ResultInX(d, r)) s.chan = 0;
        }
    }
    s.abs = inst->SourceAbs(src);
    s.neg = inst->SourceNeg(src) != (litNeg && !s.abs);
    RelativeMode(inst, src, &s.rel, &s.indexMode, &loopIndexRel_);
    // Outside every loop there is no loop index to add: the word cannot say the operand.
    if (s.rel && s.indexMode == 4 && !CountedInLoop(inst->SourceDef(src))) Ctx()->IrFail(kErrUnencodable);
    return s;
}

bool UnifiedAssembler::ResolveIndexedSource(IRInst* inst, int32_t src, const IRInst* d, uint32_t c, SourceSel* s) {
    const int32_t base = d->indexBase < 0 ? 0 : d->indexBase;
    switch (d->DestKind()) {
    case RK_CBI:
    case kKindCli:
        // The constant file from the base, relative to the index; read-port keys past the plain
        // constants keep it apart from a direct read of the same constant.
        s->sel = kIsaSrcConstFileFirst + static_cast<uint32_t>(base);
        AddConstRead(static_cast<uint32_t>(base) + 512u, c, false, 0);
        return true;
    case kKindVli:
    case kKindTri:
    case RK_TBI:
        s->sel = static_cast<uint32_t>(base + Cfg()->IndexedRangeSize(static_cast<int32_t>(inst->OperandIndexingCode(src))));
        return true;
    case RK_SBI:
        s->sel = static_cast<uint32_t>(base);
        return true;
    default: return false;
    }
}

UnifiedAssembler::KcacheLock UnifiedAssembler::KcacheWindow(const IRInst* d, const KcacheLock* locks, uint32_t* bank) {
    const IRInst* window = d->SourceDef(1);
    if (window && window->IsCkMemInit()) {
        // Read through a window the scheduler opened: its slot is the bank, and the clause locks
        // the window's lines of its buffer.
        *bank = static_cast<uint32_t>(window->ops[0].number) & 1u;
        return KcacheLock{window->payload[PW_WINDOW_SIZE], window->payload[PW_WINDOW_BANK], window->payload[PW_WINDOW_START]};
    }
    const uint32_t buffer = static_cast<uint32_t>(scConstantBufferOf(d));
    KcacheLock want{d->payload[PW_KC_LINES], buffer, d->payload[PW_KC_FIRST]};
    *bank = d->payload[PW_KC_BANK] & 1u;
    if (want.lines == 0) {
        // No window placed: the line of 16 constants holding the element, in the bank that holds
        // it already or the first free one (the clause test keeps a group to what two banks hold).
        want = KcacheLock{16, buffer, d->payload[PW_KC_INDEX] & ~15u};
        *bank = KcacheBankFor(locks, want);
    }
    return want;
}

bool UnifiedAssembler::KcacheFits(IRInst* first) const {
    KcacheLock locks[2] = {kcache_[0], kcache_[1]};
    for (IRInst* i = first; i; i = i->TestFlag(IRF_JOINED) ? i->NextInst() : nullptr) {
        if (!i->IsLive() || !i->IsChannelwiseKind()) continue;
        for (int32_t s = 1; s <= i->srcCount; ++s) {
            const IRInst* d = i->SourceDef(s);
            if (!d || d->DestKind() != RK_KC) continue;
            uint32_t b = 0;
            const KcacheLock want = KcacheWindow(d, locks, &b);
            const uint32_t e = d->payload[PW_KC_INDEX];
            KcacheLock& l = locks[b];
            if (l.lines == 0) {
                l = want;
            } else if (l.buffer != want.buffer || e < l.first || e >= l.first + l.lines) {
                return false;
            }
        }
    }
    return true;
}

uint32_t UnifiedAssembler::KcacheSelect(const IRInst* d) {
    const uint32_t element = d->payload[PW_KC_INDEX];
    uint32_t b = 0;
    const KcacheLock want = KcacheWindow(d, kcache_, &b);
    KcacheLock& lock = kcache_[b];
    if (lock.lines == 0) lock = want;
    const KcacheLock& other = kcache_[b ^ 1u];
    if (other.lines != 0 && other.buffer != lock.buffer && other.first < lock.first + lock.lines &&
        lock.first < other.first + other.lines) {
        Tgt()->MarkConflict(static_cast<int32_t>(kcache_[0].buffer), static_cast<int32_t>(kcache_[1].buffer));
    }
    return kIsaSrcKcache0First + 32u * b + (element - lock.first);
}

uint32_t UnifiedAssembler::KcacheBankFor(const KcacheLock* locks, const KcacheLock& want) {
    for (uint32_t b = 0; b < 2; ++b) {
        const KcacheLock& l = locks[b];
        if (l.lines != 0 && l.buffer == want.buffer && want.first >= l.first && want.first + want.lines <= l.first + l.lines)
            return b;
    }
    return locks[0].lines == 0 ? 0u : 1u;
}

void UnifiedAssembler::WriteSource(uint32_t* w, int32_t field, const SourceSel& s) {
    const IsaFieldTable& t = *fields_;
    switch (field) {
    case 0:
        if (!s.noSelect) t.SetAluSrc0Sel(w, s.sel);
        t.SetAluSrc0Chan(w, s.chan);
        t.SetAluSrc0Neg(w, s.neg);
        t.SetAluSrc0Rel(w, s.rel);
        break;
    case 1:
        if (!s.noSelect) t.SetAluSrc1Sel(w, s.sel);
        t.SetAluSrc1Chan(w, s.chan);
        t.SetAluSrc1Neg(w, s.neg);
        t.SetAluSrc1Rel(w, s.rel);
        break;
    default:
        if (!s.noSelect) t.SetAluSrc2Sel(w, s.sel);
        t.SetAluSrc2Chan(w, s.chan);
        t.SetAluSrc2Neg(w, s.neg);
        t.SetAluSrc2Rel(w, s.rel);
        break;
    }
    if (s.rel && s.indexMode >= 0) t.SetAluIndexMode(w, static_cast<uint32_t>(s.indexMode));
}

void UnifiedAssembler::VisitAlu(IRInst* inst, int32_t, Compiler* compiler) {
    int32_t op = inst->Opcode();
    const int32_t issueClass = scOpIssueClass(op, Ops());
    // A memory export's data move has no encoding here: as a plain move it would write nothing and
    // the store would vanish from a program reported as compiled.
    if (issueClass != 7 && inst->DestKind() == RK_MEM) {
        if (compiler) scIRContext(compiler)->IrNoteMissingStep("the memory-export write");
        return;
    }
    if (ValueUnknown(op)) {
        if (compiler) scIRContext(compiler)->IrNoteMissingStep("an operation whose value the units are not known to compute");
        return;
    }
    switch (issueClass) {
    case 0:
    case 5: EncodeChannelwise(inst); break;
    case 1:
    case 2:
    case 3:
    case 8: EncodeReduction(inst); break;
    case 7: EmitCfInstruction(inst); break;
    case 9:
        if (op == OP_INTERP_XY || op == OP_INTERP_ZW) {
            EncodeInterp(inst);
        } else {
            EncodeChannelwise(inst);
            if (op == OP_COLOR_FOG) EmitFogMove();
        }
        break;
    case 10: EncodeDouble(inst); break;
    default: break;
    }
}

void UnifiedAssembler::EncodeChannelwise(IRInst* inst) {
    const IsaFieldTable& t = *fields_;
    // An opcode without an ALU code (LDS_QPOP, for one) would go out as an all-ones opcode field;
    // only the copy that the two-source form writes as a DOT4 takes that opcode's code instead.
    if (scOpHardwareOpcode(inst->Opcode(), Ops()) < 0 && (inst->flags[0] & 0x1C000000u) != 0x1C000000u) {
        if (compiler_) scIRContext(compiler_)->IrNoteMissingStep("an operation without an ALU encoding");
        return;
    }
    bool componentWise = scOpIsComponentWise(inst->Opcode(), Ops());
    bool twoSource = scOpHasFlags(inst->Opcode(), kOpfTwoSource, Ops()) || inst->TestFlag(kFlagTwoSourceForm);
    int32_t sources = OwnSourceCount(inst);
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        int32_t slot = c;
        if (!componentWise || inst->TestFlag(kFlagTransForced) || (occupancy_ & (1u << c))) {
            slot = SLOT_T;
            if (componentWise) transVector_ = true;
        }
        occupancy_ |= 1u << slot;
        uint32_t* w = slots_[slot];
        EncodeDest(inst, w, c, slot, twoSource);
        // Only a write forced to the transcendental slot can land in x; EncodeDest has asked for
        // the register number already, so leaving the second ask out changes nothing.
        if (inst->TestFlag(kFlagTransForced) && ResultInX(inst, RegisterNumber(inst))) t.SetAluDstChan(w, 0);
        int32_t fieldCount = twoSource ? 2 : 3;
        for (int32_t k = 0; k < fieldCount && k < sources; ++k) WriteSource(w, k, ResolveSource(inst, k + 1, c));
        if (sources == 0) t.SetAluSrc0Sel(w, kIsaSrcZero);
        if (sources <= 1) t.SetAluSrc1Sel(w, kIsaSrcZero);
        if (!twoSource && sources <= 2) t.SetAluSrc2Sel(w, kIsaSrcZero);
        if (sources < 3) {
            if (inst->TestFlag(kFlagSrc0One)) t.SetAluSrc0Sel(w, kIsaSrcOne);
            if (inst->TestFlag(kFlagSrc1One)) t.SetAluSrc1Sel(w, kIsaSrcOne);
        }
    }
    if (inst->Opcode() == OP_MOVA_GPR_INT && (Tgt()->flags & kTargetFlagMovaCopy) && (occupancy_ & (1u << SLOT_T))) {
        slots_[SLOT_X][0] = slots_[SLOT_T][0];
        slots_[SLOT_X][1] = slots_[SLOT_T][1];
        t.SetAluOpcode(slots_[SLOT_X], static_cast<uint32_t>(scOpHardwareOpcode(OP_MOVA_INT, Ops())));
        occupancy_ |= 1u << SLOT_X;
        fwd_[SLOT_X] = Forward{};
        loopIndexRel_ = true;
    }
}

void UnifiedAssembler::EncodeReduction(IRInst* inst) {
    const IsaFieldTable& t = *fields_;
    int32_t op = inst->Opcode();
    int32_t hwOp = op;
    if (op == OP_DOT3_V || op == OP_DOT2ADD_V || op == OP_IR_DP3ADD) hwOp = OP_DOT4_V;
    if (op == OP_DOT3_IEEE || op == OP_DOT2ADD_IEEE) hwOp = OP_DOT4_ieee;
    uint32_t hw = static_cast<uint32_t>(scOpHardwareOpcode(hwOp, Ops()));
    int32_t r = RegisterNumber(inst);
    int32_t n = Tgt()->ClientRegisterCount();
    bool forwardOnly = inst->DestKind() != RK_SR && r == 127 - n;
    int32_t remembered = -1;
    bool rel = false;
    int32_t mode = -1;
    RelativeMode(inst, 0, &rel, &mode, &loopIndexRel_);
    for (int32_t p = 0; p < 4; ++p) {
        uint32_t* w = slots_[p];
        occupancy_ |= 1u << p;
        if (inst->WritesChannel(p)) {
            t.SetAluDstRel(w, rel);
            if (rel && mode >= 0) t.SetAluIndexMode(w, static_cast<uint32_t>(mode));
            if (!forwardOnly) {
                t.SetAluDstGpr(w, static_cast<uint32_t>(r));
                t.SetAluWriteMask(w, 1);
                NoteGpr(r);
            } else if (!rel) {
                NoteForwardOnly(p, inst, r, p);
            }
            if (!rel) remembered = p;
        }
        if (op == OP_CUBE_V) NoteSlotResult(p, inst->WritesChannel(p) && !rel ? r : -1, inst->WritesChannel(p) ? p : -1);
        t.SetAluDstChan(w, static_cast<uint32_t>(p));
        t.SetAluClamp(w, inst->saturate);
        t.SetAluOutputModifier(w, OutputModifier(inst->outputShift));
        int32_t pred = inst->predicateSelect < 7 ? kPredSelMap[inst->predicateSelect] : 0;
        t.SetAluPredSel(w, pred < 0 ? 0u : static_cast<uint32_t>(pred));
        t.SetAluOpcode(w, hw);
        auto put = [&](int32_t field, int32_t src, int32_t chan) {
            SourceSel s = ResolveSource(inst, src, chan);
            WriteSource(w, field, s);
            if (field == 0) t.SetAluSrc0Abs(w, s.abs);
            if (field == 1) t.SetAluSrc1Abs(w, s.abs);
        };
        bool dot2add = op == OP_DOT2ADD_V || op == OP_DOT2ADD_IEEE;
        if (dot2add && p == 2) {
            put(0, 3, 2);
            t.SetAluSrc1Sel(w, kIsaSrcOne);
        } else if (op == OP_IR_DP3ADD && p == 3) {
            put(0, 3, 3);
            t.SetAluSrc1Sel(w, kIsaSrcOne);
        } else if (p == 3 && (op == OP_DOT3_V || op == OP_DOT3_IEEE || dot2add)) {
            t.SetAluSrc0Sel(w, kIsaSrcZero);
            t.SetAluSrc1Sel(w, kIsaSrcZero);
        } else if (op == OP_DOT4_8S || op == OP_DOT4IEEE_8S) {
            put(0, 2 * p + 1, p);
            put(1, 2 * p + 2, p);
        } else {
            put(0, 1, p);
            put(1, 2, p);
        }
    }
    if (op != OP_CUBE_V) {
        NoteSlotResult(SLOT_X, remembered >= 0 ? r : -1, remembered);
        for (int32_t p = 1; p < 4; ++p) fwd_[p] = Forward{};
    }
}

void UnifiedAssembler::EncodeInterp(IRInst* inst) {
    const IsaFieldTable& t = *fields_;
    int32_t r = RegisterNumber(inst);
    bool forwardOnly = IsForwardOnlyReg(r, inst, 2);
    int32_t op = inst->Opcode();
    for (int32_t i = 0; i < 4; ++i) {
        uint32_t* w = slots_[i];
        occupancy_ |= 1u << i;
        bool written = inst->WritesChannel(i);
        if (written && !forwardOnly) {
            t.SetAluDstGpr(w, static_cast<uint32_t>(r));
            NoteGpr(r);
        }
        NoteSlotResult(i, written ? r : -1, written ? i : -1);
        int32_t pred = inst->predicateSelect < 7 ? kPredSelMap[inst->predicateSelect] : 0;
        t.SetAluPredSel(w, pred < 0 ? 0u : static_cast<uint32_t>(pred));
        t.SetAluDstChan(w, static_cast<uint32_t>(i));
        t.SetAluClamp(w, inst->saturate);
        t.SetAluOutputModifier(w, OutputModifier(inst->outputShift));
        t.SetAluOpcode(w, static_cast<uint32_t>(scOpHardwareOpcode(op, Ops())));
        t.SetAluWriteMask(w, written && !forwardOnly);
        if (written && forwardOnly) NoteForwardOnly(i, inst, r, i);
        t.SetAluUpdatePred(w, scIsPredSetOpcode(op));
        t.SetAluUpdateExecMask(w, UpdatesExecMask(op));
    }
}

void UnifiedAssembler::EmitCfInstruction(IRInst* inst) {
    int32_t op = inst->Opcode();
    if (op == OP_EMIT || op == OP_EMIT_CUT) ++emitCount_;
    CloseClause();
    uint32_t w[2] = {0, 0};
    fields_->SetCfInst(w, static_cast<uint32_t>(scOpHardwareOpcode(op, Ops())));
    fields_->SetCfEmitCond(w, 0);
    fields_->SetCfBarrier(w, 1);
    AppendCfWord(w);
}

void UnifiedAssembler::RewriteLiteralReads() {
    const IsaFieldTable& t = *fields_;
    for (int32_t s = 0; s < SLOT_COUNT; ++s) {
        if (!(occupancy_ & (1u << s))) continue;
        uint32_t* w = slots_[s];
        for (int32_t k = 0; k < (aluThreeSource_[s] ? 3 : 2); ++k) {
            uint32_t sel = k == 0 ? t.GetAluSrc0Sel(w) : k == 1 ? t.GetAluSrc1Sel(w) : t.GetAluSrc2Sel(w);
            uint32_t rel = k == 0 ? t.GetAluSrc0Rel(w) : k == 1 ? t.GetAluSrc1Rel(w) : t.GetAluSrc2Rel(w);
            uint32_t chan = k == 0 ? t.GetAluSrc0Chan(w) : k == 1 ? t.GetAluSrc1Chan(w) : t.GetAluSrc2Chan(w);
            if (sel < kIsaSrcConstFileFirst || rel) continue;
            for (int32_t i = 0; i < constReadCount_; ++i) {
                if (constKeys_[i] != static_cast<int32_t>(sel) || constChans_[i] != static_cast<int32_t>(chan) ||
                    !constKnown_[i])
                    continue;
                for (int32_t l = 0; l < literalCount_; ++l) {
                    if (literals_[l].placeholder || literals_[l].value != constValues_[i]) continue;
                    uint32_t lit = kIsaSrcLiteral, slot = static_cast<uint32_t>(l);
                    if (k == 0) {
                        t.SetAluSrc0Sel(w, lit);
                        t.SetAluSrc0Chan(w, slot);
                    } else if (k == 1) {
                        t.SetAluSrc1Sel(w, lit);
                        t.SetAluSrc1Chan(w, slot);
                    } else {
                        t.SetAluSrc2Sel(w, lit);
                        t.SetAluSrc2Chan(w, slot);
                    }
                    break;
                }
                break;
            }
        }
    }
}

void UnifiedAssembler::AssignReadOrders() {
    const IsaFieldTable& t = *fields_;
    GprReadTable table;
    for (int32_t& v : table.vector) v = -1;
    for (int32_t& v : table.scalar) v = -1;
    table.constCycles = 0;
    for (uint8_t& f : table.forwarded) f = 0;
    uint32_t values[4][3];
    int32_t counts[4] = {};
    auto readId = [&](uint32_t chan, uint32_t key) {
        for (int32_t i = 0; i < counts[chan]; ++i) {
            if (values[chan][i] == key) return static_cast<int32_t>(3 * chan) + i;
        }
        if (counts[chan] == 3) return -1;
        values[chan][counts[chan]] = key;
        return static_cast<int32_t>(3 * chan) + counts[chan]++;
    };
    for (int32_t p = 0; p < SLOT_COUNT; ++p) {
        if (!(occupancy_ & (1u << p))) continue;
        const uint32_t* w = slots_[p];
        uint32_t idx = t.GetAluIndexMode(w);
        uint32_t sel[3] = {t.GetAluSrc0Sel(w), t.GetAluSrc1Sel(w), t.GetAluSrc2Sel(w)};
        uint32_t rel[3] = {t.GetAluSrc0Rel(w), t.GetAluSrc1Rel(w), t.GetAluSrc2Rel(w)};
        uint32_t chan[3] = {t.GetAluSrc0Chan(w), t.GetAluSrc1Chan(w), t.GetAluSrc2Chan(w)};
        for (int32_t k = 0; k < (aluThreeSource_[p] ? 3 : 2); ++k) {
            if (p == SLOT_T) {
                if (sel[k] == kIsaSrcPrevVector || sel[k] == kIsaSrcPrevScalar) table.forwarded[k] = 1;
                else if (sel[k] >= 128) ++table.constCycles;
            }
            if (sel[k] >= 128) continue;
            if (p != SLOT_T && k == 1 && sel[1] == sel[0] && rel[1] == rel[0] && chan[1] == chan[0]) continue;
            uint32_t key = rel[k] ? sel[k] + idx + 127 : sel[k];
            int32_t id = readId(chan[k], key);
            if (p == SLOT_T)
                table.scalar[k] = id;
            else
                table.vector[3 * p + k] = id;
        }
    }
    int32_t orders[5] = {0, 0, 0, 0, 0};
    if (!scFindReadPortOrders(&table, orders)) return;  // the scheduler keeps groups readable
    for (int32_t p = 0; p < SLOT_COUNT; ++p) {
        if (occupancy_ & (1u << p)) t.SetAluBankSwizzle(slots_[p], static_cast<uint32_t>(orders[p]));
    }
}

// 64-bit operations: a value takes a channel pair (x y, or z w); component 0 is the pair's low
// channel, component 1 its high channel.
void UnifiedAssembler::EncodeDouble(IRInst* inst) {
    const IsaFieldTable& t = *fields_;
    int32_t op = inst->Opcode();
    bool lowPair = inst->WritesChannel(0) || inst->WritesChannel(1);
    int32_t base = lowPair ? 0 : 2;
    bool wide = op == OP_FREXP_64 || op == OP_MUL_64 || op == OP_MULADD_64;
    uint32_t slots = 0;
    if (wide) {
        slots = 0xF;
    } else {
        if (inst->WritesChannel(0) || inst->WritesChannel(1)) slots |= 0x3;
        if (inst->WritesChannel(2) || inst->WritesChannel(3)) slots |= 0xC;
    }
    bool threeSource = op == OP_MULADD_64;
    auto put = [&](int32_t slot, int32_t field, int32_t src, int32_t component, bool abs) {
        uint32_t* w = slots_[slot];
        int32_t pairBase = wide ? base : (slot & 2);
        SourceSel s = ResolveSource(inst, src, pairBase + component);
        WriteSource(w, field, s);
        if (abs && field == 0) t.SetAluSrc0Abs(w, s.abs);
        if (abs && field == 1) t.SetAluSrc1Abs(w, s.abs);
    };
    auto zero = [&](int32_t slot, int32_t field) {
        if (field == 0) t.SetAluSrc0Sel(slots_[slot], kIsaSrcZero);
        if (field == 1) t.SetAluSrc1Sel(slots_[slot], kIsaSrcZero);
    };
    for (int32_t pair = 0; pair < 4; pair += 2) {
        if (!((slots >> pair) & 1u)) continue;
        int32_t f = pair, s = pair + 1;
        switch (op) {
        case OP_FREXP_64:
            if (pair == 0) {
                put(1, 0, 1, 0, true);
                put(0, 0, 1, 1, true);
                zero(0, 1);
                zero(1, 1);
            } else {
                zero(2, 0);
                zero(2, 1);
                zero(3, 0);
                zero(3, 1);
            }
            break;
        case OP_FLT64_TO_FLT32:
        case OP_FRACT_64:
        case OP_LDEXP_64:
            put(s, 0, 1, 0, true);
            put(f, 0, 1, 1, true);
            if (op == OP_LDEXP_64) {
                put(s, 1, 2, 0, true);
                put(f, 1, 2, 0, true);
            } else {
                zero(s, 1);
                zero(f, 1);
            }
            break;
        case OP_FLT32_TO_FLT64:
            put(f, 0, 1, 0, true);
            zero(f, 1);
            zero(s, 0);
            zero(s, 1);
            break;
        case OP_MUL_64:
        case OP_MULADD_64:
            for (int32_t k = pair; k < pair + 2; ++k) {
                int32_t component = k == 3 ? 0 : 1;
                put(k, 0, 1, component, op == OP_MUL_64);
                put(k, 1, 2, component, op == OP_MUL_64);
                if (threeSource) put(k, 2, 3, component, false);
            }
            break;
        default:  // ADD_64 and the 64-bit predicate sets
            put(s, 0, 1, 0, true);
            put(s, 1, 2, 0, true);
            put(f, 0, 1, 1, true);
            put(f, 1, 2, 1, true);
            break;
        }
    }
    int32_t r = RegisterNumber(inst);
    int32_t n = Tgt()->ClientRegisterCount();
    uint32_t hw = static_cast<uint32_t>(scOpHardwareOpcode(op, Ops()));
    uint32_t modifier = OutputModifier(inst->outputShift);
    for (int32_t i = 0; i < 4; ++i) {
        if (!((slots >> i) & 1u)) continue;
        uint32_t* w = slots_[i];
        occupancy_ |= 1u << i;
        bool written = inst->WritesChannel(i);
        bool forwardOnly = !threeSource && IsForwardOnlyReg(r, inst, 2);
        if (written) {
            t.SetAluDstGpr(w, static_cast<uint32_t>(forwardOnly ? 0 : r));
            NoteGpr(r);
            NoteSlotResult(i, r, i);
            if (forwardOnly) NoteForwardOnly(i, inst, r, i);
        } else {
            t.SetAluDstGpr(w, threeSource ? static_cast<uint32_t>(127 - n) : 0u);
            NoteSlotResult(i, -1, -1);
        }
        int32_t pred = inst->predicateSelect < 7 ? kPredSelMap[inst->predicateSelect] : 0;
        t.SetAluPredSel(w, pred < 0 ? 0u : static_cast<uint32_t>(pred));
        t.SetAluDstChan(w, static_cast<uint32_t>(i));
        t.SetAluClamp(w, inst->saturate);
        if (threeSource) {
            t.SetAluOp3Opcode(w, hw + modifier);
            aluThreeSource_[i] = true;
        } else {
            t.SetAluOutputModifier(w, modifier);
            t.SetAluOpcode(w, hw);
            t.SetAluWriteMask(w, written && !forwardOnly);
            t.SetAluUpdatePred(w, scIsPredSetOpcode(op));
            t.SetAluUpdateExecMask(w, UpdatesExecMask(op));
        }
    }
}

// Revision A merges fog into the colour through a move in the scalar slot of the group, into the
// register after the program's highest one.
void UnifiedAssembler::EmitFogMove() {
    if (host_->IsRevisionB()) return;
    const IsaFieldTable& t = *fields_;
    uint32_t n = static_cast<uint32_t>(host_->RegistersInUse(0, namedGprs_));
    host_->Words()->fogRegister = static_cast<int32_t>(n);
    uint32_t* w = slots_[SLOT_T];
    w[0] = w[1] = 0;
    occupancy_ |= 1u << SLOT_T;
    t.SetAluDstGpr(w, n);
    t.SetAluDstChan(w, 0);
    t.SetAluWriteMask(w, 1);
    t.SetAluOpcode(w, 25);
    t.SetAluSrc0Sel(w, n);
    t.SetAluSrc0Chan(w, 0);
    t.SetAluSrc1Sel(w, kIsaSrcZero);
    t.SetAluFogMerge(w, 1);
    fwd_[SLOT_T] = Forward{};
}
