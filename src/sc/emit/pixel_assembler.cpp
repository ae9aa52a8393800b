#include "sc/emit/pixel_assembler.h"

#include <new>

#include "sc/support/arena.h"

#include "sc/emit/assembler_driver.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/emit/emission_support.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/cfg/output_packing.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"
#include "sc/target/unit_targets.h"

namespace {

constexpr uint32_t kFlagConstantDef = 16;  // IR flag 0x10000
constexpr uint32_t kFlagNewPhase = 10;     // IR flag 0x400
constexpr uint32_t kFlagOutput = 1;        // IR flag 0x2
constexpr int32_t kKindInc0 = 25;
constexpr int32_t kKindInc1 = 26;
constexpr int32_t kKindFace = 30;
constexpr int32_t kKindLoopConstant = 45;  // CLI
constexpr int32_t kKindLoopIndex = 46;     // VLI
constexpr int32_t kKindRelativeTemp = 76;  // TRI
constexpr int32_t kKindWindowPosition = 38;
// A register field relative to the loop counter.
constexpr int32_t kRelativeRegister = 0x4000;
constexpr int32_t kStatisticRemovedCopies = 2;
constexpr uint32_t kInterpFlag1 = 0x1;     // the first interpolation flag of an input's declaration
constexpr int32_t kErrProgramLimits = SC_ERR_EMIT_LIMITS;
constexpr int32_t kErrUnencodable = SC_ERR_COMPARE_UNSUPPORTED;

IRInst* AsInst(IRListNode* n) { return static_cast<IRInst*>(n); }
IRInst* NextMember(IRInst* i) { return i->TestFlag(IRF_JOINED) ? i->NextInst() : nullptr; }

bool IsTextureKind(int32_t kind) {
    switch (kind) {
    case 20: case 36: case 37: case 38: case 39: case 41: case 43: case 48: case 49: return true;
    default: return false;
    }
}

bool IsDerivative(int32_t op) { return op == OP_DSX_V || op == OP_DSY_V || op == OP_DSX || op == OP_DSY; }

// The registers of the indexed outputs, which come before the indexed temporaries.
int32_t IndexedOutputCount(const CFG* cfg) {
    return (cfg->rangeFlags & CFG::RANGE_IO_SET) ? cfg->ioRange[1] - cfg->ioRange[0] + 1 : 0;
}


// The channels written, bit c for channel c.
uint32_t Written(const IRInst* i) {
    uint32_t m = 0;
    for (int32_t c = 0; c < 4; ++c)
        if (i->WritesChannel(c)) m |= 1u << c;
    return m;
}

}  // namespace

PixelAssembler::PixelAssembler(Compiler* compiler, PixelAsmHost* host) : host_(host) { compiler_ = compiler; }

void PixelAssembler::Fail(int32_t code) { scIRContext(compiler_)->IrFail(code); }

bool PixelAssembler::Unencodable() {
    Fail(kErrUnencodable);
    return false;
}

void PixelAssembler::BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) {
    compiler_ = compiler;
    driver_ = driver;
    block_ = host_->AllocOutputBlock(shaderIndex);
    if (!block_) {
        Fail(SC_ERR_OUT_OF_MEMORY);
        return;
    }
    stream_.Reset(block_, host_->InstructionLimit(), static_cast<uint32_t>(Generation()));
    highestConstant_ = 0;
    highestStage_ = highestTexcoord_ = -1;
    previous_[0] = previous_[1] = nullptr;
    havePrevious_ = false;
}

bool PixelAssembler::CheckStackDepth() { return stream_.CurrentIndex() > host_->InstructionLimit() + 1; }

void PixelAssembler::WriteProgram(uint32_t* outputSize, int32_t) {
    if (outputSize) *outputSize = scPixelProgramWords(static_cast<uint32_t>(Generation()), stream_.CurrentIndex());
}

bool PixelAssembler::VisitNode(Block* block) {
    const uint32_t before = stream_.CurrentIndex();
    inAnyBlock_ = block->IsAny();
    const bool ok = block->EmitTo(this, compiler_);
    inAnyBlock_ = false;
    // A block that emitted nothing hands its mark on to the blocks after it.
    if ((block->flags & BLK_EMIT_FLAG) && stream_.CurrentIndex() == before)
        for (int32_t k = 0; k < block->SuccessorCount(); ++k) block->Successor(k)->flags |= BLK_EMIT_FLAG;
    if (block->IsExit() && stream_.CurrentIndex() > 1)
        scPixelSet(scPixelRecord(block_, stream_.CurrentIndex() - 1), PixelField::AluLast, 1);
    return ok;
}

uint32_t PixelAssembler::TextureStages() const {
    const int32_t m = highestStage_ > highestTexcoord_ ? highestStage_ : highestTexcoord_;
    return static_cast<uint32_t>(m + 1);
}

