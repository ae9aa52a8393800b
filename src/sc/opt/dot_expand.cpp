// A rewrite that value numbering makes before it keys an instruction: a dot product becomes a
// multiply and a chain of multiply-adds through a one-channel temporary.
#include <initializer_list>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/opt/value_numbering.h"
#include "sc/opt/value_record.h"

namespace {

constexpr uint32_t MASK_W = 0x00010101u;
constexpr uint32_t SWIZZLE_W = 0x03030303u;

struct DotShape {
    int32_t products;  // channels multiplied, summed from the last (k = products - 1) down to x
    bool addend;       // source 3's z is the first addend
    bool ieee;
};

bool ShapeOf(int32_t opcode, DotShape* shape) {
    switch (opcode) {
    case OP_DOT3_V: *shape = {3, false, false}; return true;
    case OP_DOT3_IEEE: *shape = {3, false, true}; return true;
    case OP_DOT4_V: *shape = {4, false, false}; return true;
    case OP_DOT4_ieee: *shape = {4, false, true}; return true;
    case OP_DOT2ADD_V: *shape = {2, true, false}; return true;
    case OP_DOT2ADD_IEEE: *shape = {2, true, true}; return true;
    default: return false;
    }
}

uint32_t Replicate(uint32_t swizzle, int32_t c) { return scByte(swizzle, static_cast<uint32_t>(c)) * 0x01010101u; }

// A source read from: its definition, register binding, swizzle and modifiers.
struct Read {
    IRInst* def;
    IROperand operand;
    uint32_t swizzle;
    bool neg, abs;
};

Read ReadOf(const IRInst* inst, int32_t i) {
    return {inst->SourceDef(i), inst->Operand(i), inst->Swizzle(i), inst->SourceNeg(i), inst->SourceAbs(i)};
}

class DotExpansion {
public:
    explicit DotExpansion(Compiler* compiler) : compiler_(compiler) {
        cfg_ = scIRContext(compiler)->IrCurrentCFG();
        track_ = cfg_ && cfg_->KeepsUserLists();
        epoch_ = cfg_ ? cfg_->useEpoch : 0;
    }

    // Source i of inst reads r in channel c (replicated), with r's modifiers.
    void SetFactor(IRInst* inst, int32_t i, const Read& r, int32_t c) {
        Bind(inst, i, nullptr);
        inst->Operand(i).Assign(r.operand);
        inst->StoreSourceDef(i, nullptr, compiler_);
        Bind(inst, i, r.def);
        inst->SetSwizzle(i, Replicate(r.swizzle, c));
        inst->Operand(i).modifiers = (r.neg ? MOD_NEG : 0u) | (r.abs ? MOD_ABS : 0u);
    }

    // Source i of inst reads the temporary's w, written by sum.
    void SetSum(IRInst* inst, int32_t i, IRInst* sum) {
        Bind(inst, i, nullptr);
        IROperand& op = inst->Operand(i);
        op.reg = nullptr;
        op.number = sum->Operand(0).number;
        op.kind = RK_R;
        op.modifiers = 0;
        Bind(inst, i, sum);
        inst->SetSwizzle(i, SWIZZLE_W);
    }

    // inst writes a fresh temporary in w, named by its own id, with no output modifier.
    static void WriteTemporary(IRInst* inst) {
        IROperand& d = inst->Operand(0);
        d.reg = nullptr;
        d.number = inst->id;
        d.kind = RK_R;
        d.select = MASK_W;
        inst->indexInstr = nullptr;
        inst->saturate = 0;
        inst->outputShift = 0;
        for (uint32_t f : {static_cast<uint32_t>(IRF_FIXED_DEST), static_cast<uint32_t>(IRF_PHYSICAL_DEST),
                           static_cast<uint32_t>(IRF_KEPT), 3u}) {
            inst->ClearFlag(f);
        }
    }

