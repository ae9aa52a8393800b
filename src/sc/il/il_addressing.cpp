// IL operands that are addressed: relative reads through the loop counter or an address register,
// nested index operands, constant-buffer, immediate-constant-buffer and memory reads, and memory,
// ring and stream writes.
//
// A read leaves its value in a new temporary that the rest of the source translation works on; a
// write redirects the main instruction into a temporary and writes memory from it in the post list,
// after the instructions of the destination's result scale, constant channels and clamp.
// Every register that an index defines is read through that index register, whose first writer is
// its index instruction. An address form the translation has no rule for is compile error 13.
#include <cstdint>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/cfg_append.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/il/il_operands.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kTypeConstFile = 1;
constexpr uint32_t kTypeVertexInput = 5;
constexpr uint32_t kTypeScratch = 30;
constexpr uint32_t kTypeConstBuffer = 31;
constexpr uint32_t kTypeIndexedInput = 33;
constexpr uint32_t kTypeOutput = 34;
constexpr uint32_t kTypeImmConstBuffer = 35;
constexpr uint32_t kTypeMemory37 = 37;
constexpr uint32_t kTypeMemory38 = 38;  // addressed in 32-bit words: indices are scaled by 4

constexpr int32_t kKindSA = 42, kKindCLI = 45, kKindVLI = 46, kKindTRI = 76, kKindICB = 72, kKindCB = 66;

constexpr uint32_t kStageVertex = 0x1;
constexpr uint32_t kStagePixel = 0x4000;
constexpr uint32_t kStageGeometryRing = 0x8000;
constexpr uint32_t kStageOutputLists = 0x800000;  // bit 23: outputs go to the per-emit lists
constexpr uint32_t kStageLoopIndexOutside = 0x40000000u;  // bit 30
constexpr uint32_t kStageCompute = 0x80000000u;
constexpr uint32_t kTargetFlagConstBufferLoads = 0x8;
constexpr uint32_t kTargetFlagLoopIndexedStores = 0x80000;

constexpr uint32_t Bits(uint32_t word, uint32_t lo, uint32_t width) { return (word >> lo) & ((1u << width) - 1); }

// The words of one main operand, located as the reader framed them.
struct OperandParts {
    uint32_t* token = nullptr;
    uint32_t* modifier = nullptr;
    uint32_t* address = nullptr;    // relative mode 1
    uint32_t* index = nullptr;      // relative mode 2: the nested operand's token
    uint32_t* dimension = nullptr;  // bit 25 (sources): the second address part
    uint32_t* immediate = nullptr;  // bit 26
};

uint32_t IndexOperandLength(const uint32_t* t) {
    return 1 + ILOperandToken::kModifier.Get(t[0]) +
           (ILOperandToken::kRelative.Get(t[0]) == 0 && ILOperandToken::kDimension.Get(t[0]) ? 1 : 0) +
           ILOperandToken::kImmediate.Get(t[0]);
}

uint32_t DimensionPartLength(const uint32_t* t) {
    const uint32_t rel = ILOperandToken::kRelative.Get(t[0]);
    uint32_t n = 1 + ILOperandToken::kModifier.Get(t[0]);
    if (rel == ILOperandToken::kRelativeAddress) n += 1;
    if (rel == ILOperandToken::kRelativeIndexOperand) n += IndexOperandLength(t + n);
    return n + ILOperandToken::kDimension.Get(t[0]) + ILOperandToken::kImmediate.Get(t[0]);
}

OperandParts Locate(uint32_t* token, bool source) {
    OperandParts p;
    p.token = token;
    const uint32_t t = token[0];
    uint32_t at = 1 + ILOperandToken::kHighNumber.Get(t);
    if (ILOperandToken::kModifier.Get(t)) p.modifier = token + at++;
    const uint32_t rel = ILOperandToken::kRelative.Get(t);
    if (rel == ILOperandToken::kRelativeAddress) p.address = token + at++;
    if (rel == ILOperandToken::kRelativeIndexOperand) {
        p.index = token + at;
        at += IndexOperandLength(token + at);
    }
    if (ILOperandToken::kDimension.Get(t)) {
        p.dimension = token + at;
        at += source ? DimensionPartLength(token + at) : (ILOperandToken::kType.Get(t) == kTypeIndexedInput ? 1 : 0);
    }
    if (ILOperandToken::kImmediate.Get(t)) p.immediate = token + at;
    return p;
}

