/*
 * Executes a program given as IL token words on the CPU and keeps the final thread state for
 * inspection. Load frames the words into instructions and then resolves every jump, so it must
 * succeed before a run. RunThread and RunCompute go through RunGroup, and RunQuad drives four
 * pixel threads; both call Step for one instruction at a time, while QuadStep handles the
 * instructions that need all four pixels. Step reads sources with ReadSource, computes most
 * results with Evaluate and stores them with WriteDest. Threads own their registers and control
 * stacks, while bound buffers, memory and the group's local memory are shared. Errors travel up as
 * false plus a text that gains its position on the way.
 */
#include "support/il_interp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"
#include "support/il_interp_values.h"
#include "support/il_loose_rounding.h"

using namespace ilv;

// One operand as ReadOperand framed it. The flags tell whether mod and imm hold a word from the
// stream: a modifier or immediate word of zero is different from no word at all, since an all-zero
// modifier still selects channels.
struct ILInterp::Operand {
    uint32_t type = 0;
    uint32_t number = 0;
    bool hasMod = false;
    uint32_t mod = 0;
    uint32_t rel = 0;
    uint32_t addr = 0;
    // A position in the shared nested list and not a pointer, so it stays valid while that vector
    // grows during framing; -1 means there is none.
    int32_t index = -1;  // nested index operand (relative mode 2)
    bool hasImm = false;
    uint32_t imm = 0;
};

// One framed instruction, addressed everywhere by its position in program_. dst has meaning only
// when hasDst is set, and the literals stay raw words that each opcode reads in its own way. Frame
// fills everything except jump, jump2 and cases, which Match sets afterwards.
struct ILInterp::Instr {
    uint32_t opcode = 0;
    uint32_t control = 0;
    uint32_t token = 0;
    bool hasDst = false;
    Operand dst;
    std::vector<Operand> src;
    std::vector<uint32_t> lits;
    std::vector<uint32_t> data;
    uint32_t jump = kNone;   // if: else or endif; else: endif; loop: endloop; endloop: loop; break, continue: target
    uint32_t jump2 = kNone;  // if: endif
    std::vector<uint32_t> cases;  // switch: its case and default labels
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
};

namespace {

// Must stay equal to the constant of the same name in Instr: jumps start out with that one, and
// Match and Step compare them with this one.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Packs the type into the upper and the number into the lower 32 bits, so type 4 number 2 becomes
// 0x0000000400000002. TempArraySize takes keys apart again by this layout.
uint64_t Key(uint32_t type, uint32_t number) { return static_cast<uint64_t>(type) << 32 | number; }

// State of one running loop. header is the position of the loop instruction, which endloop, break
// and continue compare with their own target. A count of -1 marks a while, which has no limit of
// its own; counter is what relative addressing reads, and iteration is what is compared with
// count.
struct LoopState {
    uint32_t header;
    int32_t count;
    int32_t counter;
    int32_t step;
    int32_t iteration;
    size_t switches;  // switches open when the loop began; leaving the loop closes the later ones
};

// Return position and the depth of both control stacks at the call. A ret cuts the stacks back to
// these depths, so a function may return from inside its own loops and switches without disturbing
// those of its caller.
struct Call {
    uint32_t ret;
    size_t loops;
    size_t switches;
};

// Returns false in every case, so a caller can report and leave in one statement. A null error
// pointer drops the text.
bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

bool IsIf(uint32_t op) {
    return op == IL_OP_IFNZ || op == IL_OP_IFC || op == IL_OP_IF_LOGICALZ || op == IL_OP_IF_LOGICALNZ;
}
bool IsBreak(uint32_t op) {
    return op == IL_OP_BREAK || op == IL_OP_BREAKC || op == IL_OP_BREAK_LOGICALZ || op == IL_OP_BREAK_LOGICALNZ;
}
bool IsContinue(uint32_t op) {
    return op == IL_OP_CONTINUE || op == IL_OP_CONTINUEC || op == IL_OP_CONTINUE_LOGICALZ ||
           op == IL_OP_CONTINUE_LOGICALNZ;
}
// Opcodes whose source negation is the integer 0 - x.
bool IntegerNegation(uint32_t op) {
    // The range test relies on the numeric order of the opcodes between IL_OP_I_NOT and
    // IL_OP_U_MUL_HIGH. For these a negated 5 becomes 0xFFFFFFFB, where a float negation would
    // give a different bit pattern.
    return (op >= IL_OP_I_NOT && op <= IL_OP_U_MUL_HIGH) || op == IL_OP_ITOF || op == IL_OP_UTOF;
}

// The relation of relational code r (0 not equal, 1 equal, 2 greater or equal, 3 greater, 4 less or
// equal, 5 less) between two floats; false in *ok for codes 6 and 7.
bool Relation(uint32_t r, uint32_t a, uint32_t b, bool* ok) {
    // A NaN on either side makes code 0 true and codes 1 to 5 false, as C++ float comparison does.
    // ok is set on every path, so callers need not initialise it here.
    const float x = F(a), y = F(b);
    *ok = true;
    switch (r) {
        case 0: return x != y;
        case 1: return x == y;
        case 2: return x >= y;
        case 3: return x > y;
        case 4: return x <= y;
        case 5: return x < y;
        default: *ok = false; return false;
    }
}

}  // namespace

// Everything one thread owns. A register is in regs only after a preset or a write, which is how
// ReadSource finds reads of registers that nothing wrote. The struct is copied or moved as a whole
// when a run succeeds, and the query methods then read that snapshot.
struct ILInterp::Thread {
    std::map<uint64_t, ILWord4> regs;
    // Arrays reached by a nested index, keyed like registers. WriteDest gives one its declared
    // size on the first write.
    std::map<uint64_t, std::vector<ILWord4>> arrays;
    // Rows of the thread's indexed temporary arrays by array number; a row reads only once written.
    struct TempRow {
        ILWord4 value{};
        bool written = false;
    };
    std::map<uint32_t, std::vector<TempRow>> tempArrays;
    std::vector<LoopState> loops;
    std::vector<uint32_t> switches;
    std::vector<Call> calls;
    uint32_t pc = 0;
    bool done = false;
    bool killed = false;
    // Instructions executed so far, compared with the step limit; Step and QuadStep both count
    // here, so a loop around a derivative is bounded too.
    uint64_t steps = 0;
    ILInterpIds ids;
};

// Instr, Operand and Thread are complete only in this file, so the class holds them through owning
// pointers and both constructor and destructor have to live here. The two lists are created once
// and merely cleared by Load.
ILInterp::ILInterp() : program_(new std::vector<Instr>), nested_(new std::vector<Operand>) {}

ILInterp::~ILInterp() {
    delete program_;
    delete nested_;
    delete last_;
    delete lastQuad_;
}

// Stores a preset that RunGroup and RunQuad copy into every thread they start; threads of a
// finished run do not see it. Load does not clear presets, so they carry over to the next program,
// and setting the same register again replaces the value.
void ILInterp::SetRegister(uint32_t regType, uint32_t number, const ILWord4& value) {
    initial_[Key(regType, number)] = value;
}

// Speaks of the thread Register reads: the last thread of the last group that completed. It is
// false before any run, and a run that fails in its first group leaves the earlier answer in
// place.
bool ILInterp::Killed() const { return last_ && last_->killed; }
bool ILInterp::QuadKilled(uint32_t thread) const {
    return lastQuad_ && thread < lastQuad_->size() && (*lastQuad_)[thread].killed;
}

// The thread number wraps at four, so 5 means thread 1. RunQuad copies these values after the
// common presets, so they win for a register given both ways.
void ILInterp::SetQuadRegister(uint32_t thread, uint32_t regType, uint32_t number, const ILWord4& value) {
    quadInitial_[thread & 3][Key(regType, number)] = value;
}

// False without a completed quad run, for a thread number past the last, or for a register that
// thread never received; out is untouched then.
bool ILInterp::QuadRegister(uint32_t thread, uint32_t regType, uint32_t number, ILWord4* out) const {
    if (!lastQuad_ || thread >= lastQuad_->size()) return false;
    const auto& regs = (*lastQuad_)[thread].regs;
    auto it = regs.find(Key(regType, number));
    if (it == regs.end()) return false;
    *out = it->second;
    return true;
}

// Reads the last thread of the last completed group, not the quad. A false return means no such
// run, or a register that was neither preset nor written, and leaves out as it was.
bool ILInterp::Register(uint32_t regType, uint32_t number, ILWord4* out) const {
    if (!last_) return false;
    auto it = last_->regs.find(Key(regType, number));
    if (it == last_->regs.end()) return false;
    *out = it->second;
    return true;
}

// ---- framing ----

namespace {

// Where an operand stands decides which optional words may follow its token: destinations and
// sources may take a high-number word, and an index operand takes no relative addressing.
enum Role { kDst, kSrc, kIndex, kDim };

// A cursor over the program words that remembers running off the end. Past the end Next returns 0
// and clears ok for good, so a caller may read several words in a row and test ok once. It holds a
// reference, so the words must outlive it.
struct Reader {
    const std::vector<uint32_t>& w;
    size_t pos;
    bool ok = true;
    uint32_t Next() {
        if (pos >= w.size()) {
            ok = false;
            return 0;
        }
        return w[pos++];
    }
};

}  // namespace

static bool ReadOperand(Reader* r, Role role, ILInterp::Operand* op, std::vector<ILInterp::Operand>* nested);

// Reads one operand token and the words its bits announce. The order is fixed by the stream: high
// number, modifier, relative address or nested index operand, second address part, immediate.
// Swapping two of these steps would take one word for another and misframe everything after it.
static bool ReadOperand(Reader* r, Role role, ILInterp::Operand* op, std::vector<ILInterp::Operand>* nested) {
    const uint32_t t = r->Next();
    op->type = ILOperandToken::kType.Get(t);
    op->number = ILOperandToken::kRegister.Get(t);
    const bool main = role == kDst || role == kSrc;
    // The extra word supplies the bits above 16: a register field of 5 followed by a word of 1
    // names register 65541.
    if (main && ILOperandToken::kHighNumber.Get(t)) op->number |= r->Next() << 16;
    if (ILOperandToken::kModifier.Get(t)) {
        op->hasMod = true;
        op->mod = r->Next();
    }
    op->rel = ILOperandToken::kRelative.Get(t);
    if (role != kIndex) {
        // Relative mode 3 takes no word, so only the other two modes consume anything here.
        if (op->rel == ILOperandToken::kRelativeAddress) op->addr = r->Next();
        if (op->rel == ILOperandToken::kRelativeIndexOperand) {
            ILInterp::Operand idx;
            if (!ReadOperand(r, kIndex, &idx, nested)) return false;
            nested->push_back(idx);
            // The index operand was framed by the recursive call before being pushed, so the last
            // position is its own whatever else that call added.
            op->index = static_cast<int32_t>(nested->size() - 1);
        }
    } else {
        // An index operand cannot itself be indexed. Clearing the mode means no address word is
        // looked for, and it keeps ReadSource from nesting deeper than one level.
        op->rel = 0;
    }
    if (ILOperandToken::kDimension.Get(t)) {
        // A second address part is not modelled; the framing still skips its words.
        if (role == kSrc) {
            // Both ways out return false, so a source with this bit set ends the load with Frame's
            // operand message.
            ILInterp::Operand dim;
            if (!ReadOperand(r, kDim, &dim, nested)) return false;
            return false;
        }
        // The single word that follows for these operands is consumed and dropped. Other
        // destinations with the bit set have no such word, so nothing may be read for them.
        if ((role == kDst && op->type == 33) || role == kDim || role == kIndex) r->Next();
    }
    if (ILOperandToken::kImmediate.Get(t)) {
        op->hasImm = true;
        op->imm = r->Next();
    }
    return r->ok;
}

