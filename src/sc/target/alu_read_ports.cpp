// Read-port, constant-file and literal checks of one ALU group of the unified units.
#include "sc/target/alu_read_ports.h"

#include <cassert>

#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"

const int32_t VECTOR_READ_ORDERS[ALU_VECTOR_ORDER_COUNT][3] = {
    {0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0},
};
const int32_t SCALAR_READ_ORDERS[ALU_SCALAR_ORDER_COUNT][3] = {
    {2, 1, 0}, {1, 2, 2}, {2, 1, 2}, {2, 2, 1},
};

namespace {

// Register kinds read here that the kind enum does not name.
constexpr int32_t kKindCli = 45;  // constant read through a loop index
constexpr int32_t kKindIcb = 72;  // immediate constant buffer

constexpr int32_t kValuesPerChannel = 3;
constexpr int32_t kNoRead = -1;
// The issue class of the 64-bit operations, which read channel pairs.
constexpr uint32_t kClass64Bit = 10;
// The dot-product class that takes all four vector positions.
constexpr uint32_t kClassDot4 = 3;

// The distinct values read from each register channel in one group.
struct ChannelValues {
    const void* value[4][kValuesPerChannel];
    int32_t count[4];

    // The read id of the value in channel c, entered when new; -1 when the channel is full.
    int32_t ReadId(int32_t c, const void* v) {
        for (int32_t n = 0; n < count[c]; ++n) {
            if (value[c][n] == v) return 3 * c + n;
        }
        if (count[c] == kValuesPerChannel) return -1;
        value[c][count[c]] = v;
        return 3 * c + count[c]++;
    }
};

// The first swizzle select below 4 (a register channel); 4 when none.
uint32_t FirstChannelSelect(uint32_t swizzle) {
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t s = scByte(swizzle, c);
        if (s < 4) return s;
    }
    return 4;
}

// The register channel read by source `src` of the instruction in vector position p; 4 or more
// when the slot reads no channel.
uint32_t VectorSourceChannel(const IRInst* inst, int32_t src, int32_t p, OpcodeTableView table) {
    uint32_t swizzle = inst->Swizzle(src);
    int32_t opcode = inst->Opcode();
    uint32_t issueClass = scOpIssueClass(opcode, table);
    if (issueClass == kClass64Bit) {
        bool lowHalfSource = (opcode == OP_FLT32_TO_FLT64 && src == 1) || (opcode == OP_LDEXP_64 && src == 2);
        uint32_t component = lowHalfSource ? (p < 2 ? 0 : 2) : ((p & 1) == 0 ? 1 : 0);
        return scByte(swizzle, component);
    }
    // An instruction placed in a position other than its one result channel reads as in that channel.
    if (!inst->WritesChannel(p) && inst->WrittenChannelCount() == 1 && issueClass != kClassDot4) {
        return FirstChannelSelect(swizzle);
    }
    return scByte(swizzle, static_cast<uint32_t>(p));
}

// The register kind a source operand reads. An operand that names its definition (every source
// once the flow graph is in SSA form) keeps no kind of its own: the definition's destination says
// whether the read goes to the constant file.
int32_t ReadKind(const IROperand& op) { return op.def ? op.def->DestKind() : op.kind; }

// The value a source reads in register channel *channel, looking through a MIX to its source 1
// (the channel then becomes the one that source selects); null when the read needs no register (a
// constant-file operand, or a MIX channel that selects nothing or reads the constant file).
// `constFile` tells whether the null came from the constant file.
const void* SourceValue(const IRInst* inst, int32_t src, uint32_t* channel, bool* constFile) {
    *constFile = false;
    const IROperand& op = inst->Operand(src);
    const IRInst* def = op.def;
    if (def && def->Kind() == OPK_MIX) {
        const IROperand& mixSrc = def->Operand(1);
        uint32_t select = scByte(mixSrc.select, *channel);
        if (select >= 4 || scRegKindIsConstFile(ReadKind(mixSrc))) {
            *constFile = true;
            return nullptr;
        }
        *channel = select;
        return mixSrc.def ? static_cast<const void*>(mixSrc.def) : static_cast<const void*>(mixSrc.reg);
    }
    if (scRegKindIsConstFile(ReadKind(op))) {
        *constFile = true;
        return nullptr;
    }
    return def ? static_cast<const void*>(def) : static_cast<const void*>(op.reg);
}