bool IsMemoryWriteType(uint32_t type) { return type == kTypeScratch || type == kTypeMemory37 || type == kTypeMemory38; }

}  // namespace

// ---- pieces shared by reads and writes ----

ScRegRef ILTranslator::NewTempRef() { return ScRegRef{ctx_->IrNextTempNumber(), RK_R}; }

void ILTranslator::ReadIndexOperand(IRInst* inst, int32_t i, const uint32_t* index) {
    const uint32_t type = ILOperandToken::kType.Get(index[0]);
    const int32_t kind = scIlRegisterKind(target_, type);
    if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
    inst->SetOperandRegNumber(i, scIlOperandNumber(index[0], target_->flags), kind);
    uint32_t base = SC_SWIZZLE_IDENTITY;
    scApplyIlSourceModifiers(&base, scIlModifierWord(index), i, inst);
}

ScRegRef ILTranslator::ScaleMemoryIndex(uint32_t type, ScRegRef index, uint32_t* swizzle, uint32_t offset) {
    const bool words = type == kTypeMemory38;
    if (words) {
        const ScRegRef t = NewTempRef();
        IRInst* mul = scBuildInstr1(OP_MULLO_INT, t, SC_MASK_X, index, *swizzle, cfg_);
        mul->SetSourceIntLiteral(cfg_, 2, 4, 4, 4, 4);
        pre_.Push(mul);
        index = t;
        *swizzle = SC_SWIZZLE_XXXX;
    }
    if (offset != 0) {
        const uint32_t k = words ? offset * 4 : offset;
        const ScRegRef t = NewTempRef();
        IRInst* add = scBuildInstr1(OP_ADDi, t, SC_MASK_X, index, *swizzle, cfg_);
        add->SetSourceIntLiteral(cfg_, 2, k, k, k, k);
        pre_.Push(add);
        index = t;
        *swizzle = SC_SWIZZLE_XXXX;
    }
    return index;
}

// The nested index operand (with the operand's immediate as offset, scaled for the type) as one
// register and swizzle; a swizzle the unit cannot encode is first copied.
ScRegRef ILTranslator::MemoryIndex(uint32_t type, const uint32_t* index, const uint32_t* immediate,
                                   uint32_t* swizzle) {
    IRInst* probe = IRInst::New(OP_MOV_V, compiler_);
    const ScRegRef t = NewTempRef();
    probe->SetOperandRegNumber(0, t.number, t.kind);
    probe->Operand(0).select = SC_MASK_ALL;
    ReadIndexOperand(probe, 1, index);
    ScRegRef reg{probe->Operand(1).number, probe->Operand(1).kind};
    *swizzle = probe->Operand(1).select;
    if (probe->Operand(1).modifiers != 0 || !target_->CheckSourceSwizzle(probe, 1)) {
        pre_.Push(probe);
        reg = t;
        *swizzle = SC_SWIZZLE_IDENTITY;
    }
    return ScaleMemoryIndex(type, reg, swizzle, immediate ? *immediate : 0);
}

ScRegRef ILTranslator::NewLoopIndex(int32_t kind, IrCounter family, int32_t base) {
    const ScRegRef index{ctx_->IrTakeCounter(family), kind};
    IRInst* li = IRInst::New(OP_IR_LOOP_INDEX, compiler_);
    li->SetOperandRegNumber(0, index.number, index.kind);
    li->Operand(0).select = SC_MASK_ALL;
    li->SetOperandRegNumber(1, 0, RK_LOOP);
    li->Operand(1).select = SC_SWIZZLE_IDENTITY;
    li->indexBase = base;
    // Inside a loop the index is the loop's own; outside it counts from the program's start.
    if (LoopHeaderBlock* loop = InnermostLoop()) {
        cfg_->AppendToBlock(li, loop);
    } else {
        pre_.Push(li);
        cfg_->flags |= kStageLoopIndexOutside;
    }
    return index;
}

IRInst* ILTranslator::NewIndexProjection(int32_t kind, ScRegRef from, uint32_t swizzle, int32_t base) {
    IRInst* p = scBuildInstr1(OP_IR_PROJECTION, {ctx_->IrTakeCounter(IRC_BUFFER_INDEX), kind}, SC_MASK_ALL, from,
                              swizzle, cfg_);
    p->payload[0] = (p->payload[0] & ~0xFF00u) | 0x100u;  // the flag byte: an index projection
    p->indexBase = base;
    pre_.Push(p);
    return p;
}

// ---- addressed sources ----

