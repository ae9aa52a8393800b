// The simplifier that value numbering runs on each instruction: folding of channels whose sources
// are known literals, the opcode's readiness hook, and the rewrite primitives the rules share.
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_rewrite.h"
#include "sc/ir/literal_pool.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/ir/opcode_table.h"
#include "sc/opt/simplify_support.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"
#include "sc/target/target.h"

namespace {

int32_t ProperSourceCount(const IRInst* inst) {
    // A previous value sits in the last source slot and counts in srcCount: with srcCount 3 and
    // the flag set, two sources are operands of the opcode.
    return inst->srcCount - (inst->TestFlag(IRF_PREVIOUS_VALUE) ? 1 : 0);
}

}  // namespace

IRInst* scNumberLiteralDef(IRInst* def, Compiler* compiler) {
    // An existing record is kept only if it belongs to def itself and has a number for channel x.
    // Otherwise a new one is taken from the pass arena and run through the steps in this order, so
    // calling this twice on one literal is harmless.
    if (!scInstValueRecord(def) || scInstValueRecord(def)->inst != def ||
        scInstValueRecord(def)->computed.number[0] == VN_NONE) {
        Arena* arena = scIRContext(compiler)->IrPassArena();
        auto* record = new (arena) ValueRecord();
        record->Reset(def, compiler);
        record->BuildKey();
        record->Evaluate();
        record->MergePreviousValue();
        record->StoreResults();
    }
    return def;
}

IRInst* scNewLiteralDef(const uint32_t* values, uint32_t type, Compiler* compiler) {
    // Needs a current flow graph with an entry block, which is used here without a test. The load
    // is numbered at once, so callers can use its record straight away.
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    IRInst* load = IRInst::New(OP_IR_LOAD_CONST, compiler);
    load->SetOperandRegNumber(0, -(load->id + 1), RK_K);
    for (int32_t c = 0; c < 4; ++c) load->SetLiteralChannel(c, type, values[c]);
    cfg->entryBlock->AddInitialDef(load);
    return scNumberLiteralDef(load, compiler);
}

// ---- rewrite primitives ----

void ValueRecord::Rebuild(int32_t opcode, int32_t n) {
    // Keeps sources 1 to n, drops the other operands and carries a previous value along to slot n
    // + 1. Turning MUL_V(a, b, prev) into MOV_V with n = 1 lifts prev out of slot 3, drops b and
    // puts prev in slot 2, leaving srcCount at 2.
    const bool hasPrevious = inst->TestFlag(IRF_PREVIOUS_VALUE);
    const int32_t old = ProperSourceCount(inst);
    IROperand prev = {};
    if (hasPrevious) {
        prev = inst->Operand(inst->srcCount);
        inst->Operand(inst->srcCount).Clear();  // moved below with its use
    }
    // The drops run while srcCount and the opcode still describe the old form. When n is not below
    // the old count, nothing is dropped.
    for (int32_t j = n + 1; j <= old; ++j) scDropSource(inst, j, compiler);
    inst->SetDescriptor(opcode, compiler);
    inst->srcCount = n;
    if (hasPrevious) {
        inst->srcCount = n + 1;
        inst->Operand(n + 1).Assign(prev);
    }
    // D holds the records of the operands by source number, so entries past n would describe
    // sources that are gone.
    for (int32_t j = n + 1; j <= 3; ++j) D[j] = nullptr;
    RefreshKey();
}

void ValueRecord::ReplaceWithMove(int32_t k) {
    // Source k is copied into slot 1 with its modifiers and swizzle before Rebuild drops the
    // higher slots. Its definition thus gains the new read before it loses the old one, and is not
    // deleted in between. Output shift and saturate stay on the instruction.
    if (k != 1) {
        const IROperand src = inst->Operand(k);
        ValueRecord* d = D[k];
        IRInst* old = inst->SourceDef(1);
        scTakeOperand(inst, 1, src, (src.modifiers & MOD_NEG) != 0, (src.modifiers & MOD_ABS) != 0, src.select,
                      compiler);
        scReleaseIfUnused(old, compiler);
        D[1] = d;
    }
    Rebuild(OP_MOV_V, 1);
}

void ValueRecord::ReplaceWithLiteralDef(IRInst* def, uint32_t select, bool neg) {
    scNumberLiteralDef(def, compiler);
    // The literal's destination operand supplies the register fields; its def field is set by hand
    // to make it usable as a source.
    IROperand from = def->Operand(0);
    from.def = def;
    IRInst* old = inst->SourceDef(1);
    scTakeOperand(inst, 1, from, neg, false, select, compiler);
    scReleaseIfUnused(old, compiler);
    D[1] = scInstValueRecord(def);
    Rebuild(OP_MOV_V, 1);
}

