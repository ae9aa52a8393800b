/*
 * Gives each result channel of an instruction a value number, so that equal computations can be
 * recognised by equal numbers. Reset prepares a record, BuildKey turns the numbers held by the
 * source definitions' records into a key, and Evaluate derives the computed channels from that
 * key. MergePreviousValue may then widen the write mask, and StoreResults combines computed and
 * previous numbers and files the record with its instruction, where later records find their
 * sources. The order matters, as each step reads what the one before it left. Literal and computed
 * numbers come from one ValueNumbers object per compiler.
 */
#include "sc/opt/value_record.h"

#include <cstring>

#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/ir/opcode_table.h"
#include "sc/opt/partial_write_merges.h"
#include "sc/opt/value_numbering.h"
#include "sc/target/target.h"

namespace {

bool IsPhi(const IRInst* inst) { return inst->Opcode() == OP_IR_PHI_NODE; }

// Sources proper: the previous-value operand is not one of them.
int32_t ValueSourceCount(const IRInst* inst) {
    int32_t n = inst->srcCount - (inst->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0);
    // The key has rows for sources 1 to 3 only, so longer lists are cut: a phi with five sources
    // counts as 3 here, and code that needs the rest goes back to srcCount.
    return n < 3 ? n : 3;
}

// The kind comes from the source's definition when there is one, and from the operand itself
// otherwise.
bool ReadsOliOrOri(const IRInst* inst) {
    if (inst->Opcode() != OP_IR_PROJECTION || inst->srcCount < 1) return false;
    const IROperand& src = inst->Operand(1);
    int32_t kind = src.def ? src.def->DestKind() : src.kind;
    return kind == RK_OLI || kind == RK_ORI;
}

// This word goes into the key to keep apart instructions that would otherwise compare equal.
// Returning the id ties the key to one instruction; 0 adds no distinction.
int32_t IdentityWord(const IRInst* inst) {
    switch (inst->Opcode()) {
    case OP_SCATTER: case OP_COLOR_FOG: case OP_COLOR_FOG_2: case OP_EMIT: return inst->id;
    case OP_IR_LOAD_VERTEX: return static_cast<int32_t>(inst->payload[0]);
    default: break;
    }
    if (inst->Kind() == OPK_PRESUB_UNARY || inst->Kind() == OPK_PRESUB_BINARY || ReadsOliOrOri(inst)) return inst->id;
    return 0;
}

// Opcodes whose every result channel is a value nobody else computes.
bool AlwaysFresh(const IRInst* inst) {
    switch (inst->Opcode()) {
    case OP_CALLEE_DEF: case OP_SCATTER: case OP_EXPORT_RING: case OP_IR_MERGE: return true;
    default: break;
    }
    if (ReadsOliOrOri(inst)) return true;
    if (inst->Opcode() == OP_IR_PROJECTION) {
        int32_t k = inst->DestKind();
        return k == RK_CBI || k == RK_TBI || k == RK_ORI || k == RK_SBI;
    }
    return false;
}

}  // namespace

// IR_CMP1D qualifies by its compare kind, the other three opcodes by opcode alone.
bool IRInst::IsCompareLike() const {
    switch (Opcode()) {
    case OP_IR_CMP1D: {
        const int32_t kind = scCompareKind(this);
        return kind == 0 || kind == 1 || kind == 6 || kind == 7;
    }
    case OP_IR_PHI_NODE: case OP_XORi: case OP_SETNEi: return true;
    default: return false;
    }
}

// Only the head is replaced. The key, R, F, D, U and previousNumbers keep what they held, so
// reusing a record for a new computation takes Reset.
void ValueRecord::SetOwner(IRInst* owner, uint32_t view, Compiler* owningCompiler) {
    results = {};
    computed = {};
    inst = owner;
    swizzle = view;
    compiler = owningCompiler;
}