bool ILTranslator::TranslateAddressedSource(uint32_t* token, uint32_t ilOpcode, ScRegRef* loaded) {
    (void)ilOpcode;
    const OperandParts parts = Locate(token, true);
    const uint32_t t = token[0];
    const uint32_t type = ILOperandToken::kType.Get(t);
    const uint32_t rel = ILOperandToken::kRelative.Get(t);
    const int32_t number = static_cast<int32_t>(ILOperandToken::kRegister.Get(t));
    const uint32_t imm = parts.immediate ? *parts.immediate : 0;
    auto readThrough = [&](ScRegRef reg) {
        const ScRegRef value = NewTempRef();
        pre_.Push(scBuildInstr1(OP_MOV_V, value, SC_MASK_ALL, reg, SC_SWIZZLE_IDENTITY, cfg_));
        *loaded = value;
        return true;
    };

    if (ILOperandToken::kDimension.Get(t) && !scIlIsMemoryType(type)) return TranslateVertexRead(token, loaded);

    if (rel == ILOperandToken::kRelativeAddress) {
        const uint32_t addr = *parts.address;
        if (ILAddressToken::kLoopCounter.Get(addr)) {
            // The range flags record what was indexed (vertex inputs 0x4, an interface range 0x10,
            // scratch 0x40): the placement of the indexed ranges after translation reads them.
            int32_t kind = 0;
            IrCounter family = IRC_VLI;
            switch (type) {
            case kTypeConstFile: kind = kKindCLI; family = IRC_CLI; break;
            case kTypeVertexInput: kind = kKindVLI; cfg_->rangeFlags |= CFG::RANGE_VERTEX_INDEXED_A; break;
            case 12:
            case 15:
            case 17:
                kind = kKindVLI;
                cfg_->rangeFlags |= CFG::RANGE_PIXEL_INDEXED_A;
                cfg_->indexedInputKind = scIlRegisterKind(target_, type);
                break;
            case kTypeScratch: kind = kKindTRI; family = IRC_TRI; cfg_->rangeFlags |= CFG::RANGE_SCRATCH_INDEXED; break;
            default: ctx_->IrFail(kILBadField);
            }
            // A register file's loop index counts from the register; an array's, from the row
            // within the array the register number names.
            const int32_t base = type == kTypeScratch ? 0 : number;
            const ScRegRef index = NewLoopIndex(kind, family, base + static_cast<int32_t>(imm));
            if (type != kTypeScratch) return readThrough(index);
            // Scratch memory: loaded at the counted index (source 1 the memory, as every load reads).
            const ScRegRef value = NewTempRef();
            pre_.Push(scBuildInstr2(OP_LOAD, value, SC_MASK_ALL, MemoryRegister(type, number), SC_SWIZZLE_IDENTITY, index,
                                    SC_SWIZZLE_XXXX, cfg_));
            *loaded = value;
            return true;
        }
        // Address registers index only the constant file.
        if (type != kTypeConstFile) ctx_->IrFail(kILAddressedNonConstant);
        const uint32_t c = ILAddressToken::kComponent.Get(addr);
        IRInst* p = NewIndexProjection(RK_CBI, {static_cast<int32_t>(ILAddressToken::kRegister.Get(addr)), kKindSA},
                                       c * 0x01010101u, number + static_cast<int32_t>(imm));
        return readThrough({p->Operand(0).number, RK_CBI});
    }

    if (rel == ILOperandToken::kRelativeIndexOperand && type == kTypeIndexedInput &&
        (cfg_->flags & (kStageVertex | kStagePixel | kStageCompute))) {
        // The index (plus the immediate offset) in x of a temporary, projected into a TBI register.
        const ScRegRef idx = NewTempRef();
        IRInst* copy = IRInst::New(parts.immediate ? OP_ADDi : OP_MOV_V, compiler_);
        copy->SetOperandRegNumber(0, idx.number, idx.kind);
        copy->Operand(0).select = SC_MASK_ALL;
        ReadIndexOperand(copy, 1, parts.index);
        if (parts.immediate) copy->SetSourceIntLiteral(cfg_, 2, imm, imm, imm, imm);
        pre_.Push(copy);
        cfg_->rangeFlags |= (cfg_->flags & kStageVertex) ? CFG::RANGE_VERTEX_INDEXED_B : CFG::RANGE_PIXEL_INDEXED_B;
        IRInst* p = NewIndexProjection(RK_TBI, idx, SC_SWIZZLE_XXXX, number);
        return readThrough({p->Operand(0).number, RK_TBI});
    }

    if (type == kTypeConstBuffer) {
        uint32_t buffer = ILOperandToken::kRegister.Get(t);
        if (ILOperandToken::kHighNumber.Get(t)) buffer |= token[1] << 16;
        if (rel != ILOperandToken::kRelativeIndexOperand) ctx_->IrFail(kILBadField);
        if (!(target_->flags & kTargetFlagConstBufferLoads)) {
            // The buffers are the constant file: read through a CBI index of the constant file.
            const ScRegRef idx = NewTempRef();
            IRInst* copy = IRInst::New(OP_MOV_V, compiler_);
            copy->SetOperandRegNumber(0, idx.number, idx.kind);
            copy->Operand(0).select = SC_MASK_ALL;
            ReadIndexOperand(copy, 1, parts.index);
            pre_.Push(copy);
            IRInst* p = NewIndexProjection(RK_CBI, idx, SC_SWIZZLE_XXXX, static_cast<int32_t>(imm));
            return readThrough({p->Operand(0).number, RK_CBI});
        }
        const int32_t mapped = cfg_->MapConstBufferNumber(static_cast<int32_t>(buffer));
        target_->NoteConstBufferUsed(static_cast<uint32_t>(mapped), compiler_);
        uint32_t swizzle = 0;
        const ScRegRef index = MemoryIndex(type, parts.index, parts.immediate, &swizzle);
        const ScRegRef value = NewTempRef();
        // The buffer first, the index second, as every reader of a load takes them.
        IRInst* load = scBuildInstr2(OP_CB_LOAD, value, SC_MASK_ALL, {mapped, kKindCB}, SC_SWIZZLE_IDENTITY, index,
                                     swizzle, cfg_);
        load->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(mapped);
        pre_.Push(load);
        *loaded = value;
        return true;
    }

    if (type == kTypeImmConstBuffer && rel == ILOperandToken::kRelativeIndexOperand) {
        uint32_t swizzle = 0;
        const ScRegRef index = MemoryIndex(type, parts.index, parts.immediate, &swizzle);
        const ScRegRef value = NewTempRef();
        IRInst* load = scBuildInstr1(OP_IMMED_CONST_LOAD, value, SC_MASK_ALL, index, swizzle, cfg_);
        AddExtraSource(load, -1, kKindICB, SC_SWIZZLE_IDENTITY);  // the whole buffer
        load->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(-1);
        pre_.Push(load);
        *loaded = value;
        return true;
    }

    if (IsMemoryWriteType(type) && rel != ILOperandToken::kRelativeAddress) {
        // At the nested index, or at the register number as an integer literal (in words for 38).
        // Source 1 is the memory (the register a store to it writes), source 2 the index.
        const ScRegRef value = NewTempRef();
        const ScRegRef memory = MemoryRegister(type, number);
        IRInst* load;
        if (parts.index) {
            uint32_t swizzle = 0;
            const ScRegRef index = MemoryIndex(type, parts.index, parts.immediate, &swizzle);
            load = scBuildInstr2(OP_LOAD, value, SC_MASK_ALL, memory, SC_SWIZZLE_IDENTITY, index, swizzle, cfg_);
        } else {
            load = scBuildInstr1(OP_LOAD, value, SC_MASK_ALL, memory, SC_SWIZZLE_IDENTITY, cfg_);
            const uint32_t n = LiteralMemoryAddress(type, number, imm);
            load->SetSourceIntLiteral(cfg_, 2, n, n, n, n);
        }
        pre_.Push(load);
        *loaded = value;
        return true;
    }

    // Relative mode 2 on anything else, or an immediate on a plain register: no rule reads it.
    ctx_->IrFail(kILBadField);
    return false;
}

