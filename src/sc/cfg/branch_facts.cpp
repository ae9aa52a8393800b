// What an if's condition tells each side about the values that fed it.
//
// On the side where the tested value is zero it is known to be zero; on the other it is known not
// to be. Through XORi and SETNEi the facts carry over to their sources (x ^ y = 0 says x = y), and
// through a phi at an earlier if's footer to that if's own condition, when only one of the phi's
// operands can give the value seen. Each fact is a value record appended to the side's block;
// value numbering decides what follows from them.
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"

namespace {

enum Reference : int32_t { REF_INT_ZERO, REF_INT_ONE, REF_INT_ALL, REF_FLOAT_ONE, REF_FLOAT_MINUS_ONE, REF_COUNT };
constexpr uint32_t kReferenceBits[REF_COUNT] = {0, 1, 0xffffffffu, 0x3f800000u, 0xbf800000u};

constexpr int32_t FACT_EQUALS = 0;
constexpr int32_t FACT_ZERO = 3;
constexpr int32_t FACT_NOT_ZERO = 4;
constexpr int32_t FACT_XOR_DIFFERS = 8;
constexpr int32_t FACT_SETNE_DIFFERS = 10;

constexpr int32_t kMaxWalk = 32;  // the chain of definitions is short; a cycle through phis is not walked for ever

struct FactWalk {
    Compiler* compiler;
    ValueNumbers* numbers;
    Block* block;
    int32_t scopeHigh, scopeLow;
    int32_t ref[REF_COUNT];
    int32_t values[4];  // running value numbers, by channel of the instruction being walked
    bool read[4];       // the channels of it the facts are about

