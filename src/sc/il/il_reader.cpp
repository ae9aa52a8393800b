/*
 * Frames a stream of IL tokens into whole instructions and hands them out one per NextToken call,
 * with control flow partly resolved on the way. ReadInstruction gathers the tokens, then
 * ConsumeInMode and SkipConsumes discard dead ones, and Process hands the rest to handlers that
 * deliver, drop or rewrite them. Tokens come from the stream at cursor_ or from the push-back
 * stack, whose frames say where reading goes on; calls, conditional breaks and switch clauses are
 * expanded by pushing frames or moving cursor_. Constants fold only if their definitions were read
 * earlier. The first fault ends reading for good.
 */
#include "sc/il/il_reader.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace {

// Tops a push-back frame. FetchToken looks for it in opcode position only, so the same word as an
// operand or literal inside an instruction is plain data.
constexpr uint32_t kFrameMarker = 0xFFFFFFFFu;
// EffectiveOpcode maps numbers from here up to 0, and PushbackTop returns this number when no
// construct is open.
constexpr uint32_t kFirstInternalOpcode = 241;
constexpr uint32_t kMatrixShapeBase = IL_INTERNAL_MMUL_4X4;
// Both ends of the range count, hence the 1. A shape from the control field is tested against this
// before it is added to the base.
constexpr uint32_t kMatrixShapes = IL_INTERNAL_MMUL_3X2 - IL_INTERNAL_MMUL_4X4 + 1;
// Codes 0 to 5 are valid. CompareHolds takes anything past 4 as "less than", so HandleIfc has to
// refuse larger codes first.
constexpr uint32_t kRelationalCodes = 6;

// Opcodes of 241 and above count as 0 in the end and skip tests.
uint32_t EffectiveOpcode(uint32_t token) {
    const uint32_t op = ILInstrToken::kOpcode.Get(token);
    return op >= kFirstInternalOpcode ? 0 : op;
}

// The openers that dead-code modes nest by, each closed by an ENDIF. Conditional breaks and calls
// are absent on purpose: in dead code they are consumed before Process expands them, so no ENDIF
// of theirs turns up.
bool IsIfOpener(uint32_t op) {
    return op == IL_OP_IFC || op == IL_OP_IFNZ || op == IL_OP_IF_LOGICALZ || op == IL_OP_IF_LOGICALNZ;
}

// Sign-extends the 16-bit field, so 0xFFFE reads as -2. Definitions and lookups both go through
// here, which keeps their keys equal.
int32_t RegisterNumber(uint32_t token) {
    return static_cast<int16_t>(ILOperandToken::kRegister.Get(token));
}

// The source modifier applied to the four components of a constant: selects, invert, bias, times
// two, sign, divide, absolute value, negate. False when the modifier is refused.
bool ApplySourceModifier(const uint32_t in[4], uint32_t modifier, float out[4]) {
    float v[4];
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t sel = ILModifierToken::Select(c).Get(modifier);
        if (sel <= 3) {
            // The stored word is reinterpreted, not converted: 0x3F800000 becomes 1.0.
            std::memcpy(&v[c], &in[sel], sizeof(float));
        } else if (sel == 4) {
            v[c] = 0.0f;
        } else if (sel == 5) {
            v[c] = 1.0f;
        } else {
            return false;
        }
    }
    const uint32_t divide = ILModifierToken::kDivide.Get(modifier);
    if (divide == 4) return false;
    // The steps build on each other, so their order matters: 0.25 with invert, bias and times two
    // goes 0.75, 0.25, 0.5, and sign would then make it 1. A NaN fails both sign tests and becomes
    // 0.
    for (float& x : v) {
        if (ILModifierToken::kInvert.Get(modifier)) x = 1.0f - x;
        if (ILModifierToken::kBias.Get(modifier)) x = x - 0.5f;
        if (ILModifierToken::kTimesTwo.Get(modifier)) x = x * 2.0f;
        if (ILModifierToken::kSign.Get(modifier)) x = x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
    }
    if (divide >= 1 && divide <= 3) {
        // The divisor is copied first because the loop also divides that component, turning it
        // into 1. With divide 1, (2, 4, 6, 8) gives (0.5, 1, 1.5, 2). A zero divisor follows float
        // rules and yields infinity or NaN.
        const float d = v[divide];
        for (float& x : v) x = x / d;
    }
    for (uint32_t c = 0; c < 4; ++c) {
        // Absolute value precedes negation, so the two together give -|x|: both 3 and -3 end as
        // -3.
        if (ILModifierToken::kAbsolute.Get(modifier)) v[c] = std::fabs(v[c]);
        if (ILModifierToken::Negate(c).Get(modifier)) v[c] = -v[c];
        out[c] = v[c];
    }
    return true;
}

// The then-part of a folded IL_OP_IFC stays when this holds.
bool CompareHolds(uint32_t code, float a, float b) {
    // With a NaN on either side code 0 holds and the other five fail, so the codes are not simply
    // opposites of each other.
    switch (code) {
    case 0: return !(a == b);
    case 1: return a == b;
    case 2: return a >= b;
    case 3: return a > b;
    case 4: return a <= b;
    default: return a < b;
    }
}

}  // namespace

// Includes ELSE but not WHILE; SkipConsumes, which counts levels with this, corrects for both
// itself. A bare opcode works as well as a full token.
bool scIlOpensConstruct(uint32_t token) {
    switch (EffectiveOpcode(token)) {
    case IL_OP_ELSE:
    case IL_OP_FUNC:
    case IL_OP_IFC:
    case IL_OP_IFNZ:
    case IL_OP_LOOP:
    case IL_OP_IF_LOGICALZ:
    case IL_OP_IF_LOGICALNZ: return true;
    default: return false;
    }
}

// Only the register field changes, so the bits that tell how many words follow the token stay
// valid.
uint32_t scAdjustOperandToken(uint32_t token, bool targetFlag80) {
    if (targetFlag80 && ILOperandToken::kType.Get(token) == 16) return ILOperandToken::kRegister.Set(token, 15);
    return token;
}

// ---- ILInput ----

