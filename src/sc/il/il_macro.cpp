// The macro interpreter: runs the program of a map kind-6 entry over the reader's current IL
// instruction, building IR instructions operand by operand and opening and closing the regions of
// structured control flow. Assumes the operands were framed by the reader with the map's counts;
// keeps the region stacks of the translation consistent for balanced IL.
#include <cassert>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/il/il_macro.h"
#include "sc/il/il_operands.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/cfg/if_conversion.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/vreg_classes.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kRegTypeConstant = 1;
constexpr uint32_t kRegTypeConstant46 = 46;
constexpr uint32_t kRegTypeCopy18 = 18;
constexpr uint32_t kRegTypeCopy19 = 19;
constexpr uint32_t kMaxConditions = 8;
constexpr uint32_t kMaxCalls = 8;
constexpr uint32_t kNoMask = 0;  // nothing pending: every channel
// Compare offsets by opcode token bits 22-24 (k = 1 to 4).
constexpr uint32_t kCompareOffsets[5] = {0, 0xbf000000u, 0xbf800000u, 0x3f000000u, 0x3f800000u};
constexpr ILField kCompareOffsetField{22, 3};
constexpr ILField kLdsModeField{16, 2};
constexpr ILField kLdsSecondField{18, 1};
constexpr uint32_t kTokenBit18 = 1u << 18;
constexpr uint32_t kTokenBit24 = 1u << 24;
constexpr int32_t kCompareZero = 6;     // IR_CMP1D payload: logical zero
constexpr int32_t kCompareNonZero = 7;  // IR_CMP1D payload: logical non-zero

// Operand references of words 2 to 17: IL operand, copy and flags.
struct OperandRef {
    uint8_t operand;
    uint8_t copy;
    bool destination;
    bool modifiers;  // the IL source modifiers apply directly
    bool staged;     // word 6: a partial destination is staged through a temporary
};
constexpr OperandRef kRefs[16] = {
    {0, 0, true, false, false}, {0, 1, true, false, false}, {0, 2, true, false, false},
    {0, 3, true, false, false}, {0, 0, true, false, true},  {0, 0, false, true, false},
    {0, 0, false, false, false}, {0, 1, false, true, false}, {0, 2, false, true, false},
    {0, 3, false, true, false}, {1, 0, false, true, false}, {1, 1, false, true, false},
    {1, 2, false, true, false}, {1, 3, false, true, false}, {2, 0, false, true, false},
    {0, 0, false, true, false},
};

bool IsOperandWord(uint32_t w) {
    return (w >= MW_DEST0 && w <= MW_SRC0_B) || (w >= MW_TEMP0 && w <= MW_TEMP8) || w == MW_NULL_DEST ||
           w == MW_GROUP_ID || w == MW_LDS_REG || w == MW_GROUP_MASK || w == MW_LITERAL4 || w == MW_LITERAL1 ||
           w == MW_INT_LITERAL1 || w == MW_LDS_SIZE || w == MW_LDS_GROUP_STRIDE || w == MW_COMPARE_OFFSET ||
           w == MW_NEGATE || w == MW_ABS || w == MW_SWIZZLE || w == MW_MASK || w == MW_SOURCE_SWIZZLE;
}

// Argument words that follow a word.
uint32_t ArgumentCount(uint32_t w) {
    switch (w) {
    case MW_LITERAL4: return 4;
    case MW_OPCODE: case MW_SWIZZLE: case MW_MASK: case MW_LITERAL1: case MW_INT_LITERAL1: case MW_AUX_SELECTS:
    case MW_COND_PUSH: case MW_IF_REGION:
        return 1;
    default: return 0;
    }
}

int32_t WrittenCount(uint32_t mask) {
    int32_t n = 0;
    for (uint32_t c = 0; c < 4; ++c) n += scByte(mask, c) == 0;
    return n;
}

}  // namespace