// Splits the words after the header into instructions and appends them to program_, with nested
// index operands going to nested_. An error names the word at which the failing instruction began.
// Instructions framed before a failure remain in the list, so only a Load that returned true gives
// a program fit to run.
bool ILInterp::Frame(const std::vector<uint32_t>& words, std::string* error) {
    if (words.size() < kILHeaderWords) return Fail(error, "no program header");
    Reader r{words, kILHeaderWords};
    while (r.pos < words.size()) {
        const size_t at = r.pos;
        Instr in;
        in.token = r.Next();
        in.opcode = ILInstrToken::kOpcode.Get(in.token);
        const ILOpcodeInfo* info = ilFindOpcode(in.opcode);
        // Numbers above the last opcode accepted here are refused even when the table knows them,
        // so Step never meets one.
        if (!info || in.opcode > IL_OP_LDS_READ_CMP_XCHG) {
            return Fail(error, "word " + std::to_string(at) + ": unknown opcode " + std::to_string(in.opcode));
        }
        const bool fetchOp = (info->flags & IL_FLAG_FETCH_EXTRA_TOKEN) != 0;
        // In the fetch opcodes bit 29 announces an extra token, so their control field is one bit
        // shorter, 13 bits from bit 16. Leaving bit 29 in would add 0x2000 to the resource and
        // sampler numbers' field.
        in.control = fetchOp ? (in.token >> 16) & 0x1FFFu : ILInstrToken::kControl.Get(in.token);
        // With inline data the same bit that otherwise announces a second modifier introduces a
        // count word and that many data words, and no operands follow. Testing ok in the loop
        // stops a huge count at the end of the stream instead of growing the vector.
        if ((info->flags & IL_FLAG_INLINE_DATA) && ILInstrToken::kSecondModifier.Get(in.token)) {
            const uint32_t n = r.Next();
            for (uint32_t i = 0; i < n && r.ok; ++i) in.data.push_back(r.Next());
        } else {
            // Instruction modifier tokens are stepped over and their values dropped. Opcodes
            // flagged for one modifier carry the token whether or not the bit is set, so the bit
            // must not be tested for them.
            if (info->flags & IL_FLAG_ONE_INSTR_MODIFIER) {
                r.Next();
            } else if (!(info->flags & IL_FLAG_NO_INSTR_MODIFIERS)) {
                if (ILInstrToken::kModifier.Get(in.token)) r.Next();
                if (ILInstrToken::kSecondModifier.Get(in.token)) r.Next();
            }
            if (fetchOp && ILInstrToken::kExtraToken.Get(in.token)) r.Next();
            bool framed = true;
            if (info->dstCount) {
                in.hasDst = true;
                framed = ReadOperand(&r, kDst, &in.dst, nested_);
            }
            for (uint32_t i = 0; framed && i < info->srcCount; ++i) {
                Operand s;
                framed = ReadOperand(&r, kSrc, &s, nested_);
                in.src.push_back(s);
            }
            if (!framed) {
                return Fail(error, "word " + std::to_string(at) + ": operand does not frame (or has a second address part)");
            }
            uint32_t literals = info->literalCount;
            // The larger of the table's count and the control field applies: a table count of 1
            // with a control of 3 reads three literals. The control field is narrow enough that
            // the loop stays short even on a truncated stream, where Next just yields zeros.
            if ((info->flags & IL_FLAG_CONTROL_LITERAL_COUNT) && in.control > literals) literals = in.control;
            for (uint32_t i = 0; i < literals; ++i) in.lits.push_back(r.Next());
            if ((info->flags & IL_FLAG_COMMENT) && !in.lits.empty()) {
                // The low 16 bits of a comment's last literal count the words of text that follow.
                // They are skipped, since nothing here uses them.
                for (uint32_t i = 0; i < (in.lits.back() & 0xFFFFu) && r.ok; ++i) r.Next();
            }
        }
        // One test covers every word read for this instruction, because the reader keeps its
        // failure. It has to come before the push, so that a truncated instruction never enters
        // the program.
        if (!r.ok) return Fail(error, "word " + std::to_string(at) + ": instruction runs past the end");
        program_->push_back(in);
    }
    return true;
}

// Pairs the structured control flow and reads the declarations that hold for the whole run.
bool ILInterp::Match(std::string* error) {
    // A stack of positions; its back is the innermost construct still open, and each closing
    // instruction must match exactly that one. This is what lets Step follow stored jumps without
    // checking the nesting again.
    std::vector<uint32_t> open;  // if, loop, while and switch instructions
    std::vector<Instr>& p = *program_;
    // Finds the construct a break or continue leaves, looking outward from the innermost. Open ifs
    // are passed over; a switch counts for a break but not for a continue. kNone comes back
    // outside any of them, and Step then treats the instruction as doing nothing.
    auto innermost = [&](bool switchToo) -> uint32_t {
        for (size_t k = open.size(); k-- > 0;) {
            const uint32_t op = p[open[k]].opcode;
            if (op == IL_OP_LOOP || op == IL_OP_WHILE || (switchToo && op == IL_OP_SWITCH)) return open[k];
        }
        return kNone;
    };
    for (uint32_t i = 0; i < p.size(); ++i) {
        Instr& in = p[i];
        auto at = [i]() { return "instruction " + std::to_string(i) + ": "; };
        const uint32_t op = in.opcode;
        if (IsIf(op) || op == IL_OP_LOOP || op == IL_OP_WHILE || op == IL_OP_SWITCH) {
            open.push_back(i);
        } else if (op == IL_OP_ELSE) {
            // An if whose jump is already set has had its else, so a second one is refused.
            if (open.empty() || !IsIf(p[open.back()].opcode) || p[open.back()].jump != kNone) {
                return Fail(error, at() + "else without an open if");
            }
            p[open.back()].jump = i;
        } else if (op == IL_OP_ENDIF) {
            if (open.empty() || !IsIf(p[open.back()].opcode)) return Fail(error, at() + "endif without an open if");
            Instr& head = p[open.back()];
            // With if at 3, else at 6 and endif at 9, the if jumps to 6, the else to 9, and the
            // if's jump2 is 9. Without an else the if itself jumps to 9. Step continues one past
            // the jump, so a false condition lands at 7 or at 10.
            if (head.jump == kNone) head.jump = i;
            else p[head.jump].jump = i;
            head.jump2 = i;
            open.pop_back();
        } else if (op == IL_OP_ENDLOOP) {
            if (open.empty() || (p[open.back()].opcode != IL_OP_LOOP && p[open.back()].opcode != IL_OP_WHILE)) {
                return Fail(error, at() + "endloop without an open loop");
            }
            // Head and end point at each other: a break leaves through the head's jump, and
            // endloop returns through its own.
            p[open.back()].jump = i;
            in.jump = open.back();
            open.pop_back();
        } else if (op == IL_OP_CASE || op == IL_OP_DEFAULT) {
            // The switch has to be the innermost open construct, so a label inside an if or loop
            // within the switch is refused.
            if (open.empty() || p[open.back()].opcode != IL_OP_SWITCH) return Fail(error, at() + "case outside a switch");
            p[open.back()].cases.push_back(i);
        } else if (op == IL_OP_ENDSWITCH) {
            if (open.empty() || p[open.back()].opcode != IL_OP_SWITCH) {
                return Fail(error, at() + "endswitch without an open switch");
            }
            p[open.back()].jump = i;
            in.jump = open.back();
            open.pop_back();
        } else if (IsBreak(op)) {
            in.jump = innermost(true);
        } else if (IsContinue(op)) {
            in.jump = innermost(false);
        } else if (op == IL_OP_FUNC) {
            // Functions start only at the top level, which keeps a call from entering the middle
            // of a construct. The first literal is the function's number; when a number is used
            // twice the later body replaces the earlier one.
            if (!open.empty()) return Fail(error, at() + "func inside an open construct");
            funcs_[in.lits[0]] = i;
        } else if (op == IL_OP_DCL_NUM_THREAD_PER_GROUP) {
            if (in.lits.empty() || in.lits[0] == 0) return Fail(error, at() + "no group size");
            // The first literal alone sets the number of threads RunCompute starts per group.
            groupSize_ = in.lits[0];
        } else if (op == IL_OP_DCL_LDS_SIZE_PER_THREAD) {
            // A byte count; RunGroup multiplies it by the group size and rounds up to whole words.
            ldsPerThread_ = in.control;
        } else if (op == IL_DCL_RESOURCE) {
            // The resource number is in the low 8 control bits and the dimension in token bits 24
            // to 27: a token with 0x02 in its top byte and a control byte of 3 declares resource 3
            // as two-dimensional. Loads and samples look it up here.
            resourceDims_[in.control & 0xFF] = in.token >> 24 & 0xF;
        } else if (op == IL_DCL_CONST_BUFFER && !in.data.empty()) {
            // Inline data becomes the immediate constant buffer that indexed type 35 sources read;
            // a later declaration with data replaces it. A constant buffer declared without data
            // needs no action.
            immediate_ = in.data;
        } else if (op == IL_DCL_INDEXED_TEMP_ARRAY) {
            // The array's size is the immediate word of the declared operand, and it is the limit
            // for every later index.
            const Operand& a = in.src[0];
            if (!a.hasImm) return Fail(error, at() + "indexed temporary array without a size");
            arrays_[Key(a.type, a.number)] = a.imm;
        }
    }
    // Reports the innermost construct left open.
    if (!open.empty()) return Fail(error, "instruction " + std::to_string(open.back()) + ": construct never closed");
    // Calls are resolved in a second pass because a function may stand after the instruction that
    // calls it.
    for (uint32_t i = 0; i < p.size(); ++i) {
        const uint32_t op = p[i].opcode;
        if (op == IL_OP_CALL || op == IL_OP_CALL_LOGICALZ || op == IL_OP_CALL_LOGICALNZ) {
            auto it = funcs_.find(p[i].lits[0]);
            if (it == funcs_.end()) return Fail(error, "instruction " + std::to_string(i) + ": call of an undefined function");
            p[i].jump = it->second;
        }
    }
    return true;
}

// Clears what the previous program defined and falls back to one thread per group and no local
// memory. Register presets, bound resources and the results of earlier runs are left alone, so a
// test may bind before or after loading. Frame must come first, since Match works on its
// instruction list.
bool ILInterp::Load(const std::vector<uint32_t>& words, std::string* error) {
    program_->clear();
    nested_->clear();
    funcs_.clear();
    arrays_.clear();
    immediate_.clear();
    resourceDims_.clear();
    groupSize_ = 1;
    ldsPerThread_ = 0;
    return Frame(words, error) && Match(error);
}

// ---- operands ----

namespace {

// The shared state operand access needs, bundled as borrowed pointers and built afresh for one
// step. The memory map is const but holds pointers to vectors, so WriteDest can still change the
// bound words.
struct Ctx {
    const std::map<uint32_t, std::vector<uint32_t>>* constBuffers;
    const std::map<uint32_t, std::vector<uint32_t>*>* memory;
    const std::vector<uint32_t>* immediate;
    const std::map<uint64_t, uint32_t>* arrays;
    const std::vector<ILInterp::Operand>* nested;
    std::string* error;
};

// Copies element number `element`, four words, or refuses when it is not wholly inside: six words
// hold element 0 but not element 1. The element is 64 bits wide so that multiplying a large 32-bit
// index by four cannot wrap back into range.
bool Element(const std::vector<uint32_t>& words, uint64_t element, ILWord4* out) {
    if (element * 4 + 4 > words.size()) return false;
    for (uint32_t c = 0; c < 4; ++c) (*out)[c] = words[element * 4 + c];
    return true;
}

}  // namespace

// Applies the source modifier token to a fetched value.
static bool ApplySourceModifiers(const ILInterp::Operand& op, bool intNeg, ILWord4* v, std::string* error) {
    // The stages run in a fixed order: select, invert, bias and doubling, sign, divide, absolute
    // value, negate, clamp. Each works on the result of the one before, so reordering changes
    // values. On failure v keeps the fetched value.
    if (!op.hasMod) return true;
    const uint32_t m = op.mod;
    // The selects read this copy, so a swizzle such as .yxzw never picks up a channel already
    // replaced.
    ILWord4 raw = *v;
    ILWord4 x{};
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t sel = ILModifierToken::Select(c).Get(m);
        if (sel < 4) x[c] = raw[sel];
        else if (sel == 4) x[c] = 0;
        else if (sel == 5) x[c] = kOne;
        else return Fail(error, "select " + std::to_string(sel) + " has no value");
    }
    const bool invert = ILModifierToken::kInvert.Get(m), bias = ILModifierToken::kBias.Get(m);
    const bool x2 = ILModifierToken::kTimesTwo.Get(m), sign = ILModifierToken::kSign.Get(m);
    for (uint32_t c = 0; c < 4; ++c) {
        // Gives 1 - x, so 0.25 becomes 0.75.
        if (invert) x[c] = Add(Neg(x[c]), kOne);
        // Bias and doubling together give 2x - 1, which maps 0.75 to 0.5 and 0 to -1. Applying the
        // two single forms in turn would give another number, since bias alone subtracts 0.5 and
        // doubling alone multiplies by 2.
        if (bias && x2) x[c] = MadV(x[c], U(2.0f), U(-1.0f));
        else if (bias) x[c] = Add(x[c], U(-0.5f));
        else if (x2) x[c] = MulV(x[c], U(2.0f));
        if (sign) {
            // The first choice turns positive values into 1.0, the second turns negative ones into
            // -1.0, and zero passes through both: 0.3, 0 and -7 give 1, 0 and -1.
            x[c] = CndGt(x[c], kOne, x[c]);
            x[c] = CndGe(x[c], x[c], U(-1.0f));
        }
    }
    const uint32_t div = ILModifierToken::kDivide.Get(m);
    if (div == 4) return Fail(error, "divide mode 4 is refused");
    // The mode is also the number of the dividing channel, and the channels below it are divided.
    // Mode 2 turns (6, 4, 2, w) into (3, 2, 2, w). The divisor itself stays as it is, so its
    // reciprocal is needed just once.
    if (div >= 1 && div <= 3) {
        const uint32_t r = D(1.0 / static_cast<double>(F(x[div])));
        for (uint32_t c = 0; c < div; ++c) x[c] = MulV(x[c], r);
    }
    for (uint32_t c = 0; c < 4; ++c) {
        // Absolute value comes before negation, so both together give -|x|, and the clamp sees the
        // sign already applied. With integer negation 3 becomes 0xFFFFFFFD.
        if (ILModifierToken::kAbsolute.Get(m)) x[c] &= 0x7FFFFFFFu;
        if (ILModifierToken::Negate(c).Get(m)) x[c] = intNeg ? 0u - x[c] : Neg(x[c]);
        if (ILModifierToken::kClamp.Get(m)) x[c] = Saturate(x[c]);
    }
    *v = x;
    return true;
}