    ValueRecord* Record(IRInst* inst) {
        ValueRecord* r = scGetValueRecord(inst, 0x03020100u, scopeHigh, scopeLow, compiler);
        Arena* pass = scIRContext(compiler)->IrPassArena();
        if (!block->valueRecords) {
            block->valueRecords = new (pass) GrowArray(pass, 4);
            if (CFG* cfg = scIRContext(compiler)->IrCurrentCFG()) cfg->NoteBlockRecordsMade();
        }
        block->valueRecords->Push(reinterpret_cast<uintptr_t>(r));
        return r;
    }
    // The running channels move from an instruction to source s of it.
    void ToSource(const IRInst* inst, int32_t s) {
        int32_t v[4] = {};
        bool r[4] = {};
        for (int32_t c = 0; c < 4; ++c) {
            const int32_t sel = inst->SwizzleByte(s, c);
            if (!read[c] || sel > 3) continue;
            r[sel] = true;
            v[sel] = values[c];
        }
        for (int32_t c = 0; c < 4; ++c) {
            read[c] = r[c];
            values[c] = v[c];
        }
    }
    // Every read channel of source s is a literal: its numbers (by the instruction's channels).
    bool SourceLiterals(const IRInst* inst, int32_t s, int32_t* out) const {
        const ValueRecord* d = scInstValueRecord(inst->SourceDef(s));
        if (!d) return false;
        for (int32_t c = 0; c < 4; ++c) {
            if (!read[c]) continue;
            const int32_t sel = inst->SwizzleByte(s, c);
            if (sel > 3 || !scIsLiteralNumber(d->results.number[sel])) return false;
            out[c] = d->results.number[sel];
        }
        return true;
    }
    // Every read channel of source s is a literal equal to the reference (mode 0) or differing (1).
    bool SourceIs(const IRInst* inst, int32_t s, int32_t reference, int32_t mode) const {
        int32_t n[4] = {};
        if (!SourceLiterals(inst, s, n)) return false;
        for (int32_t c = 0; c < 4; ++c) {
            if (read[c] && (mode == 0) != (n[c] == ref[reference])) return false;
        }
        return true;
    }
    // Source s's record: per read channel the number and code.
    void Note(IRInst* inst, int32_t s, const int32_t* numbersByChannel, int32_t code) {
        IRInst* d = inst->SourceDef(s);
        if (!d) return;
        ValueRecord* r = Record(d);
        for (int32_t c = 0; c < 4; ++c) {
            const int32_t sel = inst->SwizzleByte(s, c);
            if (!read[c] || sel > 3) continue;
            if (numbersByChannel) r->results.number[sel] = numbersByChannel[c];
            r->fact[sel] = code;
        }
    }
};

bool IsEqualityKind(int32_t k) { return k == CMP_EQ || k == CMP_INT_EQ; }
bool IsInequalityKind(int32_t k) { return k == CMP_NE || k == CMP_INT_NE; }

// The phi operand that must have given the phi its value on this side; 0 when either may have.
// Side 0: the phi equals the running values, so an operand holding other literals did not give it.
// Side 1: the phi differs from them, so an operand holding them did not.
int32_t PhiFactOperand(const IRInst* phi, const FactWalk& w, int32_t side) {
    if (phi->srcCount != 2 || !phi->AllSourcesDefined()) return 0;
    for (int32_t s = 1; s <= 2; ++s) {
        int32_t n[4] = {};
        if (!w.SourceLiterals(phi, s, n)) continue;
        bool same = true, differs = true;
        for (int32_t c = 0; c < 4; ++c) {
            if (!w.read[c]) continue;
            same &= n[c] == w.values[c];
            differs &= n[c] != w.values[c];
        }
        if ((side == 0 && differs) || (side == 1 && same)) return 3 - s;
    }
    return 0;
}

// The phis of phi's footer took operand k of it on this way in: each gets that operand's values.
// When operand k is itself a two-source phi, what it took follows from the same values first, and
// a phi of the footer reading a phi of that earlier footer takes the value that one took. Answers
// k (0: either operand may have given the value).
int32_t scPropagatePhiFacts(IRInst* phi, FactWalk& w, int32_t side, int32_t depth) {
    const int32_t k = PhiFactOperand(phi, w, side);
    if (!k) return 0;
    IRInst* inner = phi->SourceDef(k);
    int32_t innerK = 0;
    Block* innerBlock = nullptr;
    if (inner && inner->Opcode() == OP_IR_PHI_NODE && depth < kMaxWalk) {
        FactWalk through = w;
        through.ToSource(phi, k);
        innerK = scPropagatePhiFacts(inner, through, side, depth + 1);
        innerBlock = inner->block;
    }
    Block* footer = phi->block;
    for (IRInst* p = footer->FirstInst(); p && p->Opcode() == OP_IR_PHI_NODE; p = p->NextInst()) {
        IRInst* from = p->SourceDef(k);
        if (innerK && from && from->Opcode() == OP_IR_PHI_NODE && from->block == innerBlock) from = from->SourceDef(innerK);
        const ValueRecord* d = scInstValueRecord(from);
        if (!d) continue;
        ValueRecord* r = w.Record(p);
        for (int32_t c = 0; c < 4; ++c) {
            const int32_t sel = p->SwizzleByte(k, c);
            if (sel > 3 || !p->WritesChannel(c)) continue;
            r->results.number[c] = d->results.number[sel];
            r->fact[c] = FACT_EQUALS;
        }
    }
    return k;
}

void WalkSide(IRInst* start, int32_t side, int32_t fact, FactWalk& w) {
    IRInst* inst = start;
    int32_t o = REF_INT_ZERO;
    for (int32_t c = 0; c < 4; ++c) w.read[c] = false;
    for (int32_t guard = 0; inst && inst->IsCompareLike() && guard < kMaxWalk; ++guard) {
        switch (inst->Opcode()) {
        case OP_IR_CMP1D: {
            IRInst* t = inst->SourceDef(1);
            if (!t) return;
            ValueRecord* r = w.Record(t);
            for (int32_t c = 0; c < 4; ++c) {
                const int32_t sel = inst->SwizzleByte(1, c);
                if (sel > 3) continue;
                if (fact == FACT_ZERO) {
                    r->results.number[sel] = w.ref[o];
                    r->fact[sel] = FACT_EQUALS;
                } else {
                    r->fact[sel] = fact;
                }
            }
            // From here on channels are those of t.
            for (int32_t c = 0; c < 4; ++c) w.read[c] = false;
            for (int32_t c = 0; c < 4; ++c) {
                const int32_t sel = inst->SwizzleByte(1, c);
                if (sel > 3) continue;
                w.read[sel] = true;
                w.values[sel] = w.ref[o];
            }
            inst = t;
            continue;
        }
        case OP_XORi:
        case OP_SETNEi: {
            const bool xorOp = inst->Opcode() == OP_XORi;
            if (side == 0) {
                // x ^ y = 0, or !(x != y): the sources are equal.
                int32_t n[4] = {};
                int32_t known = w.SourceLiterals(inst, 2, n) ? 2 : w.SourceLiterals(inst, 1, n) ? 1 : 0;
                if (!known) return;
                const int32_t other = 3 - known;
                w.Note(inst, other, n, FACT_EQUALS);
                IRInst* next = inst->SourceDef(other);
                w.ToSource(inst, other);
                for (int32_t c = 0; c < 4; ++c) w.values[c] = n[c];
                inst = next;
                fact = FACT_EQUALS;
                continue;
            }
            if (xorOp) {
                // x ^ -1 is not zero: x is not all ones.
                const int32_t s = w.SourceIs(inst, 1, REF_INT_ALL, 0) ? 1 : w.SourceIs(inst, 2, REF_INT_ALL, 0) ? 2 : 0;
                if (!s) return;
                const int32_t other = 3 - s;
                int32_t all[4] = {w.ref[REF_INT_ALL], w.ref[REF_INT_ALL], w.ref[REF_INT_ALL], w.ref[REF_INT_ALL]};
                w.Note(inst, other, all, FACT_XOR_DIFFERS);
                IRInst* next = inst->SourceDef(other);
                w.ToSource(inst, other);
                for (int32_t c = 0; c < 4; ++c) w.values[c] = w.ref[REF_INT_ALL];
                inst = next;
                o = REF_INT_ALL;
                fact = FACT_XOR_DIFFERS;
                continue;
            }
            // x != y holds: the set's result is true, and a source against 0 or -1 tells of the other.
            {
                ValueRecord* own = w.Record(inst);
                for (int32_t c = 0; c < 4; ++c) {
                    if (!w.read[c]) continue;
                    own->results.number[c] = w.ref[REF_FLOAT_ONE];
                    own->fact[c] = FACT_EQUALS;
                }
            }
            int32_t s = 0, reference = REF_INT_ZERO, code = FACT_NOT_ZERO;
            if (w.SourceIs(inst, 1, REF_INT_ZERO, 0)) s = 1;
            else if (w.SourceIs(inst, 2, REF_INT_ZERO, 0)) s = 2;
            if (!s) {
                reference = REF_INT_ALL;
                code = FACT_SETNE_DIFFERS;
                if (w.SourceIs(inst, 1, REF_INT_ALL, 0)) s = 1;
                else if (w.SourceIs(inst, 2, REF_INT_ALL, 0)) s = 2;
            }
            if (!s) return;
            const int32_t other = 3 - s;
            int32_t refs[4] = {w.ref[reference], w.ref[reference], w.ref[reference], w.ref[reference]};
            w.Note(inst, other, refs, code);
            IRInst* next = inst->SourceDef(other);
            w.ToSource(inst, other);
            for (int32_t c = 0; c < 4; ++c) w.values[c] = w.ref[reference];
            inst = next;
            o = reference;
            fact = code;
            continue;
        }
        case OP_IR_PHI_NODE: {
            const int32_t k = scPropagatePhiFacts(inst, w, side, 0);
            if (!k) return;
            Block* footer = inst->block;
            if (!footer->IsIfFooter()) return;
            const IfHeaderBlock* h = static_cast<IfFooterBlock*>(footer)->header;
            IRInst* cond = h ? h->condition : nullptr;
            if (!cond || !cond->IsCompareLike() || cond->Opcode() != OP_IR_CMP1D) return;
            // Operand 1 came from the then side. On an equality test's then side the tested value is 0.
            const int32_t kind = scCompareKind(cond);
            const bool zero = (k == 1) == IsEqualityKind(kind);
            if (!IsEqualityKind(kind) && !IsInequalityKind(kind)) return;
            side = zero ? 0 : 1;
            fact = zero ? FACT_ZERO : FACT_NOT_ZERO;
            o = REF_INT_ZERO;
            inst = cond;
            continue;
        }
        default: return;
        }
    }
}

}  // namespace