// The value reaches this group from the previous one without a register read.
bool IsForwarded(const void* value, uint32_t channel, IRInst* const prevVector[4], const IRInst* prevScalar) {
    if (!value) return false;
    if (prevScalar && value == prevScalar && prevScalar->WritesChannel(static_cast<int32_t>(channel))) return true;
    const IRInst* prev = prevVector ? prevVector[channel] : nullptr;
    return prev && value == prev && prev->WritesChannel(static_cast<int32_t>(channel));
}

}  // namespace

bool scCollectGprReads(Compiler* compiler, IRInst* const vector[4], IRInst* scalar, IRInst* const prevVector[4],
                       IRInst* prevScalar, GprReadTable* table) {
    ChannelValues values{};
    for (int32_t& slot : table->vector) slot = kNoRead;
    for (int32_t& slot : table->scalar) slot = kNoRead;
    table->constCycles = 0;
    for (uint8_t& f : table->forwarded) f = 0;

    if (scalar) {
        int32_t sources = scalar->SourceCount();
        for (int32_t k = 0; k < 3 && k + 1 <= sources; ++k) {
            uint32_t channel = FirstChannelSelect(scalar->Swizzle(k + 1));
            if (channel >= 4) continue;
            bool constFile = false;
            const void* value = SourceValue(scalar, k + 1, &channel, &constFile);
            if (constFile) {
                ++table->constCycles;
                continue;
            }
            if (!value) continue;
            if (IsForwarded(value, channel, prevVector, prevScalar)) {
                table->forwarded[k] = 1;
                continue;
            }
            int32_t id = values.ReadId(static_cast<int32_t>(channel), value);
            if (id < 0) return false;
            table->scalar[k] = id;
        }
    }

    OpcodeTableView opcodes = scOpcodeTable(compiler);
    for (int32_t p = 0; p < 4; ++p) {
        IRInst* inst = vector ? vector[p] : nullptr;
        if (!inst) continue;
        int32_t sources = inst->SourceCount();
        bool pairedDot = inst->Opcode() == OP_DOT4_8S || inst->Opcode() == OP_DOT4IEEE_8S;
        const void* slot0Value = nullptr;
        uint32_t slot0Channel = 4;
        for (int32_t k = 0; k < (pairedDot ? 2 : 3); ++k) {
            int32_t src = pairedDot ? 2 * p + 1 + k : k + 1;
            if (src > sources) continue;
            uint32_t channel = VectorSourceChannel(inst, src, p, opcodes);
            if (channel >= 4) continue;
            bool constFile = false;
            const void* value = SourceValue(inst, src, &channel, &constFile);
            if (k == 0) {
                slot0Value = value;
                slot0Channel = channel;
            }
            if (!value || IsForwarded(value, channel, prevVector, prevScalar)) continue;
            if (k == 1 && value == slot0Value && channel == slot0Channel) continue;  // shares slot 0's read
            int32_t id = values.ReadId(static_cast<int32_t>(channel), value);
            if (id < 0) return false;
            table->vector[3 * p + k] = id;
        }
    }
    return true;
}