ILInput* ILInput::Create(Arena* attemptArena, Compiler* compiler, const void* program, uint32_t sizeBytes,
                         ILReaderFault* fault) {
    // Indexed by the shader type of the version token, one bit per type: type 2 gives 16.
    static const uint32_t kTypeFlags[4] = {2, 4, 16, 64};
    // Bytes that do not fill a word are dropped: 11 bytes make 2 words.
    const uint32_t words = sizeBytes / 4;
    // Has to come before the version word is read below. A refused program leaves nothing
    // allocated.
    if (words < kILHeaderWords) {
        *fault = IL_FAULT_SHORT_HEADER;
        return nullptr;
    }
    const uint32_t type = ILVersionToken::kShaderType.Get(ilTokenAt(program, 1));
    if (type >= 4) {
        *fault = IL_FAULT_CONTROL_FIELD;
        return nullptr;
    }
    ILInput* in = static_cast<ILInput*>(scArenaNew(sizeof(ILInput), attemptArena));
    in->compiler = compiler;
    in->typeFlags = kTypeFlags[type];
    in->shaderCount = 1;
    // The pointer is kept and the words are not copied, so the program must outlive this object.
    in->streams[0] = static_cast<const uint32_t*>(program);
    in->streams[1] = nullptr;
    in->streamWords[0] = words;
    in->streamWords[1] = 0;
    in->moreStreams = nullptr;
    in->reserved = 0;
    *fault = IL_FAULT_NONE;
    return in;
}

void ILInput::Release() { scArenaDelete(this); }

// ---- construction ----

ILReader::ILReader(const void* stream, uint32_t words, Arena* passArena, const ILReaderSettings& settings)
    : arena_(passArena),
      settings_(settings),
      origin_(static_cast<const uint8_t*>(stream)),
      words_(words),
      budget_(settings.readBudget),
      ifStack_(passArena, 16),
      constructs_(passArena, 8),
      pool_(passArena, 8),
      callStack_(passArena, 8),
      pushback_(passArena, 32),
      called_(passArena, 4),
      defined_(passArena, 4) {
    // The bottom frame goes in before the header test, so the push-back stack is in its base state
    // even when construction fails.
    ResetPushback();
    if (words_ < kILHeaderWords) {
        Fail(IL_FAULT_SHORT_HEADER);
        return;
    }
    header_ = ilTokenAt(origin_, 0);
    version_ = ilTokenAt(origin_, 1);
}

// Releases the arrays in the reverse of their construction order. Records and Construct blocks
// come from arena_->Alloc and stay with the arena.
ILReader::~ILReader() {
    pushback_.ReleaseData();
    defined_.ReleaseData();
    called_.ReleaseData();
    callStack_.ReleaseData();
    pool_.ReleaseData();
    constructs_.ReleaseData();
    ifStack_.ReleaseData();
}

// Only notes the stream; it is opened once the first one has ended without a fault. The words are
// read in place and must stay alive until then and beyond. Null means there is no second stream.
void ILReader::SetStream(const void* stream, uint32_t words) {
    second_ = static_cast<const uint8_t*>(stream);
    secondWords_ = words;
}

// A frame is pushed as resume position, state, mode, marker, and FetchToken pops it in the
// opposite order. PushFrame uses the same layout; change all three together.
void ILReader::ResetPushback() {
    pushback_.Clear();
    // The bottom frame: returning to it ends the stream.
    pushback_.Push(0);
    pushback_.Push(kStateEnded);
    pushback_.Push(kModeNormal);
    pushback_.Push(kFrameMarker);
}

// Position, inline depth and push-back start afresh, while constant records, the called and
// defined lists and the read budget carry over from the first stream.
void ILReader::StartSecondStream() {
    origin_ = second_;
    words_ = secondWords_;
    inlineDepth_ = 0;
    ResetPushback();
    state_ = kStateStream;
    if (words_ < kILHeaderWords) {
        Fail(IL_FAULT_SHORT_HEADER);
        return;
    }
    // HandleCall restarts its search at first_, so functions are looked for in this stream from
    // now on.
    cursor_ = first_ = kILHeaderWords;
}

// Keeps the first fault and reports it once; later calls only stop the reader again. The current
// tokens are void afterwards, so callers return at once. NextToken checks fault_ itself, so a
// handler's return value no longer matters after a fault.
void ILReader::Fail(ILReaderFault fault) {
    const bool first = fault_ == IL_FAULT_NONE;
    if (first) fault_ = fault;
    state_ = kStateEnded;
    count_ = 0;
    if (first && settings_.failSink) settings_.failSink(settings_.failContext, kILReaderErrorCode);
}

// ---- token framing ----

bool ILReader::FetchToken(uint32_t i) {
    assert(i < kMaxTokens && "token slot out of range");
    uint32_t t;
    // Goes round again only after popping a frame, because the wanted token then has to come from
    // the source that frame resumes.
    for (;;) {
        if (state_ == kStateStream) {
            if (cursor_ >= words_) {
                // Running out between instructions means the program has no end token; running out
                // inside one means the instruction is cut off.
                Fail(i == 0 ? IL_FAULT_MISSING_END : IL_FAULT_PAST_STREAM);
                return false;
            }
            t = ilTokenAt(origin_, cursor_++);
        } else if (state_ == kStatePushback) {
            // The bottom frame is never popped past: popping it ends the stream.
            assert(!pushback_.IsEmpty() && "push-back stack below its bottom frame");
            t = static_cast<uint32_t>(scArrayPop(&pushback_));
            // A frame can be left only between instructions. The pops restore what PushFrame
            // saved: mode, state, then the position in the stream.
            if (i == 0 && t == kFrameMarker) {
                mode_ = static_cast<uint8_t>(scArrayPop(&pushback_));
                state_ = static_cast<uint8_t>(scArrayPop(&pushback_));
                cursor_ = static_cast<uint32_t>(scArrayPop(&pushback_));
                if (state_ == kStateEnded) {
                    tokens_[0] = IL_OP_ENDMAIN;
                    EndOfProgram();
                    return false;
                }
                // ReadInstruction had no position to record while reading pushed-back tokens. The
                // instruction really starts here, and HandleCase and HandleDefault use instrStart_
                // as a place to jump back to.
                if (state_ == kStateStream) instrStart_ = cursor_;
                continue;
            }
        } else {
            tokens_[i] = IL_OP_ENDMAIN;
            return false;
        }
        break;
    }
    tokens_[i] = t;
    if (i != 0) return true;
    const uint32_t op = EffectiveOpcode(t);
    // The search lets ENDMAIN through, since function bodies may follow the main program. Only END
    // proves that the function does not exist.
    if (mode_ == kModeCallSearch) {
        if (op == IL_OP_END) {
            Fail(IL_FAULT_UNDEFINED_FUNCTION);
            return false;
        }
        return true;
    }
    // When inlining, bodies are read at their calls, so ENDMAIN finishes the program. Otherwise it
    // is delivered like other instructions and reading goes on to END.
    if (op == IL_OP_END || (op == IL_OP_ENDMAIN && Inlining())) {
        state_ = kStateEnded;
        EndOfProgram();
        return false;
    }
    return true;
}