// ---- memory, ring and stream destinations ----

// The register that stands for a memory: the unit's kind for the type, else MEM 0. A declared
// indexed temporary array is its own memory, numbered by its array slot, so that no two arrays
// share rows.
ScRegRef ILTranslator::MemoryRegister(uint32_t type, int32_t number) const {
    const int32_t kind = scIlRegisterKind(target_, type);
    if (kind >= 0) return ScRegRef{number, kind};
    return IsDeclaredArray(type, number) ? ScRegRef{number, RK_MEM} : ScRegRef{0, RK_MEM};
}

bool ILTranslator::IsDeclaredArray(uint32_t type, int32_t number) const {
    const GrowArray* sizes = cfg_->indexedArraySizes;
    return type == kTypeScratch && sizes && number >= 0 && static_cast<uint32_t>(number) < sizes->Count() &&
           sizes->At(static_cast<uint32_t>(number)) > 0;
}

// The row a memory access without a nested index names: the register number plus the immediate
// (in words for 38); in a declared array the number names the array, so the row is the immediate.
uint32_t ILTranslator::LiteralMemoryAddress(uint32_t type, int32_t number, uint32_t imm) const {
    if (IsDeclaredArray(type, number)) return imm;
    return static_cast<uint32_t>(number + static_cast<int32_t>(imm)) * (type == kTypeMemory38 ? 4 : 1);
}