bool scReadPortOrderFits(int32_t scalarOrder, const GprReadTable* table, const int32_t vectorOrders[4]) {
    assert(scalarOrder >= 0 && scalarOrder < ALU_SCALAR_ORDER_COUNT && "scalar read order out of range");
    int32_t cell[4][3];
    for (auto& row : cell) row[0] = row[1] = row[2] = kNoRead;
    auto claim = [&cell](int32_t id, int32_t cycle) {
        int32_t& c = cell[id / 3][cycle];
        if (c != kNoRead && c != id) return false;
        c = id;
        return true;
    };
    for (int32_t k = 0; k < 3; ++k) {
        int32_t cycle = SCALAR_READ_ORDERS[scalarOrder][k];
        int32_t id = table->scalar[k];
        // Constant-file operands of t take the first cycles; nothing else of t may be read there.
        if ((id != kNoRead || table->forwarded[k]) && cycle < table->constCycles) return false;
        if (id != kNoRead && !claim(id, cycle)) return false;
    }
    for (int32_t p = 0; p < 4; ++p) {
        int32_t order = vectorOrders[p];
        assert(order >= 0 && order < ALU_VECTOR_ORDER_COUNT && "vector read order out of range");
        for (int32_t k = 0; k < 3; ++k) {
            int32_t id = table->vector[3 * p + k];
            if (id != kNoRead && !claim(id, VECTOR_READ_ORDERS[order][k])) return false;
        }
    }
    return true;
}

namespace {

// The (channel, cycle) cells of a group's register reads: each holds the read id claiming it.
struct ReadCells {
    int32_t cell[4][3];
    bool Claim(int32_t id, int32_t cycle) {
        int32_t& c = cell[id / 3][cycle];
        if (c != kNoRead && c != id) return false;
        c = id;
        return true;
    }
};

// Places vector positions p to w in order on top of the cells claimed so far, each position's orders
// tried in index order, and writes the first orders that fit into v. A claim never frees a cell, so a
// position that clashes under an order clashes whatever the later positions take, and that order's
// later combinations are skipped: the answer is the first combination of the whole search in the
// same order. Two orders that give every read of the position the same cycle (a slot without a read
// has no cycle) fit or clash alike, so only the first of them is tried.
bool PlaceVectorOrders(int32_t p, const ReadCells& cells, const GprReadTable* table, int32_t v[4]) {
    if (p == 4) return true;
    const int32_t* reads = &table->vector[3 * p];
    for (int32_t order = 0; order < ALU_VECTOR_ORDER_COUNT; ++order) {
        bool seen = false;
        for (int32_t earlier = 0; earlier < order && !seen; ++earlier) {
            bool same = true;
            for (int32_t k = 0; k < 3; ++k)
                if (reads[k] != kNoRead && VECTOR_READ_ORDERS[earlier][k] != VECTOR_READ_ORDERS[order][k]) same = false;
            seen = same;
        }
        if (seen) continue;
        ReadCells next = cells;
        bool fits = true;
        for (int32_t k = 0; k < 3 && fits; ++k)
            if (reads[k] != kNoRead) fits = next.Claim(reads[k], VECTOR_READ_ORDERS[order][k]);
        if (!fits) continue;
        v[p] = order;
        if (PlaceVectorOrders(p + 1, next, table, v)) return true;
    }
    return false;
}

}  // namespace

bool scFindReadPortOrders(const GprReadTable* table, int32_t out[5]) {
    for (int32_t s = 0; s < ALU_SCALAR_ORDER_COUNT; ++s) {
        ReadCells cells;
        for (auto& row : cells.cell) row[0] = row[1] = row[2] = kNoRead;
        bool fits = true;
        for (int32_t k = 0; k < 3 && fits; ++k) {
            const int32_t cycle = SCALAR_READ_ORDERS[s][k];
            const int32_t id = table->scalar[k];
            // Constant-file operands of t take the first cycles; nothing else of t may be read there.
            if ((id != kNoRead || table->forwarded[k]) && cycle < table->constCycles) fits = false;
            else if (id != kNoRead) fits = cells.Claim(id, cycle);
        }
        int32_t v[4];
        if (!fits || !PlaceVectorOrders(0, cells, table, v)) continue;
        if (out) {
            for (int32_t p = 0; p < 4; ++p) out[p] = v[p];
            out[4] = s;
        }
        return true;
    }
    return false;
}

bool scTargetHasConstantPairRule(Target* target) { return target && target->HasConstantPairRule(); }

bool scIsInlineLiteral(uint32_t value, bool integer) {
    if (integer) return value == 0 || value == 1 || value == 0xFFFFFFFFu;
    return value == 0 || value == 0x3F000000u || value == 0x3F800000u || value == 0xBF000000u ||
           value == 0xBF800000u;
}