// Appends one token to the current instruction. A false return comes with a fault already set, so
// callers just pass it on.
bool ILReader::Take() {
    if (count_ >= kMaxTokens) {
        Fail(IL_FAULT_TOO_LONG);
        return false;
    }
    if (!FetchToken(count_)) {
        if (fault_ == IL_FAULT_NONE) Fail(IL_FAULT_PAST_STREAM);  // an END inside an instruction
        return false;
    }
    ++count_;
    return true;
}

// Index operand: its modifier, one token when its relative bits are 0 and bit 25 is set, and its
// immediate.
bool ILReader::ReadIndexOperand() {
    const uint32_t at = count_;
    if (!Take()) return false;
    const uint32_t t = tokens_[at];
    if (ILOperandToken::kModifier.Get(t) && !Take()) return false;
    // The bit 25 word counts only without relative bits, unlike in ReadDimensionPart, which takes
    // it either way.
    if (ILOperandToken::kRelative.Get(t) == 0 && ILOperandToken::kDimension.Get(t) && !Take()) return false;
    if (ILOperandToken::kImmediate.Get(t) && !Take()) return false;
    return true;
}

// Second address part of a source: an operand-style token with its own modifier, relative address,
// one token for its bit 25, and immediate.
bool ILReader::ReadDimensionPart() {
    const uint32_t at = count_;
    if (!Take()) return false;
    const uint32_t t = tokens_[at];
    if (ILOperandToken::kModifier.Get(t) && !Take()) return false;
    const uint32_t rel = ILOperandToken::kRelative.Get(t);
    if (rel == ILOperandToken::kRelativeAddress && !Take()) return false;
    // Nesting stops here: an index operand contains no further operand, which bounds an operand's
    // length.
    if (rel == ILOperandToken::kRelativeIndexOperand && !ReadIndexOperand()) return false;
    if (ILOperandToken::kDimension.Get(t) && !Take()) return false;
    if (ILOperandToken::kImmediate.Get(t) && !Take()) return false;
    return true;
}

// Order of an operand's tokens: the operand token, its high-number word, its modifier, its relative
// address (address token or index operand), its second address part, its immediate.
bool ILReader::ReadOperand(bool destination) {
    // Flags are read from the operand token itself, so its slot is remembered while count_ moves
    // on. A source with a modifier and an immediate takes three tokens.
    const uint32_t at = count_;
    if (!Take()) return false;
    const uint32_t t = tokens_[at];
    if (ILOperandToken::kHighNumber.Get(t) && !Take()) return false;
    if (ILOperandToken::kModifier.Get(t) && !Take()) return false;
    const uint32_t rel = ILOperandToken::kRelative.Get(t);
    if (rel == ILOperandToken::kRelativeAddress && !Take()) return false;
    if (rel == ILOperandToken::kRelativeIndexOperand && !ReadIndexOperand()) return false;
    if (ILOperandToken::kDimension.Get(t)) {
        if (!destination) {
            if (!ReadDimensionPart()) return false;
        } else if (ILOperandToken::kType.Get(t) == 33 && !Take()) {
            return false;
        }
    }
    if (ILOperandToken::kImmediate.Get(t) && !Take()) return false;
    // MakeCopies copies whole operands into a fixed buffer, so their length is limited here as
    // well as by the token array.
    if (count_ - at > kMaxOperandTokens) {
        Fail(IL_FAULT_TOO_LONG);
        return false;
    }
    return true;
}

// Expands one operand into consecutive registers: register 5 with repeat 3 yields 5, 6, 7 and 8.
// The first reference points into tokens_, the others into copies_, and modifier and address words
// are repeated unchanged. The references hold until the next ReadInstruction, which reuses both
// buffers.
void ILReader::MakeCopies(uint32_t start, uint32_t length, uint32_t repeat, uint32_t** refs) {
    refs[0] = &tokens_[start];
    for (uint32_t k = 1; k <= repeat; ++k) {
        assert(copyUsed_ + length <= sizeof(copies_) / sizeof(copies_[0]) && "copy buffer too small");
        uint32_t* copy = &copies_[copyUsed_];
        std::memcpy(copy, &tokens_[start], length * sizeof(uint32_t));
        copy[0] = ILOperandToken::kRegister.Set(copy[0], ILOperandToken::kRegister.Get(copy[0]) + k);
        copyUsed_ += length;
        refs[k] = copy;
    }
}