void ValueRecord::ReplaceWithLiteral(const uint32_t* values) {
    // The opcode is read first, because the rewrite below turns it into MOV_V. The two integer
    // operations need their words stored as integers, not floats.
    const int32_t op = inst->Opcode();
    const uint32_t type = op == OP_UDIV_PREVN || op == OP_UMOD_PREVN ? SC_LIT_INT : SC_LIT_FLOAT;
    IRInst* def = scNewLiteralDef(values, type, compiler);
    ReplaceWithLiteralDef(def, SC_SWIZZLE_IDENTITY, false);
    for (int32_t c = 0; c < 4; ++c) {
        // Channels that are not written have no result here, so no value may remain recorded for
        // them.
        if (!inst->WritesChannel(c)) R[c] = nullptr;
    }
}

IRInst* ValueRecord::ReplaceWithKnownValues(const uint32_t* values) {
    // Tries three forms in turn: a literal the target makes for the words, one for the negated
    // words read with NEG, and a pool literal when all written channels share one word. Null means
    // that none fitted and the instruction is as it was on entry.
    Target* target = scIRContext(compiler)->IrTarget();
    // The known values are the results after output shift and saturate: the move applies neither.
    const uint8_t saturate = inst->saturate;
    const int32_t shift = inst->outputShift;
    inst->saturate = 0;
    inst->outputShift = 0;
    // Unwritten channels get select 4, which names no channel, since their entries in values may
    // be unknown.
    uint32_t select = SC_SWIZZLE_IDENTITY;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) select = scWithByte(select, static_cast<uint32_t>(c), 4);
    }
    if (IRInst* def = target->MakeLiteral(values, select, compiler)) {
        ReplaceWithLiteralDef(def, SC_SWIZZLE_IDENTITY, false);
        return inst;
    }
    uint32_t negated[4];
    // Flipping the sign bit here and reading with NEG cancel out: 0xc0000000 (-2.0) is offered as
    // 0x40000000 (2.0).
    for (int32_t c = 0; c < 4; ++c) negated[c] = values[c] ^ 0x80000000u;
    if (IRInst* def = target->MakeLiteral(negated, select, compiler)) {
        ReplaceWithLiteralDef(def, SC_SWIZZLE_IDENTITY, true);
        return inst;
    }
    // Shift and saturate were cleared before it was known whether a form fits, so every refusal
    // has to put them back.
    auto decline = [&]() -> IRInst* {
        inst->saturate = saturate;
        inst->outputShift = shift;
        return nullptr;
    };
    // The unknown word doubles as "none seen yet". Writing x and z with 2.0 in both gives 2.0 as
    // the common word; 2.0 and 3.0 decline.
    uint32_t common = VN_UNKNOWN_WORD;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        if (common != VN_UNKNOWN_WORD && values[c] != common) return decline();
        common = values[c];
    }
    if (common == VN_UNKNOWN_WORD) return decline();
    const LiteralValue* m = Literal(common);
    if (m->kind == 0) return decline();
    // A literal held in a register channel needs the register-move rewrite, not built here.
    const LiteralValue* base = m;
    if (m->flags & (LITERAL_FLAG_NEGATED | LITERAL_FLAG_SHIFTED)) base = Literal(m->baseBits);
    if (base->kind == 2) return decline();
    // The move loads the base word, and negation and shift are applied around it. If the base were
    // 1.0 with a shift of 2 and the negated flag, the move would deliver -4.0.
    const uint32_t all[4] = {base->bits, base->bits, base->bits, base->bits};
    ReplaceWithLiteral(all);
    if (m != base) {
        if (m->flags & LITERAL_FLAG_NEGATED) inst->SetSourceNeg(1, true);
        if (m->flags & LITERAL_FLAG_SHIFTED) inst->outputShift = m->shift;
        // Rebuild refreshed the key before the NEG and the shift were set, so it has to be done
        // again.
        RefreshKey();
    }
    return inst;
}

bool ValueRecord::SplittingChannels() const {
    IRContext* context = scIRContext(compiler);
    return context->IrIsOptionOn(61) || context->IrIsOptionOn(84);
}