namespace {

int32_t PairKey(int32_t key, int32_t channel) { return 2 * key + channel / 2; }

bool HasPlainLiteral(const GroupLiteral* literals, int32_t count, uint32_t value) {
    for (int32_t i = 0; i < count; ++i) {
        if (literals[i].value == value && literals[i].placeholder == 0) return true;
    }
    return false;
}

// Appends a literal when the group still has a literal slot.
bool AppendLiteral(int32_t* literalCount, GroupLiteral* literals, int32_t extraSlots, uint32_t value,
                   uint32_t placeholder) {
    if (*literalCount + extraSlots >= ALU_GROUP_LITERALS) return false;
    literals[*literalCount] = GroupLiteral{value, placeholder};
    ++*literalCount;
    return true;
}

}  // namespace

bool scCheckReadPortsWithRule(int32_t* literalCount, GroupLiteral* literals, int32_t constCount, const int32_t* keys,
                              const int32_t* channels, const uint8_t* known, const uint32_t* knownValues,
                              int32_t extraLiteralSlots, bool pairRule) {
    assert(constCount >= 0 && constCount <= ALU_GROUP_CONST_READS && "constant-read list overflow");
    int32_t admitted = 0;
    int32_t pairs[2];
    int32_t pairCount = 0;
    // Claims the pair of a read under the pair rule; false when both pairs are taken by others.
    auto claimPair = [&](int32_t i) {
        int32_t pair = PairKey(keys[i], channels[i]);
        for (int32_t j = 0; j < pairCount; ++j) {
            if (pairs[j] == pair) return true;
        }
        if (pairCount == 2) return false;
        pairs[pairCount++] = pair;
        return true;
    };
    for (int32_t i = 0; i < constCount; ++i) {
        if (known[i]) continue;
        if (admitted == ALU_GROUP_HW_CONST_READS) return false;
        ++admitted;
        if (pairRule && !claimPair(i)) return false;
    }

    // Known-value reads in (key, channel) order; equal entries keep their list order.
    int32_t order[ALU_GROUP_CONST_READS];
    int32_t n = 0;
    for (int32_t i = 0; i < constCount; ++i) {
        if (!known[i]) continue;
        int32_t j = n++;
        while (j > 0 && (keys[order[j - 1]] > keys[i] ||
                         (keys[order[j - 1]] == keys[i] && channels[order[j - 1]] > channels[i]))) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    for (int32_t o = 0; o < n; ++o) {
        int32_t i = order[o];
        uint32_t value = knownValues[i];
        if (HasPlainLiteral(literals, *literalCount, value)) continue;
        bool asRead = admitted < ALU_GROUP_HW_CONST_READS && (!pairRule || claimPair(i));
        if (asRead) {
            ++admitted;
            continue;
        }
        if (!AppendLiteral(literalCount, literals, extraLiteralSlots, value, 0)) return false;
    }
    return true;
}

bool scCheckReadPorts(int32_t* literalCount, GroupLiteral* literals, int32_t constCount, const int32_t* keys,
                      const int32_t* channels, const uint8_t* known, const uint32_t* knownValues,
                      int32_t extraLiteralSlots, Target* target) {
    return scCheckReadPortsWithRule(literalCount, literals, constCount, keys, channels, known, knownValues,
                                    extraLiteralSlots, scTargetHasConstantPairRule(target));
}

namespace {

// Constant-register keys: plain registers by number (0 to 255); registers read through an index
// by the index instruction, interleaved by kind above 256 so that no two kinds share a key.
int32_t ConstantKey(const IROperand& op, const IRInst* indexInstr) {
    const int32_t kind = ReadKind(op);
    if (kind != RK_CBI && kind != kKindCli) return op.def ? op.def->ops[0].number : op.number;
    int32_t identity = indexInstr ? indexInstr->id : -1;
    return 256 + 2 * (identity + 1) + (kind == kKindCli ? 1 : 0);
}

// The run-time literal: a K literal load that defines none of its channels at compile time.
bool IsPlaceholderLiteral(const IRInst* def) {
    return def->DestKind() == RK_K && def->Opcode() == OP_IR_LOAD_CONST && def->LiteralPresentBits() == 0;
}

}  // namespace

bool scCollectConstantReadsFor(IRInst* inst, int32_t* literalCount, GroupLiteral* literals, int32_t* constCount,
                               int32_t* keys, int32_t* channels, uint8_t* known, uint32_t* knownValues,
                               int32_t extraLiteralSlots, Compiler* compiler, Target* target) {
    OpcodeTableView opcodes = scOpcodeTable(compiler);
    bool integerOp = scOpHasFlags(inst->Opcode(), OPF_INTEGER, opcodes);
    bool isMove = inst->Kind() == OPK_MOVE;
    int32_t sources = inst->SourceCount();
    for (int32_t c = 0; c < 4; ++c) {
        for (int32_t s = 1; s <= sources; ++s) {
            uint32_t channel = scByte(inst->Swizzle(s), static_cast<uint32_t>(c));
            if (channel >= 4) continue;
            const IRInst* owner = inst;
            int32_t opIndex = s;
            const IRInst* def = inst->Operand(s).def;
            if (def && def->Kind() == OPK_MIX) {
                const IROperand& mixSrc = def->Operand(1);
                uint32_t select = scByte(mixSrc.select, channel);
                if (select >= 4 || !scRegKindIsConstFile(ReadKind(mixSrc))) continue;
                channel = select;
                owner = def;
                opIndex = 1;
                def = mixSrc.def;
            } else if (!scRegKindIsConstFile(ReadKind(inst->Operand(s)))) {
                continue;
            }
            const IROperand& op = owner->Operand(opIndex);
            int32_t ch = static_cast<int32_t>(channel);

            if (def && ((def->DestKind() == RK_K && def->Opcode() == OP_IR_LOAD_CONST && def->LiteralChannelDefined(ch)) ||
                        def->DestKind() == RK_ENC || def->DestKind() == kKindIcb)) {
                uint32_t value = def->LiteralValue(ch);
                bool integer = (isMove && def->LiteralType(ch) == SC_LIT_INT) || integerOp;
                if (scIsInlineLiteral(value, integer) || HasPlainLiteral(literals, *literalCount, value)) continue;
                if (!AppendLiteral(literalCount, literals, extraLiteralSlots, value, 0)) return false;
                continue;
            }
            if (def && IsPlaceholderLiteral(def)) {
                bool present = false;
                for (int32_t i = 0; i < *literalCount; ++i) present = present || literals[i].placeholder != 0;
                if (!present && !AppendLiteral(literalCount, literals, extraLiteralSlots, 0, 1)) return false;
                continue;
            }

            bool isKnown = def && def->DestKind() == RK_C && def->LiteralChannelDefined(ch);
            uint32_t value = isKnown ? def->LiteralValue(ch) : 0;
            if (isKnown && scIsInlineLiteral(value, integerOp)) continue;
            int32_t key = ConstantKey(op, owner->OperandIndexInstr(opIndex));
            bool listed = false;
            for (int32_t i = 0; i < *constCount && !listed; ++i) listed = keys[i] == key && channels[i] == ch;
            if (listed) continue;
            // More distinct reads than the list holds can never fit one group.
            if (*constCount == ALU_GROUP_CONST_READS) return false;
            keys[*constCount] = key;
            channels[*constCount] = ch;
            known[*constCount] = isKnown ? 1 : 0;
            knownValues[*constCount] = value;
            ++*constCount;
        }
    }
    return scCheckReadPorts(literalCount, literals, *constCount, keys, channels, known, knownValues,
                            extraLiteralSlots, target);
}

bool scCollectConstantReads(IRInst* inst, int32_t* literalCount, GroupLiteral* literals, int32_t* constCount,
                            int32_t* keys, int32_t* channels, uint8_t* known, uint32_t* knownValues,
                            int32_t extraLiteralSlots, Compiler* compiler) {
    return scCollectConstantReadsFor(inst, literalCount, literals, constCount, keys, channels, known, knownValues,
                                     extraLiteralSlots, compiler, compiler->CurrentTarget());
}