void PixelAssembler::NoteProjectedRead(const IRInst* def) {
    constexpr uint32_t kXYWW = 0x03030100;
    // Only the first generation's trailer keeps projected reads.
    if (Generation() != 1 || !def || def->Opcode() != OP_IR_LOAD_INTERP || def->Swizzle(1) != kXYWW) return;
    const auto n = static_cast<uint32_t>(def->ops[0].number);
    if (n < 32) scPixelSet(block_, PixelField::TrlProjective, scPixelGet(block_, PixelField::TrlProjective) | 1u << n);
}

bool PixelAssembler::AssembleList(IRInstList* list, bool blockFlag) {
    if (list->IsEmpty()) return true;
    IRInst* last = nullptr;
    for (IRListNode* n = list->First(); !list->IsEnd(n);) {
        IRInst* groupLast = nullptr;
        if (!AssembleGroup(AsInst(n), &groupLast, &blockFlag)) return false;
        last = groupLast;
        n = groupLast->next;
    }
    return !(last && last->TestFlag(IRF_JOINED));
}

bool PixelAssembler::AssembleGroup(IRInst* head, IRInst** last, bool* blockFlag) {
    if (CheckStackDepth()) {
        Fail(kErrProgramLimits);
        return false;
    }
    *last = head;
    for (IRInst* m = head; m; m = NextMember(m)) *last = m;
    if (!head->TestFlag(IRF_JOINED) && host_->CanCoalesce(head)) {
        if (driver_) ++driver_->statistics[kStatisticRemovedCopies];
        return true;
    }
    // Both generations: the first has no indexed temporaries, so every LOAD and STORE it meets
    // ends the compile there rather than passing as a record that moves nothing.
    for (IRInst* m = head; m; m = NextMember(m)) {
        if (m->IsLive() && (m->Opcode() == OP_LOAD || m->Opcode() == OP_STORE) && !PrepareIndexedTemp(m)) return false;
    }
    // The values the group reads, placed in the two banks' slots.
    SourceSlots group;
    group.Reset();
    bool conflict = false;
    for (IRInst* m = head; m; m = NextMember(m)) {
        if (!m->IsLive() || m->TestFlag(kFlagConstantDef)) continue;
        if (ReadsPreviousResult(m)) conflict = true;
        int32_t vp = -1, sp = -1;
        if (!scPixelCollectSources(m, &vp, &sp, &group, compiler_)) break;
        // A literal the unit reads from a slot takes one in the bank of the channel it is read
        // through.
        for (int32_t i = 1; i <= m->RegularSourceCount(); ++i) {
            const IRInst* d = m->SourceDef(i);
            int32_t unused;
            if (!d || d->DestKind() != RK_ENC || !PlaceLiteral(d, &unused)) continue;
            IRInst* lit = m->SourceDef(i);
            if (m->SourceReadsXyz(i)) group.TryAdd(lit, 0);
            if (m->SourceReadsW(i)) group.TryAdd(lit, 1);
        }
    }
    if (!group.Assign(&slots_)) {
        Fail(kErrUnencodable);
        return false;
    }
    // The previous record's result cannot be forwarded to what reads it here.
    if (conflict && stream_.CurrentIndex() > 1)
        scPixelSet(scPixelRecord(block_, stream_.CurrentIndex() - 1), PixelField::AluNoForward, 1);
    bool alu = false;
    bool closed = false;
    for (IRInst* m = head; m; m = NextMember(m)) {
        if (!m->IsLive()) continue;
        if (m->TestFlag(kFlagConstantDef)) {
            if (m->Kind() == OPK_LOAD_INTERP) VisitInput(m);
            // Literal constants go to the client's constant table.
            if (m->Kind() == OPK_LOAD_CONST && m->DestKind() != RK_SMI && host_->CollectsConstants())
                scCollectConstOperands(m, this, compiler_);
            continue;
        }
        if (m->Kind() == OPK_ENTRY || m->Kind() == OPK_EXIT) continue;
        // An output of nothing but an undefined w writes no record.
        const IRInst* s1 = m->SourceDef(1);
        if (m->TestFlag(kFlagOutput) && s1 && s1->Opcode() == OP_IR_UNDEFINED && Written(m) == 0x8) continue;
        const bool texture = IsTextureKind(m->Kind());
        if (texture) {
            stream_.OnTexture(m->TestFlag(kFlagNewPhase));
        } else if (!alu) {
            alu = true;
            stream_.OnAlu();
            StartAlu();
        }
        if (!texture) NotePredicate(m);
        // A SCATTER ends its group.
        if (!closed && m->Kind() == OPK_SCATTER) m->SetFlag(kFlagNewPhase);
        m->desc->Accept(m, this, 0, compiler_);
        if (!closed) {
            // The record that ends a group of an output, or the first of a marked block.
            if (m->TestFlag(kFlagNewPhase) || m->TestFlag(kFlagOutput) || (blockFlag && *blockFlag)) {
                CloseGroup();
                if (blockFlag) *blockFlag = false;
            }
            if (!texture) closed = true;
        }
        if (inAnyBlock_ && !texture) AfterAnyBlockInstruction();
        if (texture) stream_.TextureDone();
    }
    if (alu) stream_.AluDone();
    previous_[0] = head;
    previous_[1] = NextMember(head);
    havePrevious_ = true;
    return true;
}