// D and previousNumbers are not cleared here because BuildKey rewrites them in full.
void ValueRecord::Reset(IRInst* owner, Compiler* owningCompiler) {
    SetOwner(owner, SC_SWIZZLE_IDENTITY, owningCompiler);
    for (int32_t c = 0; c < 4; ++c) {
        R[c] = nullptr;
        F[c] = nullptr;
    }
    // BuildKey sets destKind and destNumber only for some destinations and relies on zero
    // elsewhere, and the key compares as bytes, so stale fields would keep equal computations
    // apart.
    key = {};
    GatherUsedChannels();
    inst->EnsureValueRecords(compiler);
}

// SetOwner clears both sets, so they are copied after it. The other record must be a different
// one, or its numbers are gone before the copy.
void ValueRecord::CloneHead(const ValueRecord& other) {
    SetOwner(other.inst, other.swizzle, other.compiler);
    results = other.results;
    computed = other.computed;
}

// R, F, D, U and the scope depths are not copied; they stay as the target had them.
void ValueRecord::CopyFrom(const ValueRecord& other) {
    CloneHead(other);
    key = other.key;
    for (int32_t c = 0; c < 4; ++c) previousNumbers[c] = other.previousNumbers[c];
}

// The methods here use the result without a null test, so numbering must already be set up for the
// compiler. scGetValueRecord and scSourceHasValues test for null themselves.
ValueNumbers* ValueRecord::Numbers() const { return scValueNumbers(compiler); }

LiteralValue* ValueRecord::Literal(uint32_t bits) const { return Numbers()->Literal(bits); }
int32_t ValueRecord::LiteralNumber(uint32_t bits) const { return Literal(bits)->number; }

LiteralValue* ValueRecord::ChannelLiteralRecord(int32_t c) const {
    // A null result makes EvaluateNumbers give the channel a fresh number. Although the method is
    // const, it can alter the literal record, which is shared by the users of that word.
    if (!inst->LiteralChannelDefined(c)) return nullptr;
    LiteralValue* lit = Literal(inst->LiteralValue(c));
    // A literal that already has a kind and is not marked negated or shifted keeps its present
    // home. Otherwise this load becomes the home, with baseBits equal to bits since nothing has to
    // be applied to the register to obtain the word.
    if (lit->kind != 0 && !(lit->flags & (LITERAL_FLAG_NEGATED | LITERAL_FLAG_SHIFTED))) return lit;
    // The literal lives in this load's register channel from now on.
    lit->kind = 2;
    lit->reg = inst->Operand(0).reg;
    lit->channel = c;
    lit->baseBits = lit->bits;
    lit->flags = 0;
    lit->negate = 0;
    lit->shift = 0;
    scIRContext(compiler)->IrTarget()->ShareNegatedLiteral(lit, compiler);
    return lit;
}

ValueRecord* scGetValueRecord(IRInst* inst, uint32_t view, int32_t a, int32_t b, Compiler* compiler) {
    Arena* arena = scIRContext(compiler)->IrPassArena();
    auto* record = new (arena) ValueRecord();
    record->SetOwner(inst, view, compiler);
    record->scopeHigh = a;
    record->scopeLow = b;
    ValueNumbers* numbers = scValueNumbers(compiler);
    // A negative answer from MayHold spares the lookup at each depth.
    if (numbers && !numbers->MayHold(ValueNumbers::RESULTS, record)) return record;
    // Depths are tried from a down to b, and the first hit wins. When a is below b, nothing is
    // searched and the bare record is returned.
    for (int32_t d = a; numbers && d >= b; --d) {
        if (void* hit = numbers->ResultsTable(d)->Find(record)) {
            // The caller gets a copy, so changing it leaves the table's record alone. Its key is
            // empty and its scope depths are 0, as CloneHead carries neither.
            auto* copy = new (arena) ValueRecord();
            copy->CloneHead(*static_cast<ValueRecord*>(hit));
            return copy;
        }
    }
    return record;
}