bool ILTranslator::TranslateMemoryDest(uint32_t* token) {
    const OperandParts parts = Locate(token, false);
    const uint32_t t = token[0];
    const uint32_t type = ILOperandToken::kType.Get(t);
    const uint32_t rel = ILOperandToken::kRelative.Get(t);
    const int32_t number = static_cast<int32_t>(ILOperandToken::kRegister.Get(t));
    const uint32_t imm = parts.immediate ? *parts.immediate : 0;
    uint32_t* modifier = parts.modifier;
    uint32_t mask = SC_MASK_ALL;
    for (uint32_t c = 0; modifier && c < 4; ++c) {
        if (ILDestModifierToken::Mode(c).Get(*modifier) == 0) mask = scWithByte(mask, c, 1);
    }
    // The value the write takes. A result scale, constant channels or a clamp are applied as for a
    // register: the main instruction then writes a temporary of its own (main) and the post list
    // leaves the modified result in value, ahead of the write.
    const ScRegRef value = NewTempRef();
    ScRegRef main = value;
    if (modifier) {
        bool redirected = false;
        main = TranslateResultModifiers(modifier, value, &redirected);
    }

    if (type == kTypeOutput && (cfg_->flags & kStageOutputLists) && rel == 0) {
        // The write becomes a move into the output, listed with the outputs of the current emit.
        const int32_t kind = scIlRegisterKind(target_, type);
        if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
        IRInst* mov = scBuildInstr1(OP_MOV_V, {number, kind}, mask, value, SC_SWIZZLE_IDENTITY, cfg_);
        const uint32_t list = emitCount_ < 5 ? static_cast<uint32_t>(emitCount_) : 4;
        if (!cfg_->outputLists[list]) cfg_->outputLists[list] = new (ctx_->IrShaderArena()) GrowArray(ctx_->IrShaderArena(), 4);
        // The move is not placed here: the emit expansion writes the outputs of each emit.
        cfg_->outputLists[list]->Push(reinterpret_cast<uintptr_t>(mov));
        RewriteAsTemp(token, main.number);
        return true;
    }

    if (type == kTypeOutput && rel == ILOperandToken::kRelativeIndexOperand && (cfg_->flags & kStageVertex)) {
        // An output at a nested index: the index projected into a TBI register selects the ORI
        // output-index register the value goes to.
        const ScRegRef idx = NewTempRef();
        IRInst* copy = IRInst::New(parts.immediate ? OP_ADDi : OP_MOV_V, compiler_);
        copy->SetOperandRegNumber(0, idx.number, idx.kind);
        copy->Operand(0).select = SC_MASK_ALL;
        ReadIndexOperand(copy, 1, parts.index);
        if (parts.immediate) copy->SetSourceIntLiteral(cfg_, 2, imm, imm, imm, imm);
        pre_.Push(copy);
        IRInst* p = NewIndexProjection(RK_TBI, idx, SC_SWIZZLE_XXXX, number);
        cfg_->rangeFlags |= CFG::RANGE_PIXEL_INDEXED_B;
        IRInst* mov = scBuildInstr2(OP_MOV_V, {ctx_->IrTakeCounter(IRC_OLI), RK_ORI}, mask, value,
                                    SC_SWIZZLE_IDENTITY, {p->Operand(0).number, RK_TBI}, SC_SWIZZLE_XXXX, cfg_);
        post_.Push(mov);
        RewriteAsTemp(token, main.number);
        return true;
    }

    const bool ring = type == kTypeOutput && (cfg_->flags & kStageGeometryRing);
    if (!ring && !IsMemoryWriteType(type)) ctx_->IrFail(kILBadField);

    // The address: nested index, loop-counted index, or the register number.
    ScRegRef address{0, -1};
    uint32_t addressSwizzle = SC_SWIZZLE_XXXX;
    uint32_t literalAddress = 0;
    if (rel == ILOperandToken::kRelativeIndexOperand) {
        address = MemoryIndex(type, parts.index, parts.immediate, &addressSwizzle);
    } else if (rel == ILOperandToken::kRelativeAddress) {
        if (!(target_->flags & kTargetFlagLoopIndexedStores) || !ILAddressToken::kLoopCounter.Get(*parts.address)) {
            ctx_->IrFail(kILBadField);
        }
        // Counted from the row within the array the register number names, as a read is; in
        // memory no declaration divides, the register number is the first row.
        const int32_t base = IsDeclaredArray(type, number) ? 0 : number;
        address = NewLoopIndex(kKindTRI, IRC_TRI, base + static_cast<int32_t>(imm));
    } else {
        literalAddress = LiteralMemoryAddress(type, number, imm);
    }

    IRInst* write;
    if (ring) {
        write = IRInst::New(OP_EXPORT_RING, compiler_);
        write->SetOperandRegNumber(0, 0, RK_MEM);
        write->payload[PW_INPUT_WORD_A] = static_cast<uint32_t>(number);
        write->payload[PW_INPUT_WORD_B] = static_cast<uint32_t>(RK_PIVO);
    } else {
        const ScRegRef memory = MemoryRegister(type, number);
        write = IRInst::New(OP_STORE, compiler_);
        write->SetOperandRegNumber(0, memory.number, memory.kind);
    }
    write->Operand(0).select = mask;
    // The value first, the address second (the memory state follows once registers are bound).
    write->SetOperandRegNumber(1, value.number, value.kind);
    write->Operand(1).select = SC_SWIZZLE_IDENTITY;
    if (address.kind >= 0) {
        write->SetOperandRegNumber(2, address.number, address.kind);
        write->Operand(2).select = addressSwizzle;
    } else {
        write->SetSourceIntLiteral(cfg_, 2, literalAddress, literalAddress, literalAddress, literalAddress);
    }
    // Operands the unit cannot encode are read through copies.
    for (int32_t i = 2; i >= 1; --i) {
        if (write->Operand(i).kind == RK_K || target_->CheckSourceSwizzle(write, i)) continue;
        const ScRegRef copy = NewTempRef();
        post_.Push(scBuildInstr1(OP_MOV_V, copy, SC_MASK_ALL, {write->Operand(i).number, write->Operand(i).kind},
                                 write->Operand(i).select, cfg_));
        write->SetOperandRegNumber(i, copy.number, copy.kind);
        write->Operand(i).select = SC_SWIZZLE_IDENTITY;
    }
    // Nothing in the program need read a store back: every memory write is kept, and a store is put on
    // the fixed-register list once it is placed (ILTranslator::Append).
    write->SetFlag(IRF_KEPT);
    post_.Push(write);
    RewriteAsTemp(token, main.number);
    if (modifier) {
        for (uint32_t c = 0; c < 4; ++c) *modifier = ILDestModifierToken::Mode(c).Set(*modifier, 1);
    }
    return true;
}