bool PixelAssembler::IsPreviousMember(const IRInst* def) const {
    return def && (def == previous_[0] || (previous_[1] && def == previous_[1]));
}

bool PixelAssembler::ReadsPreviousResult(IRInst* m) const {
    const OpcodeTableView table = scIRContext(compiler_)->IrOpcodeTable();
    if (IsDerivative(m->Opcode())) {
        const IRInst* d = m->SourceDef(1);
        if (d && scOpIsTexture(d->Opcode(), table)) return false;
        return !havePrevious_ || IsPreviousMember(d);
    }
    for (int32_t i = 1; i <= m->SourceCount(); ++i) {
        IRInst* p = m->SourceDef(i);
        if (p && p->Opcode() == OP_MIX) p = p->SourceDef(1);
        if (!p || !p->IsPresub()) continue;
        const uint32_t reads = scSwizzleReadFlags(m->Swizzle(i));
        const int32_t inputs = p->Kind() == OPK_PRESUB_BINARY ? 2 : 1;
        for (int32_t k = 1; k <= inputs; ++k) {
            const IRInst* in = p->SourceDef(k);
            if (!IsPreviousMember(in)) continue;
            for (int32_t c = 0; c < 4; ++c)
                if ((reads & scFlags(c == 0, c == 1, c == 2, c == 3)) && in->WritesChannel(c)) return true;
        }
    }
    return false;
}

void PixelAssembler::VisitInput(IRInst* load) {
    const uint32_t unwritten = ~Written(load) & 0xF;
    // Input assignment gives the load a register of kind R in place of the input it names; the
    // register object keeps the input's own kind and number.
    const VReg* input = load->ops[0].reg;
    const int32_t kind = input ? input->kind : load->DestKind();
    const int32_t declared = input ? input->number : load->ops[0].number;
    const uint32_t reg = static_cast<uint32_t>(scAssignedRegister(load));
    const auto number = static_cast<uint32_t>(declared);
    if (kind == kKindInc0 || kind == kKindInc1) {
        stream_.AddColourInput(static_cast<uint32_t>(scExportOrderKey(kind, declared)), 1, reg, unwritten);
    } else if (kind == kKindFace) {
        // The facing input is read as +-1 (mode 1) when the client asks for it, else as its sign (3).
        const CompileRequest* req = scIRContext(compiler_)->IrClientRequest(false);
        const bool signed1 = req && req->settings && (req->settings[0] & SC_SETTINGS_FLAG_BIT10);
        stream_.AddColourInput(number, signed1 ? 1 : 3, reg, unwritten);
    } else if (kind == kKindWindowPosition) {
        stream_.AddColourInput(number, 2, reg, unwritten);
    } else {
        // A register-table alias such as a sprite read (a fresh negative number per read) names no
        // coordinate the unit interpolates.
        if (declared < 0) {
            Unencodable();
            return;
        }
        const uint32_t flag = (load->payload[PW_INPUT_MODE] & kInterpFlag1) ? 0 : 1;
        stream_.AddTexcoordInput(number, 1, reg, flag, unwritten);
        if (declared > highestTexcoord_) highestTexcoord_ = declared;
    }
}

int32_t PixelAssembler::FindSlot(int32_t bank, const IRInst* value) const {
    for (int32_t s = 0; s < 3; ++s) {
        const IRInst* held = slots_.slot[3 * bank + s];
        if (held && SourceSlots::Same(held, value)) return s;
    }
    return -1;
}

int32_t PixelAssembler::IndexedArrayFirstTemp(const CFG* cfg, const IRInst* access) const {
    const IRInst* memory = access->Opcode() == OP_STORE ? access : access->SourceDef(1);
    if (!memory) return 0;
    if (memory->DestKind() != RK_MEM) {
        // A store already made a move keeps its array's first temporary here.
        auto at = storeArrayFirst_.find(memory);
        return at == storeArrayFirst_.end() ? 0 : at->second;
    }
    if (!cfg->indexedArraySizes) return 0;
    const int32_t number = memory->ops[0].number;
    int32_t first = 0;
    for (int32_t i = 0; i < number && static_cast<uint32_t>(i) < cfg->indexedArraySizes->Count(); ++i) {
        first += static_cast<int32_t>(cfg->indexedArraySizes->At(static_cast<uint32_t>(i)));
    }
    return first;
}