IRInst* ValueRecord::SplitChannel(int32_t c) {
    // Leaves this record's instruction computing channel c alone, while a clone placed after it
    // writes the other channels and takes over the readers. For c = 3 on a full mask, inst
    // computes w into a temporary, and the clone computes xyz with w passed through from inst as
    // its previous value.
    if (inst->WritesSingleChannel()) return inst;
    IRInst* clone = inst->Clone(compiler);
    // The clone has readers and records of its own, none yet.
    clone->users = nullptr;
    clone->valueRecords = nullptr;
    IRContext* context = scIRContext(compiler);
    CFG* cfg = context->IrCurrentCFG();
    const bool track = cfg->KeepsUserLists();
    // This instruction computes channel c into a fresh temporary; the clone writes the rest over it.
    inst->SetOperandRegNumber(0, context->IrNextTempNumber(), RK_R);
    // The temporary has no register: the renaming walk must not hand this channel out as the
    // register's value, or the clone (renamed next) would read it in place of its own sources.
    inst->Operand(0).reg = nullptr;
    // In a destination mask, byte 0 marks a channel as written. The clone gets 1 in channel c,
    // which it takes from its previous value instead.
    inst->Operand(0).select = scWithByte(SC_MASK_NONE, static_cast<uint32_t>(c), 0);
    clone->Operand(0).select = scWithByte(clone->Operand(0).select, static_cast<uint32_t>(c), 1);
    const bool hadPrevious = clone->TestFlag(IRF_PREVIOUS_VALUE);
    // The clone's copied source pointers were not counted as uses. Each is cleared without
    // touching the counts and then set again as a proper read. The old previous value is left out,
    // because inst keeps it and becomes the clone's previous value in its place.
    for (int32_t j = 1; j <= clone->srcCount; ++j) {
        IRInst* def = clone->SourceDef(j);
        clone->StoreSourceDef(j, nullptr, compiler);
        if (!def || (hadPrevious && j == clone->srcCount)) continue;
        clone->SetSourceDef(j, def, track, compiler);
        if (!track) def->AddUse(cfg->useEpoch);
    }
    inst->block->InsertAfter(inst, clone);
    // Readers move to the clone before the clone starts to read inst. In the other order, the
    // clone's own read would be redirected to itself.
    scRedirectReaders(inst, clone, compiler);
    clone->SetPreviousValue(inst, track, compiler);
    if (!track) inst->AddUse(cfg->useEpoch);
    // A previous value the clone had still names its register, which the renaming would look up
    // again: it names the temporary now.
    IROperand& prev = clone->Operand(clone->srcCount);
    prev.reg = nullptr;
    prev.number = inst->Operand(0).number;
    prev.kind = inst->Operand(0).kind;
    prev.select = SC_SWIZZLE_IDENTITY;
    RefreshKey();
    return inst;
}

// Separates w from the other channels; on true, this record's instruction computes w alone and the
// clone writes the rest.
bool ValueRecord::SplitW() {
    if (inst->destCount < 1 || inst->DestKind() == RK_MEM) return false;
    // Exports, kills and fixed-register writes stay whole: the part computing w would write a
    // temporary, no longer the register they are kept for.
    if (inst->TestFlag(IRF_KEPT) || inst->TestFlag(3) || inst->TestFlag(IRF_FIXED_DEST)) return false;
    // Only where each result channel depends on the same channel of the sources can the two parts
    // be computed apart.
    if (!scOpIsComponentWise(inst->Opcode(), scIRContext(compiler)->IrOpcodeTable())) return false;
    if (scMaskIsPureVectorOrScalar(inst->Operand(0).select)) return false;
    SplitChannel(3);
    return true;
}

// ---- folding ----

