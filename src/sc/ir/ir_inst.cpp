/*
 * Builds, copies, links and classifies instructions, and packs their payload words. A new
 * instruction takes its descriptor, is reset to defaults, and is then set up by the descriptor;
 * cloning skips that path and copies fields instead. Lists are doubly linked between two
 * sentinels, which the link functions and the same-block dominance test rely on. Instructions come
 * from the per-shader arena, but their user lists and value records come from the per-pass arena,
 * so those pointers must not be used beyond that arena's contents.
 */
#include "sc/ir/ir_inst.h"

#include <cassert>
#include <cmath>
#include <climits>
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/opt/value_record.h"

// ---- lists ----

int32_t IRInstList::Count() const {
    // Walks the whole list on each call, so avoid it as a loop bound.
    int32_t n = 0;
    for (const IRListNode* node = head.next; node != &tail; node = node->next) ++n;
    return n;
}

// Forgets the nodes without deleting them. The null outer links of the sentinels end walks that
// run off either side.
void IRInstList::Reset() {
    head.prev = nullptr;
    head.next = &tail;
    tail.prev = &head;
    tail.next = nullptr;
}

void IRInstList::DeleteAll() {
    IRListNode* node = head.next;
    while (node != &tail) {
        // The link is read first because the node is gone after the delete.
        IRListNode* next = node->next;
        delete node;
        node = next;
    }
    Reset();
}

// The node's old links are overwritten, so it must already be out of any other list.
void IRInstList::PushBack(IRListNode* node) {
    node->prev = tail.prev;
    node->next = &tail;
    tail.prev->next = node;
    tail.prev = node;
}

void IRInstList::PushFront(IRListNode* node) {
    node->next = head.next;
    node->prev = &head;
    head.next->prev = node;
    head.next = node;
}

// The select field keeps its value; IRInst::Reset sets it separately after this call.
void IROperand::Clear() {
    reg = nullptr;
    def = nullptr;
    number = -1;
    kind = RK_NONE;
    modifiers = 0;
}

// ---- construction ----