struct ILTranslator::MacroState {
    const uint32_t* program = nullptr;
    int32_t pos = 0;
    IRInst* inst = nullptr;
    int32_t next = 0;  // next operand index: 0 destination, then sources
    uint32_t swizzle = SC_SWIZZLE_IDENTITY;
    uint32_t mask = kNoMask;
    bool negate = false;
    bool absolute = false;
    bool maskAnd = false;
    int32_t temps[9] = {};
    int32_t compareTemp = 0;
    uint32_t destWrittenBefore = 0;  // channels of d the program wrote before the current instruction
    uint32_t token = 0;    // the IL opcode token
    uint32_t control = 0;  // its control field
    uint8_t conditions[kMaxConditions];
    uint32_t conditionCount = 0;
    struct Return {
        const uint32_t* program;
        int32_t pos;
        Block* block;
    } calls[kMaxCalls];
    uint32_t callCount = 0;
    IRInst* built = nullptr;  // the last instruction the program completed
    uint32_t setCall = 0;     // call depth of a select form of set (0: none)
};

// ---- the interpreter ----

bool ILTranslator::RunIlMacro(const IlOpcodeMapEntry& entry) {
    pre_.count = post_.count = 0;
    assert(entry.macroProgram && "every macro entry has a program");
    MacroState m;
    m.program = entry.macroProgram;
    m.token = reader_->Tokens()[0];
    m.control = ILInstrToken::kControl.Get(m.token);

    // Operands are translated once, ahead of the program: the destination's extra instructions go to
    // the post list, the sources' to the pre list, which is placed now.
    destConstChannels_ = 0;
    redirectedDest_ = ScRegRef{0, -1};
    for (uint32_t k = 0; k < reader_->DestCount() && k <= ILReader::kMaxRepeat; ++k) {
        if (uint32_t* d = reader_->Dest(k)) {
            if (!TranslateDest(d)) return false;
        }
    }
    const uint32_t destPost = post_.count;  // the destination's modifier moves, last in the list
    macroDestWritten_ = 0;
    // Each source's moves are placed before the next is translated, so repeated sources never
    // crowd the list.
    for (uint32_t i = 0; i < reader_->SourceCount(); ++i) {
        for (uint32_t k = 0; k <= reader_->SourceCopies(i) && k <= ILReader::kMaxRepeat; ++k) {
            if (uint32_t* s = reader_->Source(i, k)) {
                if (!TranslateSource(s, reader_->CurrentOpcode())) return false;
                for (uint32_t j = 0; j < pre_.count; ++j) Append(pre_.items[j]);
                pre_.count = 0;
            }
        }
    }

    bool stop = false;
    while (!stop) {
        if (!StepMacroWord(m, &stop)) return false;
        if (m.inst) {
            int32_t n = m.inst->desc->SourceCount(-1);
            // Opcodes whose kind fixes no count take the operands the program gives them.
            const bool full = n >= 0 ? m.next >= n + 1 : stop || !IsOperandWord(m.program[m.pos + 1]);
            if (full && m.next > 0) CompleteMacroInst(m);
        }
        ++m.pos;
    }
    // A program that leaves a channel of its destination unwritten (a cross product's w) leaves the
    // register's channel as it was: the modifier moves from the redirected temporary skip it, or
    // they would write a channel the program never computed.
    const uint32_t keep = macroDestWritten_ | destConstChannels_;
    const bool restrict = reader_->DestCount() == 1 && macroDestWritten_ != 0 && keep != 0xF;
    if (!current_->IsBreak() && !current_->IsContinue()) {
        for (uint32_t i = 0; i < post_.count; ++i) {
            IRInst* p = post_.items[i];
            if (restrict && i + destPost >= post_.count) {
                uint32_t select = p->Operand(0).select;
                for (uint32_t c = 0; c < 4; ++c)
                    if (!(keep >> c & 1)) select = scWithByte(select, c, 1);
                if (select == SC_MASK_NONE) continue;
                p->Operand(0).select = select;
            }
            Append(p);
        }
    }
    post_.count = 0;
    return true;
}

