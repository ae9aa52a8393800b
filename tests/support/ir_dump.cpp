/*
 * Renders IR as text, from a whole flow graph down to single operands. scDumpCFG joins the text of
 * its blocks, scDumpBlock walks the instruction list from the entry marker and hands each
 * instruction to scDumpInst, and that builds its operands with Reg, Source and scChannelText. The
 * use epoch travels down from the flow graph, since use counts are asked for by epoch. The code
 * here only reads the IR.
 */
#include "support/ir_dump.h"

#include <cstdio>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"

namespace {

const char* OpcodeName(const IRInst* inst) {
    int32_t op = inst->Opcode();
    const OpcodeTableEntry* row = scOpcodeTable(OpcodeUnit::Unified).Row(op);
    return row ? row->name : "?";
}

std::string Reg(int32_t kind, int32_t number) {
    if (kind == RK_NONE) return "-";
    return std::string(scRegKindInfo(kind).name) + std::to_string(number);
}

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// A definition, when the operand has one, is named instead of the register. The bars go on before
// the minus sign, so a source with both modifiers reads -|@12.xyzw|, the negation of the absolute
// value.
std::string Source(const IRInst* inst, int32_t i) {
    const IROperand& op = inst->Operand(i);
    std::string name = op.def ? "@" + std::to_string(op.def->id) : Reg(op.kind, op.number);
    std::string text = name + "." + scChannelText(op.select, false);
    if (inst->SourceAbs(i)) text = "|" + text + "|";
    if (inst->SourceNeg(i)) text = "-" + text;
    // The previous value is the last source, so the flag marks only index srcCount.
    bool previous = inst->TestFlag(IRF_PREVIOUS_VALUE) && i == inst->srcCount;
    return previous ? "prev:" + text : text;
}

}  // namespace

// Byte c of the word, lowest first, is channel c. In a mask 0 means written and 1 not, while in a
// swizzle the byte is the channel read, so 0x01000100 gives x_z_ as a mask and xyxy as a swizzle.
std::string scChannelText(uint32_t word, bool isWriteMask) {
    static const char NAMES[] = "xyzw";
    std::string s;
    for (int32_t c = 0; c < 4; ++c) {
        uint32_t b = (word >> (8 * c)) & 0xFF;
        if (isWriteMask) {
            s += b == 0 ? NAMES[c] : b == 1 ? '_' : static_cast<char>('0' + b);
        } else {
            s += b < 4 ? NAMES[b] : '_';
        }
    }
    return s;
}

std::string scDumpInst(const IRInst* inst, int32_t epoch) {
    std::string line = std::to_string(inst->id) + " " + OpcodeName(inst) + " ";
    const IROperand& dest = inst->ops[0];
    line += Reg(dest.kind, dest.number);
    if (dest.kind != RK_NONE) line += "." + scChannelText(dest.select, true);
    if (inst->srcCount > 0) {
        line += " <-";
        for (int32_t i = 1; i <= inst->srcCount; ++i) line += (i == 1 ? " " : ", ") + Source(inst, i);
    }
    if (inst->Kind() == OPK_LOAD_CONST && inst->LiteralPresentBits()) {
        static const char NAMES[] = "xyzw";
        std::string lits;
        for (int32_t c = 0; c < 4; ++c) {
            if (!inst->LiteralChannelDefined(c)) continue;
            if (!lits.empty()) lits += ", ";
            lits += std::string(1, NAMES[c]) + "=" + (inst->LiteralType(c) == SC_LIT_INT ? "i:" : "f:") +
                    Hex(inst->LiteralValue(c));
        }
        line += " [" + lits + "]";
    }
    if (inst->saturate) line += " sat";
    if (inst->outputShift) line += " shift=" + std::to_string(inst->outputShift);
    line += " uses=" + std::to_string(inst->UseCount(epoch));
    line += " flags=" + Hex(inst->flags[0]);
    if (inst->flags[1]) line += ":" + Hex(inst->flags[1]);
    return line;
}

std::string scDumpBlock(const Block* block, bool withMarkers) {
    std::string out = "block " + std::to_string(block->id) + " " + block->KindName() + " #" +
                      std::to_string(block->number) + " succ=[";
    for (int32_t i = 0; i < block->SuccessorCount(); ++i) out += (i ? "," : "") + std::to_string(block->Successor(i)->id);
    out += "] pred=[";
    for (int32_t i = 0; i < block->PredecessorCount(); ++i) {
        out += (i ? "," : "") + std::to_string(block->Predecessor(i)->id);
    }
    out += "]\n";
    // A block outside any graph has no epoch to ask, so its use counts are taken at 0.
    int32_t epoch = block->flowGraph ? block->flowGraph->useEpoch : 0;
    for (IRInst* i = block->entryMarker; i; i = i->NextInst()) {
        bool marker = i == block->entryMarker || i == block->exitMarker;
        if (marker && !withMarkers) continue;
        out += "  " + scDumpInst(i, epoch) + "\n";
    }
    return out;
}

std::string scDumpCFG(const CFG* cfg, bool withMarkers) {
    std::string out;
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) out += scDumpBlock(b, withMarkers);
    return out;
}