bool PixelAssembler::PrepareIndexedTemp(IRInst* inst) {
    CFG* cfg = scIRContext(compiler_)->IrCurrentCFG();
    if (!cfg) return Unencodable();
    cfg->DefineIndexedTemps();
    IRInst* index = inst->SourceDef(2);
    const bool literal =
        index && index->Kind() == OPK_LOAD_CONST && index->DestKind() != RK_SMI && index->LiteralChannelDefined(0);
    const bool store = inst->Opcode() == OP_STORE;
    IRInst* value = nullptr;
    int32_t number = inst->ops[0].number;
    int32_t kind = inst->DestKind();
    const int32_t arrayFirst = IndexedArrayFirstTemp(cfg, inst);
    if (literal) {
        // Temporaries follow the indexed outputs when there are any.
        IRInst* temp = cfg->FindRegDefine(static_cast<int32_t>(index->LiteralValue(0)) + arrayFirst + IndexedOutputCount(cfg));
        if (!temp) return Unencodable();
        value = store ? inst->SourceDef(1) : temp;
        if (store) {
            number = temp->ops[0].number;
            kind = RK_R;
        }
    } else {
        // Only the loop counter indexes registers (through the second generation's relative
        // register fields); any other computed index would name some other register.
        const int32_t field = LoopRelativeTempRegister(index, arrayFirst);
        if (field < 0) return Unencodable();
        value = store ? inst->SourceDef(1) : index;
        if (!store && arrayFirst > 0) {
            // The read names its array's rows through an index of its own (the counter's index
            // may be shared with reads of other arrays); it is read only by this move.
            IRInst* own = index->Clone(compiler_);
            own->users = nullptr;
            own->valueRecords = nullptr;
            own->indexBase = (index->indexBase < 0 ? 0 : index->indexBase) + arrayFirst;
            value = own;
        }
        if (store) {
            number = field;
            kind = kKindRelativeTemp;
        }
    }
    uint32_t swizzle = SC_SWIZZLE_IDENTITY;
    for (uint32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(static_cast<int32_t>(c))) swizzle = scWithByte(swizzle, c, SC_SELECT_UNUSED);
    }
    const uint32_t mask = inst->ops[0].select;
    inst->ChangeOpcode(OP_MOV_V, compiler_);
    inst->SetOperandRegNumber(0, number, kind);
    inst->ops[0].select = mask;
    inst->srcCount = 1;
    inst->StoreSourceDef(1, value, compiler_);
    inst->SetSwizzle(1, swizzle);
    inst->ClearFlag(IRF_PREVIOUS_VALUE);
    if (store) {
        inst->SetFlag(IRF_PHYSICAL_DEST);
        if (arrayFirst > 0) storeArrayFirst_[inst] = arrayFirst;
    }
    return true;
}

int32_t PixelAssembler::LoopRelativeTempRegister(const IRInst* index, int32_t arrayFirst) {
    CFG* cfg = scIRContext(compiler_)->IrCurrentCFG();
    if (Generation() != 2 || !cfg || !index || index->Opcode() != OP_IR_LOOP_INDEX ||
        index->DestKind() != kKindRelativeTemp)
        return -1;
    cfg->DefineIndexedTemps();
    // The elements sit in consecutive registers from the first one's: the unit adds the counter to
    // the register of the element at the index's offset.
    const IRInst* first = cfg->FindRegDefine(IndexedOutputCount(cfg));
    if (!first) return -1;
    const int32_t r = scAssignedRegister(first) + arrayFirst + (index->indexBase < 0 ? 0 : index->indexBase);
    return r >= 0 && r < kRelativeRegister ? r : -1;
}

int32_t PixelAssembler::LoopRelativeInputRegister(const IRInst* index) {
    CFG* cfg = scIRContext(compiler_)->IrCurrentCFG();
    if (Generation() != 2 || !cfg || !index || index->Opcode() != OP_IR_LOOP_INDEX ||
        index->DestKind() != kKindLoopIndex || cfg->placedInputShift == INT32_MIN)
        return -1;
    const int32_t base = index->indexBase < 0 ? 0 : index->indexBase;
    const int32_t r = base + cfg->IndexedRangeSize(static_cast<int32_t>(index->OperandIndexingCode(0)));
    // The unit adds the counter to the field: input n must sit at the field less the index's
    // number plus n, which is where the range was placed only when the two shifts agree.
    if (r - base != cfg->placedInputShift) return -1;
    return r >= 0 && r < kRelativeRegister ? r : -1;
}