bool scSourceHasValues(const IRInst* inst, int32_t i, uint32_t selects, const uint32_t* values, int32_t mode,
                       Compiler* compiler) {
    const ValueRecord* def = scInstValueRecord(inst->SourceDef(i));
    ValueNumbers* numbers = scValueNumbers(compiler);
    for (uint32_t c = 0; c < 4; ++c) {
        // Channels not asked about are skipped before any other test, so a call that selects none
        // returns true even without a definition.
        if (scByte(selects, c) != 0) continue;
        const uint32_t select = inst->SwizzleByte(i, static_cast<int32_t>(c));
        if (!def || !numbers || select >= 4) return false;
        const int32_t n = def->results.number[select];
        // An unknown value fails in both modes: it cannot be shown to equal the word, nor to
        // differ from it.
        if (!scIsLiteralNumber(n)) return false;
        // Words compare as bits, so 0x80000000 and 0x00000000 differ although both are zero as
        // floats. The source's own NEG and ABS are not applied.
        const bool same = numbers->LiteralBits(n) == values[c];
        if (mode == 0 ? !same : same) return false;
    }
    return true;
}

void scMergeNonZeroWords(uint32_t* target, const uint32_t* source) {
    for (int32_t k = 0; k < 8; ++k) {
        // Zero means "leave alone", so this cannot clear a word: merging 5, 0 into 1, 2 gives 5,
        // 2.
        if (source[k] != 0) target[k] = source[k];
    }
}

void ValueRecord::GatherUsedChannels() {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    for (int32_t s = 1; s <= 3; ++s) {
        // The answer depends on the destination's write mask as well as on the sources, so it has
        // to be gathered again after a rewrite, as RefreshKey does. Sources past the count need no
        // channels.
        U[s] = s <= ValueSourceCount(inst) ? scSourceChannelsNeeded(inst, s, cfg, inst->Operand(0).select) : 0;
    }
}

void ValueRecord::LoadSourceNumbers() {
    ValueNumbers* numbers = Numbers();
    const int32_t n = ValueSourceCount(inst);
    for (int32_t s = 1; s <= 3; ++s) {
        D[s] = s <= n ? scInstValueRecord(inst->SourceDef(s)) : nullptr;
        // The source's modifiers hold for all its channels (a phi's sources have none).
        const bool neg = s <= n && !IsPhi(inst) && inst->SourceNeg(s);
        const bool abs = s <= n && !IsPhi(inst) && inst->SourceAbs(s);
        for (int32_t c = 0; c < 4; ++c) {
            key.v[s][c] = VN_NONE;
            key.modifiers[s - 1][c] = 0;
            if (s > n) continue;
            uint32_t select = inst->SwizzleByte(s, c);
            // A select of 4 or more reads no channel of the definition, so the entry stays
            // VN_NONE.
            if (select >= 4) continue;
            int32_t v;
            if (D[s]) {
                v = D[s]->results.number[select];
            } else {
                // A read of a value not numbered yet equals nothing: a number of its own, not looked
                // up by this record's key, which is only half built here (and would match a record
                // whose channel reads nothing).
                v = numbers->NewChannelValue(nullptr, c)->number;
            }
            if (scIsLiteralNumber(v)) {
                // Modifiers are folded into a literal, ABS before NEG: 0xC0000000 (-2.0) becomes
                // 0x40000000, then 0xC0000000 again. A negated read of 1.0 thus gets the same
                // number as a plain read of -1.0, and its modifier entry stays 0.
                uint32_t bits = numbers->LiteralBits(v);
                if (abs) bits &= 0x7fffffffu;
                if (neg) bits ^= 0x80000000u;
                v = numbers->Literal(bits)->number;
            } else if (scIsComputedNumber(v)) {
                // A computed value keeps its number under a modifier, so the modifier must be in
                // the key, or x and -x would look alike.
                key.modifiers[s - 1][c] = (neg ? 1 : 0) | (abs ? 2 : 0);
            }
            key.v[s][c] = v;
        }
    }
    D[0] = nullptr;
    // Without a previous value these stay VN_UNDEFINED; VN_NONE below means there is one but its
    // definition has no record.
    for (int32_t& n : previousNumbers) n = VN_UNDEFINED;
    if (inst->TestFlag(IRF_PREVIOUS_VALUE)) {
        PreviousValue prev;
        inst->GetPreviousValue(&prev);
        D[0] = scInstValueRecord(prev.def);
        for (int32_t c = 0; c < 4; ++c) {
            uint32_t select = scByte(prev.swizzle, static_cast<uint32_t>(c));
            // A select that names no channel falls back to the channel's own position.
            if (select >= 4) select = static_cast<uint32_t>(c);
            previousNumbers[c] = D[0] ? D[0]->results.number[select] : VN_NONE;
        }
    }
}