static bool IsMemoryType(uint32_t type) { return type == 30 || type == 37 || type == 38; }

// Type 30 names an indexed temporary array once dcl_indexed_temp_array declared one of its number
// (under any register type but the constant buffers'): each thread then has its own rows, the
// element being the nested index plus the immediate word, or the immediate word alone.
static const uint32_t* TempArraySize(const Ctx& ctx, const ILInterp::Operand& op) {
    if (op.type != 30) return nullptr;
    // The declaration may have used another register type, so the search goes by number and skips
    // only the constant buffer type. A null result sends the operand on to the memory path.
    for (const auto& a : *ctx.arrays)
        if ((a.first & 0xFFFFFFFFu) == op.number && (a.first >> 32) != 31) return &a.second;
    return nullptr;
}

static bool TempArrayElement(const ILInterp::Thread& t, const Ctx& ctx, const ILInterp::Operand& op, uint32_t size,
                             uint64_t* element);

static bool ReadSource(const ILInterp::Thread& t, const Ctx& ctx, const ILInterp::Operand& op, bool intNeg,
                       ILWord4* out);
static bool LoopCounter(const ILInterp::Thread& t, const ILInterp::Operand& op, uint32_t* counter, std::string* error);

// The element an indexed or memory operand names: the nested index's first channel plus the immediate
// word, or the register number plus the immediate word.
static bool OperandElement(const ILInterp::Thread& t, const Ctx& ctx, const ILInterp::Operand& op, uint64_t* element) {
    uint64_t e = 0;
    if (op.index >= 0) {
        ILWord4 iv;
        // The index is fetched like any other source, modifiers included. Framing gives index
        // operands no index of their own, so this recursion ends after one level.
        if (!ReadSource(t, ctx, (*ctx.nested)[op.index], false, &iv)) return false;
        e = iv[0];
    } else if (op.type != 31) {
        // For memory the register number is itself the starting element. For a constant buffer the
        // number names the buffer, so the element must come from an index or an immediate word.
        e = op.number;
    } else if (!op.hasImm) {
        return Fail(ctx.error, "constant buffer read without an index");
    }
    // The sum is cut to 32 bits, so a negative index works as an offset: 0xFFFFFFFF plus an
    // immediate of 3 gives element 2.
    if (op.hasImm) e += op.imm;
    *element = e & 0xFFFFFFFFu;
    return true;
}

static bool TempArrayElement(const ILInterp::Thread& t, const Ctx& ctx, const ILInterp::Operand& op, uint32_t size,
                             uint64_t* element) {
    // Here the register number names the array and adds nothing to the row. With neither index,
    // loop counter nor immediate word the row is 0.
    uint64_t e = 0;
    if (op.index >= 0) {
        ILWord4 iv;
        if (!ReadSource(t, ctx, (*ctx.nested)[op.index], false, &iv)) return false;
        e = iv[0];
    } else if (op.rel == ILOperandToken::kRelativeAddress) {
        // Through the loop counter: the innermost loop's counter names the row.
        uint32_t counter;
        if (!LoopCounter(t, op, &counter, ctx.error)) return false;
        e = counter;
    }
    if (op.hasImm) e += op.imm;
    e &= 0xFFFFFFFFu;
    // Checked after the wrap to 32 bits, so a sum that stays negative shows up as a huge row and
    // is refused. Both callers index their rows without a further test of the size.
    if (e >= size) return Fail(ctx.error, "index " + std::to_string(e) + " outside indexed temporary array " + std::to_string(op.number));
    *element = e;
    return true;
}

// What relative mode 1 adds to the register number: the innermost loop's counter, or the floor of
// the float in the component of the address register (IL type 3) the address token names.
static bool LoopCounter(const ILInterp::Thread& t, const ILInterp::Operand& op, uint32_t* counter, std::string* error) {
    if (!ILAddressToken::kLoopCounter.Get(op.addr)) {
        auto a = t.regs.find(Key(3, ILAddressToken::kRegister.Get(op.addr)));
        if (a == t.regs.end()) return Fail(error, "read through an address register nothing wrote");
        const float f = F(a->second[ILAddressToken::kComponent.Get(op.addr)]);
        // Written as a negated comparison so that a NaN is refused too, and the bound keeps the
        // conversion to int32_t below defined.
        if (!(std::fabs(f) < 65536.0f)) return Fail(error, "address register value " + std::to_string(f) + " names no register");
        *counter = static_cast<uint32_t>(static_cast<int32_t>(std::floor(f)));
        return true;
    }
    // A function called from within a loop still sees the caller's counter, because a call pushes
    // nothing on the loop stack.
    if (t.loops.empty()) return Fail(error, "loop-counter index outside a loop");
    *counter = static_cast<uint32_t>(t.loops.back().counter);
    return true;
}

// Fetches one source of any kind and then applies its modifiers. The order of the tests matters:
// an indexed temporary array shares type 30 with bound memory and must be tried first, and the
// thread id types must be caught before the lookup among plain registers. out is written only on
// success.
static bool ReadSource(const ILInterp::Thread& t, const Ctx& ctx, const ILInterp::Operand& op, bool intNeg,
                       ILWord4* out) {
    ILWord4 v{};
    uint64_t e = 0;
    auto reg = [&]() { return "register t" + std::to_string(op.type) + ":" + std::to_string(op.number); };
    if (op.type == 31) {
        auto it = ctx.constBuffers->find(op.number);
        if (it == ctx.constBuffers->end()) return Fail(ctx.error, "constant buffer " + std::to_string(op.number) + " not bound");
        if (!OperandElement(t, ctx, op, &e)) return false;
        if (!Element(it->second, e, &v)) return Fail(ctx.error, "read past the end of constant buffer " + std::to_string(op.number));
    } else if (op.type == 35 && op.index >= 0) {
        // The immediate constant buffer needs a nested index; type 35 without one drops through to
        // the plain registers.
        if (!OperandElement(t, ctx, op, &e)) return false;
        if (!Element(*ctx.immediate, e, &v)) return Fail(ctx.error, "read past the end of the immediate constant buffer");
    } else if (const uint32_t* size = TempArraySize(ctx, op)) {
        if (!TempArrayElement(t, ctx, op, *size, &e)) return false;
        auto a = t.tempArrays.find(op.number);
        // A missing entry means no row of this array was ever written; otherwise the flag decides
        // for the single row. The row number was checked against the declared size, which is also
        // the size WriteDest gives the vector.
        if (a == t.tempArrays.end() || !a->second[e].written) return Fail(ctx.error, "read of an array element never written");
        v = a->second[e].value;
    } else if (IsMemoryType(op.type)) {
        auto it = ctx.memory->find(op.type);
        if (it == ctx.memory->end() || !it->second) return Fail(ctx.error, "memory of " + reg() + " not bound");
        if (!OperandElement(t, ctx, op, &e)) return false;
        if (!Element(*it->second, e, &v)) return Fail(ctx.error, "memory read outside the array at element " + std::to_string(e));
    } else if (op.type == ILOperandToken::kTypeThreadIdInGroup) {
        v.fill(t.ids.inGroup);
    } else if (op.type == ILOperandToken::kTypeAbsoluteThreadId) {
        v.fill(t.ids.flat);
    } else if (op.type == ILOperandToken::kTypeThreadGroupId) {
        v.fill(t.ids.group);
    } else if (op.index >= 0) {
        auto size = ctx.arrays->find(Key(op.type, op.number));
        if (size == ctx.arrays->end()) return Fail(ctx.error, "nested index on " + reg() + ", which is no declared array");
        if (!OperandElement(t, ctx, op, &e)) return false;
        if (e >= size->second) return Fail(ctx.error, "index " + std::to_string(e) + " outside the array " + reg());
        auto a = t.arrays.find(Key(op.type, op.number));
        if (a == t.arrays.end() || e >= a->second.size()) return Fail(ctx.error, "read of an array element never written");
        v = a->second[e];
    } else {
        uint32_t number = op.number;
        if (op.rel == ILOperandToken::kRelativeAddress) {
            // The register the counter reaches from the register number, past the immediate offset.
            uint32_t counter;
            if (!LoopCounter(t, op, &counter, ctx.error)) return false;
            // Unsigned addition lets a negative offset count down: an address value of -1.5 floors
            // to -2, so register 5 reaches register 3.
            number += counter + (op.hasImm ? op.imm : 0);
        }
        // Presence is tracked for a whole register, not per channel. After a write to x alone the
        // other channels read as the zeros WriteDest created them with.
        auto it = t.regs.find(Key(op.type, number));
        if (it == t.regs.end()) {
            return Fail(ctx.error, "read of register t" + std::to_string(op.type) + ":" + std::to_string(number) +
                                       ", which nothing wrote");
        }
        v = it->second;
    }
    if (!ApplySourceModifiers(op, intNeg, &v, ctx.error)) return false;
    *out = v;
    return true;
}

// Result shift, clamp and the per-channel write modes; then the store into the register, array or
// memory the destination names.
static bool WriteDest(ILInterp::Thread* t, const Ctx& ctx, const ILInterp::Operand& op, ILWord4 v, uint32_t mask = 0xF) {
    // Write mode per channel: 0 keeps the old value, 1 writes the result, 2 writes zero and 3
    // writes one. Without a modifier token every channel is written.
    uint32_t modes[4] = {1, 1, 1, 1};
    if (op.hasMod) {
        const uint32_t m = op.mod;
        const uint32_t shift = ILDestModifierToken::kShift.Get(m);
        // Indexed by the shift code: 1 to 3 multiply by 2, 4 and 8, and 4 to 6 divide by the same,
        // so code 5 turns 8 into 2. Code 0 skips the multiplication, leaving integer results bit
        // for bit intact.
        static const float kScale[7] = {1.0f, 2.0f, 4.0f, 8.0f, 0.5f, 0.25f, 0.125f};
        if (shift > 6) return Fail(ctx.error, "result shift " + std::to_string(shift) + " has no meaning");
        for (uint32_t c = 0; c < 4; ++c) {
            // Scaling comes before the clamp, so 0.75 doubled and clamped is 1.0 and not 1.5. The
            // constants of modes 2 and 3 are put in last and are affected by neither.
            if (shift) v[c] = MulV(v[c], U(kScale[shift]));
            if (ILDestModifierToken::kClamp.Get(m)) v[c] = Saturate(v[c]);
            modes[c] = ILDestModifierToken::Mode(c).Get(m);
            if (modes[c] == 2) v[c] = 0;
            if (modes[c] == 3) v[c] = kOne;
        }
    }
    // An operation that computes fewer channels (crs, sincos) leaves the others unwritten; a
    // channel the destination gives 0.0 or 1.0 is written whatever the operation computes.
    for (uint32_t c = 0; c < 4; ++c) {
        if (!(mask >> c & 1) && modes[c] == 1) modes[c] = 0;
    }
    // Tested before the memory types for the same reason as in ReadSource: both can be type 30.
    if (const uint32_t* size = TempArraySize(ctx, op)) {
        uint64_t e;
        if (!TempArrayElement(*t, ctx, op, *size, &e)) return false;
        std::vector<ILInterp::Thread::TempRow>& rows = t->tempArrays[op.number];
        // All rows appear at the first write, zeroed and marked unwritten, so reading a row nobody
        // wrote still fails.
        if (rows.size() < *size) rows.resize(*size);
        for (uint32_t c = 0; c < 4; ++c) {
            if (modes[c]) rows[e].value[c] = v[c];
        }
        rows[e].written = true;
        return true;
    }
    if (IsMemoryType(op.type)) {
        auto it = ctx.memory->find(op.type);
        if (it == ctx.memory->end() || !it->second) return Fail(ctx.error, "memory of type " + std::to_string(op.type) + " not bound");
        uint64_t e;
        if (!OperandElement(*t, ctx, op, &e)) return false;
        std::vector<uint32_t>& words = *it->second;
        if (e * 4 + 4 > words.size()) return Fail(ctx.error, "memory write outside the array at element " + std::to_string(e));
        // Goes straight into the bound vector, so later threads and groups see it, and it stays
        // even when the run fails afterwards.
        for (uint32_t c = 0; c < 4; ++c) {
            if (modes[c]) words[e * 4 + c] = v[c];
        }
        return true;
    }
    ILWord4* target = nullptr;
    if (op.index >= 0) {
        auto size = ctx.arrays->find(Key(op.type, op.number));
        if (size == ctx.arrays->end()) return Fail(ctx.error, "nested index on a destination that is no declared array");
        uint64_t e;
        if (!OperandElement(*t, ctx, op, &e)) return false;
        if (e >= size->second) return Fail(ctx.error, "index " + std::to_string(e) + " outside the array");
        std::vector<ILWord4>& a = t->arrays[Key(op.type, op.number)];
        if (a.size() < size->second) a.resize(size->second, ILWord4{});
        target = &a[e];
    } else {
        uint32_t number = op.number;
        if (op.rel == ILOperandToken::kRelativeAddress) {
            uint32_t counter;
            if (!LoopCounter(*t, op, &counter, ctx.error)) return false;
            number += counter + (op.hasImm ? op.imm : 0);
        }
        // emplace leaves an existing register alone and creates a missing one as zeros. Writing x
        // into a fresh register therefore gives (x, 0, 0, 0), while in an old one the masked
        // channels survive.
        target = &t->regs.emplace(Key(op.type, number), ILWord4{}).first->second;
    }
    for (uint32_t c = 0; c < 4; ++c) {
        if (modes[c]) (*target)[c] = v[c];
    }
    return true;
}