IRInst::IRInst(int32_t opcode, Compiler* compiler) {
    IRContext* ctx = scIRContext(compiler);
    prev = next = nullptr;
    for (IROperand& op : ops) {
        op.reg = nullptr;
        op.def = nullptr;
        op.modifiers = 0;
    }
    id = ctx->IrNextInstructionId();
    visitMark = 0;
    block = nullptr;
    valueRecords = nullptr;
    useCount = 0;
    flags[0] = flags[1] = 0;
    payload[0] = 0;
    // Must precede Reset, which asks for the opcode to choose the default swizzles.
    desc = ctx->IrDescriptor(opcode);
    assert(desc && "instruction of an opcode without a descriptor");
    SetFlag(IRF_LIVE);
    Reset(compiler);
    // Runs after Reset, which would otherwise wipe the operand counts and payload set here.
    desc->InitInstruction(this, compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    // The list is made last because Reset nulls the users pointer. Without a flow graph, or when
    // it keeps no user lists, users stays null.
    if (cfg && cfg->KeepsUserLists()) {
        Arena* arena = ctx->IrPassArena();
        users = new (arena) GrowArray(arena, 2);
        cfg->NoteUserListsMade();
    }
    if (cfg) {
        // Creation only raises these graph flags. Clone and SetDescriptor do not pass through
        // here, so they raise none.
        int32_t kind = Kind();
        if (kind == OPK_DERIVATIVE || kind == OPK_FETCH_SPECIAL || kind == OPK_TEXTURE_FETCH || opcode == OP_CB_LOAD) {
            cfg->flags |= CFG_HAS_TEXTURE_OPS;
        } else if ((kind >= OPK_STORE && kind <= OPK_LOAD_C) || opcode == OP_IMMED_CONST_BUFFER) {
            cfg->flags |= CFG_HAS_MEMORY_OPS;
        }
    }
}

IRInst* IRInst::New(int32_t opcode, Compiler* compiler) {
    return new (scIRContext(compiler)->IrShaderArena()) IRInst(opcode, compiler);
}

// Returns operands, predicate, modifiers and payload to defaults, while id, links, block, flags
// and descriptor stay. The users pointer is dropped, not released.
void IRInst::Reset(Compiler* compiler) {
    predicate = nullptr;
    predicateCondition = 0;
    destCount = 0;
    srcCount = 0;
    users = nullptr;
    ops[0].Clear();
    ops[0].select = SC_MASK_ALL;
    bool scalar = scOpIsScalar(Opcode(), compiler);
    for (int32_t i = 1; i < IR_INLINE_OPERANDS; ++i) {
        ops[i].Clear();
        // In a scalar opcode the first source reads w and the later ones x; other opcodes read all
        // channels in order.
        ops[i].select = !scalar ? SC_SWIZZLE_IDENTITY : (i == 1 ? SC_SWIZZLE_WWWW : SC_SWIZZLE_XXXX);
    }
    saturate = 0;
    outputShift = 0;
    std::memset(payload, 0, sizeof(payload));
}

void IRInst::InitEmpty() {
    for (IROperand& op : ops) {
        op.reg = nullptr;
        op.def = nullptr;
        op.modifiers = 0;
    }
}

// Takes over everything but the identity: id and useCount stay this instruction's own. The links
// and block are copied too, though no neighbour points here, so a caller must relink or clear them
// as Clone does. The users and valueRecords pointers are copied, so both instructions then refer
// to the same lists.
void IRInst::CopyFrom(const IRInst& other, Compiler* compiler) {
    int32_t keepId = id;
    int32_t keepUses = useCount;
    prev = other.prev;
    next = other.next;
    users = other.users;
    std::memcpy(payload, other.payload, sizeof(payload));
    flags[0] = other.flags[0];
    flags[1] = other.flags[1];
    destCount = other.destCount;
    srcCount = other.srcCount;
    desc = other.desc;
    std::memcpy(ops, other.ops, sizeof(ops));
    predicate = other.predicate;
    predicateCondition = other.predicateCondition;
    predicateKind = other.predicateKind;
    saturate = other.saturate;
    outputShift = other.outputShift;
    indexInstr = other.indexInstr;
    visitMark = other.visitMark;
    block = other.block;
    valueRecords = other.valueRecords;
    id = keepId;
    useCount = keepUses;
    // Operands past the fifth source are records of their own: the copy must not share them.
    overflow = nullptr;
    if (other.srcCount > IR_INLINE_OPERANDS - 1 && other.overflow) {
        // With seven sources, operands 6 and 7 are set again one by one, now that overflow is
        // null; operands 0 to 5 came with the memcpy.
        for (int32_t i = IR_INLINE_OPERANDS; i <= other.srcCount; ++i) SetOperand(i, other.Operand(i), compiler);
    }
}

IRInst* IRInst::Clone(Compiler* compiler, bool noNewId) const {
    IRContext* ctx = scIRContext(compiler);
    IRInst* copy = new (ctx->IrShaderArena()) IRInst();
    // Set before CopyFrom, which preserves both. With noNewId the copy keeps id 0, a number the
    // shader's first instruction can also have, so it does not identify the copy.
    copy->id = 0;
    copy->useCount = 0;
    copy->InitEmpty();
    copy->CopyFrom(*this, compiler);
    if (!noNewId) copy->id = ctx->IrNextInstructionId();
    // CopyFrom brought the original's position along; the clone belongs to no list or block until
    // it is linked.
    copy->prev = copy->next = nullptr;
    copy->block = nullptr;
    return copy;
}

// Swaps the descriptor alone. Operands, payload and flags stay as they were, and InitInstruction
// is not run, so the caller must make them fit the new opcode.
OpcodeDescriptor* IRInst::SetDescriptor(int32_t opcode, Compiler* compiler) {
    desc = scIRContext(compiler)->IrDescriptor(opcode);
    assert(desc && "opcode without a descriptor");
    return desc;
}

// ---- links ----

void IRInst::LinkBefore(IRListNode* node) {
    prev = node->prev;
    next = node;
    if (node->prev) node->prev->next = this;
    node->prev = this;
}

// Like LinkBefore, this neither detaches the instruction from an earlier place nor sets its block.
void IRInst::LinkAfter(IRListNode* node) {
    prev = node;
    next = node->next;
    if (node->next) node->next->prev = this;
    node->next = this;
}

// Answers the following node so that a walk can go on. The instruction's own links stay unchanged;
// unlinking it again would write through stale neighbours.
IRListNode* IRInst::Unlink() {
    if (prev) prev->next = next;
    if (next) next->prev = prev;
    return next;
}

void IRInst::Delete() {
    Unlink();
    delete this;
}

// A node is an instruction when it is neither sentinel: sentinels have one null link.
// ---- classification ----

bool IRInst::IsStoreKind() const { return Kind() == OPK_STORE || Kind() == OPK_STORE_B; }

bool IRInst::IsTexUnitOp() const {
    int32_t k = Kind();
    return k == OPK_DERIVATIVE || k == OPK_FETCH_SPECIAL || k == OPK_TEXTURE_FETCH;
}

bool IRInst::IsPresub() const { return Kind() == OPK_PRESUB_UNARY || Kind() == OPK_PRESUB_BINARY; }

bool IRInst::IsLdsOp() const { return Kind() >= OPK_LDS_READ && Kind() <= OPK_LDS_CMP_XCHG; }

bool IRInst::IsInitialDef() const {
    int32_t k = Kind();
    // A range test over the enumeration: a kind inserted between these two would count as an
    // initial definition as well.
    return (k >= OPK_UNDEFINED && k <= OPK_LOAD_VERTEX) || k == OPK_MEM_INIT;
}

bool IRInst::IsCndSelect() const {
    int32_t op = Opcode();
    return (op >= OP_CNDE_V && op <= OP_CNDGT_V) || op == OP_IR_CND05_V || (op >= OP_CNDE && op <= OP_CNDGT) ||
           (op >= OP_CNDE_INT && op <= OP_CNDGE_INT) || (op >= OP_CNDE_249 && op <= OP_CNDGE_251);
}

bool IRInst::IsLiteralLoad() const { return Kind() == OPK_LOAD_CONST && DestKind() != RK_SMI; }

bool IRInst::LiteralChannelDefined(int32_t c) const {
    // With present bits 0101, channels 0 and 2 are defined; a channel outside 0 to 3 answers false
    // before the shift.
    return IsLiteralLoad() && c >= 0 && c < 4 && ((LiteralPresentBits() >> c) & 1u);
}

bool IRInst::IsOutputIndexProjection() const {
    if (Kind() != OPK_PROJECTION) return false;
    const IROperand& src = Operand(1);
    // The defining instruction's destination takes precedence; the operand's own kind counts only
    // when it has no definition.
    int32_t kind = src.def ? src.def->DestKind() : src.kind;
    return kind == RK_OLI || kind == RK_ORI;
}

bool IRInst::IsCkMemInit() const { return Opcode() == OP_MEM_INIT && DestKind() == RK_CK; }

bool IRInst::WritesSR() const { return DestKind() == RK_SR; }


bool IRInst::HasSpecialDestChannel() const {
    if (!WritesGpr() && DestKind() != RK_SR) return false;
    for (int32_t c = 0; c < 4; ++c) {
        // The select word holds one byte per channel, channel 0 lowest, so 0x00020000 has the
        // special value 2 in channel 2.
        uint8_t b = static_cast<uint8_t>(ops[0].select >> (8 * c));
        if (b == 2 || b == 3) return true;
    }
    return false;
}

bool IRInst::ReadsOwnSR() const {
    if (DestKind() != RK_SR) return false;
    for (int32_t i = 1; i <= srcCount; ++i) {
        const IROperand& src = Operand(i);
        // A source with a definition is compared by that definition's current destination, not by
        // the register noted in the operand.
        const IROperand& named = src.def ? src.def->ops[0] : src;
        if (named.kind == RK_SR && named.number == ops[0].number) return true;
    }
    return false;
}

bool IRInst::HasNoModifiers() const {
    int32_t n = SourceCount();
    for (int32_t i = 1; i <= n; ++i) {
        if (SourceHasModifier(i) || !SourceIsIdentity(i)) return false;
    }
    if (HasOutputModifier() || HasSpecialDestChannel()) return false;
    // After FixDestination destCount is 0, so the register kind is not tested for such an
    // instruction.
    return destCount == 0 || scRegKindIndexingCode(DestKind()) == 0;
}

bool IRInst::Dominates(const IRInst* other) const {
    // When just one of the two has no block the answer is false; when both have none, the list
    // walk below decides.
    if (block != other->block) return block && other->block && block->Dominates(other->block);
    // Walks back from other to the head sentinel, whose prev is null. An instruction dominates
    // itself, and the cost grows with the distance.
    for (const IRListNode* n = other; n; n = n->prev) {
        if (n == this) return true;
    }
    return false;
}

// ---- payload ----

void IRInst::SetInputChannel(int32_t c, uint32_t usage, uint32_t index) {
    if (c < 0 || c > 3) return;
    // Usage 5 and index 3 give 0x00050003. The top byte becomes zero, so flags stored earlier are
    // lost; SetInputChannelFull writes them as well.
    payload[PW_INPUT_CHANNELS + c] = ((usage & 0xFF) << 16) | (index & 0xFFFF);
}

void IRInst::SetInputChannelFull(int32_t c, uint32_t chanFlags, uint32_t usage, uint32_t index) {
    if (c < 0 || c > 3) return;
    payload[PW_INPUT_CHANNELS + c] = ((chanFlags & 0xFF) << 24) | ((usage & 0xFF) << 16) | (index & 0xFFFF);
}

uint32_t IRInst::InputChannelIndex(int32_t c) const { return c < 0 || c > 3 ? 0 : payload[c] & 0xFFFF; }
uint32_t IRInst::InputChannelUsage(int32_t c) const { return c < 0 || c > 3 ? 0 : (payload[c] >> 16) & 0xFF; }
uint32_t IRInst::InputChannelFlags(int32_t c) const { return c < 0 || c > 3 ? 0 : payload[c] >> 24; }

uint32_t IRInst::InputFlagsSwizzle() const {
    uint32_t s = 0;
    for (int32_t c = 0; c < 4; ++c) {
        uint32_t f = InputChannelFlags(c);
        // Channel flags 0, 1, 2, 0 become bytes 4, 5, 6, 4, that is 0x04060504. Flag values other
        // than 1 and 2 also give 4.
        uint32_t b = f == 1 ? 5 : f == 2 ? 6 : 4;
        s |= b << (8 * c);
    }
    return s;
}

void IRInst::SetFetchFixedField(float x) {
    FetchState* state = GetFetchState();
    assert(state && "fetch-state record missing");
    // Three integer bits with sign and four fraction bits: 1.5 is stored as 24, anything above
    // 3.875 as 62, and -4 or less as 0xFFC0. A NaN keeps only the low half of INT32_MIN, which is
    // 0.
    state->field[12] = static_cast<uint16_t>(scFloatToFixed(x, 3, 4));
}

void IRInst::FetchRange(IRInst** base, int32_t* offset, int32_t* width) const {
    *base = nullptr;
    *offset = 0;
    *width = 4;
}

void IRInst::SetLiteralChannel(int32_t c, uint32_t type, uint32_t value) {
    assert(c >= 0 && c < 4 && "literal channel out of range");
    // Each channel takes two words, type then value, so channel 2 uses offsets 4 and 5 and present
    // bit 2. Both words are written even when the type clears the bit.
    payload[PW_LIT_CHANNELS + 2 * c] = type;
    payload[PW_LIT_CHANNELS + 2 * c + 1] = value;
    if (type == SC_LIT_FLOAT || type == SC_LIT_INT) {
        payload[PW_LIT_PRESENT] |= 1u << c;
    } else {
        payload[PW_LIT_PRESENT] &= ~(1u << c);
    }
}

void IRInst::FixDestination(CFG* cfg, int32_t kind, int32_t number) {
    ops[0].kind = kind;
    ops[0].number = number;
    SetFlag(IRF_FIXED_DEST);
    SetFlag(IRF_PHYSICAL_DEST);
    // The register now lives only in ops[0]: code that goes by destCount sees no destination,
    // while DestKind-style tests of the operand still find one.
    destCount = 0;
    cfg->AddFixedRegInstr(this);
}

GrowArray* IRInst::EnsureValueRecords(Compiler* compiler) {
    // Made on first request, starting with one record that covers the instruction with the
    // identity swizzle; later calls answer the same list.
    if (valueRecords) return valueRecords;
    Arena* arena = scIRContext(compiler)->IrPassArena();
    valueRecords = new (arena) GrowArray(arena, 2);
    // Its members' initialisers set every field: no clearing of the whole record before them.
    ValueRecord* record = new (arena) ValueRecord;
    record->SetOwner(this, SC_SWIZZLE_IDENTITY, compiler);
    valueRecords->Push(reinterpret_cast<uintptr_t>(record));
    return valueRecords;
}

// ---- small functions ----

int32_t scFloatToFixed(float x, int32_t a, int32_t b) {
    // A NaN passes the clamps unchanged; its conversion gives the integer indefinite value.
    if (std::isnan(x)) return INT32_MIN;
    // The upper bound keeps 2^-(b-1) below 2^(a-1), one fraction step coarser than the format's own.
    float hi = std::ldexp(1.0f, a - 1) - std::ldexp(1.0f, -(b - 1));
    float lo = -std::ldexp(1.0f, a - 1);
    if (x > hi) x = hi;
    if (x < lo) x = lo;
    // Truncation goes toward zero: with four fraction bits, -0.1 scales to -1.6 and becomes -1,
    // not -2. Clamping comes first so that large inputs saturate before the integer conversion.
    return static_cast<int32_t>(std::trunc(x * std::ldexp(1.0f, b)));
}