void ValueRecord::RecordBranchFacts() {
    IRInst* c = inst;
    if (!c || !c->block || !c->block->IsIfHeader() || !c->IsCompareLike() || c->Opcode() != OP_IR_CMP1D) return;
    const IROperand& src = c->Operand(1);
    const int32_t kind = src.def ? src.def->DestKind() : src.kind;
    if (kind != RK_R) return;
    ValueNumbers* numbers = scValueNumbers(compiler);
    if (!numbers) return;
    auto* h = static_cast<IfHeaderBlock*>(c->block);
    const int32_t k = scCompareKind(c);
    int32_t thenSide;
    if (IsEqualityKind(k)) thenSide = 0;
    else if (IsInequalityKind(k)) thenSide = 1;
    else return;
    FactWalk w{compiler, numbers, nullptr, scopeHigh, scopeLow, {}, {}, {}};
    for (int32_t r = 0; r < REF_COUNT; ++r) w.ref[r] = numbers->Literal(kReferenceBits[r])->number;
    const struct {
        Block* block;
        int32_t side;
    } sides[] = {{h->thenSide, thenSide}, {h->elseSide, 1 - thenSide}};
    for (const auto& s : sides) {
        if (!s.block) continue;
        w.block = s.block;
        WalkSide(c, s.side, s.side == 0 ? FACT_ZERO : FACT_NOT_ZERO, w);
    }
}