void ILTranslator::CompleteMacroInst(MacroState& m) {
    const int32_t op = m.inst->Opcode();
    if (m.setCall != 0 && m.setCall == m.callCount &&
        (op == OP_CNDE_V || op == OP_CNDGE_V || op == OP_CNDGT_V || op == OP_SETGT_V || op == OP_SETGE_V))
        GuardSetSelect(m, m.control & 7);
    m.built = m.inst;
    Append(m.inst);
    m.inst = nullptr;
    m.next = 0;
    m.swizzle = SC_SWIZZLE_IDENTITY;
    m.mask = kNoMask;
}

bool ILTranslator::MacroCall(MacroState& m, const uint32_t* program, bool saveBlock) {
    // An IL control field or relational code that names no entry of the table.
    if (!program) ctx_->IrFail(kILBadField);
    assert(m.callCount < kMaxCalls && "sub-programs nest shallowly");
    m.calls[m.callCount++] = {m.program, m.pos, saveBlock ? current_ : nullptr};
    m.program = program;
    m.pos = -1;  // the step's advance starts the called program at word 0
    return true;
}

bool ILTranslator::StepMacroWord(MacroState& m, bool* stop) {
    const uint32_t w = m.program[m.pos];
    auto arg = [&]() { return m.program[++m.pos]; };
    auto conditionTop = [&]() {
        assert(m.conditionCount > 0 && "a condition word inside a condition");
        return m.conditions[m.conditionCount - 1] != 0;
    };
    auto skipTo = [&](uint32_t target) {
        // Argument words are stepped over, so a value never reads as a word; conditions do not nest.
        for (;;) {
            const uint32_t x = m.program[++m.pos];
            if (x == target) return;
            assert(x != 0 && x < MW_END && "a skip finds its word");
            m.pos += static_cast<int32_t>(ArgumentCount(x));
        }
    };
    const uint32_t relational = m.control & 7;

    if (w == 0 || w >= MW_END) {
        *stop = true;
        return true;
    }
    if (w >= MW_DEST0 && w <= MW_SRC0_B) {
        if (IRInst* extra = MacroOperand(w - MW_DEST0, m)) post_.PushFront(extra);
        return true;
    }
    if (w >= MW_TEMP0 && w <= MW_TEMP8) {
        int32_t& t = m.temps[w - MW_TEMP0];
        if (t == 0) t = ctx_->IrNextTempNumber();
        MacroRegister(m, t, RK_R, true);
        return true;
    }
    if (w == MW_TEXTURE) return TranslateTextureSample();
    if (w > MW_TEXTURE && w <= MW_TEXTURE_LAST) return TranslateOlderTexture(w);
    if ((w >= MW_CALL_LOG && w <= MW_CALL_LN) || (w >= MW_CALL_RECIP_X && w <= MW_CALL_RSQ_T0)) {
        // Four entries chosen by the whole control field; above 3 names none.
        return MacroCall(m, m.control < 4 ? scIlMacroSubProgram(w, m.control) : nullptr, true);
    }
    switch (w) {
    case MW_NOP:
    case MW_NOP_B:
        return true;
    case MW_CONE_ROOT:
        if (m.inst) cfg_->AddConeRootInstr(m.inst);
        return true;
    case MW_NULL_DEST:
        MacroRegister(m, 0, RK_KN, false);
        return true;
    case MW_GROUP_ID:
        MacroRegister(m, 0, RK_T_BID, false);
        return true;
    case MW_LDS_REG:
        if (cfg_->localMemoryPerThread < 4 || cfg_->threadGroupSize == 0) ctx_->IrFail(kILBadField);
        // The local-memory reads, writes and atomics (all but the vector read and write) are
        // encoded by no unit: translated, they would vanish from the program.
        if (m.inst && m.inst->Kind() >= OPK_LDS_READ && m.inst->Kind() <= OPK_LDS_CMP_XCHG)
            return NotBuilt("the local-memory access");
        barrierNeeded_ = true;
        MacroRegister(m, 0, RK_LDS, false);
        return true;
    case MW_GROUP_MASK:
        if (!cfg_->groupMaskConst) BuildThreadIdSetup();
        MacroRegister(m, cfg_->groupMaskConst->Operand(0).number, RK_K, false);
        return true;
    case MW_OPCODE: {
        int32_t op = static_cast<int32_t>(arg());
        if (cfg_->projectionFlag) {
            op = OP_FETCHTEXTUREMAPPROJ;
        } else if (m.control != 0 && ctx_->IrKeepSourceModifiers()) {
            switch (op) {
            case OP_MUL_V:
                if (reader_->CurrentOpcode() != IL_OP_NRM) op = OP_MUL_IEEE;
                break;
            case OP_MULADD_V: op = OP_MULADD_IEEE; break;
            case OP_MAX_V: op = OP_MAX_DX10; break;
            case OP_MIN_V: op = OP_MIN_DX10; break;
            case OP_DOT3_V: op = OP_DOT3_IEEE; break;
            case OP_DOT4_V: op = OP_DOT4_ieee; break;
            default: break;
            }
        }
        m.inst = IRInst::New(op, compiler_);
        m.next = 0;
        return true;
    }
    case MW_SWIZZLE:
        m.swizzle = arg();
        return true;
    case MW_MASK:
        m.mask = arg();
        return true;
    case MW_MASK_AND:
        m.maskAnd = true;
        return true;
    case MW_NEGATE:
        m.negate = !m.negate;
        return true;
    case MW_ABS:
        m.absolute = true;
        return true;
    case MW_LITERAL4: {
        uint32_t v[4];
        for (uint32_t& x : v) x = arg();
        MacroLiteral(m, v, false);
        return true;
    }
    case MW_LITERAL1:
    case MW_INT_LITERAL1: {
        const uint32_t x = arg();
        const uint32_t v[4] = {x, x, x, x};
        MacroLiteral(m, v, w == MW_INT_LITERAL1);
        return true;
    }
    case MW_LDS_SIZE:
    case MW_LDS_GROUP_STRIDE: {
        uint32_t x = static_cast<uint32_t>(cfg_->localMemoryPerThread);
        if (w == MW_LDS_GROUP_STRIDE) x = (static_cast<uint32_t>(cfg_->threadGroupSize) + 63) / 64 * x * 16;
        const uint32_t v[4] = {x, x, x, x};
        MacroLiteral(m, v, true);
        return true;
    }
    case MW_CLAMP:
        if (m.inst) m.inst->saturate = 1;
        return true;
    case MW_AUX_SELECTS: {
        const uint32_t selects = arg();
        if (m.inst) m.inst->payload[PW_FETCH_SWIZZLE] = selects;
        return true;
    }
    case MW_SOURCE_SWIZZLE: {
        IRInst* inst = m.inst;
        if (!inst || m.next < 2 || scIsIdentitySwizzle(inst->Swizzle(1))) return true;
        // The instruction reads source 1 unswizzled into a temporary; a move applies the selects.
        const uint32_t swizzle = inst->Swizzle(1);
        uint32_t mask = SC_MASK_NONE;
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t s = scByte(swizzle, c);
            if (s < 4) mask = scWithByte(mask, s, 0);
        }
        const IROperand& dst = inst->Operand(0);
        const int32_t temp = ctx_->IrNextTempNumber();
        post_.PushFront(NewMove(dst.number, dst.kind, dst.select, temp, RK_R, swizzle));
        inst->SetOperandRegNumber(0, temp, RK_R);
        inst->Operand(0).select = mask;
        inst->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        return true;
    }
    case MW_ADDRESS_MARK: {
        // The destination register is marked as written for use as an address.
        const uint32_t* dst = reader_->Dest(0);
        if (m.control == 0 || !dst) return true;
        const int32_t kind = scIlRegisterKind(target_, ILOperandToken::kType.Get(dst[0]));
        if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
        VReg* reg = cfg_->registerTable->Get(kind, scIlOperandNumber(dst[0], target_->flags));
        if (reg->IsTemp()) static_cast<TempReg*>(reg)->byteField = 1;
        return true;
    }
    case MW_LDS_MODE:
        if (!m.inst) return true;
        if (kLdsModeField.Get(m.token) == 1) {
            m.inst->payload[0] = 1;
            cfg_->localMemorySharing = 1;
        }
        m.inst->payload[1] = kLdsSecondField.Get(m.token);
        return true;
    case MW_COMPARE_OFFSET: {
        const uint32_t k = kCompareOffsetField.Get(m.token);
        if (k == 0) return true;  // the following source word runs as it is
        if (k > 4) ctx_->IrFail(kILBadField);
        ++m.pos;  // the source word is consumed here
        if (m.compareTemp == 0) {
            m.compareTemp = ctx_->IrNextTempNumber();
            IRInst* add = IRInst::New(OP_ADD_V, compiler_);
            add->SetOperandRegNumber(0, m.compareTemp, RK_R);
            add->Operand(0).select = SC_MASK_ALL;
            const uint32_t* s0 = reader_->Source(0);
            SetOperandFromToken(add, 1, s0);
            uint32_t base = m.swizzle;
            scApplyIlSourceModifiers(&base, scIlModifierWord(s0), 1, add);
            add->Operand(2).select = SC_SWIZZLE_IDENTITY;
            const uint32_t v = kCompareOffsets[k];
            add->SetSourceFloatLiteral(cfg_, 2, v, v, v, v);
            Append(add);
        }
        m.swizzle = SC_SWIZZLE_IDENTITY;
        MacroRegister(m, m.compareTemp, RK_R, true);
        return true;
    }
    case MW_STAGE_CHECK:
    case MW_STAGE: {
        const uint32_t stage = ILInstrToken::kControlByte.Get(m.token);
        if (w == MW_STAGE_CHECK && !IsStageDeclared(static_cast<int32_t>(stage))) {
            // The debug output of a missing stage declaration prints nothing in this build.
        }
        cfg_->NoteTextureStage(static_cast<int32_t>(stage));
        if (m.inst) {
            m.inst->payload[PW_RESOURCE_INDEX] = stage;
            m.inst->payload[PW_SECOND_INDEX] = stage;
        }
        return true;
    }
    case MW_CALL_RSQ_T0_BITS:
        return MacroCall(m, scIlMacroSubProgram(MW_CALL_RSQ_T0, m.control & 3), true);
    case MW_CALL_REFLECT:
        return MacroCall(m, scIlMacroSubProgram(w, m.control & 1), true);
    case MW_CALL_CMP:
    case MW_CALL_SET_B:
        return MacroCall(m, relational < 6 ? scIlMacroSubProgram(w, relational) : nullptr, true);
    case MW_CALL_SET_PREFER_THIRD:
    case MW_CALL_SET_PREFER_FIRST: {
        const bool prefers = target_->Query77();
        const uint32_t form = prefers ? (w == MW_CALL_SET_PREFER_THIRD ? 2 : 0) : 1;
        if (!MacroCall(m, relational < 6 ? scIlMacroSubProgram(w, relational * 3 + form) : nullptr, true))
            return false;
        // The select forms, and the first form's equality tests of |a - b| against 0.0.
        if (form == 1 || (form == 0 && relational < 2)) m.setCall = m.callCount;
        return true;
    }
    case MW_RETURN:
        if (m.callCount == 0) {
            *stop = true;
            return true;
        }
        if (m.setCall == m.callCount) m.setCall = 0;
        {
            const MacroState::Return r = m.calls[--m.callCount];
            m.program = r.program;
            m.pos = r.pos;
            if (r.block) current_ = r.block;
        }
        return true;
    case MW_REFUSE:
        ctx_->IrFail(kILBadField);
        return false;
    case MW_COND_PUSH: {
        const uint32_t selector = arg();
        const bool shared = (m.control & 3) == 1 || cfg_->localMemorySharing == 1;
        bool value = false;
        switch (selector) {
        case MC_TOKEN_BIT18: value = (m.token & kTokenBit18) != 0; break;
        case MC_TOKEN_BIT24: value = (m.token & kTokenBit24) != 0; break;
        case MC_TRUE: value = true; break;
        case MC_LDS_SHARED: value = shared; break;
        case MC_LDS_GROUP_OFFSET:
            value = !shared && (static_cast<uint32_t>(cfg_->threadGroupSize) + 63) / 64 *
                                       static_cast<uint32_t>(cfg_->localMemoryPerThread) < 33;
            break;
        default: break;
        }
        assert(m.conditionCount < kMaxConditions && "conditions do not nest deeply");
        m.conditions[m.conditionCount++] = value;
        return true;
    }
    case MW_COND_SKIP:
        if (!conditionTop()) skipTo(MW_COND_ELSE);
        return true;
    case MW_COND_ELSE:
        if (conditionTop()) skipTo(MW_COND_END);
        return true;
    case MW_COND_END:
        assert(m.conditionCount > 0 && "a condition to pop");
        --m.conditionCount;
        return true;
    case MW_IF_REGION:
        OpenIfRegion(arg(), m);
        return true;
    case MW_ELSE:
        ElseSide();
        return true;
    case MW_ENDIF:
        EndIf();
        return true;
    case MW_LOOP:
        OpenLoop();
        return true;
    case MW_ENDLOOP:
        EndLoop();
        return true;
    case MW_BREAK:
        BreakOrContinue(false);
        return true;
    case MW_CONTINUE:
        BreakOrContinue(true);
        return true;
    case MW_BREAK_BY_CONTEXT: {
        const uint32_t top = reader_->PushbackTop();
        if (top == IL_OP_LOOP || top == IL_OP_WHILE) {
            BreakOrContinue(false);
        } else if (top == IL_OP_SWITCH) {
            // Before its first case a switch has no region to leave; the else side would land in
            // an enclosing region.
            SwitchRecord* s = InnermostSwitch();
            if (s && s->caseRegion) {
                ++s->pendingExits;
                ElseSide();
            }
        }
        return true;
    }
    case MW_CLOSE_SWITCH:
        // One endif per case region a break left open, then the record goes.
        if (SwitchRecord* s = InnermostSwitch()) {
            while (s->pendingExits > 0) {
                --s->pendingExits;
                EndIf();
            }
            switches_->RemoveAt(switches_->Count() - 1);
        }
        return true;
    default:
        *stop = true;  // a word the language does not know ends the program
        return true;
    }
}