static_assert(IR_PAYLOAD_WORDS + sizeof(FetchState) / sizeof(uint32_t) == VN_PAYLOAD_KEY_WORDS,
              "a key's payload number covers the payload and a fetch's state record");

void ValueRecord::BuildKey() {
    static_assert(IR_OPCODE_COUNT <= INT16_MAX, "opcodes fit the key's opcode field");
    key.opcode = static_cast<int16_t>(inst->Opcode());
    const int32_t destKind = inst->DestKind();
    // For these destinations the register is part of what makes two computations equal. For
    // ordinary GPR results both fields stay 0, so equal computations into different registers
    // share a key.
    if (!scRegKindIsGpr(destKind) || inst->TestFlag(IRF_FIXED_DEST) || inst->TestFlag(IRF_PHYSICAL_DEST) ||
        inst->Opcode() == OP_IR_UNDEFINED) {
        key.destKind = static_cast<int16_t>(destKind);  // an operand's kind is 16 bits wide
        key.destNumber = inst->Operand(0).number;
    }
    key.identity = IdentityWord(inst);
    key.saturate = inst->saturate;
    key.shift = inst->outputShift;
    LoadSourceNumbers();
    for (int32_t s = 1; s <= 3; ++s) {
        // Sources read through an index match only when the same instruction supplies that index,
        // since the key compares its address.
        key.index[s - 1] = s <= ValueSourceCount(inst) ? inst->OperandIndexInstr(s) : nullptr;
    }
    // Most instructions have no payload (and a phi's is not compared): those words are all zero.
    uint32_t any = 0;
    if (!IsPhi(inst)) {
        for (const uint32_t w : inst->payload) any |= w;
    }
    if (any == 0) {
        // Number 0 stands for an all-zero payload, which needs no lookup.
        key.payloadNumber = 0;
        return;
    }
    // Words past the payload stay zero unless a fetch's state fills them, so the number never
    // depends on leftover memory.
    uint32_t words[VN_PAYLOAD_KEY_WORDS] = {};
    std::memcpy(words, inst->payload, IR_PAYLOAD_WORDS * sizeof(uint32_t));
    // Two fetches with separate but equal state records fetch alike.
    const int32_t kind = inst->Kind();
    if (kind == OPK_DERIVATIVE || kind == OPK_FETCH_SPECIAL || kind == OPK_TEXTURE_FETCH) {
        if (const FetchState* state = inst->GetFetchState()) {
            // The address is dropped because it would keep apart fetches whose state records are
            // equal but separate.
            words[PW_FETCH_STATE] = 0;
            std::memcpy(words + IR_PAYLOAD_WORDS, state->field, sizeof(state->field));
        }
    }
    // Keys are built while values are numbered (the source numbers above read the same object): a
    // number of 0 here would make every payload equal.
    key.payloadNumber = Numbers()->PayloadNumber(words);
}

// Unlike Reset, this keeps R and F, so results that rules recorded there are still available to
// Evaluate after an in-place rewrite.
void ValueRecord::RefreshKey() {
    key = {};
    GatherUsedChannels();
    BuildKey();
}

// ---- evaluation ----