bool PixelAssembler::SourceValue(IRInst* def, int32_t* value) {
    const int32_t kind = def->DestKind();
    if (kind == RK_ENC) return false;
    // Registers read relative to the loop counter take the field the counter is added to; the loop
    // counter itself and constants so read have none (their own number would read another
    // register: a constant read relative to the counter would read the register of its index number).
    if (kind == kKindRelativeTemp) {
        const int32_t r = LoopRelativeTempRegister(def);
        if (r < 0) return Unencodable();
        *value = r + kRelativeRegister;
        return true;
    }
    if (kind == kKindLoopIndex) {
        const int32_t r = LoopRelativeInputRegister(def);
        if (r < 0) return Unencodable();
        *value = r + kRelativeRegister;
        return true;
    }
    if (kind == RK_LOOP || kind == kKindLoopConstant) return Unencodable();
    if (kind == RK_C || kind == RK_K) {
        const auto n = static_cast<uint32_t>(def->ops[0].number);
        if (n > highestConstant_) highestConstant_ = n;
        if (host_->CollectsConstants()) RecordConstWrites(def);
        *value = static_cast<int32_t>(n + 0x8000);
        return true;
    }
    *value = scAssignedRegister(def);
    NoteProjectedRead(def);
    return true;
}

namespace {

// Every channel read through swizzle comes from the MIX's source 1 (the source whose select for the
// channel is not 4).
bool MixReadsOnlyFirstSource(const IRInst* mix, uint32_t swizzle) {
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t from = scByte(swizzle, c);
        if (from > 3) continue;
        if (scByte(mix->Swizzle(1), static_cast<int32_t>(from)) > 3) return false;
    }
    return true;
}

// Which halves an instruction drives and with what, from its row's issue class.
struct ChannelPlan {
    bool use[2];         // colour, alpha
    int32_t opcode[2];   // the row each half takes its form from
    int32_t fixed[2];    // a fixed hardware opcode for the half (-1: the row's form)
    bool alphaTakesDot;  // the alpha half (opcode 1) takes the colour half's dot product
    bool scalarAddend;   // the third argument is a scalar added to the dot product
    bool colourDirect;   // a scalar function replicated to x, y, z: colour opcode byte 10
    bool known;
};

ChannelPlan PlanChannels(int32_t op, uint32_t written, OpcodeTableView table) {
    ChannelPlan p{{false, false}, {op, op}, {-1, -1}, false, false, false, true};
    const int32_t link = scOpLink(op, table);
    const bool vector = scOpHasFlags(op, OPF_VECTOR, table);
    if (scOpHardwareOpcode(op, table) < 0 && link > 0) p.opcode[vector ? 1 : 0] = link;
    const bool xyz = (written & 0x7) != 0, w = (written & 0x8) != 0;
    switch (scOpIssueClass(op, table)) {
    case 0:
        p.use[0] = xyz;
        p.use[1] = w;
        break;
    case 1: case 2:
        // The colour half computes the dot product over all three colour channels; what it
        // writes is the instruction's channels alone (x, y or z of a live register may hold
        // other values).
        p.use[0] = true;
        p.alphaTakesDot = true;
        p.use[1] = w;
        p.fixed[1] = 1;
        p.scalarAddend = scOpIssueClass(op, table) == 1;
        break;
    case 3:
        p.use[0] = p.use[1] = true;
        p.fixed[1] = 1;
        break;
    case 5:
        p.use[1] = true;
        p.colourDirect = xyz;
        break;
    case 8:
        p.use[0] = p.use[1] = true;
        p.scalarAddend = true;
        break;
    default:
        p.known = false;
        break;
    }
    return p;
}

constexpr uint8_t kColourOpcodeReplicate = 10;

}  // namespace

bool PixelAssembler::ReadPresub(IRInst* inst, int32_t i, IRInst* p, PixelAluPlan* plan, uint32_t mask[2],
                                int32_t values[2][3], bool* neg) {
    const uint32_t swizzle = inst->Swizzle(i);
    const uint32_t reads = scSwizzleReadFlags(swizzle);
    const bool two = p->Kind() == OPK_PRESUB_BINARY;
    const int32_t hw = scOpHardwareOpcode(p->Opcode(), scIRContext(compiler_)->IrOpcodeTable());
    // The presubtract of the bank of the channels read, whichever half reads them: an alpha half
    // reading x takes the colour presubtract's r.
    const bool banks[2] = {(reads & scFlags(1, 1, 1, 0)) != 0, (reads & scFlags(0, 0, 0, 1)) != 0};
    for (int32_t b = 0; b < 2; ++b) {
        if (!plan->use[b]) continue;
        if (hw < 0) return Unencodable();
        plan->read[b][i - 1] = {PixelArgRead::PRESUB, 0, swizzle, nullptr};
    }
    for (int32_t b = 0; b < 2; ++b) {
        if (!banks[b]) continue;
        scPixelSet(stream_.Current(), b == 0 ? PixelField::AluColourPresub : PixelField::AluAlphaPresub,
                   static_cast<uint32_t>(hw));
        const int32_t s1 = FindSlot(b, p->SourceDef(1));
        const int32_t s2 = two ? FindSlot(b, p->SourceDef(2)) : 1;
        int32_t v1 = -1, v2 = -1;
        // The unit reads the presubtract's inputs from slots 0 and 1 only.
        if (s1 < 0 || s1 > 1 || s2 < 0 || s2 > 1 || (two && s1 == s2) || !SourceValue(p->SourceDef(1), &v1) ||
            (two && !SourceValue(p->SourceDef(2), &v2)))
            return Unencodable();
        values[b][s1] = v1;
        mask[b] |= 1u << (s1 + 1);
        if (two) {
            values[b][s2] = v2;
            mask[b] |= 1u << (s2 + 1);
        }
    }
    // The unit subtracts slot 0 from slot 1: inputs the other way round negate the result.
    if (two && p->Opcode() == OP_IR_PRESUB_SUB && FindSlot(banks[0] ? 0 : 1, p->SourceDef(1)) == 0 &&
        !inst->SourceAbs(i))
        *neg = !*neg;
    return true;
}