// ---- arithmetic ----

namespace {

using Fn1 = uint32_t (*)(uint32_t);
using Fn2 = uint32_t (*)(uint32_t, uint32_t);

ILWord4 Map1(const ILWord4& a, Fn1 f) {
    ILWord4 r;
    for (uint32_t c = 0; c < 4; ++c) r[c] = f(a[c]);
    return r;
}
ILWord4 Map2(const ILWord4& a, const ILWord4& b, Fn2 f) {
    ILWord4 r;
    for (uint32_t c = 0; c < 4; ++c) r[c] = f(a[c], b[c]);
    return r;
}
ILWord4 Splat(uint32_t v) { return ILWord4{v, v, v, v}; }

// Two forms of truth: Mask gives all bits set for the compare opcodes, and SetV gives the float
// one that set and sgn work with. They are not interchangeable, since the logical opcodes test
// bits and the others compute with the value.
uint32_t Mask(bool b) { return b ? kTrue : 0u; }
uint32_t SetV(bool b) { return b ? kOne : 0u; }

// The loose results' nudge (ilInterpNudgeLoose) and the count of results it has moved.
thread_local uint32_t tNudgePattern = 0;
thread_local uint32_t tNudgeCount = 0;

// Moves a loose result to an end of its bound: `ulps` units in the last place, or `absolute`
// (the trigonometric bound near zero) when that is the larger move.
uint32_t Nudge(uint32_t v, const char* mnemonic) {
    // Pattern 0 turns nudging off. Zeros, infinities and NaNs are exact outcomes and pass
    // unchanged.
    if (tNudgePattern == 0 || (v & 0x7FFFFFFFu) == 0 || (v & 0x7F800000u) == 0x7F800000u) return v;
    // Pattern 1 moves every loose result up and pattern 2 every one down. Above 2 a hash of the
    // pattern and a running count picks a direction per result, so the same pattern over the same
    // sequence of results repeats exactly. The count must advance once per result for that to
    // hold.
    bool up = tNudgePattern == 1;
    if (tNudgePattern > 2) {
        uint32_t h = (tNudgePattern * 0x9E3779B1u) ^ (tNudgeCount++ * 0x85EBCA77u);
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 13;
        up = (h & 1) != 0;
    }
    // Starts as a bound of no movement, so a mnemonic missing from the table leaves the value as
    // it is.
    IlLooseRounding bound{"", 0, 0.0f};
    for (const IlLooseRounding& l : kIlLooseRounding)
        if (std::strcmp(l.mnemonic, mnemonic) == 0) bound = l;
    const double f = F(v);
    // Up in value is away from zero for a positive value and towards it for a negative one.
    const bool away = up == !(v >> 31);
    uint32_t moved = v;
    // Adjacent floats of one sign have adjacent bit patterns, so adding 1 moves one unit away from
    // zero: 0x3F800000 (1.0) goes up to 0x3F800001, while 0xBF800000 (-1.0) goes up to 0xBF7FFFFF.
    // The walk stops at zero, where subtracting would corrupt the sign, and a move that reaches
    // infinity is abandoned.
    for (uint32_t k = 0; k < bound.ulps; ++k) {
        if (!away && (moved & 0x7FFFFFFFu) == 0) break;
        moved = away ? moved + 1 : moved - 1;
        if ((moved & 0x7F800000u) == 0x7F800000u) return v;
    }
    if (bound.absolute > 0.0f) {
        // Near zero a few units in the last place are far smaller than a fixed error, so the
        // larger of the two moves is taken.
        const uint32_t shifted = D(up ? f + bound.absolute : f - bound.absolute);
        if (std::fabs(F(shifted) - f) > std::fabs(F(moved) - f)) moved = shifted;
    }
    return moved;
}

// Worked out in double precision. Reciprocal, square root and fraction are not nudged; of the
// functions here only rsq, log, exp, sin and cos are treated as loose.
uint32_t Recip(uint32_t a) { return D(1.0 / static_cast<double>(F(a))); }
uint32_t RecipSqrt(uint32_t a) { return Nudge(D(1.0 / std::sqrt(static_cast<double>(F(a)))), "rsq"); }
uint32_t Sqrt(uint32_t a) { return D(std::sqrt(static_cast<double>(F(a)))); }
uint32_t Log2Abs(uint32_t a) { return Nudge(D(std::log2(std::fabs(static_cast<double>(F(a))))), "log"); }
// An argument of +0.0 gives exactly one and skips the nudge. Other arguments, including -0.0 with
// its different bits, take the general path.
uint32_t Exp2(uint32_t a) { return a == 0 ? kOne : Nudge(D(std::exp2(static_cast<double>(F(a)))), "exp"); }
uint32_t Sin(uint32_t a) { return Nudge(D(std::sin(static_cast<double>(F(a)))), "sin"); }
uint32_t Cos(uint32_t a) { return Nudge(D(std::cos(static_cast<double>(F(a)))), "cos"); }
uint32_t Floor(uint32_t a) { return U(std::floor(F(a))); }
uint32_t Fract(uint32_t a) { return D(static_cast<double>(F(a)) - std::floor(static_cast<double>(F(a)))); }
uint32_t Trunc(uint32_t a) { return U(std::trunc(F(a))); }
uint32_t Ceil(uint32_t a) { return U(std::ceil(F(a))); }
// nearbyint follows the current rounding mode. In the default mode ties go to the even neighbour,
// so 2.5 gives 2 and 3.5 gives 4; a test that changes the mode changes this opcode.
uint32_t RoundEven(uint32_t a) { return U(std::nearbyint(F(a))); }

uint32_t IMax(uint32_t a, uint32_t b) { return static_cast<int32_t>(a) >= static_cast<int32_t>(b) ? a : b; }
uint32_t IMin(uint32_t a, uint32_t b) { return static_cast<int32_t>(a) <= static_cast<int32_t>(b) ? a : b; }
uint32_t UMax(uint32_t a, uint32_t b) { return a >= b ? a : b; }
uint32_t UMin(uint32_t a, uint32_t b) { return a <= b ? a : b; }
// The factors are widened with their sign before multiplying: 0xFFFFFFFF times 1 is -1, whose
// upper half is 0xFFFFFFFF, where UMulHi gives 0 for the same bits.
uint32_t IMulHi(uint32_t a, uint32_t b) {
    const int64_t p = static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b);
    return static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
}
uint32_t UMulHi(uint32_t a, uint32_t b) { return static_cast<uint32_t>((static_cast<uint64_t>(a) * b) >> 32); }
// A divisor of 0 gives all bits set, quotient and remainder alike.
uint32_t UDiv(uint32_t a, uint32_t b) { return b ? a / b : kTrue; }
uint32_t UMod(uint32_t a, uint32_t b) { return b ? a % b : kTrue; }
// The shift count uses its low five bits, so 32 shifts by 0 and 33 by 1. Without the mask, C++
// leaves such shifts undefined.
uint32_t Shl(uint32_t a, uint32_t b) { return a << (b & 31); }
uint32_t AShr(uint32_t a, uint32_t b) { return static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31)); }
uint32_t LShr(uint32_t a, uint32_t b) { return a >> (b & 31); }

// Truncation toward zero to a 64-bit integer, low 32 bits kept; false where that has no value.
bool FloatToInt(uint32_t a, uint32_t* out) {
    const float f = F(a);
    // The bound is 2 to the 63rd, and the negated test refuses NaN as well. Going through 64 bits
    // lets one function serve both signed and unsigned conversion: -1.0 gives 0xFFFFFFFF and
    // 3000000000.0 keeps its value as an unsigned word.
    if (!(std::fabs(f) < 9.2233720368547758e18f)) return false;
    *out = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(std::trunc(f))));
    return true;
}

// The unit's dot product, which the IL's dot products, lengths, distances, normalisations,
// reflections and face-forward selects are built on: each product rounded (0.0 when a factor is
// zero), then px + (py + (pz + pw)) for four channels or px + (py + pz) for three, each sum rounded.
uint32_t Dot(const ILWord4& a, const ILWord4& b, uint32_t n) {
    // The sum starts at the last channel and works back to x. Float addition is not associative,
    // so adding from x onward could change the last bits of the result.
    float sum = F(MulV(a[n - 1], b[n - 1]));
    for (uint32_t c = n - 1; c-- > 0;) sum = F(MulV(a[c], b[c])) + sum;
    return U(sum);
}

}  // namespace