int32_t ValueRecord::EvalChannelNumber(int32_t c) {
    // The first rule that applies wins: an agreeing phi, a move, a select with a literal
    // condition, a recorded literal in R, another value's record in F, and last a fresh number.
    ValueNumbers* numbers = Numbers();
    auto fresh = [&]() {
        // A rule may have made the channel's record already (to hold a fact).
        if (!F[c] || F[c]->owner != this || F[c]->channel != c) F[c] = numbers->NewChannelValue(this, c);
        // Both calls work on F[c], so it has to exist first.
        PropagateSignClass(c);
        PropagateRangeClass(c);
        return F[c]->number;
    };
    // A source number passed on: literals through the output modifiers, computed values only
    // when nothing modifies them.
    auto passOn = [&](int32_t s) {
        int32_t v = key.v[s][c];
        if (scIsLiteralNumber(v)) {
            // The shift comes before the clamp: 0.75 doubled is 1.5 and clamps to 1.0, whereas
            // clamping first would leave 1.5. Source modifiers are already folded into the
            // literal.
            uint32_t bits = scApplySaturate(inst, scApplyOutputShift(inst, numbers->LiteralBits(v)));
            return numbers->Literal(bits)->number;
        }
        const bool plain = !inst->HasOutputModifier() && !inst->SourceHasModifier(s);
        if (scIsComputedNumber(v) && plain) {
            // F[c] now points to a record that may belong to another instruction, so the sign and
            // range classes can be read from the original value. The owner test in fresh() keeps
            // such a record from being taken for this channel's own.
            F[c] = numbers->FindValueInfo(v);
            return v;
        }
        return fresh();
    };
    if (IsPhi(inst)) {
        // VN_NONE in every source means that nothing is read, which is no shared value to pass on.
        if (ChannelAllSourcesEqual(c) && key.v[1][c] != VN_NONE) return key.v[1][c];
        return fresh();
    }
    const int32_t op = inst->Opcode();
    if (inst->Kind() == OPK_MOVE || op == OP_COLOR_FOG) return passOn(1);
    if (op == OP_CNDE_V || op == OP_CNDGE_V || op == OP_CNDGT_V) {
        uint32_t cond = ChannelLiteral(1, c);
        if (cond != VN_UNKNOWN_WORD) {
            float f;
            std::memcpy(&f, &cond, sizeof f);
            // The condition is tested as a float, so -0.0 counts as zero and a NaN fails all three
            // tests and picks source 3. With 0.0, CNDE and CNDGE pick source 2 and CNDGT picks
            // source 3.
            bool first = op == OP_CNDE_V ? f == 0.0f : op == OP_CNDGE_V ? f >= 0.0f : f > 0.0f;
            return passOn(first ? 2 : 3);
        }
    }
    if (R[c]) return R[c]->number;
    // A rule found the channel to be another computed value.
    if (F[c] && F[c]->owner != this && scIsComputedNumber(F[c]->number)) return F[c]->number;
    return fresh();
}

// Numbers come first because the class passes look up the classes of the values just numbered.
void ValueRecord::Evaluate() {
    EvaluateNumbers();
    ComputeResultSignClasses();
    ComputeResultRangeClasses();
}