// The select form of set is ADD_V t, a, -b and a select on t by the relation's sign, which a NaN
// t fails: right for a NaN operand only where the relation's failing answer is the one taken, and
// wrong for equal infinities (inf - inf is a NaN where inf == inf). Before the select is placed it
// takes the CNDGE_V form (CNDE_V c is -|c| >= 0; CNDGT_V(c, x, y) is CNDGE_V(-c, y, x) for a number
// c), under which its second operand is the answer at a zero difference; the NaN guard of the
// flow-graph selects then decides a NaN t: greater and less fail, the others take what a + b says
// (a NaN only for a NaN operand). The sum is left out where an operand is a finite literal (no
// equal infinities), and the guard where both are. The sum and the guard's selects are placed
// here, ahead of the select. The first form's equality tests, SETGT_V |t| > 0.0 (not equal) and
// SETGE_V 0.0 >= |t| (equal), fail for every NaN t alike; where the guard is needed they become
// the select of -|t| >= 0.0 (1.0 or 0.0 at a zero difference) and take it.
void ILTranslator::GuardSetSelect(MacroState& m, uint32_t relation) {
    IRInst* diff = m.built;
    IRInst* select = m.inst;
    assert(diff && diff->Opcode() == OP_ADD_V && "the select form of set selects on a difference");
    const bool strict = relation == 3 || relation == 5;
    const bool finite1 = diff->SourceIsFiniteLiteral(1), finite2 = diff->SourceIsFiniteLiteral(2);
    const bool guarded = !((finite1 && finite2) || (!strict && (finite1 || finite2)));
    const uint32_t one = 0x3F800000u;
    switch (select->Opcode()) {
    case OP_SETGT_V:
    case OP_SETGE_V: {
        if (!guarded) return;
        const bool equal = select->Opcode() == OP_SETGE_V;
        // The difference is source 1 of SETGT_V and source 2 of SETGE_V, read through its absolute value.
        IROperand t = select->Operand(equal ? 2 : 1);
        t.modifiers |= MOD_NEG | MOD_ABS;
        select->ChangeOpcode(OP_CNDGE_V, compiler_);
        select->Operand(1).Assign(t);
        select->SetSourceFloatLiteral(cfg_, 2, equal ? one : 0, equal ? one : 0, equal ? one : 0, equal ? one : 0);
        select->SetSourceFloatLiteral(cfg_, 3, equal ? 0 : one, equal ? 0 : one, equal ? 0 : one, equal ? 0 : one);
        break;
    }
    case OP_CNDE_V:
        select->SetSourceNeg(1, true);
        select->SetSourceAbs(1, true);
        break;
    case OP_CNDGT_V:
        select->SetSourceNeg(1, !select->SourceNeg(1));
        select->SwapOperands(2, 3, compiler_);
        break;
    default:
        break;
    }
    select->ChangeOpcode(OP_CNDGE_V, compiler_);
    if (!guarded) return;
    IRInst* sum = nullptr;
    if (!strict) {
        sum = IRInst::New(OP_ADD_V, compiler_);
        sum->SetOperandRegNumber(0, ctx_->IrNextTempNumber(), RK_R);
        sum->Operand(0).select = diff->Operand(0).select;
        for (int32_t i = 1; i <= 2; ++i) sum->Operand(i).Assign(diff->Operand(i));
        sum->SetSourceNeg(2, !sum->SourceNeg(2));
    }
    IRInst* guards[3];
    const int32_t count = scGuardSelectAgainstNan(select, strict, sum, cfg_, guards);
    if (sum) Append(sum);
    for (int32_t g = 0; g < count; ++g) Append(guards[g]);
}

