#include "sc/il/il_translate.h"

#include <cassert>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"
#include "sc/support/arena.h"
#include "sc/support/bit_vector.h"
#include "sc/ir/block.h"
#include "sc/support/grow_array.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/il/il_operands.h"
#include "sc/il/il_reader.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"

namespace {

// The declaration opcodes: they set up registers, arrays and the stage, and compute nothing.
bool IsDeclarationOpcode(uint32_t op) {
    return (op >= IL_OP_DCLARRAY && op <= IL_OP_DCLVOUT) || (op >= IL_DCL_CONST_BUFFER && op <= IL_DCL_RESOURCE) ||
           op == IL_DCL_PERSIST || (op >= IL_OP_DCL_SHARED_TEMP && op <= IL_OP_DCL_LDS_SHARING_MODE);
}


constexpr uint32_t kStageReflect = 0x100;
constexpr uint32_t kStageNoEmitA = 0x100000;  // bit 20
constexpr uint32_t kStageNoEmitB = 0x1000000; // bit 24
constexpr uint32_t kTextureStages = 32;        // the declared-stage set

// Single-channel write masks by channel.
constexpr uint32_t kChannelMask[4] = {SC_MASK_X, SC_MASK_Y, SC_MASK_Z, SC_MASK_W};

// In a scalar per-channel copy, source i (1-based) reads its channel in this swizzle position.
constexpr int32_t kScalarPosition[4] = {-1, 3, 0, 2};

}  // namespace

// ---- CFG entry points ----

IRInst* CFG::NewInstrForIlOpcode(uint32_t ilOpcode, uint32_t control) {
    IRContext* ctx = scIRContext(compiler);
    const IlOpcodeMapEntry* entry = scIlMapEntry(ilOpcode, ctx->IrTarget()->ilOpcodeMap);
    assert(entry && "an instruction is made only for an opcode of the map");
    int32_t opcode = entry->irOpcode;
    // An IL control field asks for the exact forms, which keep their source modifiers.
    if (control != 0 && ctx->IrKeepSourceModifiers()) {
        switch (ilOpcode) {
        case IL_OP_DP3: opcode = OP_DOT3_IEEE; break;
        case IL_OP_DP4: opcode = OP_DOT4_ieee; break;
        case IL_OP_MAD: opcode = OP_MULADD_IEEE; break;
        case IL_OP_MAX: opcode = OP_MAX_DX10; break;
        case IL_OP_MIN: opcode = OP_MIN_DX10; break;
        case IL_OP_MUL: opcode = OP_MUL_IEEE; break;
        default: break;
        }
    }
    return IRInst::New(opcode, compiler);
}

// ---- the translator ----

void ILTranslator::InstList::Grow() {
    auto* bigger = static_cast<IRInst**>(arena->Alloc(2 * capacity * sizeof(IRInst*)));
    for (uint32_t i = 0; i < count; ++i) bigger[i] = items[i];
    items = bigger;
    capacity *= 2;
}

void ILTranslator::InstList::Push(IRInst* inst) {
    if (count == capacity) Grow();
    items[count++] = inst;
}

void ILTranslator::InstList::PushFront(IRInst* inst) {
    if (count == capacity) Grow();
    for (uint32_t i = count; i > 0; --i) items[i] = items[i - 1];
    items[0] = inst;
    ++count;
}

ILTranslator::ILTranslator(CFG* cfg, ILReader* reader)
    : cfg_(cfg),
      reader_(reader),
      compiler_(cfg->compiler),
      ctx_(scIRContext(cfg->compiler)),
      target_(ctx_->IrTarget()),
      map_(target_ ? target_->ilOpcodeMap : nullptr),
      pre_(ctx_->IrPassArena()),
      post_(ctx_->IrPassArena()) {}

// The sine and cosine of the units that scale their argument by 2 pi (revision B and the second
// unified generation) take it in turns, while IL angles are radians: every SIN and COS the
// translation appends reads its argument times 1 / (2 pi) from a multiply put just ahead of it.
// The multiply takes the source as it stands (selects, NEG, ABS), so the SIN or COS reads its
// result unswizzled; it is the IEEE one, so that -0.0 stays -0.0 (its sine is -0.0).
void ILTranslator::ScaleTrigSourceToTurns(IRInst* inst) {
    constexpr uint32_t kOneOverTwoPi = 0x3E22F983u;  // 0.159154937
    IRInst* mul = IRInst::New(OP_MUL_IEEE, compiler_);
    const int32_t temp = ctx_->IrNextTempNumber();
    mul->SetOperandRegNumber(0, temp, RK_R);
    mul->Operand(0).select = SC_MASK_ALL;
    mul->CopyOperandFrom(1, *inst, 1);
    mul->Operand(2).select = SC_SWIZZLE_IDENTITY;
    mul->SetSourceFloatLiteral(cfg_, 2, kOneOverTwoPi, kOneOverTwoPi, kOneOverTwoPi, kOneOverTwoPi);
    cfg_->AppendToBlock(mul, current_);
    inst->SetOperandRegNumber(1, temp, RK_R);
    inst->Operand(1).select = SC_SWIZZLE_IDENTITY;
    inst->Operand(1).modifiers &= ~(MOD_NEG | MOD_ABS);
}