bool ILReader::ReadInstruction() {
    fetchFlag_ = false;
    count_ = literalStart_ = literalCount_ = 0;
    dstCount_ = srcCount_ = copyUsed_ = 0;
    // Pushed-back tokens have no place in the stream.
    instrStart_ = state_ == kStateStream ? cursor_ : kNoPosition;
    // Skipped, searched and re-read instructions cost one each too, so the budget also bounds the
    // work of call expansion and switch rewinding.
    if (budget_ == 0) {
        Fail(IL_FAULT_BUDGET);
        return false;
    }
    --budget_;

    if (!FetchToken(0)) {
        ++finished_;
        if (fault_ != IL_FAULT_NONE) return false;
        // The first stream's ending token is still delivered as a one-token instruction. Only the
        // state changes here; the second stream is opened on the next NextToken call, so the
        // caller can handle the end first.
        if (second_ && !secondUsed_) {
            mode_ = kModeNormal;
            state_ = kStateSecondStream;
            secondUsed_ = true;
            count_ = 1;
            return true;
        }
        return false;
    }
    count_ = 1;
    uint32_t op = ILInstrToken::kOpcode.Get(tokens_[0]);
    const ILOpcodeInfo* info = ilFindOpcode(op);
    if (!info) {
        Fail(IL_FAULT_UNKNOWN_OPCODE);
        return false;
    }
    if (info->flags & IL_FLAG_MATRIX_SHAPE) {
        // The shape is an offset: 0 selects the 4X4 opcode. The token is rewritten and its table
        // row looked up again, because the operand counts and repeats below must come from the
        // specific shape.
        const uint32_t shape = ILInstrToken::kControl.Get(tokens_[0]) & 0x3fff;
        if (shape >= kMatrixShapes) {
            Fail(IL_FAULT_CONTROL_FIELD);
            return false;
        }
        op = kMatrixShapeBase + shape;
        tokens_[0] = ILInstrToken::kOpcode.Set(tokens_[0], op);
        info = ilFindOpcode(op);
    }

    if ((info->flags & IL_FLAG_INLINE_DATA) && ILInstrToken::kSecondModifier.Get(tokens_[0])) {
        // Opcode token, a count word and that many data words; the data stay in the stream and the
        // translator gets the instruction's offset.
        if (state_ != kStateStream) {
            Fail(IL_FAULT_UNBALANCED);
            return false;
        }
        if (cursor_ >= words_) {
            Fail(IL_FAULT_PAST_STREAM);
            return false;
        }
        // After this read cursor_ is at most words_, so the subtraction cannot wrap, whereas
        // cursor_ + n could for a huge count.
        const uint32_t n = ilTokenAt(origin_, cursor_++);
        if (n > words_ - cursor_) {
            Fail(IL_FAULT_PAST_STREAM);
            return false;
        }
        cursor_ += n;
        // Replaces the count word by the offset of the opcode token; the count can be read again
        // from there.
        tokens_[1] = instrStart_;
        count_ = 2;
        return true;
    }

    uint32_t instrTokens;
    if (info->flags & IL_FLAG_NO_INSTR_MODIFIERS) {
        instrTokens = 1;
    } else if (info->flags & IL_FLAG_ONE_INSTR_MODIFIER) {
        instrTokens = 2;
    } else {
        // Total including the opcode token: both modifier fields at 1 give 3. Table rows with a
        // fixed count ignore these fields.
        instrTokens = 1 + ILInstrToken::kModifier.Get(tokens_[0]) + ILInstrToken::kSecondModifier.Get(tokens_[0]);
    }
    if ((info->flags & IL_FLAG_FETCH_EXTRA_TOKEN) && ILInstrToken::kExtraToken.Get(tokens_[0])) {
        ++instrTokens;
        fetchFlag_ = true;
    }
    while (count_ < instrTokens) {
        if (!Take()) return false;
    }

    if (info->dstCount > 0) {
        const uint32_t start = count_;
        if (!ReadOperand(true)) return false;
        const uint32_t repeat = info->repeat[0] > kMaxRepeat ? kMaxRepeat : info->repeat[0];
        MakeCopies(start, count_ - start, repeat, dst_);
        // Counts the destination and its copies, whereas srcCount_ counts sources and leaves their
        // copies to srcCopies_.
        dstCount_ = 1 + repeat;
    }
    assert(info->srcCount <= kMaxSources && "IL table row with more sources than the reader keeps");
    for (uint32_t i = 0; i < info->srcCount; ++i) {
        const uint32_t start = count_;
        if (!ReadOperand(false)) return false;
        // Entry 0 of the repeat table belongs to the destination and entries 1 to 3 to the first
        // three sources; later sources are not repeated.
        uint32_t repeat = i < 3 ? info->repeat[i + 1] : 0;
        if (repeat > kMaxRepeat) repeat = kMaxRepeat;
        MakeCopies(start, count_ - start, repeat, src_[i]);
        srcCopies_[i] = repeat;
        srcCount_ = i + 1;
    }

    uint32_t literals = info->literalCount;
    if (info->flags & IL_FLAG_CONTROL_LITERAL_COUNT) {
        const uint32_t control = ILInstrToken::kControl.Get(tokens_[0]);
        // The control field can raise the table's count but not lower it: table 1 with control 3
        // reads three words, with control 0 still one.
        if (control > literals) literals = control;
    }
    literalStart_ = count_;
    for (uint32_t i = 0; i < literals; ++i) {
        if (!Take()) return false;
    }
    literalCount_ = literals;

    if ((info->flags & IL_FLAG_COMMENT) && literals > 0) {
        // The low half of the last literal is the length of the comment text in words.
        const uint32_t skip = tokens_[count_ - 1] & 0xFFFFu;
        if (state_ == kStateStream) {
            if (skip > words_ - cursor_) {
                Fail(IL_FAULT_PAST_STREAM);
                return false;
            }
            cursor_ += skip;
        } else {
            // Pushed-back words can only be passed by popping them. They land in the slot after
            // the instruction and count_ stays put, so they do not become part of it.
            for (uint32_t k = 0; k < skip; ++k) {
                if (!FetchToken(count_)) {
                    if (fault_ == IL_FAULT_NONE) Fail(IL_FAULT_PAST_STREAM);
                    return false;
                }
            }
        }
    }
    return true;
}

// ---- records ----

void ILReader::Append(List* list, int32_t key, const uint32_t values[4]) {
    Record* r = static_cast<Record*>(arena_->Alloc(sizeof(Record)));
    r->key = key;
    std::memcpy(r->values, values, sizeof(r->values));
    r->next = nullptr;
    // Appending at the tail while lookups start at the head makes the first definition of a key
    // win over later ones.
    if (list->tail) {
        list->tail->next = r;
    } else {
        list->head = r;
    }
    list->tail = r;
}

void ILReader::AddLabel(int32_t key, int32_t value) {
    const uint32_t values[4] = {static_cast<uint32_t>(value), 0, 0, 0};
    Append(&labels_, key, values);
}

// Process stores 0 or 1 as the value, which leaves -1 free to mean that the key is unknown.
int32_t ILReader::FindLabel(int32_t key) const {
    for (const Record* r = labels_.head; r; r = r->next) {
        if (r->key == key) return static_cast<int32_t>(r->values[0]);
    }
    return -1;
}

void ILReader::AddLiteralRecord(int32_t key, const uint32_t values[4]) { Append(&literalsA_, key, values); }

void ILReader::AddLiteralRecord2(int32_t key, const uint32_t values[4]) { Append(&literalsB_, key, values); }

bool ILReader::ReadLiteral(int32_t key, float result[4], const uint32_t* modifier) const {
    for (const Record* r = literalsA_.head; r; r = r->next) {
        // Without a modifier, 0x3210 selects the components in their own order and sets no other
        // bit. A refused modifier also returns false, and the caller then leaves the instruction
        // unfolded.
        if (r->key == key) return ApplySourceModifier(r->values, modifier ? *modifier : 0x3210u, result);
    }
    return false;
}

// ---- constructs ----

ILReader::Construct* ILReader::Innermost() const {
    return constructs_.IsEmpty() ? nullptr : constructs_.PtrAt<Construct>(constructs_.Count() - 1);
}

uint32_t ILReader::PushbackTop() const {
    const Construct* c = Innermost();
    return c ? c->opcode : kFirstInternalOpcode;
}

