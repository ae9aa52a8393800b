// IL declarations: the shader's interface (register ranges, texture stages and resources, constant
// buffers, indexed arrays, geometry and compute values) and the value records of constant
// registers, kept in the flow graph for the translation of the instructions that follow.
//
// Every field read from a declaration that indexes a table is checked against it: a value past the
// end is compile error 13 (5 for a texture stage or resource past the target's count).
#include <cassert>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"
#include "sc/support/bit_vector.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/support/grow_array.h"
#include "sc/il/il_operands.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/literal_pool.h"
#include "sc/sc_client.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

constexpr uint32_t kTypeBool = 0, kTypeFloat = 1, kTypeInt = 2, kTypeConstBuffer = 31, kTypeLiteral = 32;
constexpr uint32_t kTargetFlagMemInit = 0x8;  // buffers and arrays get a MEM_INIT in the entry block
constexpr uint32_t kCodeFloat = 2, kCodeInt = 3, kCodeBool = 4;

constexpr int32_t kKindIN = 23, kKindINTEX = 24, kKindPIVO = 41, kKindICB = 72, kKindLDS = 86;
constexpr uint32_t kStageVertex = 0x1, kStagePixel = 0x4000, kStageGeometryRing = 0x8000;

constexpr uint32_t kDeclUsageCodes = 22;    // entries of the declaration usage-code table
constexpr uint32_t kExportUsageCodes = 30;  // entries of the export usage-code table
constexpr uint32_t kInputPrimitiveCodes = 5;
// Array and constant-buffer numbers past this come only from hostile IL; their size tables grow to
// the number, so the number is bounded.
constexpr uint32_t kMaxArrayNumber = 1024;

constexpr uint32_t Bits(uint32_t word, uint32_t lo, uint32_t width) { return (word >> lo) & ((1u << width) - 1); }

void Widen(int32_t range[2], int32_t lo, int32_t hi) {
    if (lo < range[0]) range[0] = lo;
    if (hi > range[1]) range[1] = hi;
}

// Stores size at index n of a size table made on first use.
void RecordSize(GrowArray** table, uint32_t n, uint32_t size, Arena* arena) {
    if (!*table) *table = new (arena) GrowArray(arena, 8);
    *(*table)->Slot(n) = size;
}

}  // namespace

// ---- flow-graph operations ----

bool CFG::DefineConstant(uint32_t ilType, int32_t number, int32_t count, const uint32_t* values, bool create) {
    IRContext* ctx = scIRContext(compiler);
    const int32_t kind = scIlRegisterKind(ctx->IrTarget(), ilType);
    if (kind < 0) ctx->IrFail(kILUnmappedRegisterType);
    VReg* reg = registerTable->Find(kind, number);
    if (!reg && !create) return false;
    IRInst* load = registerTable->ConstRegLoad(kind, number);
    if (count > 4) count = 4;
    const int32_t n = ilType == kTypeBool ? 1 : count;
    if (registerTable->RecordLiteralLoad(load, n, values) && !create) return false;
    for (int32_t c = 0; c < 4; ++c) {
        if (ilType == kTypeBool) {
            load->SetLiteralChannel(c, kCodeBool, values[0]);
            load->payload[PW_LIT_PRESENT] |= 1u << c;  // a boolean channel is known too
        } else if (c < count) {
            load->SetLiteralChannel(c, ilType == kTypeFloat ? kCodeFloat : kCodeInt, values[c]);
        }
    }
    return true;
}

// Vertex and geometry shaders read the vertex side's lists; *side is their index in the request.
const CompileRequest* CFG::ClientRequestSide(uint32_t* side) {
    const bool vertexSide = (flags & (kStageVertex | kStageGeometryRing)) != 0;
    *side = vertexSide ? 0 : 1;
    return scIRContext(compiler)->IrClientRequest(vertexSide);
}

void CFG::FeedClientRecords(ILReader* reader) {
    uint32_t side = 0;
    const CompileRequest* request = ClientRequestSide(&side);
    if (!request) return;
    for (uint32_t i = 0; request->flagWordList[side] && i < request->flagWordListCount[side]; ++i) {
        reader->AddLabel(static_cast<int32_t>(i), request->flagWordList[side][i] != 0 ? 1 : 0);
    }
    for (uint32_t i = 0; request->recordListB[side] && i < request->recordListBCount[side]; ++i) {
        reader->AddLiteralRecord2(static_cast<int32_t>(i), request->recordListB[side] + 4 * i);
    }
    for (uint32_t i = 0; request->recordListA[side] && i < request->recordListACount[side]; ++i) {
        reader->AddLiteralRecord(static_cast<int32_t>(i), request->recordListA[side] + 4 * i);
    }
}