void ILTranslator::Append(IRInst* inst) {
    if ((inst->Opcode() == OP_SIN || inst->Opcode() == OP_COS) && target_->IsRevisionB()) ScaleTrigSourceToTurns(inst);
    cfg_->AppendToBlock(inst, current_);
    // A placed memory store is a root: nothing else keeps it alive.
    if (inst->block && inst->Opcode() == OP_STORE && inst->TestFlag(IRF_KEPT)) cfg_->AddFixedRegInstr(inst);
}

IRInst* ILTranslator::NewMove(int32_t destNumber, int32_t destKind, uint32_t mask, int32_t srcNumber, int32_t srcKind,
                              uint32_t swizzle) {
    IRInst* mov = IRInst::New(OP_MOV_V, compiler_);
    mov->SetOperandRegNumber(0, destNumber, destKind);
    mov->Operand(0).select = mask;
    mov->SetOperandRegNumber(1, srcNumber, srcKind);
    mov->Operand(1).select = swizzle;
    return mov;
}

bool ILTranslator::Run() {
    if (!map_) return NotBuilt("the target's IL opcode map");
    if (!target_->ilRegTypeMap) return NotBuilt("the target's register-type map");

    Arena* pass = ctx_->IrPassArena();
    loops_ = new (pass) GrowArray(pass, 4);
    ifs_ = new (pass) GrowArray(pass, 4);
    switches_ = new (pass) GrowArray(pass, 2);
    declaredStagesCount_ = kTextureStages;
    declaredStages_ = scNewBitVector(declaredStagesCount_, pass);
    Arena* shader = ctx_->IrShaderArena();
    if (!cfg_->dynamicExits) cfg_->dynamicExits = new (shader) GrowArray(shader, 2);

    Block* first = scNewBlock<Block>(compiler_);
    cfg_->InsertBlockAfter(cfg_->entryBlock, first);
    scLinkBlocks(cfg_->entryBlock, first);
    current_ = insertion_ = first;
    cfg_->flags &= ~CFG_KEEP_EXIT_EDGES;
    cfg_->FeedClientRecords(reader_);

    if (reader_->NextToken()) {
        do {
            if (reader_->AtStreamEnd()) {
                EndOfMainExports();
                target_->ApplyClientStageFlags(cfg_);
                reader_->NextToken();
            }
            cfg_->projectionFlag = 0;
            const uint32_t op = reader_->CurrentOpcode();
            if (op == IL_OP_REFLECT) cfg_->flags |= kStageReflect;
            if (op == IL_OP_EMIT && (cfg_->flags & (kStageNoEmitA | kStageNoEmitB))) break;
            const IlOpcodeMapEntry* entry = scIlMapEntry(op, map_);
            assert(entry && "the reader delivers opcodes the map covers");
            switch (entry->kind) {
            case IL_MAP_UNSUPPORTED:
                // A declaration the unit has no use for is skipped; an operation skipped would leave
                // what it writes unwritten, or the flow it shapes unshaped, under a compile that
                // reports success, so such a program is refused as a refused opcode is.
                if (!IsDeclarationOpcode(op)) ctx_->IrFail(kILRefusedOpcode);
                break;
            case IL_MAP_READER:
            case IL_MAP_MATRIX:
                break;
            case IL_MAP_REFUSED:
                ctx_->IrFail(kILRefusedOpcode);
                break;
            case IL_MAP_DIRECT:
            case IL_MAP_DIRECT_CHANNELS:
                if (!TranslateDirect(*entry)) return false;
                break;
            case IL_MAP_MACRO:
                if (!RunIlMacro(*entry)) return false;
                break;
            default:
                if (!TranslateCase(op)) return false;
                break;
            }
        } while (reader_->NextToken());
    }

    return Epilogue();
}

void ILTranslator::EndMain() {
    if (!scHasEdge(current_, cfg_->exitBlock)) scLinkBlocks(current_, cfg_->exitBlock);
    insertion_ = cfg_->exitBlock;
}