// The block at pool index d serves whatever construct is open at depth d. A popped Construct is
// therefore overwritten by the next push at that depth, and pointers to it must not be kept.
ILReader::Construct* ILReader::PushConstruct(uint32_t opcode) {
    const uint32_t depth = constructs_.Count();
    Construct* c;
    if (depth < pool_.Count()) {
        c = pool_.PtrAt<Construct>(depth);
    } else {
        c = static_cast<Construct*>(arena_->Alloc(sizeof(Construct)));
        pool_.Push(reinterpret_cast<GrowArray::Word>(c));
    }
    *c = Construct{};
    c->opcode = opcode;
    // Whoever closes the construct compares the if stack with this height to find ifs left open
    // inside.
    c->ifDepth = ifStack_.Count();
    constructs_.Push(reinterpret_cast<GrowArray::Word>(c));
    return c;
}

void ILReader::PopConstruct() {
    assert(!constructs_.IsEmpty() && "construct stack underflow");
    scArrayPop(&constructs_);
}

void ILReader::PushIf(uint32_t value) {
    // The low two bits hold 0 for an if that is delivered, 1 when its then-part is kept, 2 when it
    // is dead; the rest is the construct depth. Value 1 inside three constructs gives 13. ELSE and
    // ENDIF compare the depth, so an if cannot be closed in another construct.
    ifStack_.Push(value | (constructs_.Count() << 2));
    // Folded ifs do not appear in the output and make nothing conditional, so only delivered ones
    // are counted.
    if (value == 0) {
        ++openIfs_;
        if (Construct* c = Innermost()) ++c->openIfs;
    }
}

// The innermost construct when it is a switch; a fault otherwise.
ILReader::Construct* ILReader::InnermostSwitch(uint32_t) {
    Construct* c = Innermost();
    if (!c || c->opcode != IL_OP_SWITCH) {
        Fail(IL_FAULT_UNBALANCED);
        return nullptr;
    }
    return c;
}

bool ILReader::EndOfProgram() {
    if (mode_ == kModeCallSearch) {
        Fail(IL_FAULT_UNDEFINED_FUNCTION);
        return false;
    }
    if (mode_ != kModeNormal || !ifStack_.IsEmpty() || !constructs_.IsEmpty()) {
        Fail(IL_FAULT_UNBALANCED);
        return false;
    }
    // Every called number must be defined: both lists sorted, then one merge walk.
    auto ascending = [](GrowArray::Word a, GrowArray::Word b) { return a > b ? 1 : (a < b ? -1 : 0); };
    called_.Sort(ascending);
    defined_.Sort(ascending);
    // j stays on a match, so repeated calls find it again: called 2, 2, 5 against defined 1, 2, 5
    // passes. When inlining, the called list is empty, since HandleCall checks by searching.
    uint32_t j = 0;
    for (uint32_t i = 0; i < called_.Count(); ++i) {
        while (j < defined_.Count() && defined_.At(j) < called_.At(i)) ++j;
        if (j == defined_.Count() || defined_.At(j) != called_.At(i)) {
            Fail(IL_FAULT_UNDEFINED_FUNCTION);
            return false;
        }
    }
    return true;
}

// ---- injection ----

void ILReader::PushFrame(uint32_t resumeAt) {
    // Saves the current state and mode, so callers push the frame before changing either. If the
    // reader is already on pushed-back tokens, the remaining ones are read after this frame is
    // popped.
    pushback_.Push(resumeAt);
    pushback_.Push(state_);
    pushback_.Push(mode_);
    pushback_.Push(kFrameMarker);
}

// Inserts a one-word instruction, after which reading continues at resumeAt. The tokens of the
// current instruction stay intact, so it can still be delivered first.
void ILReader::InjectTokens2(uint32_t extra, uint32_t resumeAt) {
    PushFrame(resumeAt);
    pushback_.Push(extra);
    state_ = kStatePushback;
}

// Turns a conditional instruction into an if around a plain one, pushed last token first. CALLNZ
// with one source token s and function 7 is pushed as ENDIF, 7, CALL, s, IFNZ and reads back as
// IFNZ s, CALL 7, ENDIF.
void ILReader::InjectTokens4(uint32_t opcode, uint32_t n, uint32_t extra, uint32_t operand) {
    tokens_[0] = ILInstrToken::kOpcode.Set(tokens_[0], opcode);
    PushFrame(cursor_);
    pushback_.Push(IL_OP_ENDIF);
    pushback_.Push(operand);
    pushback_.Push(extra);
    for (uint32_t i = n; i-- > 0;) pushback_.Push(tokens_[i]);
    state_ = kStatePushback;
}

void ILReader::InjectTokens3(uint32_t opcode, uint32_t n, uint32_t extra) {
    // Only the opcode field is replaced, so the compare code of a BREAKC reaches HandleIfc
    // unchanged.
    tokens_[0] = ILInstrToken::kOpcode.Set(tokens_[0], opcode);
    PushFrame(cursor_);
    pushback_.Push(IL_OP_ENDIF);
    pushback_.Push(extra);
    for (uint32_t i = n; i-- > 0;) pushback_.Push(tokens_[i]);
    state_ = kStatePushback;
}

// Replaces the current instruction by a bare opcode token with at most one literal word.
void ILReader::RebuildAs(uint32_t opcode, bool withLiteral, uint32_t literal) {
    tokens_[0] = opcode;
    count_ = 1;
    dstCount_ = srcCount_ = 0;
    literalStart_ = 1;
    literalCount_ = 0;
    if (withLiteral) {
        tokens_[1] = literal;
        count_ = 2;
        literalCount_ = 1;
    }
}

// ---- the instruction handlers ----

bool ILReader::PlainConstSource(const uint32_t* operand, uint32_t type) const {
    // Accepts an operand of one token and at most a modifier. Ruling out the high-number word is
    // what lets FoldSource take word 1 as the modifier.
    const uint32_t t = operand[0];
    return ILOperandToken::kType.Get(t) == type && ILOperandToken::kRelative.Get(t) == 0 &&
           !ILOperandToken::kDimension.Get(t) && !ILOperandToken::kImmediate.Get(t) &&
           !ILOperandToken::kHighNumber.Get(t);
}

bool ILReader::FoldSource(const uint32_t* operand, float* value) const {
    if (!PlainConstSource(operand, ILOperandToken::kTypeConstFloat)) return false;
    const uint32_t* modifier = ILOperandToken::kModifier.Get(operand[0]) ? &operand[1] : nullptr;
    float v[4];
    // Fails when the constant has not been defined so far; the if then stays in the output.
    if (!ReadLiteral(RegisterNumber(operand[0]), v, modifier)) return false;
    *value = v[0];
    // The comparison uses the first component after the modifier, so a first select of 2 compares
    // the constant's third component.
    return true;
}