void CFG::LoadClientConstants() {
    uint32_t side = 0;
    const CompileRequest* request = ClientRequestSide(&side);
    if (!request) return;
    for (uint32_t i = 0; request->flagWordList[side] && i < request->flagWordListCount[side]; ++i) {
        DefineConstant(kTypeBool, static_cast<int32_t>(i), 1, &request->flagWordList[side][i], false);
    }
    for (uint32_t i = 0; request->recordListB[side] && i < request->recordListBCount[side]; ++i) {
        DefineConstant(kTypeInt, static_cast<int32_t>(i), 4, request->recordListB[side] + 4 * i, false);
    }
    for (uint32_t i = 0; request->recordListA[side] && i < request->recordListACount[side]; ++i) {
        DefineConstant(kTypeFloat, static_cast<int32_t>(i), 4, request->recordListA[side] + 4 * i, false);
    }
}

void CFG::SetChannelDefault(bool typeNotZero, uint32_t channel, int32_t mode) {
    assert(channel < 4 && "four channel defaults");
    (typeNotZero ? undefinedChannelDefaults : boolChannelDefaults)[channel] = mode;
}

// A shader compiled alone uses the IL numbers; the bases of stages compiled together come with
// linked-stage compiles.
int32_t CFG::MapResourceNumber(int32_t n) { return n; }
int32_t CFG::MapSamplerNumber(int32_t n) { return n; }
int32_t CFG::MapConstBufferNumber(int32_t n) { return n; }

void CFG::NoteTextureStage(int32_t stage) {
    if (stage > highestTextureStage) highestTextureStage = stage;
    if (stage >= 0 && stage < 128) scIRContext(compiler)->IrTarget()->NoteStageUsed(static_cast<uint32_t>(stage), compiler);
}

// ---- the declaration cases ----

bool ILTranslator::IsStageDeclared(int32_t stage) const {
    return declaredStages_ && stage >= 0 && static_cast<uint32_t>(stage) < declaredStagesCount_ &&
           declaredStages_->TestBit(static_cast<uint32_t>(stage));
}

void ILTranslator::DeclareStage(int32_t stage, int32_t type, int32_t dimension, int32_t flag) {
    if (stage < 0 || stage >= cfg_->resourceSlotCount) ctx_->IrFail(kILStageOutOfRange);
    // A stage the declared set has no bit for stays undeclared.
    if (declaredStages_ && static_cast<uint32_t>(stage) < declaredStagesCount_) {
        declaredStages_->SetBit(static_cast<uint32_t>(stage));
    }
    ResourceInfo& info = cfg_->resourceInfo[stage];
    info.type = type;
    if (dimension != 0) info.dimension = dimension;
    info.flag = flag;
}

void ILTranslator::AppendToEntry(IRInst* inst) { cfg_->AppendToBlock(inst, cfg_->entryBlock); }

IRInst* ILTranslator::NewMemInit(int32_t number, int32_t kind, uint32_t payload) {
    IRInst* init = IRInst::New(OP_MEM_INIT, compiler_);
    init->SetOperandRegNumber(0, number, kind);
    init->payload[0] = payload;
    AppendToEntry(init);
    return init;
}