// The value of an arithmetic, compare or conversion instruction; false when the opcode has no
// meaning here (the caller then reports it) or a conversion has no value.
static bool Evaluate(const ILInterp::Instr& in, const std::vector<ILWord4>& s, const ILWord4& old, bool keepIeee,
                     uint32_t written, ILWord4* out, uint32_t* mask, bool* known, std::string* error) {
    *known = true;
    *mask = 0xF;
    // The control field changes the arithmetic only when the caller asked to keep source
    // modifiers; otherwise it is ignored here. Opcodes with no model for that case fail instead of
    // giving a plain result.
    const bool ieee = keepIeee && in.control != 0;
    ILWord4 r{};
    switch (in.opcode) {
        case IL_OP_MOV:
        case IL_OP_COLORCLAMP:
        case IL_OP_INITV:
        case IL_OP_PROJECT:
        case IL_OP_INV_MOV:
        // The address register takes the source's value as it stands; a relative operand counts
        // the floor of its component. A control asking for rounding instead is not modelled.
        case IL_OP_MOVA:
            if (in.control != 0) return Fail(error, "mova with control " + std::to_string(in.control) + " is not modelled");
            r = s[0];
            break;
        case IL_OP_ADD: r = Map2(s[0], s[1], Add); break;
        case IL_OP_SUB: r = Map2(s[0], Map1(s[1], Neg), Add); break;
        case IL_OP_MUL: r = Map2(s[0], s[1], ieee ? MulIeee : MulV); break;
        case IL_OP_MAD:
            if (ieee) return Fail(error, "mad with a control field under kept source modifiers is not modelled");
            for (uint32_t c = 0; c < 4; ++c) r[c] = MadV(s[0][c], s[1][c], s[2][c]);
            break;
        case IL_OP_MAX:
        case IL_OP_MIN:
            if (ieee) return Fail(error, "max and min with a control field under kept source modifiers are not modelled");
            r = Map2(s[0], s[1], in.opcode == IL_OP_MAX ? MaxV : MinV);
            break;
        case IL_OP_ABS: r = Map2(s[0], Map1(s[0], Neg), MaxV); break;
        // The lower bound is applied first, so with crossed bounds the upper one wins: 5 clamped
        // to 8 and 3 gives 3.
        case IL_OP_CLAMP: r = Map2(Map2(s[0], s[1], MaxV), s[2], MinV); break;
        case IL_OP_FLR:
        case IL_OP_ROUND_NEG_INF: r = Map1(s[0], Floor); break;
        case IL_OP_FRC: r = Map1(s[0], Fract); break;
        case IL_OP_TRC:
        case IL_OP_ROUND_ZERO: r = Map1(s[0], Trunc); break;
        case IL_OP_ROUND_PLUS_INF: r = Map1(s[0], Ceil); break;
        case IL_OP_ROUND_NEAR: r = Map1(s[0], RoundEven); break;
        case IL_OP_LRP:
            // Computes (s1 - s2) * s0 + s2: with s0 = 0.25, s1 = 8 and s2 = 4 the result is 5.
            for (uint32_t c = 0; c < 4; ++c) r[c] = MadV(Add(s[1][c], Neg(s[2][c])), s[0][c], s[2][c]);
            break;
        case IL_OP_SGN:
            // One flag minus the other: 3 gives 1 - 0, -3 gives 0 - 1, and zero gives 0. A NaN
            // fails both comparisons and also gives 0.
            for (uint32_t c = 0; c < 4; ++c) r[c] = Add(SetV(F(s[0][c]) > 0.0f), Neg(SetV(0.0f > F(s[0][c]))));
            break;
        case IL_OP_CMOV:
            for (uint32_t c = 0; c < 4; ++c) r[c] = CndE(s[0][c], old[c], s[1][c]);
            break;
        case IL_OP_CMOV_LOGICAL:
            // Tests the bits and not the float value, so -0.0 counts as set and selects s1.
            for (uint32_t c = 0; c < 4; ++c) r[c] = s[0][c] == 0 ? s[2][c] : s[1][c];
            break;
        case IL_OP_CMP: {
            // c0 = s0 plus the compare offset of control bits 6-8.
            static const float kOffset[5] = {0.0f, -0.5f, -1.0f, 0.5f, 1.0f};
            // A control of 0x43 has offset code 1 and relation 3, so it adds -0.5 to s0 and then
            // tests for greater than zero: s1 is chosen where s0 is above 0.5, else s2.
            const uint32_t off = (in.control >> 6) & 7;
            if (off > 4) return Fail(error, "compare offset " + std::to_string(off) + " has no meaning");
            for (uint32_t c = 0; c < 4; ++c) {
                const uint32_t c0 = off ? Add(s[0][c], U(kOffset[off])) : s[0][c];
                const uint32_t a = s[1][c], b = s[2][c];
                // Relations 0, 4 and 5 have no test of their own. They use the equal, greater and
                // greater-or-equal test with the two choices swapped.
                switch (in.control & 7) {
                    case 0: r[c] = CndE(c0, b, a); break;
                    case 1: r[c] = CndE(c0, a, b); break;
                    case 2: r[c] = CndGe(c0, a, b); break;
                    case 3: r[c] = CndGt(c0, a, b); break;
                    case 4: r[c] = CndGt(c0, b, a); break;
                    case 5: r[c] = CndGe(c0, b, a); break;
                    default: return Fail(error, "relational code 6 or 7 has no meaning");
                }
            }
            break;
        }
        case IL_OP_SET:
            for (uint32_t c = 0; c < 4; ++c) {
                bool ok;
                r[c] = SetV(Relation(in.control & 7, s[0][c], s[1][c], &ok));
                if (!ok) return Fail(error, "relational code 6 or 7 has no meaning");
            }
            break;
        case IL_OP_DP3:
        case IL_OP_DP4:
            if (ieee && in.opcode == IL_OP_DP3) return Fail(error, "dp3 with a control field under kept source modifiers is not modelled");
            if (ieee) {
                // This form adds from w down to x in double precision and rounds once at the end,
                // unlike Dot, which rounds after every product and sum. Results of the two may
                // differ in the last bits.
                const double d = ((static_cast<double>(F(s[0][3])) * F(s[1][3]) + static_cast<double>(F(s[0][2])) * F(s[1][2])) +
                                  static_cast<double>(F(s[0][1])) * F(s[1][1])) +
                                 static_cast<double>(F(s[0][0])) * F(s[1][0]);
                r = Splat(D(d));
            } else {
                r = Splat(Dot(s[0], s[1], in.opcode == IL_OP_DP3 ? 3 : 4));
            }
            break;
        case IL_OP_DP2: r = Splat(MadV(s[0][1], s[1][1], MulV(s[0][0], s[1][0]))); break;
        // x + (y + s2.z), each product and each sum rounded as in the other dot products (a product
        // that overflows is an infinity); a zero factor makes its product +0.0.
        case IL_OP_DP2ADD:
            r = Splat(Add(MulV(s[0][0], s[1][0]), Add(MulV(s[0][1], s[1][1]), s[2][2])));
            break;
        case IL_OP_LEN: r = Splat(Sqrt(Dot(s[0], s[0], 4))); break;
        case IL_OP_DIST: {
            const ILWord4 d = Map2(s[0], Map1(s[1], Neg), Add);
            r = Splat(Sqrt(Dot(d, d, 4)));
            break;
        }
        // Scalar opcodes read channel w of their source.
        case IL_OP_EXP: r = Splat(Exp2(s[0][3])); break;
        case IL_OP_SQRT: r = Splat(Sqrt(s[0][3])); break;
        case IL_OP_RCP: r = Splat(Recip(s[0][3])); break;
        case IL_OP_RSQ: r = Splat(RecipSqrt(s[0][3])); break;
        case IL_OP_LOG: r = Splat(Log2Abs(s[0][3])); break;
        case IL_OP_LN: {
            // log2 |s0.w| scaled by ln 2, and -FLT_MAX in the channels where s0 is zero.
            const uint32_t l = MulV(Log2Abs(s[0][3]), U(0.693147182f));
            for (uint32_t c = 0; c < 4; ++c) r[c] = CndE(s[0][c], kNegFltMax, l);
            break;
        }
        // Computed as 2 to the power s1.w * log2|s0.w|, so the sign of the base is lost: -2 to the
        // power 3 gives 8. Both the logarithm and the power may be nudged.
        case IL_OP_POW: r = Splat(Exp2(MulV(s[1][3], Log2Abs(s[0][3])))); break;
        case IL_OP_DIV:
            // Multiplies by a rounded reciprocal, so the result can differ in the last bit from a
            // direct division.
            for (uint32_t c = 0; c < 4; ++c) r[c] = MulV(s[0][c], Recip(s[1][c]));
            break;
        case IL_OP_LOGP: {
            // (floor of log2, mantissa (1.0 unless s0.w > 0), log2, 1.0), all from |s0.w|.
            const uint32_t l = Log2Abs(s[0][3]);
            r[0] = Add(l, Neg(Fract(l)));
            // For s0.w = 10 the logarithm is about 3.32, its floor 3, and the mantissa 10 / 8 =
            // 1.25. The mantissa uses r[0], so the floor has to be stored first.
            r[1] = CndGt(s[0][3], MulV(Recip(Exp2(r[0])), s[0][3]), kOne);
            r[2] = l;
            r[3] = kOne;
            break;
        }
        case IL_OP_MOD:
            // Remainder of |s0| by |s1| from a truncated quotient, corrected into [0, |s1|), given the
            // sign of s0; s0 itself where s1 is zero.
            for (uint32_t c = 0; c < 4; ++c) {
                // With s0 = -7 and s1 = 3: the quotient 7/3 truncates to 2 and leaves 1, which is
                // already below 3 and not negative, so neither correction acts; the sign of s0
                // then makes it -1. The corrections matter when the rounded reciprocal puts the
                // quotient one off.
                const uint32_t a = s[0][c] & 0x7FFFFFFFu, b = s[1][c] & 0x7FFFFFFFu;
                uint32_t t1 = Trunc(MulV(a, Recip(b)));
                t1 = MadV(Neg(t1), b, a);
                const uint32_t t3 = Add(t1, Neg(b));
                uint32_t t4 = CndE(SetV(F(t1) >= F(b)), t1, t3);
                t4 = CndGt(Neg(t4), Add(t4, b), t4);
                t4 = CndGt(Neg(s[0][c]), Neg(t4), t4);
                r[c] = CndE(s[1][c], s[0][c], t4);
            }
            break;
        case IL_OP_CLG:
            // The ceiling as x plus the fraction of -x: for 1.25 the fraction of -1.25 is 0.75,
            // which gives 2.
            for (uint32_t c = 0; c < 4; ++c) r[c] = Add(s[0][c], Fract(Neg(s[0][c])));
            break;
        case IL_OP_RND:
            for (uint32_t c = 0; c < 4; ++c) {
                // The floor of x + 0.5, so ties go up: 2.5 gives 3, where IL_OP_ROUND_NEAR gives
                // 2.
                const uint32_t h = Add(s[0][c], U(0.5f));
                r[c] = Add(h, Neg(Fract(h)));
            }
            break;
        case IL_OP_CRS: {
            // t0 = a.yzx * b.zxy; d.xyz = -b.yzx * a.zxy + t0; w is not written.
            static const uint32_t kYzx[4] = {1, 2, 0, 3}, kZxy[4] = {2, 0, 1, 3};
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t t0 = MulV(s[0][kYzx[c]], s[1][kZxy[c]]);
                r[c] = MadV(Neg(s[1][kYzx[c]]), s[0][kZxy[c]], t0);
            }
            *mask = 0x7;
            break;
        }
        case IL_OP_DST:
            r = ILWord4{kOne, MulV(s[0][1], s[1][1]), s[0][2], s[1][3]};
            break;
        case IL_OP_FACEFORWARD: {
            const uint32_t d = Dot(s[0], s[1], 4);
            // A dot product of zero or more returns s2 negated; a negative one returns it
            // unchanged.
            for (uint32_t c = 0; c < 4; ++c) r[c] = CndGe(d, Neg(s[2][c]), s[2][c]);
            break;
        }
        // The reflection's dot products are the unit's.
        case IL_OP_REFLECT: {
            const uint32_t d = Dot(s[0], s[1], 4);
            const uint32_t twice = Add(d, d);
            // With control bit 0 the normal is taken as having length one, and the result is s0 -
            // 2d * s1. Otherwise everything is multiplied by |s1| squared to avoid a division: s0
            // = (1, -1, 0, 0) and s1 = (0, 2, 0, 0) give (4, 4, 0, 0), four times the true
            // reflection.
            if (in.control & 1) {
                for (uint32_t c = 0; c < 4; ++c) r[c] = MadV(Neg(twice), s[1][c], s[0][c]);
            } else {
                const uint32_t len = Dot(s[1], s[1], 4);
                for (uint32_t c = 0; c < 4; ++c) r[c] = MadV(len, s[0][c], Neg(MulV(twice, s[1][c])));
            }
            break;
        }
        case IL_OP_NRM: {
            // Over four channels with control bit 2 (token bit 18), else three.
            const uint32_t rs = RecipSqrt(Dot(s[0], s[0], (in.control & 4) ? 4 : 3));
            // All four channels are scaled, w included, even when the length was taken over three.
            for (uint32_t c = 0; c < 4; ++c) r[c] = MulV(rs, s[0][c]);
            break;
        }
        // Trigonometry in radians; the unit's own argument scaling is not the program's concern.
        case IL_OP_SIN: r = Splat(Sin(s[0][3])); break;
        case IL_OP_COS: r = Splat(Cos(s[0][3])); break;
        case IL_OP_SIN_VEC: r = Map1(s[0], Sin); break;
        case IL_OP_COS_VEC: r = Map1(s[0], Cos); break;
        case IL_OP_SINCOS:
            r = ILWord4{Cos(s[0][3]), Sin(s[0][3]), 0, 0};
            *mask = 0x3;
            break;
        case IL_OP_EXP_VEC: r = Map1(s[0], Exp2); break;
        case IL_OP_LOG_VEC: r = Map1(s[0], Log2Abs); break;
        case IL_OP_RSQ_VEC: r = Map1(s[0], RecipSqrt); break;
        case IL_OP_SQRT_VEC: r = Map1(s[0], Sqrt); break;
        // Float compares with mask results; a NaN operand makes all but not-equal false.
        case IL_OP_EQ:
            for (uint32_t c = 0; c < 4; ++c) r[c] = Mask(F(s[0][c]) == F(s[1][c]));
            break;
        case IL_OP_NE:
            for (uint32_t c = 0; c < 4; ++c) r[c] = Mask(F(s[0][c]) != F(s[1][c]));
            break;
        case IL_OP_GE:
            for (uint32_t c = 0; c < 4; ++c) r[c] = Mask(F(s[0][c]) >= F(s[1][c]));
            break;
        case IL_OP_LT:
            for (uint32_t c = 0; c < 4; ++c) r[c] = Mask(F(s[1][c]) > F(s[0][c]));
            break;
        case IL_OP_I_EQ:
            for (uint32_t c = 0; c < 4; ++c) r[c] = Mask(s[0][c] == s[1][c]);
            break;
        case IL_OP_I_NE:
            for (uint32_t c = 0; c < 4; ++c) r[c] = Mask(s[0][c] != s[1][c]);
            break;
        case IL_OP_I_GE:
            for (uint32_t c = 0; c < 4; ++c) r[c] = Mask(static_cast<int32_t>(s[0][c]) >= static_cast<int32_t>(s[1][c]));
            break;
        case IL_OP_I_LT:
            for (uint32_t c = 0; c < 4; ++c) r[c] = Mask(static_cast<int32_t>(s[1][c]) > static_cast<int32_t>(s[0][c]));
            break;
        case IL_OP_U_GE:
            for (uint32_t c = 0; c < 4; ++c) r[c] = Mask(s[0][c] >= s[1][c]);
            break;
        case IL_OP_U_LT:
            for (uint32_t c = 0; c < 4; ++c) r[c] = Mask(s[1][c] > s[0][c]);
            break;
        case IL_OP_I_NOT:
            for (uint32_t c = 0; c < 4; ++c) r[c] = ~s[0][c];
            break;
        case IL_OP_I_OR:
            for (uint32_t c = 0; c < 4; ++c) r[c] = s[0][c] | s[1][c];
            break;
        case IL_OP_I_XOR:
            for (uint32_t c = 0; c < 4; ++c) r[c] = s[0][c] ^ s[1][c];
            break;
        case IL_OP_AND:
            for (uint32_t c = 0; c < 4; ++c) r[c] = s[0][c] & s[1][c];
            break;
        case IL_OP_I_ADD:
            for (uint32_t c = 0; c < 4; ++c) r[c] = s[0][c] + s[1][c];
            break;
        case IL_OP_I_NEGATE:
            for (uint32_t c = 0; c < 4; ++c) r[c] = 0u - s[0][c];
            break;
        case IL_OP_I_MUL:
        case IL_OP_U_MUL:
            // The low 32 bits of a product are the same for signed and unsigned factors, so both
            // opcodes share this line. Overflow wraps.
            for (uint32_t c = 0; c < 4; ++c) r[c] = s[0][c] * s[1][c];
            break;
        case IL_OP_I_MAD:
        case IL_OP_U_MAD:
            for (uint32_t c = 0; c < 4; ++c) r[c] = s[0][c] * s[1][c] + s[2][c];
            break;
        case IL_OP_I_MUL_HIGH: r = Map2(s[0], s[1], IMulHi); break;
        case IL_OP_U_MUL_HIGH: r = Map2(s[0], s[1], UMulHi); break;
        case IL_OP_I_MAX: r = Map2(s[0], s[1], IMax); break;
        case IL_OP_I_MIN: r = Map2(s[0], s[1], IMin); break;
        case IL_OP_U_MAX: r = Map2(s[0], s[1], UMax); break;
        case IL_OP_U_MIN: r = Map2(s[0], s[1], UMin); break;
        case IL_OP_I_SHL: r = Map2(s[0], s[1], Shl); break;
        case IL_OP_I_SHR: r = Map2(s[0], s[1], AShr); break;
        case IL_OP_U_SHR: r = Map2(s[0], s[1], LShr); break;
        case IL_OP_U_DIV: r = Map2(s[0], s[1], UDiv); break;
        case IL_OP_U_MOD: r = Map2(s[0], s[1], UMod); break;
        case IL_OP_ITOF:
            for (uint32_t c = 0; c < 4; ++c) r[c] = U(static_cast<float>(static_cast<int32_t>(s[0][c])));
            break;
        case IL_OP_UTOF:
            for (uint32_t c = 0; c < 4; ++c) r[c] = U(static_cast<float>(s[0][c]));
            break;
        case IL_OP_FTOI:
        case IL_OP_FTOU:
            for (uint32_t c = 0; c < 4; ++c) {
                // A value without a result matters only in a channel the destination takes from
                // the computation. Unused channels often hold anything at all, and they quietly
                // give 0.
                if (!FloatToInt(s[0][c], &r[c]) && (written >> c & 1)) {
                    return Fail(error, "float to integer of a NaN or out-of-range value has no defined result");
                }
            }
            break;
        default:
            *known = false;
            return false;
    }
    *out = r;
    return true;
}