bool ILReader::HandleIfc() {
    const uint32_t code = ILInstrToken::kCompare.Get(tokens_[0]);
    if (code >= kRelationalCodes) {
        Fail(IL_FAULT_RELATIONAL_CODE);
        return false;
    }
    float a, b;
    if (settings_.foldConstants && srcCount_ == 2 && FoldSource(Source(0), &a) && FoldSource(Source(1), &b)) {
        if (CompareHolds(code, a, b)) {
            PushIf(1);
        } else {
            // Nothing is delivered up to the matching ELSE or ENDIF. The entry with value 2 stays
            // on the stack so that a live else-part can still be closed by its ENDIF.
            PushIf(2);
            mode_ = kModeDeadThen;
            modeDepth_ = 0;
        }
        return false;
    }
    PushIf(0);
    return true;
}

bool ILReader::HandleIfnz() {
    // Labels hold boolean constants (register type 0).
    const int32_t label =
        srcCount_ == 1 && PlainConstSource(Source(0), 0) ? FindLabel(RegisterNumber(Source(0)[0])) : -1;
    if (label < 0) {
        PushIf(0);
        return true;
    }
    if (label != 0) {
        PushIf(1);
    } else {
        PushIf(2);
        mode_ = kModeDeadThen;
        modeDepth_ = 0;
    }
    return false;
}

// The innermost construct decides what a break means. Inside an inlined call with no loop or
// switch of its own it would have to leave the function, which is a fault.
bool ILReader::HandleBreak() {
    Construct* c = Innermost();
    if (!c || c->opcode == IL_OP_CALL) {
        Fail(IL_FAULT_STRAY_BREAK);
        return false;
    }
    if (c->opcode == IL_OP_LOOP || c->opcode == IL_OP_WHILE) {
        // What follows a break is unreachable up to the close of the surrounding block, so
        // SkipConsumes drops it.
        skip_ = true;
        skipDepth_ = 0;
        return true;
    }
    // Under a delivered if, the break is conditional and the clause goes on after it, so it gets
    // its own opcode and inCase stays set.
    if (c->openIfs > 0) {
        tokens_[0] = ILInstrToken::kOpcode.Set(tokens_[0], IL_INTERNAL_RET_DYN_SW);
        return true;
    }
    if (!c->defaultDone) {
        c->inCase = 0;
        return true;
    }
    // Reached while the default clause is being read on its second visit. ENDSWITCH ends that
    // clause anyway, so the break is dropped together with the rest of the switch.
    mode_ = kModeSkipToEndSwitch;
    modeDepth_ = 0;
    return false;
}

bool ILReader::HandleCall() {
    // At the depth limit the call is left out and no fault is raised.
    if (inlineDepth_ >= kMaxInlineDepth) return false;
    const int32_t function = literalCount_ ? static_cast<int32_t>(tokens_[literalStart_]) : 0;
    if (!Inlining()) {
        called_.Push(static_cast<uint32_t>(function));
        return true;
    }
    // Saves cursor, state and mode before the search changes them; HandleRet returns through this
    // frame.
    PushFrame(cursor_);
    ++inlineDepth_;
    // Pushed in the order dynamic return, loops, ifs; HandleRet pops them the other way round. The
    // counters then start at zero, so whether a return is conditional is judged within the called
    // function alone.
    callStack_.Push(dynamicReturn_ ? 1u : 0u);
    callStack_.Push(static_cast<uint32_t>(openLoops_));
    callStack_.Push(static_cast<uint32_t>(openIfs_));
    dynamicReturn_ = false;
    openLoops_ = openIfs_ = 0;
    state_ = kStateStream;
    mode_ = kModeCallSearch;
    cursor_ = first_;
    searchedFunction_ = function;
    PushConstruct(IL_OP_CALL);
    return false;
}

bool ILReader::HandleRet() {
    if (!Inlining()) return true;
    if (inlineDepth_ == 0) {
        // A return from the main program: the bottom frame ends the stream.
        state_ = kStatePushback;
        return false;
    }
    const Construct* c = Innermost();
    // The final return has to stand directly in the function body, with no construct or if still
    // open.
    if (!c || c->opcode != IL_OP_CALL || ifStack_.Count() != c->ifDepth) {
        Fail(IL_FAULT_UNBALANCED);
        return false;
    }
    // Both values describe the called function and must be read before the caller's are restored.
    const bool hadDynamicReturn = dynamicReturn_;
    const uint32_t depthBefore = inlineDepth_;
    --inlineDepth_;
    openIfs_ = static_cast<int32_t>(scArrayPop(&callStack_));
    openLoops_ = static_cast<int32_t>(scArrayPop(&callStack_));
    dynamicReturn_ = scArrayPop(&callStack_) == 1;
    PopConstruct();
    state_ = kStatePushback;
    if (hadDynamicReturn) {
        // The marker carries the function's own depth, the same number HandleRetDyn writes into
        // the early returns, so each can be matched to its end.
        RebuildAs(IL_OP_ENDINLINEFUNC, true, depthBefore);
        return true;
    }
    return false;
}

bool ILReader::HandleRetDyn() {
    const Construct* c = Innermost();
    // A return directly in a switch clause ends that clause unconditionally, just as a break
    // would.
    const bool quietSwitch = c && c->opcode == IL_OP_SWITCH && c->openIfs == 0;
    const bool plain = openIfs_ == 0 && openLoops_ == 0 && !quietSwitch;
    if (!Inlining()) {
        if (plain) {
            RebuildAs(IL_OP_RET, false, 0);
            openIfs_ = openLoops_ = 0;
            dynamicReturn_ = false;
        }
        return true;
    }
    // Outside ifs, loops and switches an early return is the function's ordinary one.
    if (plain) return HandleRet();
    if (literalCount_) tokens_[literalStart_] = inlineDepth_;
    // Makes HandleRet deliver an end marker for this function.
    dynamicReturn_ = true;
    if (!quietSwitch) {
        skip_ = true;
        skipDepth_ = 0;
        return true;
    }
    if (c->defaultDone) {
        mode_ = kModeSkipToEndSwitch;
        modeDepth_ = 0;
        return true;
    }
    // The return is delivered first and the injected break next. Without it the clause would still
    // count as open, and the next CASE would be taken as fall-through.
    InjectTokens2(IL_OP_BREAK, cursor_);
    return true;
}