void PixelAssembler::VisitAlu(IRInst* inst, int32_t, Compiler* compiler) {
    const OpcodeTableView table = scIRContext(compiler)->IrOpcodeTable();
    // The unit subtracts by adding the negated second source.
    if (inst->Opcode() == OP_scalar_SUB) {
        inst->ChangeOpcode(OP_ADD, compiler);
        inst->SetSourceNeg(2, !inst->SourceNeg(2));
    }
    const int32_t op = inst->Opcode();
    const uint32_t written = Written(inst);
    const ChannelPlan cp = PlanChannels(op, written, table);
    if (!cp.known) {
        Fail(kErrUnencodable);
        return;
    }
    PixelAluPlan plan{};
    for (int32_t b = 0; b < 2; ++b) {
        plan.use[b] = cp.use[b];
        plan.rowOpcode[b] = cp.opcode[b];
        plan.hwOpcode[b] = cp.fixed[b] >= 0 ? cp.fixed[b] : HardwareOpcode(cp.opcode[b]);
    }
    plan.scalarAddend = cp.scalarAddend;
    plan.dp3Add = scOpIssueClass(op, table) == 8;
    uint32_t mask[2] = {1, 1};
    int32_t values[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
    const int32_t n = inst->SourceCount() < 3 ? inst->SourceCount() : 3;
    plan.arguments = n;
    for (int32_t i = 1; i <= n; ++i) {
        IRInst* def = inst->SourceDef(i);
        if (!def) continue;
        uint32_t swizzle = inst->Swizzle(i);
        // A MIX is read through its source 1. The first generation has no way to give the
        // channels the MIX takes from its literal sources, so every channel read must come from
        // source 1.
        if (def->Opcode() == OP_MIX) {
            const IRInst* first = def->SourceDef(1);
            if (!MixReadsOnlyFirstSource(def, swizzle) || (first && first->IsPresub())) {
                Fail(kErrUnencodable);
                return;
            }
            swizzle = scComposeSwizzle(def->Swizzle(1), swizzle);
            def = def->SourceDef(1);
            if (!def) continue;
        }
        const bool phi = def->Opcode() == OP_IR_PHI_NODE;
        bool neg = inst->SourceNeg(i);
        if (def->IsPresub() && !ReadPresub(inst, i, def, &plan, mask, values, &neg)) return;
        plan.modifier[i - 1] = phi ? 0 : static_cast<uint8_t>((neg ? 1 : 0) | (inst->SourceAbs(i) ? 2 : 0));
        if (def->IsPresub()) continue;
        int32_t value = -1;
        if (!SourceValue(def, &value) && !PlaceLiteral(def, &value)) {
            // An inline literal: no slot; each half's selects come from the literal's channels.
            for (int32_t b = 0; b < 2; ++b) plan.read[b][i - 1] = {PixelArgRead::LITERAL, 0, swizzle, def};
            continue;
        }
        for (int32_t b = 0; b < 2; ++b) {
            if (!plan.use[b]) continue;
            // The alpha half reads a value's r, g or b where the vector bank holds it (the read
            // slots keep values by the channels read, not by the half).
            int32_t bank = b == 1 && scByte(swizzle, 3) < 3 ? 0 : b;
            int32_t s = FindSlot(bank, def);
            if (s < 0 && b == 1 && bank == 0) s = FindSlot(bank = 1, def);
            bool other = false;
            if (s < 0 && b == 0) {
                s = FindSlot(bank = 1, def);
                other = true;
            }
            // The dot product's alpha half reads no factor it does not read through w: its result
            // is the colour half's.
            if (s < 0 && b == 1 && cp.alphaTakesDot && scByte(swizzle, 3) > 3) continue;
            if (s < 0) {
                Fail(kErrUnencodable);
                return;
            }
            values[bank][s] = value;
            mask[bank] |= 1u << (s + 1);
            plan.read[b][i - 1] = {other ? PixelArgRead::OTHER_BANK : PixelArgRead::SLOT, static_cast<uint8_t>(s),
                                   swizzle, nullptr};
        }
    }
    uint8_t* r = stream_.Current();
    scPixelSetSources(r, mask[0], values[0], mask[1], values[1]);
    const bool colourWrites = plan.use[0] || cp.colourDirect;
    const uint32_t destWritten = written;
    if (inst->DestKind() == RK_MEM) {
        MemoryOutput(inst, r, colourWrites, plan.use[1], destWritten);
    } else if (inst->DestKind() == RK_EC || inst->DestKind() == RK_EZ) {
        scPixelSetOutput(block_, r, colourWrites, plan.use[1], inst->DestKind(),
                         static_cast<uint32_t>(inst->ops[0].number), destWritten);
    } else {
        // A write through the loop counter marks its register field relative.
        const int32_t relative = inst->DestKind() == kKindRelativeTemp ? kRelativeRegister : 0;
        scPixelSetDestination(r, colourWrites, plan.use[1], static_cast<uint32_t>(scAssignedRegister(inst) + relative),
                              destWritten);
    }
    if (!EncodeHalves(inst, &plan)) return;
    if (cp.colourDirect) scPixelSet(r, PixelField::AluColourOpcode, kColourOpcodeReplicate);
}

void PixelAssembler::MemoryOutput(IRInst* inst, uint8_t* record, bool colour, bool alpha, uint32_t written) {
    scPixelSetOutput(block_, record, colour, alpha, RK_MEM, static_cast<uint32_t>(inst->ops[0].number), written);
}

int32_t PixelAssembler::HardwareOpcode(int32_t op) {
    return scOpHardwareOpcode(op, scIRContext(compiler_)->IrOpcodeTable());
}

void PixelAssembler::StartAlu() { stream_.StartAluRecord(); }

bool PixelAssemblerGen1::EncodeHalves(IRInst* inst, PixelAluPlan* plan) {
    PixelHalf half[2] = {{{kPixelColourZero, kPixelColourZero, kPixelColourZero}, {0, 0, 0}, 0},
                         {{kPixelAlphaZero, kPixelAlphaZero, kPixelAlphaZero}, {0, 0, 0}, 0}};
    for (int32_t a = 0; a < plan->arguments; ++a) {
        half[0].modifier[a] = half[1].modifier[a] = plan->modifier[a];
        for (int32_t b = 0; b < 2; ++b) {
            const PixelArgRead& rd = plan->read[b][a];
            const uint32_t x = scByte(rd.swizzle, 0);
            int32_t sel = half[b].select[a];
            switch (rd.kind) {
            case PixelArgRead::LITERAL:
                // The value of the first channel read, when the unit has a code for it.
                sel = b == 0 ? scPixelColourLiteralSelect(rd.literal->LiteralValue(static_cast<int32_t>(x & 3)))
                             : scPixelAlphaLiteralSelect(
                                   rd.literal->LiteralValue(static_cast<int32_t>(scByte(rd.swizzle, 3) & 3)));
                break;
            case PixelArgRead::SLOT:
                sel = static_cast<int32_t>(b == 0 ? scPixelColourSlotSelect(rd.slot, rd.swizzle)
                                                  : scPixelAlphaSlotSelect(rd.slot, scByte(rd.swizzle, 3) & 3));
                break;
            case PixelArgRead::OTHER_BANK:
                sel = static_cast<int32_t>(scPixelColourReplicateSelect(rd.slot, rd.swizzle));
                break;
            case PixelArgRead::PRESUB:
                // Colour: rgb, or one channel replicated (rrr, ggg, bbb, aaa); alpha: one channel.
                if (b == 1) {
                    sel = 12 + static_cast<int32_t>(scByte(rd.swizzle, 3) & 3);
                } else if (x == 0 && scByte(rd.swizzle, 1) == 1 && scByte(rd.swizzle, 2) == 2) {
                    sel = 15;
                } else if (x < 4 && scByte(rd.swizzle, 1) == x && scByte(rd.swizzle, 2) == x) {
                    sel = 16 + static_cast<int32_t>(x);
                } else {
                    sel = -1;
                }
                break;
            default:
                break;
            }
            if (sel < 0) return Unencodable();
            half[b].select[a] = static_cast<uint8_t>(sel);
        }
    }
    uint32_t arguments[2] = {3, 3};
    if (plan->scalarAddend) {
        // Colour C is left as it is; the third source's modifier goes to alpha A.
        arguments[0] = 2;
        half[1].modifier[0] = half[1].modifier[2];
        if (plan->dp3Add) half[1].select[2] = kPixelAlphaOne;
    }
    uint8_t* r = stream_.Current();
    for (int32_t b = 0; b < 2; ++b) {
        if (!plan->use[b]) continue;
        if (!scPixelHalfOpcode(plan->rowOpcode[b], plan->hwOpcode[b], b == 1, &half[b])) return Unencodable();
        // All three arguments: the opcode forms rewrite B and C.
        scPixelSetHalf(r, b == 1, half[b], arguments[b], inst->saturate != 0, inst->outputShift);
    }
    return true;
}

void PixelAssembler::VisitExport(IRInst* inst, int32_t arg, Compiler* compiler) {
    // An export is the unit's move into an output: its later sources (the output's allocation)
    // are no values it reads.
    inst->ChangeOpcode(OP_MOV_V, compiler);
    if (inst->DestKind() == RK_MEM) return;
    VisitAlu(inst, arg, compiler);
}

void PixelAssemblerGen1::FinishProgram() {
    uint32_t t = Host()->FreeTemporaries();
    if (t > 0) --t;
    stream_.Finish(TextureStages(), Host()->StageRecordWord(), t, HighestConstant());
}

void PixelAssemblerGen1::VisitTextureFetch(IRInst* inst, int32_t, Compiler* compiler) {
    const OpcodeTableView table = scIRContext(compiler)->IrOpcodeTable();
    IRInst* coord = inst->SourceDef(1);
    const auto stage = static_cast<uint32_t>(inst->payload[PW_RESOURCE_INDEX]);
    if (inst->Opcode() == OP_FETCHTEXTUREMAPKILL) {
        scPixelSet(block_, PixelField::TrlFetchKill, 1);
    } else {
        NoteTextureStage(static_cast<int32_t>(stage));
        if (!coord || coord->Opcode() != OP_IR_LOAD_INTERP) scPixelSet(block_, PixelField::TrlStageCoords, 1, stage);
        else NoteProjectedRead(coord);
    }
    scPixelTextureRecord(stream_.Current(), inst->Opcode(), scOpHardwareOpcode(inst->Opcode(), table),
                         static_cast<uint32_t>(scAssignedRegister(inst)),
                         coord ? static_cast<uint32_t>(scAssignedRegister(coord)) : 0, stage,
                         Host()->TextureDimension(stage));
}

namespace {

class CompilerPixelAsmHost final : public PixelAsmHost, public ArenaObject {
public:
    CompilerPixelAsmHost(Compiler* compiler, Target* target) : compiler_(compiler), target_(target) {}
    uint32_t InstructionLimit() override { return target_->maxInstructions; }
    uint8_t* AllocOutputBlock(int32_t shaderIndex) override {
        return static_cast<uint8_t*>(compiler_->AllocShaderOutput(kPixelBlockBytes, shaderIndex));
    }
    bool CanCoalesce(IRInst* inst) override { return target_->RaCanCoalesce(inst, compiler_->CurrentCfg()); }
    // The declared dimension of the stage's resource (1, 2 or 3 for the unit's one-, two- and
    // three-dimensional textures).
    uint32_t TextureDimension(uint32_t stage) override {
        return static_cast<uint32_t>(compiler_->CurrentCfg()->ResourceDimension(static_cast<int32_t>(stage)));
    }
    // The header's temporaries figure is "registers minus 1": the class-0 registers the allocator
    // took, up to the highest.
    uint32_t FreeTemporaries() override {
        const RegisterSets& sets = compiler_->CurrentCfg()->registerSets;
        return sets.Count() ? static_cast<uint32_t>(sets.HighestTakenRegInClass(0) + 1) : 0;
    }
    // The stage's first hardware register word, as the client's record holds it.
    bool CollectsConstants() override { return true; }
    bool EncodeShortFloat(uint32_t bits, int32_t* code, int32_t* scale) override {
        return shortFloats_ && shortFloats_->EncodeShortFloat(bits, code, scale);
    }
    const PixelTargetGen2* shortFloats_ = nullptr;
    uint32_t StageRecordWord() override {
        CFG* cfg = compiler_->CurrentCfg();
        const ShaderRecord* record = cfg ? compiler_->StageOutput(cfg->flags) : nullptr;
        return record && record->size >= SC_STAGE_OFFSET + sizeof(ScPixelStage) ? scStageWords<ScPixelStage>(record)->r[0]
                                                                               : 0;
    }

private:
    Compiler* compiler_;
    Target* target_;
};

}  // namespace

PixelAsmHost* scNewCompilerPixelAsmHost(Compiler* compiler, Target* target, const PixelTargetGen2* shortFloats) {
    auto* host = new (compiler->PassArena()) CompilerPixelAsmHost(compiler, target);
    host->shortFloats_ = shortFloats;
    return host;
}

Assembler* scCreatePixelAssemblerGen1(Compiler* compiler, Target* target) {
    return new (compiler->PassArena()) PixelAssemblerGen1(compiler, scNewCompilerPixelAsmHost(compiler, target));
}

int32_t PixelAssembler::ShaderOption(uint32_t n) { return scIRContext(compiler_)->IrIsOptionOn(n) ? 1 : 0; }