// ---- operands ----

void ILTranslator::MacroRegister(MacroState& m, int32_t number, int32_t kind, bool asTemp) {
    IRInst* inst = m.inst;
    if (!inst) return;
    const int32_t i = m.next++;
    inst->SetOperandRegNumber(i, number, kind);
    IROperand& op = inst->Operand(i);
    if (i == 0) {
        op.select = asTemp ? m.mask : SC_MASK_ALL;
        m.mask = kNoMask;
        return;
    }
    op.select = m.swizzle;
    m.swizzle = SC_SWIZZLE_IDENTITY;
    if (m.negate) op.SetModifier(MOD_NEG, true);
    if (m.absolute) op.SetModifier(MOD_ABS, true);
    m.negate = m.absolute = false;
}

void ILTranslator::MacroLiteral(MacroState& m, const uint32_t values[4], bool integer) {
    IRInst* inst = m.inst;
    if (!inst) return;
    const int32_t i = m.next++;
    // A literal composes the pending swizzle into its selects and leaves it pending. The load is
    // made with every channel selected, so that each channel the swizzle names has its place.
    inst->Operand(i).select = SC_SWIZZLE_IDENTITY;
    if (integer) {
        inst->SetSourceIntLiteral(cfg_, i, values[0], values[1], values[2], values[3]);
    } else {
        inst->SetSourceFloatLiteral(cfg_, i, values[0], values[1], values[2], values[3]);
    }
    // The load holds the distinct values only: the selects that reach them stay.
    inst->Operand(i).select = scComposeSwizzle(inst->Operand(i).select, m.swizzle);
    if (m.negate) inst->Operand(i).SetModifier(MOD_NEG, true);
    if (m.absolute) inst->Operand(i).SetModifier(MOD_ABS, true);
    m.negate = m.absolute = false;
}