// Fall-through is resolved by reading code twice. For "case 1: A; case 2: B; break" the second
// label is dropped and its position kept, giving case 1 with A and B. The next label or ENDSWITCH
// then jumps back, and case 2 is delivered with B alone.
bool ILReader::HandleCase() {
    Construct* c = InnermostSwitch(IL_OP_CASE);
    if (!c) return false;
    // On the second visit to the default clause later labels are ignored, so default falls through
    // into the code behind them.
    if (c->defaultDone) return false;
    if (!c->inCase) {
        // Zero can mean "none" because positions start after the header. The current label is not
        // lost: it is reached again after the jump.
        if (c->resume) {
            cursor_ = c->resume;
            mode_ = kModeNormal;
            c->resume = 0;
            return false;
        }
        c->inCase = 1;
        return true;
    }
    // Only the first label fallen through is kept; later ones are found again when reading resumes
    // there.
    if (!c->resume) c->resume = instrStart_;
    return false;
}

bool ILReader::HandleDefault() {
    Construct* c = InnermostSwitch(IL_OP_DEFAULT);
    if (!c) return false;
    // The default clause is put off to the end. Outside a clause it is skipped for now, and
    // ENDSWITCH comes back to this position; inside one only its label is dropped, since the case
    // falls through into it.
    c->defaultPos = instrStart_;
    if (!c->inCase) {
        if (c->defaultDone) return true;
        mode_ = kModeSkipDefault;
        modeDepth_ = 0;
        return false;
    }
    return c->defaultDone != 0;
}

// Can be met several times for one switch, with one piece of pending work done per visit: resume
// after fall-through, close an open clause, read the default clause, and finally close the switch.
// Each step clears or sets its own mark, so it is not repeated.
bool ILReader::HandleEndSwitch() {
    Construct* c = InnermostSwitch(IL_OP_ENDSWITCH);
    if (!c) return false;
    if (c->inCase && c->resume) {
        // The last clause has no break, so one is supplied before jumping back; HandleBreak then
        // clears inCase.
        InjectTokens2(IL_OP_BREAK, c->resume);
        c->resume = 0;
        return false;
    }
    if (!c->inCase && c->resume) {
        cursor_ = c->resume;
        c->resume = 0;
        return false;
    }
    if (c->inCase) {
        // Resumes at this same ENDSWITCH, which is then handled with no clause open.
        InjectTokens2(IL_OP_BREAK, instrStart_);
        c->inCase = 0;
        return false;
    }
    if (c->defaultPos && !c->defaultDone) {
        cursor_ = c->defaultPos;
        c->defaultDone = 1;
        return false;
    }
    if (ifStack_.Count() != c->ifDepth) {
        Fail(IL_FAULT_UNBALANCED);
        return false;
    }
    PopConstruct();
    return true;
}

// Modes 1 to 5 consume instructions; true when this one ends the mode and is to be processed.
bool ILReader::ConsumeInMode(uint32_t op) {
    // Instructions consumed here never reach Process, so their definitions are not recorded and
    // their conditional forms not expanded.
    switch (mode_) {
    case kModeCallSearch:
        // The FUNC token itself is consumed too; the body starts with the next instruction.
        if (op == IL_OP_FUNC && literalCount_ && static_cast<int32_t>(tokens_[literalStart_]) == searchedFunction_) {
            mode_ = kModeNormal;
        }
        return false;
    case kModeDeadThen:
    case kModeDeadElse:
        if (IsIfOpener(op)) {
            ++modeDepth_;
        } else if (op == IL_OP_ENDIF) {
            if (modeDepth_ == 0) {
                // Only the folded if's own entry is removed. Nested ifs were counted in modeDepth_
                // and never pushed, and openIfs_ does not include folded ones.
                scArrayPop(&ifStack_);
                mode_ = kModeNormal;
            } else {
                --modeDepth_;
            }
        } else if (op == IL_OP_ELSE && modeDepth_ == 0 && mode_ == kModeDeadThen) {
            mode_ = kModeNormal;
        }
        return false;
    case kModeSkipDefault:
    case kModeSkipToEndSwitch:
        // Nested switches are skipped whole.
        if (op == IL_OP_SWITCH) {
            ++modeDepth_;
            return false;
        }
        if (op == IL_OP_ENDSWITCH && modeDepth_ > 0) {
            --modeDepth_;
            return false;
        }
        if (modeDepth_ > 0) return false;
        // A skipped default ends at the next CASE of the same switch, while a finished switch ends
        // only at its ENDSWITCH. Either one still has to be processed, hence true.
        if (op == IL_OP_ENDSWITCH || (op == IL_OP_CASE && mode_ == kModeSkipDefault)) {
            if (mode_ == kModeSkipToEndSwitch) {
                // Folded ifs of the clause lost their ENDIF with the skipped code.
                const uint32_t depth = constructs_.Count();
                while (!ifStack_.IsEmpty() && (ifStack_.At(ifStack_.Count() - 1) >> 2) >= depth) {
                    scArrayPop(&ifStack_);
                }
            }
            mode_ = kModeNormal;
            return true;
        }
        return false;
    default: return true;
    }
}

// With the skip flag set: true when the instruction is consumed.
bool ILReader::SkipConsumes(uint32_t op) {
    if (op == IL_OP_ENDMAIN || op == IL_OP_END) {
        skip_ = false;
        return false;
    }
    // An ELSE or RET closes something only at the level where skipping began; deeper down it
    // belongs to skipped code and is dropped without changing the depth.
    const bool closes = op == IL_OP_ENDIF || op == IL_OP_ENDLOOP ||
                        ((op == IL_OP_ELSE || op == IL_OP_RET) && skipDepth_ == 0);
    if (closes) {
        // For "break, if, x, endif, endif" the depth goes 0, 1, 1, 0, -1. The last token closes
        // the block around the break and has to be processed.
        if (--skipDepth_ < 0) {
            skip_ = false;
            return false;
        }
        return true;
    }
    // ELSE is left out because its if has already been counted.
    if (op != IL_OP_ELSE && (scIlOpensConstruct(op) || op == IL_OP_WHILE)) ++skipDepth_;
    return true;
}