    // Keeps the opcode's own sources only: the previous value and any operand past them go.
    void DropExtraOperands(IRInst* inst) {
        const int32_t own = inst->SourceCount();
        for (int32_t i = inst->srcCount; i > own; --i) {
            Bind(inst, i, nullptr);
            inst->ResetOperand(i);
        }
        if (inst->srcCount > own) inst->srcCount = own;
        inst->ClearFlag(IRF_PREVIOUS_VALUE);
    }

    // A copy of model with the given opcode, its own sources only and no readers, after `after`.
    IRInst* NewAfter(IRInst* model, int32_t opcode, IRInst* after) {
        IRInst* inst = model->Clone(compiler_);
        inst->users = nullptr;
        inst->valueRecords = nullptr;
        for (int32_t i = 1; i <= inst->srcCount; ++i) inst->StoreSourceDef(i, nullptr, compiler_);
        DropExtraOperands(inst);
        inst->ChangeOpcode(opcode, compiler_);
        after->block->InsertAfter(after, inst);
        return inst;
    }

    void Bind(IRInst* inst, int32_t i, IRInst* def) {
        inst->SetSourceDef(i, def, track_, compiler_);
        if (!track_ && def) def->AddUse(epoch_);
    }

private:
    Compiler* compiler_;
    CFG* cfg_ = nullptr;
    bool track_ = false;
    int32_t epoch_ = 0;
};

}  // namespace

void ValueRecord::ExpandDotProduct() {
    DotShape shape;
    IRInst* dot = inst;
    if (!dot->block || !ShapeOf(dot->Opcode(), &shape)) {
        RefreshKey();
        return;
    }
    const int32_t mul = shape.ieee ? OP_MUL_IEEE : OP_MUL_V;
    const int32_t mad = shape.ieee ? OP_MULADD_IEEE : OP_MULADD_V;
    DotExpansion x(compiler);
    const Read a = ReadOf(dot, 1), b = ReadOf(dot, 2);
    const Read c = shape.addend ? ReadOf(dot, 3) : Read{};
    const bool namedById = dot->Operand(0).number == dot->id;

    // The last step keeps the dot's destination, modifiers and previous value: a copy of it made
    // first, before the dot is rebuilt as the first step.
    IRInst* last = x.NewAfter(dot, mad, dot);
    if (namedById) last->Operand(0).number = last->id;
    if (dot->TestFlag(IRF_PREVIOUS_VALUE)) {
        last->SetPreviousValue(dot->SourceDef(dot->srcCount), false, compiler);
        last->StoreSourceDef(last->srcCount, nullptr, compiler);
        x.Bind(last, last->srcCount, dot->SourceDef(dot->srcCount));
        last->Operand(last->srcCount).CopySwizzleAndModifiers(dot->Operand(dot->srcCount));
    }
    scRedirectReaders(dot, last, compiler);

    // First step, in place: s = a.k * b.k (k the last channel), or s = a.y * b.y + c.z.
    const int32_t k = shape.products - 1;
    x.DropExtraOperands(dot);
    if (shape.addend) {
        dot->ChangeOpcode(mad, compiler);
        x.SetFactor(dot, 1, a, k);
        x.SetFactor(dot, 2, b, k);
        x.SetFactor(dot, 3, c, 2);
    } else {
        dot->ChangeOpcode(mul, compiler);
        x.SetFactor(dot, 1, a, k);
        x.SetFactor(dot, 2, b, k);
    }
    DotExpansion::WriteTemporary(dot);

    // Middle steps: s = a.j * b.j + s for j from k - 1 down to y.
    IRInst* sum = dot;
    for (int32_t j = k - 1; j >= 1; --j) {
        IRInst* step = x.NewAfter(dot, mad, sum);
        x.SetFactor(step, 1, a, j);
        x.SetFactor(step, 2, b, j);
        x.SetSum(step, 3, sum);
        DotExpansion::WriteTemporary(step);
        sum = step;
    }
    // The last step reads x and the sum; it stands right after the sum.
    if (last->prev != sum) {
        last->RemoveFromList();
        sum->block->InsertAfter(sum, last);
    }
    x.SetFactor(last, 1, a, 0);
    x.SetFactor(last, 2, b, 0);
    x.SetSum(last, 3, sum);
    RefreshKey();
}