IRInst* ILTranslator::MacroOperand(uint32_t ref, MacroState& m) {
    IRInst* inst = m.inst;
    if (!inst) return nullptr;
    const OperandRef& r = kRefs[ref];
    uint32_t* token = r.destination ? reader_->Dest(r.copy) : reader_->Source(r.operand, r.copy);
    // A program naming an operand the instruction lacks: the map's counts disagree with the IL.
    if (!token) ctx_->IrFail(kILBadField);
    const int32_t i = m.next++;

    if (i == 0) {
        SetOperandFromToken(inst, 0, token);
        ApplyDestWriteMask(token, inst);
        IROperand& dst = inst->Operand(0);
        if (m.mask != kNoMask) {
            // A channel the program's mask leaves out is not written; one it writes takes the IL
            // destination's mask (with the IL-mask-wins flag: is written only when that writes it).
            uint32_t mask = m.mask;
            for (uint32_t c = 0; c < 4; ++c) {
                if (scByte(mask, c) != 0 || scByte(dst.select, c) == 0) continue;
                mask = scWithByte(mask, c, m.maskAnd ? 1 : scByte(dst.select, c));
            }
            dst.select = mask;
        }
        m.mask = kNoMask;
        IRInst* extra = nullptr;
        const uint32_t written = dst.select;
        m.destWrittenBefore = macroDestWritten_;
        if (r.destination) {
            for (uint32_t c = 0; c < 4; ++c) macroDestWritten_ |= (scByte(written, c) == 0 ? 1u : 0u) << c;
        }
        if ((ctx_->IrTargetFlags() & TGF_SCALAR_OPCODES) && scOpIsScalar(inst->Opcode(), ctx_->IrOpcodeTable()) &&
            WrittenCount(written) >= 2) {
            int32_t highest = 3;
            while (scByte(written, static_cast<uint32_t>(highest)) != 0) --highest;
            dst.select = scWithByte(SC_MASK_NONE, static_cast<uint32_t>(highest), 0);
            extra = NewMove(dst.number, dst.kind, written, dst.number, dst.kind,
                            static_cast<uint32_t>(highest) * 0x01010101u);
        }
        if (r.staged && written != 0) {
            // A partial write goes through a whole temporary; the replication move is not needed then.
            const int32_t temp = ctx_->IrNextTempNumber();
            extra = NewMove(dst.number, dst.kind, written, temp, RK_R, SC_SWIZZLE_IDENTITY);
            inst->SetOperandRegNumber(0, temp, RK_R);
            inst->Operand(0).select = 0;
        }
        return extra;
    }

    uint32_t type = ILOperandToken::kType.Get(token[0]);
    int32_t number = scIlOperandNumber(token[0], target_->flags);
    if (type == kRegTypeCopy18 && r.copy != 0) {
        type = kRegTypeCopy19;
        number = 0;
    }
    int32_t kind = scIlRegisterKind(target_, type);
    if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
    // The destination read before the program wrote any of it (cmov keeps its old value) is the
    // IL register, not the temporary a result modifier redirected the writes into.
    if (r.destination && m.destWrittenBefore == 0 && redirectedDest_.kind >= 0 && kind == RK_R &&
        number == redirectTemp_) {
        number = redirectedDest_.number;
        kind = redirectedDest_.kind;
    }
    uint32_t base = m.swizzle;
    m.swizzle = SC_SWIZZLE_IDENTITY;
    if (!r.destination && !r.modifiers && (type == kRegTypeConstant || type == kRegTypeConstant46)) {
        // The constant is first moved, with its modifiers, into a temporary the operand reads.
        const int32_t temp = ctx_->IrNextTempNumber();
        IRInst* mov = NewMove(temp, RK_R, SC_MASK_ALL, number, kind, SC_SWIZZLE_IDENTITY);
        uint32_t identity = SC_SWIZZLE_IDENTITY;
        scApplyIlSourceModifiers(&identity, scIlModifierWord(token), 1, mov);
        Append(mov);
        inst->SetOperandRegNumber(i, temp, RK_R);
        inst->Operand(i).select = base;
    } else {
        inst->SetOperandRegNumber(i, number, kind);
        if (r.destination) {
            inst->Operand(i).select = base;  // the destination's register, without modifiers
        } else {
            scApplyIlSourceModifiers(&base, scIlModifierWord(token), i, inst);
        }
    }
    IROperand& op = inst->Operand(i);
    if (m.negate) op.SetModifier(MOD_NEG, (op.modifiers & MOD_NEG) == 0);
    if (m.absolute) op.SetModifier(MOD_ABS, true);
    m.negate = m.absolute = false;
    return nullptr;
}