bool ILReader::Process(uint32_t op) {
    switch (op) {
    case IL_OP_COMMENT: return false;
    case IL_OP_DEF:
    case IL_OP_DEFB: {
        // Dropped definitions are not recorded either, so they do not take part in folding.
        if (settings_.dropDefinitions) return false;
        if (settings_.foldConstants && dstCount_ > 0) {
            const uint32_t t = Dest(0)[0];
            const int32_t key = RegisterNumber(t);
            if (op == IL_OP_DEFB) {
                // Any nonzero word counts as true and is stored as 1.
                if (literalCount_) AddLabel(key, tokens_[literalStart_] != 0 ? 1 : 0);
            } else if (literalCount_ >= 4) {
                const uint32_t type = ILOperandToken::kType.Get(t);
                if (type == ILOperandToken::kTypeConstFloat) AddLiteralRecord(key, &tokens_[literalStart_]);
                if (type == ILOperandToken::kTypeConstInt) AddLiteralRecord2(key, &tokens_[literalStart_]);
            }
        }
        return true;
    }
    case IL_OP_IFC: return HandleIfc();
    case IL_OP_IFNZ: return HandleIfnz();
    case IL_OP_IF_LOGICALZ:
    case IL_OP_IF_LOGICALNZ: PushIf(0); return true;
    case IL_OP_ELSE: {
        if (ifStack_.IsEmpty()) {
            Fail(IL_FAULT_UNBALANCED);
            return false;
        }
        const uint32_t top = ifStack_.At(ifStack_.Count() - 1);
        // Value 2 means the then-part was dead. Its ELSE was consumed in that mode, so one
        // arriving here is a second ELSE.
        if ((top >> 2) != constructs_.Count() || (top & 3) == 2) {
            Fail(IL_FAULT_UNBALANCED);
            return false;
        }
        if ((top & 3) == 1) {
            mode_ = kModeDeadElse;
            modeDepth_ = 0;
            return false;
        }
        return true;
    }
    case IL_OP_ENDIF: {
        if (ifStack_.IsEmpty() || (ifStack_.At(ifStack_.Count() - 1) >> 2) != constructs_.Count()) {
            Fail(IL_FAULT_UNBALANCED);
            return false;
        }
        const uint32_t top = static_cast<uint32_t>(scArrayPop(&ifStack_)) & 3;
        // The ENDIF of a folded if disappears like its opener did.
        if (top != 0) return false;
        --openIfs_;
        if (Construct* c = Innermost()) --c->openIfs;
        return true;
    }
    case IL_OP_LOOP:
    case IL_OP_WHILE:
        // Counts loops of the current function only. A switch is not counted and is recognised
        // through the innermost construct instead.
        ++openLoops_;
        PushConstruct(op);
        return true;
    case IL_OP_SWITCH: PushConstruct(op); return true;
    case IL_OP_ENDLOOP: {
        const Construct* c = Innermost();
        if (!c || (c->opcode != IL_OP_LOOP && c->opcode != IL_OP_WHILE) || ifStack_.Count() != c->ifDepth) {
            Fail(IL_FAULT_UNBALANCED);
            return false;
        }
        PopConstruct();
        --openLoops_;
        return true;
    }
    case IL_OP_CONTINUE:
        skip_ = true;
        skipDepth_ = 0;
        return true;
    case IL_OP_BREAK: return HandleBreak();
    // Split into an if, a break and an ENDIF, which come back through the reader one by one. The
    // condition can then be folded, and HandleBreak sees the open if.
    case IL_OP_BREAKC: InjectTokens3(IL_OP_IFC, count_, IL_OP_BREAK); return false;
    case IL_OP_BREAK_LOGICALZ: InjectTokens3(IL_OP_IF_LOGICALZ, count_, IL_OP_BREAK); return false;
    case IL_OP_BREAK_LOGICALNZ: InjectTokens3(IL_OP_IF_LOGICALNZ, count_, IL_OP_BREAK); return false;
    case IL_OP_CALLNZ:
    case IL_OP_CALL_LOGICALZ:
    case IL_OP_CALL_LOGICALNZ: {
        // Tested before the split, so that a call at the limit leaves no empty if behind.
        if (inlineDepth_ >= kMaxInlineDepth) return false;
        const uint32_t ifOp = op == IL_OP_CALLNZ ? IL_OP_IFNZ : op == IL_OP_CALL_LOGICALZ ? IL_OP_IF_LOGICALZ
                                                                                          : IL_OP_IF_LOGICALNZ;
        const uint32_t function = literalCount_ ? tokens_[literalStart_] : 0;
        // The literal is held back from the if's tokens and goes to the CALL instead.
        InjectTokens4(ifOp, count_ - literalCount_, IL_OP_CALL, function);
        return false;
    }
    case IL_OP_RET_LOGICALZ:
    case IL_OP_RET_LOGICALNZ:
        // The dynamic return carries its literal word.
        InjectTokens4(op == IL_OP_RET_LOGICALZ ? IL_OP_IF_LOGICALZ : IL_OP_IF_LOGICALNZ, count_, IL_OP_RET_DYN, 0);
        return false;
    case IL_OP_CALL: return HandleCall();
    case IL_OP_RET: return HandleRet();
    case IL_OP_RET_DYN: return HandleRetDyn();
    case IL_OP_CASE: return HandleCase();
    case IL_OP_DEFAULT: return HandleDefault();
    case IL_OP_ENDSWITCH: return HandleEndSwitch();
    case IL_OP_FUNC:
        // Collected for the check in EndOfProgram that each called number has a definition.
        if (literalCount_) defined_.Push(tokens_[literalStart_]);
        return true;
    case IL_OP_ENDMAIN:
        if (!ifStack_.IsEmpty() || !constructs_.IsEmpty()) {
            Fail(IL_FAULT_UNBALANCED);
            return false;
        }
        return true;
    default: return true;
    }
}

// Delivers the next instruction that survives, or returns false at the end or on a fault. The
// delivered tokens and operand references are valid until the next call.
bool ILReader::NextToken() {
    for (;;) {
        if (fault_ != IL_FAULT_NONE) return false;
        if (state_ == kStateSecondStream) StartSecondStream();
        if (!ReadInstruction()) return false;
        // This token was already checked by EndOfProgram and must not go through Process.
        if (state_ == kStateSecondStream) return true;  // the first stream's ending token
        const uint32_t op = EffectiveOpcode(tokens_[0]);
        // Modes come first: an instruction consumed by a mode must not change the depth that
        // SkipConsumes keeps.
        if (mode_ != kModeNormal && !ConsumeInMode(op)) continue;
        if (skip_ && SkipConsumes(op)) continue;
        const bool deliver = Process(op);
        if (fault_ != IL_FAULT_NONE) return false;
        if (deliver) return true;
    }
}