bool ValueRecord::FoldKnownChannels(uint32_t* values) {
    // Fills values with the words of the channels that can be computed and records them in R. True
    // means the instruction has become a move of a literal. False can still follow a change, as a
    // saturate may have been dropped or a channel split off.
    const int32_t op = inst->Opcode();
    if (op == OP_EXPORT_RING || inst->srcCount == 0) return false;
    IRContext* context = scIRContext(compiler);
    OpcodeTableView table = context->IrOpcodeTable();
    // The cap of 3 keeps the source number inside the four-entry arrays below, whose entry 0 is
    // unused.
    const int32_t n = ProperSourceCount(inst) < 3 ? ProperSourceCount(inst) : 3;
    bool clampChanged = false;
    auto finish = [&](uint32_t word) {
        // Shift comes before saturate: 0.75 with a shift of 1 becomes 1.5 and is clamped to 1.0,
        // which sets clampChanged.
        uint32_t shifted = scApplyOutputShift(inst, word);
        uint32_t clamped = scApplySaturate(inst, shifted);
        if (clamped != shifted) clampChanged = true;
        return clamped;
    };
    bool complete = false;
    if (scOpIsCrossChannel(op, table)) {
        return false;  // dot products and other cross-channel forms fold elsewhere
    } else if (scOpIsScalar(op, table)) {
        // Where a scalar opcode finds its operands: source 1 at the w select, source 2 at x,
        // source 3 at y. If that select names no channel, x is used.
        static const int32_t AT[4] = {0, 3, 0, 1};
        uint32_t in[4] = {};
        bool known = true;
        for (int32_t s = 1; s <= n; ++s) {
            in[s] = ChannelLiteral(s, scByte(inst->Swizzle(s), static_cast<uint32_t>(AT[s])) < 4 ? AT[s] : 0);
            known &= in[s] != VN_UNKNOWN_WORD;
        }
        uint32_t out = VN_UNKNOWN_WORD;
        if (known && inst->desc->FoldScalar(&out, in, compiler) && out != VN_UNKNOWN_WORD) {
            out = finish(out);
            // A scalar result is the same in every channel, so all four entries are filled
            // whatever the mask is.
            for (int32_t c = 0; c < 4; ++c) values[c] = out;
            complete = true;
        }
    } else {
        complete = inst->WrittenChannelCount() > 0;
        for (int32_t c = 0; c < 4; ++c) {
            if (!inst->WritesChannel(c)) continue;
            uint32_t in[4] = {};
            bool known = n > 0;
            for (int32_t s = 1; s <= n; ++s) {
                in[s] = ChannelLiteral(s, c);
                known &= in[s] != VN_UNKNOWN_WORD;
            }
            uint32_t out = VN_UNKNOWN_WORD;
            if (known && inst->desc->FoldScalar(&out, in, compiler) && out != VN_UNKNOWN_WORD) {
                values[c] = finish(out);
            } else {
                // One unknown channel rules out replacing the whole instruction, but the loop goes
                // on, so that the other known channels are still recorded.
                complete = false;
            }
        }
    }
    for (int32_t c = 0; c < 4; ++c) {
        if (values[c] != VN_UNKNOWN_WORD) R[c] = Literal(values[c]);
    }
    // A saturate that altered no result has no effect and goes. This needs all written channels
    // known, since an unknown one might still be clamped.
    if (complete && inst->saturate && !clampChanged) {
        inst->saturate = 0;
        RefreshKey();
    }
    // A move already has the form a fold would produce, so recording its known channels is enough.
    if (inst->Kind() == OPK_MOVE) return false;
    ValueNumbers* numbers = Numbers();
    const bool splitKnown = SplittingChannels();
    if (complete && ReplaceWithKnownValues(values)) {
        RefreshKey();
        return true;
    }
    if (!splitKnown) {
        if (complete) ++numbers->stats.declinedFolds;
        return false;
    }
    // SplitChannel narrows inst to one channel, so later turns find nothing more to split. With x
    // known and y unknown, x is split off, y is skipped as no longer written, and inst can become
    // a move of x's literal. An unknown channel met before the first known one clears allKnown,
    // and inst stays narrowed but unreplaced.
    bool allKnown = inst->WrittenChannelCount() > 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        if (values[c] == VN_UNKNOWN_WORD) {
            allKnown = false;
        } else if (!inst->WritesSingleChannel()) {
            SplitChannel(c);
        }
    }
    if (!allKnown) return false;
    // A second attempt can succeed where the first declined: 2.0 in x and 3.0 in y share no word,
    // but after the split only x counts.
    if (ReplaceWithKnownValues(values)) {
        numbers->CountChange();
        RefreshKey();
        return true;
    }
    ++numbers->stats.declinedFolds;
    return false;
}

bool ValueRecord::Simplify() {
    // An instruction whose mask writes no channel has no result to simplify.
    if (inst->destCount > 0 && inst->Operand(0).select == SC_MASK_NONE) return false;
    uint32_t values[4] = {VN_UNKNOWN_WORD, VN_UNKNOWN_WORD, VN_UNKNOWN_WORD, VN_UNKNOWN_WORD};
    // After a successful fold the instruction is a literal move, so the opcode's rules are
    // skipped. True is returned only when a rule asks for another run.
    if (FoldKnownChannels(values)) return false;
    if (inst->desc->FoldReadiness(this, values, compiler) == 0) return false;
    switch (SimplifyByOpcode(values)) {
    case VN_RULE_STOP: return false;
    case VN_RULE_AGAIN: return true;
    default: break;
    }
    ValueNumbers* numbers = Numbers();
    // The readiness hook and the opcode rules were both handed values, so channels they made known
    // are recorded here, as long as the change limit has not been reached.
    for (int32_t c = 0; c < 4 && numbers->BelowChangeLimit(); ++c) {
        if (values[c] != VN_UNKNOWN_WORD) R[c] = Literal(values[c]);
    }
    return false;
}