// ---- execution ----

namespace {

bool IsDeclaration(uint32_t op) {
    // The ranges depend on the numeric order of the opcodes. Step passes over these instructions;
    // those that affect a run were already read by Match, and def and literal declarations are
    // handled before this test.
    return (op >= IL_OP_DCLARRAY && op <= IL_OP_DCLVOUT) || (op >= IL_DCL_CONST_BUFFER && op <= IL_DCL_RESOURCE) ||
           op == IL_DCL_PERSIST || (op >= IL_OP_DCL_SHARED_TEMP && op <= IL_OP_DCL_LDS_SHARING_MODE) ||
           op == IL_OP_COMMENT || op == IL_OP_NOP;
}

// The value an atomic leaves in local memory.
uint32_t Atomic(uint32_t op, uint32_t old, uint32_t v) {
    // op is the distance from the first opcode of either atomic family, so the returning and the
    // non-returning opcodes must be numbered in the same order. Case 2 subtracts the other way
    // round: an old value of 3 and an operand of 10 leave 7.
    switch (op) {
        case 0: return old + v;
        case 1: return old - v;
        case 2: return v - old;
        case 3: return IMin(old, v);
        case 4: return IMax(old, v);
        case 5: return UMin(old, v);
        case 6: return UMax(old, v);
        case 7: return old & v;
        case 8: return old | v;
        case 9: return old ^ v;
        default: return v;  // exchange
    }
}

}  // namespace

// ---- samples ----

namespace {

// Filters one level at normalised coordinate `coord` (x, y and, for a volume, z) as the sampler's
// filter says; false with *why where a texel it needs lies past the level's edge.
bool FilterLevel(const ILInterpResource& r, uint32_t axes, bool bilinear, const ILWord4& coord, ILWord4* out,
                 std::string* why) {
    const uint32_t extent[3] = {r.width, r.height, r.depth};
    // Per axis: the lower texel and the upper one's weight.
    int64_t low[3] = {0, 0, 0};
    float up[3] = {0, 0, 0};
    for (uint32_t a = 0; a < axes; ++a) {
        // On a level four texels wide, coordinate 0.5 gives p = 2, which is texel 2 for nearest
        // filtering. Bilinear filtering measures from texel centres, so p becomes 1.5 and texels 1
        // and 2 count half each.
        float p = F(coord[a]) * static_cast<float>(extent[a]);
        if (bilinear) p = p - 0.5f;
        // Also refuses a NaN, and keeps the conversion to an integer within range.
        if (!(std::fabs(p) < 1e9f)) return Fail(why, "a sample coordinate that is not finite");
        low[a] = static_cast<int64_t>(std::floor(p));
        up[a] = bilinear ? p - std::floor(p) : 0.0f;
        // The weight can round to exactly 1 when p lies a hair below an integer; only the upper
        // texel is read then, so the lower one may be outside. Likewise the upper one may be
        // outside when its weight is 0. This is the range mix below actually reads, and the two
        // must agree.
        const int64_t from = up[a] == 1.0f ? low[a] + 1 : low[a];
        const int64_t to = up[a] > 0.0f ? low[a] + 1 : low[a];
        if (from < 0 || to >= static_cast<int64_t>(extent[a])) return Fail(why, "a sample past the edge of its level");
    }
    const auto texel = [&](int64_t x, int64_t y, int64_t z, uint32_t c) {
        const uint64_t element =
            (static_cast<uint64_t>(z) * r.height + static_cast<uint64_t>(y)) * r.width + static_cast<uint64_t>(x);
        return r.words[element * r.components + c];
    };
    // Weighs value lo by 1 - a and hi by a; hi is only read when it has weight.
    const auto mix = [](auto lo, auto hi, float a) {
        if (a == 0.0f) return lo();
        if (a == 1.0f) return hi();
        return lo() * (1.0f - a) + hi() * a;
    };
    // Components the resource lacks read as 0, and a missing fourth as one, so a two-component
    // texel gives (a, b, 0, 1).
    ILWord4 v{0, 0, 0, kOne};
    for (uint32_t c = 0; c < r.components && c < 4; ++c) {
        if (!bilinear) {
            // Nearest filtering copies the bits without passing through a float, so integer texels
            // come out unchanged.
            v[c] = texel(low[0], low[1], low[2], c);
            continue;
        }
        // A row blends along x, a plane blends two rows along y, and a volume blends two planes
        // along z. The values are passed as functions, so texels without weight, which may lie
        // past the edge, are never fetched.
        const auto row = [&](int64_t y, int64_t z) {
            return mix([&] { return F(texel(low[0], y, z, c)); }, [&] { return F(texel(low[0] + 1, y, z, c)); }, up[0]);
        };
        const auto plane = [&](int64_t z) {
            return mix([&] { return row(low[1], z); }, [&] { return row(low[1] + 1, z); }, up[1]);
        };
        v[c] = U(axes == 3 ? mix([&] { return plane(low[2]); }, [&] { return plane(low[2] + 1); }, up[2]) : plane(0));
    }
    *out = v;
    return true;
}

// The level of detail a quad's coordinate derivatives give (dx and dy per axis, in normalised
// units): each derivative scaled to texels of level 0 and squared, the squares of an axis summed
// (x + y, then + z), and half the base-2 logarithm of the larger sum, each step rounded to float.
float LodFromDerivatives(const ILInterpResource& r, uint32_t axes, const ILWord4& dx, const ILWord4& dy) {
    const uint32_t extent[3] = {r.width, r.height, r.depth};
    const auto length2 = [&](const ILWord4& d) {
        uint32_t sum = 0;
        for (uint32_t a = 0; a < axes; ++a) {
            const uint32_t g = MulIeee(d[a], U(static_cast<float>(extent[a])));
            sum = a == 0 ? MulIeee(g, g) : Add(sum, MulIeee(g, g));
        }
        return sum;
    };
    // With a width of 8 and an x derivative of 0.25, neighbouring pixels lie 2 texels apart. The
    // square is 4, its logarithm 2, and half of that is level 1. Derivatives of zero give minus
    // infinity, which SampleLevels takes as level 0.
    const float larger = std::max(F(length2(dx)), F(length2(dy)));
    return F(D(std::log2(static_cast<double>(larger)))) * 0.5f;
}

}  // namespace

// Finds what a sample instruction refers to and checks that it is declared, bound and of a
// modelled dimension. The control field holds the resource in its low 8 bits and the sampler in
// the next 5, so 0x0203 means resource 3 with sampler 2. The outputs point into the binding maps
// and are set only on success.
bool ILInterp::SampledResource(const Instr& in, const ILInterpResource** r, const ILInterpSampler** smp,
                               uint32_t* axes, std::string* why) const {
    const uint32_t number = in.control & 0xFF, samplerNumber = in.control >> 8 & 0x1F;
    const auto dim = resourceDims_.find(number);
    const auto res = resources_.find(number);
    const auto sampler = samplers_.find(samplerNumber);
    if (dim == resourceDims_.end()) return Fail(why, "resource " + std::to_string(number) + " is not declared");
    if (res == resources_.end()) return Fail(why, "resource " + std::to_string(number) + " is not bound");
    if (sampler == samplers_.end()) return Fail(why, "sampler " + std::to_string(samplerNumber) + " is not bound");
    if (dim->second != 2 && dim->second != 3)
        return Fail(why, "samples of dimension " + std::to_string(dim->second) + " are not modelled");
    *r = &res->second;
    *smp = &sampler->second;
    *axes = dim->second == 3 ? 3 : 2;
    return true;
}

// The levels a level of detail picks, through the minification filter above 0 and the
// magnification one otherwise: below 0 it counts as 0; the base mode samples level 0, the
// nearest mode level floor(lod + 0.5), the linear mode levels floor(lod) and the one above weighed
// by the fraction, a * (1 - f) + b * f (a or b alone at f = 0 or 1); past the last level, the
// last.
bool ILInterp::SampleLevels(const ILInterpResource& r, uint32_t axes, const ILInterpSampler& smp, const ILWord4& coord,
                            float lod, ILWord4* out, std::string* why) const {
    // The negated test also catches a NaN, which then samples level 0 as well.
    if (!(lod >= 0.0f)) lod = 0.0f;
    // The resource itself is level 0, so the number of further levels equals the index of the last
    // one.
    const uint32_t last = static_cast<uint32_t>(r.levels.size());
    float level = 0.0f, fraction = 0.0f;
    if (smp.mip == ILInterpSampler::Mip::kNearest) level = std::floor(lod + 0.5f);
    if (smp.mip == ILInterpSampler::Mip::kLinear) {
        level = std::floor(lod);
        fraction = lod - level;
    }
    // Clearing the fraction at the last level guarantees that level k + 1 exists whenever it is
    // read below. With two further levels, a detail of 1.25 in linear mode blends levels 1 and 2
    // with weights 0.75 and 0.25, and 2.5 uses level 2 alone.
    if (level >= static_cast<float>(last)) {
        level = static_cast<float>(last);
        fraction = 0.0f;
    }
    const uint32_t k = static_cast<uint32_t>(level);
    const bool bilinear = lod > 0.0f ? smp.minBilinear : smp.bilinear;
    const auto at = [&](uint32_t n) -> const ILInterpResource& { return n == 0 ? r : r.levels[n - 1]; };
    ILWord4 a;
    if (!FilterLevel(at(k), axes, bilinear, coord, &a, why)) return false;
    if (fraction != 0.0f) {
        ILWord4 b;
        if (!FilterLevel(at(k + 1), axes, bilinear, coord, &b, why)) return false;
        // Only components the resource has are blended; the others keep the defaults FilterLevel
        // put in.
        for (uint32_t c = 0; c < r.components && c < 4; ++c) {
            if (fraction == 1.0f) a[c] = b[c];
            else a[c] = U(F(a[c]) * (1.0f - fraction) + F(b[c]) * fraction);
        }
    }
    *out = a;
    return true;
}