// ---- per-vertex reads ----

namespace {

constexpr uint32_t kStageSharedLoads = 0x100000u | 0x800000u | 0x1000000u;  // bits 20, 23, 24
constexpr int32_t kKindBLK = 62;
constexpr int32_t kVerticesPerPrimitive[5] = {1, 2, 3, 4, 6};
constexpr int32_t kErrorIndexRegisterTaken = 20;

}  // namespace

ScRegRef ILTranslator::VertexOffsetInput(int32_t vertex, uint32_t* select) {
    *select = SC_SWIZZLE_XXXX;
    target_->SystemValueSwizzle(select, vertex);
    return ScRegRef{target_->IsExtendedInputKind(vertex), RK_SI};
}

void ILTranslator::BuildVertexOffsetMerge() {
    const uint32_t code = static_cast<uint32_t>(cfg_->inputPrimitive);
    if (code >= 5) ctx_->IrFail(kILBadField);
    const int32_t n = kVerticesPerPrimitive[code];
    Block* first = CFG::NextBlock(cfg_->entryBlock);
    IRInst* m0 = IRInst::New(OP_IR_MERGE, compiler_);
    m0->SetOperandRegNumber(0, 0, kKindBLK);
    m0->Operand(0).select = SC_MASK_ALL;
    m0->srcCount = n < 3 ? n : 3;
    IRInst* m1 = nullptr;
    cfg_->vertexMerge = m0;
    for (int32_t v = 0; v < n; ++v) {
        const uint32_t r = static_cast<uint32_t>(v + 2);
        if (r >= cfg_->registerSets.Count() || !cfg_->registerSets.IsRegFree(r)) ctx_->IrFail(kErrorIndexRegisterTaken);
        cfg_->registerSets.TakeReg(r);
        cfg_->ReserveReg(r);
        uint32_t select = 0;
        const ScRegRef offset = VertexOffsetInput(v, &select);
        cfg_->AppendToBlock(scBuildInstr1(OP_MOV_V, {static_cast<int32_t>(r), RK_PHYSICAL}, SC_MASK_X, offset, select, cfg_),
                            first);
        IRInst* merge = m0;
        int32_t slot = v + 1;
        if (v >= 3) {
            if (!m1) {
                m1 = IRInst::New(OP_IR_MERGE, compiler_);
                m1->SetOperandRegNumber(0, 1, kKindBLK);
                m1->Operand(0).select = SC_MASK_ALL;
                m1->srcCount = n == 4 ? 2 : 4;
            }
            merge = m1;
            slot = v - 2;
        }
        merge->SetOperandRegNumber(slot, static_cast<int32_t>(r), RK_PHYSICAL);
        merge->Operand(slot).select = SC_SWIZZLE_XXXX;
        IRInst* load = IRInst::New(OP_IR_LOAD_TEMP, compiler_);
        load->SetOperandRegNumber(0, static_cast<int32_t>(r), RK_PHYSICAL);
        load->Operand(0).select = SC_MASK_ALL;
        AppendToEntry(load);
    }
    cfg_->AppendToBlock(m0, first);
    if (m1) {
        const int32_t last = m1->srcCount;
        m1->SetOperandRegNumber(last, 0, kKindBLK);
        m1->Operand(last).select = SC_SWIZZLE_IDENTITY;
        cfg_->AppendToBlock(m1, first);
        cfg_->vertexMerge = m1;
    }
}