void ValueRecord::EvaluateNumbers() {
    ValueNumbers* numbers = Numbers();
    const int32_t op = inst->Opcode();
    const bool phiUndefined = IsPhi(inst) && [&] {
        for (int32_t i = 1; i <= inst->srcCount; ++i) {
            // A phi can be reached before one of its sources has a record, as on a loop's back
            // edge. Agreement cannot be shown then, so each channel gets a new number.
            if (!scInstValueRecord(inst->SourceDef(i))) return true;
        }
        return false;
    }();
    if (phiUndefined || AlwaysFresh(inst)) {
        for (int32_t c = 0; c < 4; ++c) {
            F[c] = numbers->NewChannelValue(this, c);
            computed.number[c] = F[c]->number;
        }
        return;
    }
    if (inst->Kind() == OPK_MIX) {
        for (int32_t c = 0; c < 4; ++c) {
            computed.number[c] = VN_UNWRITTEN;
            if (!inst->WritesChannel(c)) continue;
            for (int32_t s = 1; s <= inst->srcCount; ++s) {
                // Select 4 means this source does not supply the channel; the first source that
                // does decides it.
                if (inst->SwizzleByte(s, c) == 4) continue;
                // The key holds only sources 1 to 3, so a channel supplied by a later one gets a
                // new number even if its value is known elsewhere.
                computed.number[c] = s <= 3 ? key.v[s][c] : numbers->NewChannelValue(this, c)->number;
                break;
            }
        }
        return;
    }
    if (op == OP_IR_UNDEFINED) {
        for (int32_t& n : computed.number) n = VN_UNDEFINED;
        return;
    }
    const int32_t destKind = inst->DestKind();
    if (inst->IsLiteralLoad() && (destKind == RK_C || destKind == RK_K || destKind == RK_ENC)) {
        for (int32_t c = 0; c < 4; ++c) {
            if (LiteralValue* lit = ChannelLiteralRecord(c)) {
                // The number belongs to the word, not to the register, so every load of 0x3f800000
                // that comes through here yields the same one.
                computed.number[c] = lit->number;
            } else {
                F[c] = numbers->NewChannelValue(this, c);
                computed.number[c] = F[c]->number;
            }
        }
        return;
    }
    OpcodeTableView table = scIRContext(compiler)->IrOpcodeTable();
    const bool oneValue = (scOpIsScalar(op, table) && !scOpHasMixedChannels(op, table)) || scOpReplicatesResult(op, table);
    bool replicate = oneValue;
    // Agreeing sources make one value of every channel; an instruction without sources (an input
    // load) has nothing to agree, and its channels are distinct values.
    if (!replicate && !scOpIsCrossChannel(op, table) && !IsPhi(inst) && ValueSourceCount(inst) > 0) {
        replicate = true;
        // For example, a component-wise add writing x and y from r1.xx and r2.zz computes one
        // value, so both channels get one number. If either source differs between x and y, each
        // channel is evaluated alone.
        for (int32_t s = 1; s <= ValueSourceCount(inst) && replicate; ++s) replicate = UsedChannelsAgree(s);
    }
    if (replicate) {
        int32_t first = scFirstWrittenChannel(inst->Operand(0).select);
        // With no channel written, channel 0 stands in so that there is something to evaluate.
        if (first < 0) first = 0;
        int32_t n = EvalChannelNumber(first);
        for (int32_t c = 0; c < 4; ++c) {
            // Sources agree only over the written channels: an unwritten one computes what its own
            // source channels give, which an equal key writing that channel takes over.
            if (!oneValue && !inst->WritesChannel(c)) {
                computed.number[c] = EvalChannelNumber(c);
                continue;
            }
            // For a one-value opcode this covers unwritten channels too, which is what
            // MergePreviousValue compares with the previous value.
            computed.number[c] = n;
            // Sharing the record lets the channels share its sign and range classes as well.
            F[c] = F[first];
        }
        return;
    }
    for (int32_t c = 0; c < 4; ++c) computed.number[c] = EvalChannelNumber(c);
}

// Runs after Evaluate, whose computed numbers it compares, and before StoreResults, which reads
// the mask it changes. If a scalar result written to x has the number the previous value holds in
// y, writing y as well changes nothing, and once all four channels are written the previous value
// need not be read.
void ValueRecord::MergePreviousValue() {
    if (!inst->TestFlag(IRF_PREVIOUS_VALUE) || inst->Kind() == OPK_MOVE) return;
    IRContext* context = scIRContext(compiler);
    OpcodeTableView table = context->IrOpcodeTable();
    const int32_t op = inst->Opcode();
    const bool scalar = scOpIsScalar(op, table);
    // Only a result that is one value in every channel can be written where the previous value
    // already holds it; a unit that issues scalar opcodes one channel at a time gains nothing.
    if (!((scalar && !scOpHasMixedChannels(op, table)) || scOpReplicatesResult(op, table))) return;
    if (scalar && (context->IrTargetFlags() & TGF_SCALAR_OPCODES)) return;
    ValueNumbers* numbers = Numbers();
    for (int32_t c = 0; c < 4 && numbers->BelowChangeLimit(); ++c) {
        if (inst->WritesChannel(c) || !scSameKnownValue(computed.number[c], previousNumbers[c])) continue;
        if (c == 3 && context->IrIsOptionOn(59)) continue;
        // A zero select byte marks the channel as written.
        inst->Operand(0).select = scWithByte(inst->Operand(0).select, static_cast<uint32_t>(c), 0);
        numbers->CountChange();
    }
    if (inst->WrittenChannelCount() == 4u) {
        scDropPreviousValue(inst, compiler);
        numbers->CountChange();
    }
}