// Executes the instruction at pc and moves pc on. Every source is read before the opcode acts, and
// pc changes only at the end, so an error text names the instruction that failed. barrier is
// raised by a fence that makes the thread wait; a thread that ends sets done and returns true.
bool ILInterp::Step(Thread* t, bool* barrier, std::string* error) {
    const std::vector<Instr>& p = *program_;
    // Running off the end is a normal finish, as good as an explicit end.
    if (t->pc >= p.size()) {
        t->done = true;
        return true;
    }
    // Counted before execution, so a limit of 100 lets 100 instructions run and fails on the next.
    if (++t->steps > options_.stepLimit) return Fail(error, "runaway: more than the step limit");
    const Instr& in = p[t->pc];
    const uint32_t op = in.opcode;
    // Where a failure is, made only when one happens.
    auto at = [&]() { return "instruction " + std::to_string(t->pc) + " (" + kILOpcodeTable[op].name + "): "; };
    std::string why;
    Ctx ctx{&constBuffers_, &memory_, &immediate_, &arrays_, nested_, &why};
    auto failed = [&]() { return Fail(error, at() + why); };
    // Where execution goes on. A case that does not jump just breaks and keeps this value.
    uint32_t next = t->pc + 1;

    if (op == IL_OP_DEF || op == IL_OP_DEFB || op == IL_DCL_LITERAL) {
        // Depending on the opcode the defined register is framed as a destination or as the first
        // source. The value is stored when execution passes here, so a read placed earlier in the
        // program finds nothing.
        const Operand& d = in.hasDst ? in.dst : in.src[0];
        ILWord4 v{};
        for (uint32_t c = 0; c < 4; ++c) v[c] = in.lits[op == IL_OP_DEFB ? 0 : c];
        t->regs[Key(d.type, d.number)] = v;
        t->pc = next;
        return true;
    }
    // Labels and endif do nothing when reached. That is how one case falls through into the next.
    if (IsDeclaration(op) || op == IL_OP_CASE || op == IL_OP_DEFAULT || op == IL_OP_ENDIF) {
        t->pc = next;
        return true;
    }
    std::vector<ILWord4> s(in.src.size());
    const bool intNeg = IntegerNegation(op);
    for (size_t i = 0; i < in.src.size(); ++i) {
        // Sources are fetched even when a conditional instruction turns out not to act, so its
        // condition must have been written.
        if (!ReadSource(*t, ctx, in.src[i], intNeg, &s[i])) return failed();
    }
    bool ok = true;
    switch (op) {
        case IL_OP_END:
        case IL_OP_ENDMAIN:
            t->done = true;
            return true;
        case IL_OP_FUNC:
            return Fail(error, at() + "execution ran into a function body");
        case IL_OP_FENCE:
            *barrier = (in.control & 1) != 0;
            break;
        case IL_OP_RET:
        case IL_OP_RET_DYN:
        case IL_OP_RET_LOGICALZ:
        case IL_OP_RET_LOGICALNZ:
            // A condition that does not hold leaves the switch with next unchanged, and execution
            // goes on in line.
            if ((op == IL_OP_RET_LOGICALZ && s[0][0] != 0) || (op == IL_OP_RET_LOGICALNZ && s[0][0] == 0)) break;
            // A ret outside any call ends the thread.
            if (t->calls.empty()) {
                t->done = true;
                return true;
            }
            next = t->calls.back().ret;
            // Drops the loops and switches the function left open; otherwise the caller's next
            // endloop would find a foreign loop on top.
            t->loops.resize(t->calls.back().loops);
            t->switches.resize(t->calls.back().switches);
            t->calls.pop_back();
            break;
        case IL_OP_CALL:
        case IL_OP_CALL_LOGICALZ:
        case IL_OP_CALL_LOGICALNZ:
            if ((op == IL_OP_CALL_LOGICALZ && s[0][0] != 0) || (op == IL_OP_CALL_LOGICALNZ && s[0][0] == 0)) break;
            t->calls.push_back(Call{next, t->loops.size(), t->switches.size()});
            next = in.jump + 1;
            break;
        case IL_OP_IFNZ:
        case IL_OP_IFC:
        case IL_OP_IF_LOGICALZ:
        case IL_OP_IF_LOGICALNZ: {
            bool taken;
            // ifnz compares as a float, so -0.0 is not taken, while if_logicalnz looks at the bits
            // and takes it.
            if (op == IL_OP_IFNZ) taken = F(s[0][0]) != 0.0f;
            else if (op == IL_OP_IF_LOGICALZ) taken = s[0][0] == 0;
            else if (op == IL_OP_IF_LOGICALNZ) taken = s[0][0] != 0;
            else taken = Relation(in.control & 7, s[0][0], s[1][0], &ok);
            if (!ok) return Fail(error, at() + "relational code 6 or 7 has no meaning");
            if (!taken) next = in.jump + 1;
            break;
        }
        case IL_OP_ELSE:
            // Reached only at the end of the taken branch, since a false condition enters one past
            // the else.
            next = in.jump + 1;
            break;
        case IL_OP_LOOP:
        case IL_OP_WHILE: {
            LoopState l{t->pc, -1, 0, 1, 0, t->switches.size()};
            if (op == IL_OP_LOOP) {
                // The loop constant: count, initial value and step in x, y, z.
                l.count = static_cast<int32_t>(s[0][0]);
                l.counter = static_cast<int32_t>(s[0][1]);
                l.step = static_cast<int32_t>(s[0][2]);
                if (l.count <= 0) {
                    next = in.jump + 1;
                    break;
                }
            }
            t->loops.push_back(l);
            break;
        }
        case IL_OP_ENDLOOP: {
            // The loop on top must be the one this endloop closes; the jump back relies on it.
            if (t->loops.empty() || t->loops.back().header != in.jump) return Fail(error, at() + "loop state lost");
            LoopState& l = t->loops.back();
            ++l.iteration;
            l.counter += l.step;
            // When the last round is over the state is removed and execution falls out below.
            // Otherwise it returns to just after the loop instruction, which keeps the state from
            // being set up again.
            if (l.count >= 0 && l.iteration >= l.count) t->loops.pop_back();
            else next = in.jump + 1;
            break;
        }
        case IL_OP_BREAK:
        case IL_OP_BREAKC:
        case IL_OP_BREAK_LOGICALZ:
        case IL_OP_BREAK_LOGICALNZ:
        case IL_OP_CONTINUE:
        case IL_OP_CONTINUEC:
        case IL_OP_CONTINUE_LOGICALZ:
        case IL_OP_CONTINUE_LOGICALNZ: {
            bool taken = true;
            if (op == IL_OP_BREAKC || op == IL_OP_CONTINUEC) taken = Relation(in.control & 7, s[0][0], s[1][0], &ok);
            if (op == IL_OP_BREAK_LOGICALZ || op == IL_OP_CONTINUE_LOGICALZ) taken = s[0][0] == 0;
            if (op == IL_OP_BREAK_LOGICALNZ || op == IL_OP_CONTINUE_LOGICALNZ) taken = s[0][0] != 0;
            if (!ok) return Fail(error, at() + "relational code 6 or 7 has no meaning");
            if (!taken || in.jump == kNone) break;  // outside any loop nothing happens
            const Instr& target = p[in.jump];
            if (target.opcode == IL_OP_SWITCH) {
                while (!t->switches.empty() && t->switches.back() != in.jump) t->switches.pop_back();
                if (t->switches.empty()) return Fail(error, at() + "switch state lost");
                t->switches.pop_back();
                next = target.jump + 1;
                break;
            }
            while (!t->loops.empty() && t->loops.back().header != in.jump) t->loops.pop_back();
            if (t->loops.empty()) return Fail(error, at() + "loop state lost");
            // A break or continue may leave from inside a switch within the loop. Forgetting the
            // switches opened since the loop began keeps the next endswitch in step.
            t->switches.resize(t->loops.back().switches);
            if (IsBreak(op)) {
                t->loops.pop_back();
                next = target.jump + 1;
            } else {
                next = target.jump;  // the endloop steps the counter and tests the count
            }
            break;
        }
        case IL_OP_SWITCH: {
            uint32_t label = kNone;
            // Cases are compared as bits with the selector's x, and the first match wins. The
            // default is looked up only after all cases failed, so it may stand anywhere among
            // them.
            for (uint32_t c : in.cases) {
                if (p[c].opcode == IL_OP_CASE && p[c].lits[0] == s[0][0]) {
                    label = c;
                    break;
                }
            }
            if (label == kNone) {
                for (uint32_t c : in.cases) {
                    if (p[c].opcode == IL_OP_DEFAULT) label = c;
                }
            }
            if (label == kNone) {
                next = in.jump + 1;
            } else {
                // Pushed only when a label is entered; without one the jump goes past endswitch,
                // which would otherwise find nothing to remove.
                t->switches.push_back(t->pc);
                next = label + 1;
            }
            break;
        }
        case IL_OP_ENDSWITCH:
            if (t->switches.empty() || t->switches.back() != in.jump) return Fail(error, at() + "switch state lost");
            t->switches.pop_back();
            break;
        case IL_OP_DISCARD_LOGICALZ:
        case IL_OP_DISCARD_LOGICALNZ:
        case IL_OP_KILL: {
            bool kill;
            // The smallest of the four channels decides, so a single negative channel kills the
            // thread. Zero does not.
            if (op == IL_OP_KILL) kill = F(MinV(MinV(s[0][0], s[0][1]), MinV(s[0][2], s[0][3]))) < 0.0f;
            else kill = (s[0][0] == 0) == (op == IL_OP_DISCARD_LOGICALZ);
            // The thread ends at once, so nothing after this runs. Memory it wrote before stays
            // written.
            if (kill) {
                t->killed = true;
                t->done = true;
                return true;
            }
            break;
        }
        case IL_OP_LOAD: {
            const uint32_t number = in.control & 0xFF;
            const auto dim = resourceDims_.find(number);
            const auto res = resources_.find(number);
            if (dim == resourceDims_.end()) return Fail(error, at() + "resource " + std::to_string(number) + " is not declared");
            if (res == resources_.end()) return Fail(error, at() + "resource " + std::to_string(number) + " is not bound");
            const uint32_t d = dim->second;
            // Level w of a one- or two-dimensional resource or a volume: level 0 or one of its further levels.
            const uint32_t level = d == 1 || d == 2 || d == 3 ? s[0][3] : 0;
            if (level > res->second.levels.size())
                return Fail(error, at() + "level " + std::to_string(level) + " of resource " + std::to_string(number) + " is not bound");
            const ILInterpResource& r = level == 0 ? res->second : res->second.levels[level - 1];
            if (d != 7 && d != 1 && d != 2 && d != 3 && d != 9) {
                return Fail(error, at() + "loads of dimension " + std::to_string(d) + " are not modelled");
            }
            // A two-dimensional array (dimension 9) takes its slice from z, as a volume its depth.
            // A buffer or a one-dimensional resource reads x alone.
            const uint32_t x = s[0][0], y = d == 7 || d == 1 ? 0 : s[0][1], z = d == 3 || d == 9 ? s[0][2] : 0;
            if (d == 9 && s[0][3] != 0) return Fail(error, at() + "only level 0 of an array is modelled");
            // Texels lie row by row and slice by slice: in a resource 4 wide and 2 high, (1, 1, 2)
            // is element (2 * 2 + 1) * 4 + 1 = 21.
            const uint64_t element = (uint64_t{z} * r.height + y) * r.width + x;
            // Each axis is tested by itself, because an x past the row's end would otherwise land
            // quietly in the next row. Negative coordinates are huge as unsigned numbers and fail
            // here too. The last test covers a binding with fewer words than its size claims.
            if (x >= r.width || y >= r.height || z >= r.depth || (element + 1) * r.components > r.words.size()) {
                return Fail(error, at() + "element (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                                       std::to_string(z) + ") outside resource " + std::to_string(number));
            }
            const uint32_t* e = r.words.data() + element * r.components;
            ILWord4 v{0, 0, 0, 0x3F800000u};
            for (uint32_t c = 0; c < r.components && c < 4; ++c) v[c] = e[c];
            if (!WriteDest(t, ctx, in.dst, v)) return failed();
            break;
        }
        case IL_OP_SAMPLE:
        case IL_OP_SAMPLE_B:
        case IL_OP_SAMPLE_L: {
            // Outside a pixel quad there are no derivatives: a sample takes level 0 only where its
            // sampler would sample nothing else.
            const ILInterpResource* r;
            const ILInterpSampler* smp;
            uint32_t axes;
            if (!SampledResource(in, &r, &smp, &axes, &why)) return failed();
            if (op != IL_OP_SAMPLE_L && smp->mip != ILInterpSampler::Mip::kBase)
                return Fail(error, at() + "a sample whose level of detail comes from derivatives, outside a pixel quad");
            // sample_l carries its level of detail in source 1's x.
            const float lod = op == IL_OP_SAMPLE_L ? F(s[1][0]) : 0.0f;
            ILWord4 v;
            if (!SampleLevels(*r, axes, *smp, s[0], lod, &v, &why) || !WriteDest(t, ctx, in.dst, v)) return failed();
            break;
        }
        case IL_OP_SAMPLE_G: {
            // The level of detail the given derivatives make: horizontal source 1, vertical source 2.
            const ILInterpResource* r;
            const ILInterpSampler* smp;
            uint32_t axes;
            if (!SampledResource(in, &r, &smp, &axes, &why)) return failed();
            ILWord4 v;
            if (!SampleLevels(*r, axes, *smp, s[0], LodFromDerivatives(*r, axes, s[1], s[2]), &v, &why) ||
                !WriteDest(t, ctx, in.dst, v))
                return failed();
            break;
        }
        case IL_OP_DSX:
        case IL_OP_DSY:
        case IL_OP_FWIDTH:
            return Fail(error, at() + "a derivative outside a pixel quad");
        case IL_OP_LDS_RAW_LD:
        case IL_OP_LDS_RAW_STORE:
        default:
            if (op >= IL_OP_LDS_RAW_LD && op <= IL_OP_LDS_READ_XCHG) {
                // Byte addresses of 32-bit words.
                const uint32_t a = s[0][0];
                // Addresses must be multiples of 4 and inside the memory RunGroup sized. A program
                // that declares none has no valid address.
                if (a % 4 || a / 4 >= lds_.size()) {
                    return Fail(error, at() + "local-memory address " + std::to_string(a) + " outside the group's memory");
                }
                uint32_t& word = lds_[a / 4];
                const uint32_t old = word;
                // A raw load matches none of these branches and leaves the word alone. The order
                // matters: the returning atomics are recognised merely by lying at or above
                // IL_OP_LDS_READ_ADD.
                if (op == IL_OP_LDS_RAW_STORE) word = s[1][0];
                else if (op >= IL_OP_LDS_ADD && op <= IL_OP_LDS_XOR) word = Atomic(op - IL_OP_LDS_ADD, old, s[1][0]);
                else if (op >= IL_OP_LDS_READ_ADD) word = Atomic(op - IL_OP_LDS_READ_ADD, old, s[1][0]);
                // A destination receives the value from before the operation.
                if (in.hasDst && !WriteDest(t, ctx, in.dst, Splat(old))) return failed();
                break;
            }
            {
                ILWord4 old{};
                if (op == IL_OP_CMOV) {
                    // The destination is also the value kept where s0 is zero.
                    auto it = t->regs.find(Key(in.dst.type, in.dst.number));
                    if (it == t->regs.end()) return Fail(error, at() + "cmov keeps a destination nothing wrote");
                    old = it->second;
                }
                if (!in.hasDst) return Fail(error, at() + "opcode has no meaning in the interpreter");
                // The channels the destination takes from the computed result, which excludes
                // those kept or set to a constant. Evaluate uses this to decide whether a failed
                // conversion matters.
                uint32_t written = 0;
                for (uint32_t c = 0; c < 4; ++c) {
                    if (!in.dst.hasMod || ILDestModifierToken::Mode(c).Get(in.dst.mod) == 1) written |= 1u << c;
                }
                ILWord4 r;
                uint32_t mask;
                bool known;
                if (!Evaluate(in, s, old, options_.keepSourceModifiers, written, &r, &mask, &known, &why)) {
                    if (!known) return Fail(error, at() + "opcode has no meaning in the interpreter");
                    return failed();
                }
                if (!WriteDest(t, ctx, in.dst, r, mask)) return failed();
            }
            break;
    }
    t->pc = next;
    return true;
}