bool ILTranslator::TranslateDeclaration(uint32_t opcode, bool* handled) {
    *handled = true;
    const uint32_t* tokens = reader_->Tokens();
    const uint32_t token = tokens[0];
    const uint32_t control = ILInstrToken::kControl.Get(token);
    const uint32_t controlByte = ILInstrToken::kControlByte.Get(token);
    const uint32_t* literals = tokens + reader_->LiteralStart();
    const uint32_t literalCount = reader_->LiteralCount();
    const bool vertex = (cfg_->flags & kStageVertex) != 0;
    switch (opcode) {
    case IL_OP_DCLARRAY: {
        if (cfg_->flags & kStageGeometryRing) return true;
        const uint32_t* first = reader_->Source(0);
        const uint32_t* last = reader_->Source(1);
        if (!first || !last) ctx_->IrFail(kILBadField);  // the map sends it here without the operands it reads
        const int32_t kind = scIlRegisterKind(target_, ILOperandToken::kType.Get(first[0]));
        if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
        const int32_t lo = static_cast<int32_t>(ILOperandToken::kRegister.Get(first[0]));
        const int32_t hi = static_cast<int32_t>(ILOperandToken::kRegister.Get(last[0]));
        auto createRange = [&](int32_t from, int32_t to) {
            for (int32_t n = from; n <= to; ++n) cfg_->registerTable->Get(kind, n);
        };
        if (kind == kKindIN || kind == RK_V) {
            if (vertex) {
                Widen(cfg_->declaredInputRange, lo, hi);
                cfg_->rangeFlags |= 2;
                createRange(lo, hi);
            } else {
                Widen(cfg_->ioRange, lo, hi);
                cfg_->indexedIoKind = kind;
                cfg_->rangeFlags |= 1;
            }
        } else if (kind == kKindINTEX || kind == kKindPIVO) {
            Widen(cfg_->ioRange, lo, hi);
            cfg_->indexedIoKind = kind;
            cfg_->rangeFlags |= 1;
            if (vertex) createRange(cfg_->ioRange[0], cfg_->ioRange[1]);
        }
        return true;
    }
    case IL_OP_DCLDEF: {
        if (!reader_->Source(0)) ctx_->IrFail(kILBadField);  // the map sends it here without the operands it reads
        const uint32_t type = ILOperandToken::kType.Get(reader_->Source(0)[0]);
        const uint32_t modes[4] = {Bits(control, 0, 2), Bits(token, 18, 2), Bits(token, 20, 2), Bits(token, 22, 2)};
        for (uint32_t c = 0; c < 4; ++c) cfg_->SetChannelDefault(type != 0, c, static_cast<int32_t>(modes[c]));
        return true;
    }
    case IL_OP_DCLPI:
    case IL_OP_DCLPP:
    case IL_OP_DCLPIN:
    case IL_OP_DCLV:
    case IL_OP_DCLVOUT:
    case IL_DCL_OUTPUT:
    case IL_DCL_INPUT:
        return TranslateIoDeclaration(opcode);
    case IL_OP_DCLPT: {
        DeclareStage(static_cast<int32_t>(controlByte), static_cast<int32_t>(Bits(token, 27, 2)),
                     static_cast<int32_t>(Bits(token, 24, 3)), static_cast<int32_t>(Bits(token, 29, 1)));
        return true;
    }
    case IL_DCL_RESOURCE: {
        const int32_t stage = cfg_->MapResourceNumber(static_cast<int32_t>(controlByte));
        DeclareStage(stage, Bits(token, 31, 1) ? 2 : 1, static_cast<int32_t>(Bits(token, 24, 4)),
                     cfg_->resourceInfo && stage >= 0 && stage < cfg_->resourceSlotCount
                         ? cfg_->resourceInfo[stage].flag
                         : 0);
        return true;
    }
    case IL_OP_DEF:
    case IL_OP_DEFB:
    case IL_DCL_LITERAL: {
        const uint32_t* dst = reader_->Dest(0);
        if (!dst) ctx_->IrFail(kILBadField);  // the map sends it here without the operands it reads
        const uint32_t type = ILOperandToken::kType.Get(dst[0]);
        // Only the constant files and the literals hold definitions.
        if (type != kTypeBool && type != kTypeFloat && type != kTypeInt && type != kTypeLiteral) return true;
        const int32_t number = static_cast<int32_t>(ILOperandToken::kRegister.Get(dst[0]));
        cfg_->DefineConstant(type, number, static_cast<int32_t>(literalCount), literals, true);
        return true;
    }
    case IL_DCL_CONST_BUFFER:
    case IL_DCL_INDEXED_TEMP_ARRAY: {
        if (opcode == IL_DCL_CONST_BUFFER && Bits(token, 31, 1)) {
            // Immediate constant buffer: its data stays in the stream, found by position.
            IRInst* icb = IRInst::New(OP_IMMED_CONST_BUFFER, compiler_);
            icb->SetOperandRegNumber(0, -1, kKindICB);
            icb->payload[0] = reader_->InstructionPosition() + 1;
            cfg_->immConstBuffer = icb;
            // The reader checked that the count word and the data lie inside the stream.
            if (reader_->InstructionPosition() != ILReader::kNoPosition) {
                cfg_->immConstData = reader_->StreamOrigin();
                cfg_->immConstOffset = reader_->InstructionPosition() + 2;
                cfg_->immConstWords = ilTokenAt(reader_->StreamOrigin(), reader_->InstructionPosition() + 1);
            }
            AppendToEntry(icb);
            return true;
        }
        const uint32_t* operand = reader_->Source(0);
        if (!operand) ctx_->IrFail(kILBadField);  // the map sends it here without the operands it reads
        const uint32_t type = ILOperandToken::kType.Get(operand[0]);
        const uint32_t high = ILOperandToken::kHighNumber.Get(operand[0]);
        uint32_t number = ILOperandToken::kRegister.Get(operand[0]);
        if (high) number |= operand[1] << 16;
        // The size is the operand's immediate word, after its high-number and modifier words.
        const uint32_t size = ILOperandToken::kImmediate.Get(operand[0])
                                  ? operand[1 + high + ILOperandToken::kModifier.Get(operand[0])]
                                  : 0;
        if (number >= kMaxArrayNumber) ctx_->IrFail(kILUnmappedRegisterType);
        const int32_t kind = scIlRegisterKind(target_, type);
        if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
        int32_t mapped = static_cast<int32_t>(number);
        if (type == kTypeConstBuffer) {
            mapped = cfg_->MapConstBufferNumber(mapped);
            if (mapped < 0 || static_cast<uint32_t>(mapped) >= kMaxArrayNumber) ctx_->IrFail(kILUnmappedRegisterType);
            RecordSize(&cfg_->constBufferSizes, static_cast<uint32_t>(mapped), size, ctx_->IrShaderArena());
        } else {
            // The array's slot is taken, so that the scratch memory claimed later (spilling) gets
            // a slot of its own.
            cfg_->ClaimArraySlotAt(static_cast<int32_t>(number));
            RecordSize(&cfg_->indexedArraySizes, number, size, ctx_->IrShaderArena());
        }
        if (target_->flags & kTargetFlagMemInit) NewMemInit(mapped, kind, size);
        return true;
    }
    case IL_DCL_INPUT_PRIMITIVE:
        // The code selects a row of the vertices-per-primitive table.
        if (control >= kInputPrimitiveCodes) ctx_->IrFail(kILUnmappedRegisterType);
        cfg_->inputPrimitive = static_cast<int32_t>(control);
        return true;
    case IL_DCL_MAX_OUTPUT_VERTEX_COUNT:
        cfg_->maxOutputVertexCount = static_cast<int32_t>(control);
        cfg_->emitThreshold = static_cast<int32_t>(control);
        return true;
    case IL_DCL_OUTPUT_TOPOLOGY:
        cfg_->outputTopology = static_cast<int32_t>(control);
        return true;
    case IL_DCL_PERSIST: {
        const uint32_t* operand = reader_->Dest(0) ? reader_->Dest(0) : reader_->Source(0);
        if (!operand) return true;
        const int32_t kind = scIlRegisterKind(target_, ILOperandToken::kType.Get(operand[0]));
        if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
        cfg_->persistentBufferSize = static_cast<int32_t>(operand[1]);
        NewMemInit(static_cast<int32_t>(ILOperandToken::kRegister.Get(operand[0])), kind, operand[1]);
        return true;
    }
    case IL_OP_DCL_SHARED_TEMP: {
        const uint32_t* operand = reader_->Dest(0);
        if (!operand) ctx_->IrFail(kILBadField);  // the map sends it here without the operands it reads
        const int32_t kind = scIlRegisterKind(target_, ILOperandToken::kType.Get(operand[0]));
        if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
        const int32_t n = static_cast<int32_t>(ILOperandToken::kRegister.Get(operand[0]));
        if (static_cast<uint32_t>(n) >= kMaxArrayNumber) ctx_->IrFail(kILUnmappedRegisterType);
        cfg_->sharedTempCount = n;
        for (int32_t r = 0; r < n; ++r) NewMemInit(r, kind, 0);
        return true;
    }
    case IL_OP_DCL_NUM_THREAD_PER_GROUP:
        if (literalCount > 0) cfg_->threadGroupSize = static_cast<int32_t>(literals[0]);
        if (!cfg_->threadIdSetup && cfg_->localMemoryPerThread > 0) BuildThreadIdSetup();
        return true;
    case IL_OP_DCL_TOTAL_NUM_THREAD_GROUP:
        if (literalCount > 0) cfg_->totalGroupCount = static_cast<int32_t>(literals[literalCount - 1]);
        return true;
    case IL_OP_DCL_LDS_SIZE_PER_THREAD:
        cfg_->localMemoryPerThread = static_cast<int32_t>(control);
        NewMemInit(0, kKindLDS, 0);
        if (!cfg_->threadIdSetup && cfg_->threadGroupSize > 0) BuildThreadIdSetup();
        return true;
    case IL_OP_DCL_LDS_SHARING_MODE:
        cfg_->localMemorySharing = static_cast<int32_t>(control);
        return true;
    default:
        *handled = false;
        return true;
    }
}