void ValueRecord::StoreResults() {
    if (inst->Kind() == OPK_STORE || inst->Kind() == OPK_STORE_B) {
        // A store's numbers are kept whole, without regard to write mask or previous value.
        results = computed;
    } else {
        const bool hasPrevious = inst->TestFlag(IRF_PREVIOUS_VALUE);
        for (int32_t c = 0; c < 4; ++c) {
            const bool written = inst->WritesChannel(c);
            results.number[c] = written ? computed.number[c] : hasPrevious ? previousNumbers[c] : VN_UNWRITTEN;
            // Only the previous value's number is carried over; its sign and range classes are
            // left unknown here.
            results.sign[c] = written ? computed.sign[c] : static_cast<int8_t>(SIGN_UNKNOWN);
            results.range[c] = written ? computed.range[c] : static_cast<int8_t>(RANGE_UNKNOWN);
        }
    }
    *inst->EnsureValueRecords(compiler)->Slot(0) = reinterpret_cast<uintptr_t>(this);
}

// ---- source tests ----

uint32_t ValueRecord::ChannelLiteral(int32_t s, int32_t c) const {
    // The word has the source's NEG and ABS already applied, because LoadSourceNumbers folded them
    // in.
    return scIsLiteralNumber(key.v[s][c]) ? Numbers()->LiteralBits(key.v[s][c]) : VN_UNKNOWN_WORD;
}

uint32_t ValueRecord::SourceCommonLiteral(int32_t s) const {
    uint32_t common = VN_UNKNOWN_WORD;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        uint32_t bits = ChannelLiteral(s, c);
        // One unknown or differing channel spoils the result. With 2.0 in x and y the common word
        // is 0x40000000; with 2.0 and 1.0 there is none.
        if (bits == VN_UNKNOWN_WORD || (common != VN_UNKNOWN_WORD && bits != common)) return VN_UNKNOWN_WORD;
        common = bits;
    }
    // Still VN_UNKNOWN_WORD when the instruction writes no channel.
    return common;
}

// Takes the number first and the source second. With no written channel it returns true.
bool ValueRecord::SourceIsUniform(int32_t n, int32_t s) const {
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c) && key.v[s][c] != n) return false;
    }
    return true;
}

// Compares numbers only, so a computed x and -x match here; a rule that depends on the sign must
// compare modifiers itself. Source 0 stands for the previous value.
bool ValueRecord::SourcesMatch(int32_t a, int32_t b) const {
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c) && V(a, c) != V(b, c)) return false;
    }
    return true;
}

bool ValueRecord::ChannelAllSourcesEqual(int32_t c) const {
    const int32_t n = IsPhi(inst) ? inst->srcCount : ValueSourceCount(inst);
    for (int32_t s = 2; s <= n && s <= 3; ++s) {
        // Comparing neighbours is enough, as equality carries along the row. Modifiers are not
        // looked at, and a single source agrees trivially.
        if (key.v[s][c] != key.v[s - 1][c]) return false;
    }
    if (IsPhi(inst)) {
        // Phis may have more than three sources: compare the rest through their definitions.
        for (int32_t s = 4; s <= n; ++s) {
            const ValueRecord* r = scInstValueRecord(inst->SourceDef(s));
            uint32_t select = inst->SwizzleByte(s, c);
            // A source without a record, or one that reads no channel, counts as different.
            if (!r || select >= 4 || r->results.number[select] != key.v[1][c]) return false;
        }
    }
    return true;
}

bool ValueRecord::UsedChannelsAgree(int32_t s) const {
    int32_t seen = VN_NONE, seenModifiers = 0;
    for (int32_t k = 0; k < 4; ++k) {
        // Channels that are unwritten, or whose select reads nothing, have no say.
        if (!inst->WritesChannel(k) || inst->SwizzleByte(s, k) >= 4) continue;
        if (seen == VN_NONE) {
            seen = key.v[s][k];
            // Modifiers must agree too, since a computed number is the same with and without NEG.
            seenModifiers = key.modifiers[s - 1][k];
        } else if (key.v[s][k] != seen || key.modifiers[s - 1][k] != seenModifiers) {
            return false;
        }
    }
    // A source of which no written channel reads anything does not agree, so it stops
    // EvaluateNumbers from replicating one channel's number.
    return seen != VN_NONE;
}