// Runs one thread group from start to finish. Threads take turns in one sequence, thread 0 first,
// each going as far as its next barrier, so what one thread stores before a barrier is visible to
// those after it even without one. Results are deterministic for that reason.
bool ILInterp::RunGroup(uint32_t group, uint32_t size, std::string* error) {
    std::vector<Thread> threads(size);
    // Local memory starts zeroed for every group. Bytes are rounded up to whole words: 3 threads
    // with 5 bytes each need 15 bytes, which makes 4 words.
    lds_.assign((static_cast<size_t>(size) * ldsPerThread_ + 3) / 4, 0);
    for (uint32_t i = 0; i < size; ++i) {
        Thread& t = threads[i];
        for (const auto& kv : initial_) t.regs[kv.first] = kv.second;
        // The flat id numbers threads across groups: thread 1 of group 2 with 4 threads per group
        // is 9.
        t.ids = ILInterpIds{group * size + i, i, group};
    }
    // Each thread runs up to a barrier or its end; a barrier opens once every thread stands at it.
    for (;;) {
        uint32_t atBarrier = 0, done = 0;
        for (uint32_t i = 0; i < size; ++i) {
            Thread& t = threads[i];
            bool barrier = false;
            while (!t.done && !barrier) {
                std::string why;
                if (!Step(&t, &barrier, &why)) {
                    return Fail(error, "group " + std::to_string(group) + " thread " + std::to_string(i) + ": " + why);
                }
            }
            if (t.done) ++done;
            else ++atBarrier;
        }
        if (done == size) break;
        // Some threads have ended while others wait, and the ended ones can never arrive, so
        // waiting on would be pointless.
        if (done) return Fail(error, "group " + std::to_string(group) + ": a barrier that not every thread reaches");
    }
    delete last_;
    // Kept only after the whole group succeeded, and only for its last thread; Register and Killed
    // read this copy.
    last_ = new Thread(threads.back());
    return true;
}

namespace {

// Instructions that read the other threads of a pixel quad.
bool IsQuadOp(uint32_t op) {
    return op == IL_OP_DSX || op == IL_OP_DSY || op == IL_OP_FWIDTH || op == IL_OP_SAMPLE || op == IL_OP_SAMPLE_B;
}

}  // namespace

// Runs a derivative or implicit-level sample for the four threads of a quad, all standing at it.
bool ILInterp::QuadStep(std::vector<Thread>* quad, std::string* error) {
    std::vector<Thread>& q = *quad;
    const Instr& in = (*program_)[q[0].pc];
    const auto at = [&]() { return "instruction " + std::to_string(q[0].pc) + " (" + kILOpcodeTable[in.opcode].name + "): "; };
    std::string why;
    Ctx ctx{&constBuffers_, &memory_, &immediate_, &arrays_, nested_, &why};
    // sample_b adds the bias in source 1's w (the channel the translation carries into the fetch).
    const bool sample = in.opcode == IL_OP_SAMPLE || in.opcode == IL_OP_SAMPLE_B;
    ILWord4 s0[4], bias[4] = {};
    // All four sources are read before any destination is written. The instruction may overwrite
    // its own source register, and a later pixel would then subtract a result instead of a
    // coordinate.
    for (uint32_t k = 0; k < 4; ++k) {
        if (++q[k].steps > options_.stepLimit) return Fail(error, "runaway: more than the step limit");
        if (!ReadSource(q[k], ctx, in.src[0], false, &s0[k])) return Fail(error, at() + why);
        if (in.opcode == IL_OP_SAMPLE_B && !ReadSource(q[k], ctx, in.src[1], false, &bias[k])) return Fail(error, at() + why);
    }
    const ILInterpResource* r = nullptr;
    const ILInterpSampler* smp = nullptr;
    uint32_t axes = 0;
    if (sample && !SampledResource(in, &r, &smp, &axes, &why)) return Fail(error, at() + why);
    for (uint32_t k = 0; k < 4; ++k) {
        // The row's right-hand pixel less its left-hand one; the column's lower pixel less its upper one.
        ILWord4 dx, dy, v;
        for (uint32_t c = 0; c < 4; ++c) {
            // Bit 0 of the thread number is the column and bit 1 the row, so threads 0 and 1 are
            // the upper pair. Threads 2 and 3 both get s0[3] - s0[2] as dx, and threads 1 and 3
            // both get s0[3] - s0[1] as dy.
            dx[c] = Add(s0[k | 1][c], Neg(s0[k & ~1u][c]));
            dy[c] = Add(s0[k | 2][c], Neg(s0[k & ~2u][c]));
        }
        switch (in.opcode) {
            case IL_OP_DSX: v = dx; break;
            case IL_OP_DSY: v = dy; break;
            case IL_OP_FWIDTH:
                for (uint32_t c = 0; c < 4; ++c) v[c] = Add(dx[c] & 0x7FFFFFFFu, dy[c] & 0x7FFFFFFFu);
                break;
            default:
                // The bias array starts as zeros and is filled only for sample_b, so a plain
                // sample adds nothing.
                if (!SampleLevels(*r, axes, *smp, s0[k], LodFromDerivatives(*r, axes, dx, dy) + F(bias[k][3]), &v, &why))
                    return Fail(error, at() + "thread " + std::to_string(k) + ": " + why);
                break;
        }
        if (!WriteDest(&q[k], ctx, in.dst, v)) return Fail(error, at() + why);
    }
    // All four move on together, which keeps the check in RunQuad meaningful for the next such
    // instruction.
    for (Thread& t : q) ++t.pc;
    return true;
}

// Runs four pixel threads that meet at every derivative or implicit-level sample. Between those
// points each goes alone through Step and may take its own branches, but all four must arrive at
// the same instruction. The finished quad is kept for QuadRegister and QuadKilled.
bool ILInterp::RunQuad(std::string* error) {
    if (program_->empty()) return Fail(error, "no program");
    std::vector<Thread> q(4);
    for (uint32_t k = 0; k < 4; ++k) {
        for (const auto& kv : initial_) q[k].regs[kv.first] = kv.second;
        for (const auto& kv : quadInitial_[k]) q[k].regs[kv.first] = kv.second;
    }
    // A quad has no local memory, so any access to it fails with an address error.
    lds_.clear();
    const std::vector<Instr>& p = *program_;
    for (;;) {
        // Each thread runs up to the next instruction that reads the quad, or its end.
        uint32_t done = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            Thread& t = q[k];
            // The pc is tested first because a thread may stand past the last instruction; Step
            // then marks it done.
            while (!t.done && !(t.pc < p.size() && IsQuadOp(p[t.pc].opcode))) {
                // A fence sets this, but nobody waits on it here: the threads of a quad meet only
                // at the instructions IsQuadOp names.
                bool barrier = false;
                std::string why;
                if (!Step(&t, &barrier, &why)) return Fail(error, "quad thread " + std::to_string(k) + ": " + why);
            }
            if (t.done) ++done;
        }
        if (done == 4) break;
        for (uint32_t k = 1; k < 4; ++k) {
            // A pixel that was killed or returned early cannot supply its value, so this counts as
            // an error and not as a helper pixel.
            if (q[k].done || q[0].done || q[k].pc != q[0].pc)
                return Fail(error, "a derivative or implicit-level sample that the quad's threads do not all reach together");
        }
        if (!QuadStep(&q, error)) return false;
    }
    delete lastQuad_;
    lastQuad_ = new std::vector<Thread>(std::move(q));
    return true;
}

// Runs a single thread as group 0 with all ids 0, whatever group size the program declares. Local
// memory is sized for that one thread.
bool ILInterp::RunThread(std::string* error) {
    if (program_->empty()) return Fail(error, "no program");
    return RunGroup(0, 1, error);
}

bool ILInterp::RunCompute(uint32_t groupCount, std::string* error) {
    if (program_->empty()) return Fail(error, "no program");
    // Groups run one after another, so writes to bound memory carry over from group to group while
    // local memory does not. The first failing group ends the run. A count of 0 succeeds and
    // leaves the earlier results in place.
    for (uint32_t g = 0; g < groupCount; ++g) {
        if (!RunGroup(g, groupSize_, error)) return false;
    }
    return true;
}

// Affects only the calling host thread, since both variables are thread_local, and lasts until the
// next call. Resetting the count makes a run under the same pattern repeatable, so call it before
// each run that is to be compared.
void ilInterpNudgeLoose(uint32_t pattern) {
    tNudgePattern = pattern;
    tNudgeCount = 0;
}