bool ILTranslator::TranslateCase(uint32_t opcode) {
    bool handled = false;
    if (!TranslateStructureCase(opcode, &handled)) return false;
    if (handled) return true;
    switch (opcode) {
    case IL_OP_ENDMAIN:
        EndMain();
        return true;
    case IL_OP_INITV:
        return true;
    default: {
        bool handled = false;
        bool ok = TranslateDeclaration(opcode, &handled);
        if (!handled) ok = TranslateResourceCase(opcode, &handled);
        // An opcode of the switch without a case of its own (IL_OP_PRECOMP) is skipped.
        return handled ? ok : true;
    }
    }
}

bool ILTranslator::TranslateDirect(const IlOpcodeMapEntry& entry) {
    pre_.count = post_.count = 0;
    const uint32_t op = reader_->CurrentOpcode();
    const uint32_t control = ILInstrToken::kControl.Get(reader_->Tokens()[0]);
    uint32_t* dst = reader_->Dest(0);
    assert(dst && "direct translations have a destination");
    IRInst* inst = cfg_->NewInstrForIlOpcode(op, control);

    if (!TranslateDest(dst)) return false;
    SetOperandFromToken(inst, 0, dst);
    ApplyDestWriteMask(dst, inst);

    const bool scalar = scOpIsScalar(inst->Opcode(), ctx_->IrOpcodeTable());
    const bool perChannel = entry.kind == IL_MAP_DIRECT_CHANNELS;
    const int32_t sources = static_cast<int32_t>(reader_->SourceCount());
    assert(sources < 4 && "direct translations read at most three sources");
    for (int32_t i = 1; i <= sources; ++i) {
        uint32_t* src = reader_->Source(static_cast<uint32_t>(i - 1));
        if (!TranslateSource(src, op)) return false;
        SetOperandFromToken(inst, i, src);
        uint32_t base = scalar && !perChannel ? (i == 1 ? SC_SWIZZLE_WWWW : SC_SWIZZLE_XXXX) : SC_SWIZZLE_IDENTITY;
        scApplyIlSourceModifiers(&base, scIlModifierWord(src), i, inst);
    }

    const uint32_t mask = inst->Operand(0).select;
    int32_t firstChannel = -1;
    int32_t written = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (scByte(mask, static_cast<uint32_t>(c)) == 0) {
            if (firstChannel < 0) firstChannel = c;
            ++written;
        }
    }
    if (written == 0) return true;  // writes nothing: nothing to translate

    IRInst* replicate = nullptr;
    InstList channelCopies(ctx_->IrPassArena());
    if (perChannel) {
        const IROperand& real = inst->Operand(0);
        const int32_t realNumber = real.number, realKind = real.kind;
        const int32_t temp = ctx_->IrNextTempNumber();
        inst->SetOperandRegNumber(0, temp, RK_R);
        // Each copy reads its own channel where a scalar opcode reads.
        auto narrow = [&](IRInst* x, int32_t c) {
            x->Operand(0).select = kChannelMask[c];
            if (!scalar) return;
            for (int32_t i = 1; i <= sources; ++i) {
                IROperand& s = x->Operand(i);
                const uint32_t select = scByte(inst->Operand(i).select, static_cast<uint32_t>(c));
                s.select = scWithByte(s.select, static_cast<uint32_t>(kScalarPosition[i]), select);
            }
        };
        for (int32_t c = firstChannel + 1; c < 4; ++c) {
            if (scByte(mask, static_cast<uint32_t>(c)) != 0) continue;
            IRInst* copy = cfg_->NewInstrForIlOpcode(op, control);
            for (int32_t i = 0; i <= sources; ++i) copy->CopyOperandFrom(i, *inst, i);
            // A copy of the whole instruction: the destination's clamp and shift hold for its channel too.
            copy->saturate = inst->saturate;
            copy->outputShift = inst->outputShift;
            narrow(copy, c);
            channelCopies.Push(copy);
        }
        narrow(inst, firstChannel);
        post_.PushFront(NewMove(realNumber, realKind, mask, temp, RK_R, SC_SWIZZLE_IDENTITY));
    } else if (written >= 2 && target_->OpReplicatesResult(inst)) {
        inst->Operand(0).select = kChannelMask[firstChannel];
        const uint32_t all = static_cast<uint32_t>(firstChannel) * 0x01010101u;
        replicate = NewMove(inst->Operand(0).number, inst->Operand(0).kind, mask, inst->Operand(0).number,
                            inst->Operand(0).kind, all);
    }

    for (uint32_t i = 0; i < pre_.count; ++i) Append(pre_.items[i]);
    Append(inst);
    // The per-channel copies follow the first channel, in channel order.
    for (uint32_t i = 0; i < channelCopies.count; ++i) Append(channelCopies.items[i]);
    if (replicate) Append(replicate);
    for (uint32_t i = 0; i < post_.count; ++i) Append(post_.items[i]);
    return true;
}