void ILTranslator::TranslateBufferIndex(const uint32_t* vertexIndex, uint32_t vertexOffset, ScRegRef dest) {
    if (!cfg_->vertexMerge) BuildVertexOffsetMerge();
    IRInst* p = IRInst::New(OP_IR_PROJECTION, compiler_);
    p->SetOperandRegNumber(0, ctx_->IrTakeCounter(IRC_BUFFER_INDEX), RK_TBI);
    p->Operand(0).select = SC_MASK_ALL;
    ReadIndexOperand(p, 1, vertexIndex);
    p->payload[0] = (p->payload[0] & ~0xFF00u) | 0x100u;
    p->indexBase = static_cast<int32_t>(vertexOffset) + 2;
    pre_.Push(p);
    IRInst* mov = scBuildInstr1(OP_MOV_V, dest, SC_MASK_X, {p->Operand(0).number, RK_TBI}, SC_SWIZZLE_XXXX, cfg_);
    const IROperand& merged = cfg_->vertexMerge->Operand(0);
    AddExtraSource(mov, merged.number, merged.kind, SC_SWIZZLE_IDENTITY);
    pre_.Push(mov);
}

bool ILTranslator::TranslateVertexRead(uint32_t* token, ScRegRef* loaded) {
    const OperandParts parts = Locate(token, true);
    const uint32_t* dim = parts.dimension;
    const OperandParts attribute = Locate(const_cast<uint32_t*>(dim), true);
    const bool vertexIndexed = parts.index != nullptr;
    const bool attributeIndexed = attribute.index != nullptr;
    if (ILOperandToken::kRelative.Get(token[0]) == ILOperandToken::kRelativeAddress ||
        ILOperandToken::kRelative.Get(dim[0]) == ILOperandToken::kRelativeAddress) {
        ctx_->IrFail(kILBadField);
    }
    const int32_t v = static_cast<int32_t>(ILOperandToken::kRegister.Get(token[0]));
    const int32_t a = static_cast<int32_t>(ILOperandToken::kRegister.Get(dim[0]));
    const uint32_t vertexOffset = parts.immediate ? *parts.immediate : 0;
    const uint32_t attributeOffset = attribute.immediate ? *attribute.immediate : 0;
    const ScRegRef h = NewTempRef();
    *loaded = h;

    if (!vertexIndexed && !attributeIndexed && (cfg_->flags & kStageSharedLoads)) {
        // One load per (vertex, attribute) in the entry block, shared by every read.
        IRInst** slot = v < kVertexLoadRows && a < kVertexLoadColumns ? &vertexLoads_[v][a] : nullptr;
        IRInst* load = slot ? *slot : nullptr;
        if (!load) {
            load = IRInst::New(OP_IR_LOAD_VERTEX, compiler_);
            load->ClearFlag(15);
            load->SetOperandRegNumber(0, ctx_->IrNextTempNumber(), RK_R);
            load->Operand(0).select = SC_MASK_ALL;
            load->payload[0] = static_cast<uint32_t>(a);
            load->payload[1] = static_cast<uint32_t>(v);
            load->payload[2] = 1;
            AppendToEntry(load);
            if (slot) *slot = load;
        }
        *loaded = ScRegRef{load->Operand(0).number, RK_R};
        return true;
    }

    auto fetch = [&](ScRegRef offset, uint32_t select, int32_t attr) {
        IRInst* f = scBuildInstr1(OP_FETCHVERTEX, h, SC_MASK_ALL, offset, select, cfg_);
        f->payload[0] = static_cast<uint32_t>(attr);
        pre_.Push(f);
    };
    if (!attributeIndexed) {
        if (!vertexIndexed) {
            uint32_t select = 0;
            const ScRegRef offset = VertexOffsetInput(v, &select);
            fetch(offset, select, a);
            // The input declared with usage 11 has one channel filled from a system input of the unit.
            if (a == cfg_->usage11Register && cfg_->usage11Channel >= 0) {
                const uint32_t channel = static_cast<uint32_t>(cfg_->usage11Channel);
                pre_.Push(scBuildInstr1(OP_MOV_V, h, scWithByte(SC_MASK_NONE, channel, 0), {0, RK_SI},
                                        target_->SystemValueSwizzleW(), cfg_));
            }
        } else {
            TranslateBufferIndex(parts.index, vertexOffset, h);
            fetch(h, SC_SWIZZLE_XXXX, a);
        }
        return true;
    }
    // The attribute through an index: its byte offset 4i is added to the vertex's ring offset.
    if (vertexIndexed) {
        ScRegRef i{0, -1};
        uint32_t swizzle = 0;
        IRInst* read = IRInst::New(attributeOffset ? OP_ADDi : OP_MOV_V, compiler_);
        i = NewTempRef();
        read->SetOperandRegNumber(0, i.number, i.kind);
        read->Operand(0).select = SC_MASK_X;
        ReadIndexOperand(read, 1, attribute.index);
        if (attributeOffset) read->SetSourceIntLiteral(cfg_, 2, attributeOffset, attributeOffset, attributeOffset, attributeOffset);
        pre_.Push(read);
        swizzle = SC_SWIZZLE_XXXX;
        const ScRegRef scaled = NewTempRef();
        IRInst* mul = scBuildInstr1(OP_MULLO_INT, scaled, SC_MASK_X, i, swizzle, cfg_);
        mul->SetSourceIntLiteral(cfg_, 2, 4, 4, 4, 4);
        pre_.Push(mul);
        TranslateBufferIndex(parts.index, vertexOffset, h);
        pre_.Push(scBuildInstr2(OP_ADDi, h, SC_MASK_X, h, SC_SWIZZLE_XXXX, scaled, SC_SWIZZLE_XXXX, cfg_));
    } else {
        IRInst* mul = IRInst::New(OP_MULLO_INT, compiler_);
        mul->SetOperandRegNumber(0, h.number, h.kind);
        mul->Operand(0).select = SC_MASK_X;
        ReadIndexOperand(mul, 1, attribute.index);
        mul->SetSourceIntLiteral(cfg_, 2, 4, 4, 4, 4);
        pre_.Push(mul);
        if (attributeOffset != 0) {
            const uint32_t k = 4 * attributeOffset;
            IRInst* add = scBuildInstr1(OP_ADDi, h, SC_MASK_X, h, SC_SWIZZLE_XXXX, cfg_);
            add->SetSourceIntLiteral(cfg_, 2, k, k, k, k);
            pre_.Push(add);
        }
        uint32_t select = 0;
        const ScRegRef offset = VertexOffsetInput(v, &select);
        pre_.Push(scBuildInstr2(OP_ADDi, h, SC_MASK_X, h, SC_SWIZZLE_XXXX, offset, select, cfg_));
    }
    fetch(h, SC_SWIZZLE_XXXX, 0);
    return true;
}
