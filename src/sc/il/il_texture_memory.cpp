// IL operations that build more than arithmetic: texture sampling (macro word 45), fences and the
// compute barrier with the thread-id set-up it needs.
//
// A texture instruction becomes a coordinate move and one fetch (or a buffer load, or a literal
// 0.0 for a resource the client forces to zero); its result reaches the IL destination through a
// move that applies the IL write mask. A real barrier ends the block it is in.
#include <cassert>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"
#include "sc/support/arena.h"
#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/cfg_append.h"
#include "sc/ir/channel_words.h"
#include "sc/il/il_operands.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/target.h"

namespace {

// Facts about a program's emits and cuts, collected in cfg_->flags while they are translated.
// kStageOutputLists is read rather than set here: with it on, an emit ends its block and a plain
// cut produces no instruction.
constexpr uint32_t kStageEmitInIf = 0x200000, kStageEmitInLoop = 0x400000, kStageOutputLists = 0x800000,
                   kStageEmitFirst = 0x20000000;

constexpr int32_t kKindTID = 82, kKindT_BID = 84, kKindF_T = 85, kKindLDS = 86, kKindG = 79;

// Texture-operation records: flags bit 0 a level or bias source (IL source 1), bit 2 the level in
// coordinate w, bit 3 gradients (sources 1 and 2), bit 6 the level copied into w, bit 7 resource and
// sampler from the token's resource fields.
struct TextureOp {
    uint32_t ilOpcode;
    uint32_t flags;
    int32_t irOpcode;
    // Chosen when the fetch carries one more operand, the cube index of a cube array or the
    // integer 0 of option 133. Rows that repeat irOpcode here keep their opcode in that case.
    int32_t irOpcodeExtra;  // with an extra operand
};
// Flag values are sums of the bits above. SAMPLE_L's 0xc1 is 0x80 + 0x40 + 0x01: numbers from the
// token's resource fields, source 1 read as the level, and its x copied into the coordinate's w.
// SAMPLE_G's 0x89 is 0x80 + 0x08 + 0x01, so source 1 is a gradient there and not a level.
constexpr TextureOp kTextureOps[] = {
    {IL_OP_SAMPLE_G, 0x89, OP_SAMPLE_G, OP_SAMPLE_G_CA},
    {IL_OP_GETLOD, 0x80, OP_getlod, OP_getlod},
    {IL_OP_SAMPLE_B, 0x85, OP_FETCHTEXTUREMAPBIAS, OP_SAMPLE_B_CA},
    {IL_OP_TEXLD, 0x0, OP_FETCHTEXTUREMAP, OP_FETCHTEXTUREMAP},
    {IL_OP_SAMPLE, 0x80, OP_FETCHTEXTUREMAP, OP_SAMPLE_CA},
    {IL_OP_FETCH4, 0x80, OP_fetch4, OP_fetch4_CA},
    {IL_OP_SAMPLE_L, 0xc1, OP_SAMPLE_L, OP_Sample_l_ca},
    {IL_OP_LOAD, 0x80, OP_FETCH_TEX_LOAD, OP_FETCH_TEX_LOAD},
    {IL_OP_SAMPLE_C, 0xc1, OP_SAMPLE_C, OP_SAMPLE_C_CA},
    {IL_OP_SAMPLE_C_LZ, 0xc1, OP_SAMPLE_C_LZ, OP_SAMPLE_CLZ_CA},
    {IL_OP_TEXLDB, 0x5, OP_FETCHTEXTUREMAPBIAS, OP_FETCHTEXTUREMAPBIAS},
    {IL_OP_TEXLDD, 0x9, OP_FETCHTEXTUREMAPGRADIENTS, OP_FETCHTEXTUREMAPGRADIENTS},
    {IL_OP_TEXLDMS, 0x12, OP_FETCHMULTISAMPLE, OP_FETCHMULTISAMPLE},
    {IL_OP_TEXWEIGHT, 0x20, OP_GETWEIGHTS, OP_GETWEIGHTS},
};
constexpr uint32_t kTexLevelSource = 0x1, kTexLevelInW = 0x4, kTexGradients = 0x8, kTexCopyLevel = 0x40,
                   kTexTokenFields = 0x80;

constexpr int32_t kDimCube = 4, kDimBuffer = 7, kDimArray1D = 8, kDimArray2D = 9, kDimCubeOther = 11,
                  kDimCubeArray = 12;
// Numbers passed to IrIsOptionOn. Option 99 also moves SAMPLE_G's gradients onto the cube face,
// 133 gives plain cubes an extra operand of 0, 98 bounds the slice of array loads, and 130
// computes GETLOD's level from the information buffers.
constexpr uint32_t kOptionCubeGradients = 99, kOptionCubeExtraZero = 133;
constexpr uint32_t kOptionClampArraySlice = 98, kOptionComputeLod = 130;
constexpr uint32_t kFloatOneAndHalf = 0x3fc00000u;
constexpr uint32_t kFloatOneBits = 0x3f800000u;
// Macro words of the older units' texture expansions.
constexpr uint32_t kWordBiasFirstGen = 46, kWordGradients = 48;
constexpr uint32_t kMemExportSlots = 5;
// Auxiliary selects (x, 1, 1, 1) and (w, 1, 1, 1): select 5 reads the constant 1.
constexpr uint32_t kSelectXOnes = 0x05050500u, kSelectWOnes = 0x05050503u;
constexpr int32_t kKindM_RSC = 52;

// Sampler-state defaults: address modes x, y, z 3; filters a, b 7; c, d 3; enable e 1; level mode 0;
// enable f 1; two reserved, offsets x, y, z 0.
constexpr uint16_t kSamplerDefaults[16] = {3, 3, 3, 7, 7, 3, 3, 1, 0, 1, 0, 0, 0, 0, 0, 0};
// Indexes into FetchState::field, in the order of kSamplerDefaults; moving an entry of that table
// means moving these too.
constexpr uint32_t kFieldEnableE = 7, kFieldLevelMode = 8, kFieldEnableF = 9;

// A group of one wavefront needs no barrier instruction.
constexpr int32_t kWavefront = 64;
constexpr int32_t kLocalMemoryWords = 2048;

constexpr uint32_t Bit(uint32_t word, uint32_t n) { return (word >> n) & 1u; }

// Linear search by IL opcode. A null result is no error yet: TranslateTextureSample puts a record
// of OP_NONE in its place and fails later, when a fetch has to be built from it.
const TextureOp* FindTextureOp(uint32_t ilOpcode) {
    for (const TextureOp& op : kTextureOps) {
        if (op.ilOpcode == ilOpcode) return &op;
    }
    return nullptr;
}

}  // namespace

// Builds a sampler record in the shader arena, so no caller frees it. With enablesSet both enables
// are 1. Otherwise they are the inverse of token bits 24 and 25: a token with both bits clear
// gives 1 and 1, one with bit 25 set gives 0 in kFieldEnableE. The fetch later stores a pointer to
// this record, so a field changed after that still reaches it.
FetchState* ILTranslator::NewSamplerState(int32_t sampler, uint32_t token, bool enablesSet) {
    auto* state = static_cast<FetchState*>(scArenaNew(sizeof(FetchState), ctx_->IrShaderArena()));
    for (uint32_t f = 0; f < 16; ++f) state->field[f] = kSamplerDefaults[f];
    state->SetSamplerNumber(static_cast<uint32_t>(sampler));
    state->field[kFieldEnableF] = enablesSet ? 1 : static_cast<uint16_t>(!Bit(token, 24));
    state->field[kFieldEnableE] = enablesSet ? 1 : static_cast<uint16_t>(!Bit(token, 25));
    return state;
}

// Copies IL source `index` into a new temporary, which lets later steps write channels such as the
// coordinate's w without touching the program's own register. The move goes to the pre list, so it
// takes effect where the caller appends that list. A source that is absent gives a fresh temporary
// with no move; a source that fails to translate gives kind -1, which callers must test before
// using the reference.
ScRegRef ILTranslator::MoveSourceToTemp(uint32_t index) {
    uint32_t* src = reader_->Source(index);
    const ScRegRef temp{ctx_->IrNextTempNumber(), RK_R};
    if (!src) return temp;
    IRInst* mov = IRInst::New(OP_MOV_V, compiler_);
    mov->SetOperandRegNumber(0, temp.number, temp.kind);
    mov->Operand(0).select = SC_MASK_ALL;
    if (!TranslateSource(src, reader_->CurrentOpcode())) return ScRegRef{0, -1};
    SetOperandFromToken(mov, 1, src);
    uint32_t base = SC_SWIZZLE_IDENTITY;
    scApplyIlSourceModifiers(&base, scIlModifierWord(src), 1, mov);
    // Pushed after TranslateSource has run, so any steps that call put on the pre list come before
    // the move that depends on them.
    pre_.Push(mov);
    return temp;
}

// Translates the bias, level and gradient fetches of the older macro words. One stage number from
// the control byte serves as both sampler and resource. Instructions are built first and appended
// at the end in a fixed order: source moves, fetch, the masked move to the destination, then the
// destination's own later steps. Token bit 25 asks for an explicit level; it has no effect on the
// gradient word.
bool ILTranslator::TranslateOlderTexture(uint32_t word) {
    pre_.count = post_.count = 0;
    const uint32_t token = reader_->Tokens()[0];
    const bool lodForm = Bit(token, 25) != 0;
    // The first-generation units have no level fetch.
    if (word == kWordBiasFirstGen && lodForm) ctx_->IrFail(kILBadField);
    const int32_t stage = static_cast<int32_t>(ILInstrToken::kControlByte.Get(token));
    cfg_->NoteTextureStage(stage);
    uint32_t* dst = reader_->Dest(0);
    // The lines below use dst without another test, so they depend on IrFail not returning.
    if (!dst || !reader_->Source(0)) ctx_->IrFail(kILBadField);
    if (!TranslateDest(dst)) return false;
    FetchState* state = NewSamplerState(stage, token, false);
    const ScRegRef coord = MoveSourceToTemp(0);
    if (coord.kind < 0) return false;
    int32_t opcode;
    ScRegRef g1{0, -1}, g2{0, -1};
    if (word == kWordGradients) {
        g1 = MoveSourceToTemp(1);
        g2 = MoveSourceToTemp(2);
        if (g1.kind < 0 || g2.kind < 0) return false;
        opcode = OP_FETCHTEXTUREMAPGRADIENTS;
    } else {
        const ScRegRef bias = MoveSourceToTemp(1);
        if (bias.kind < 0) return false;
        // The fetch takes its bias or level from the coordinate's w. This move must follow the
        // coordinate's copy on the pre list, since that copy writes all four channels and would
        // overwrite w.
        pre_.Push(scBuildInstr1(OP_MOV_V, coord, SC_MASK_W, bias, SC_SWIZZLE_XXXX, cfg_));
        opcode = lodForm ? OP_FETCHTEXTURELOD : OP_FETCHTEXTUREMAPBIAS;
    }
    const ScRegRef result{ctx_->IrNextTempNumber(), RK_R};
    IRInst* fetch = scBuildInstr1(opcode, result, SC_MASK_ALL, coord, SC_SWIZZLE_IDENTITY, cfg_);
    if (g1.kind >= 0) {
        fetch->SetOperandRegNumber(2, g1.number, g1.kind);
        fetch->Operand(2).select = SC_SWIZZLE_IDENTITY;
        fetch->SetOperandRegNumber(3, g2.number, g2.kind);
        fetch->Operand(3).select = SC_SWIZZLE_IDENTITY;
    }
    // The payload word holds the record's address, not a copy of its fields.
    fetch->payload[PW_FETCH_STATE] = reinterpret_cast<uintptr_t>(state);
    fetch->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(stage);
    cfg_->flags |= CFG_HAS_TEXTURE_OPS;
    IRInst* out = IRInst::New(OP_MOV_V, compiler_);
    SetOperandFromToken(out, 0, dst);
    ApplyDestWriteMask(dst, out);
    out->SetOperandRegNumber(1, result.number, result.kind);
    out->Operand(1).select = SC_SWIZZLE_IDENTITY;
    for (uint32_t i = 0; i < pre_.count; ++i) Append(pre_.items[i]);
    Append(fetch);
    Append(out);
    for (uint32_t i = 0; i < post_.count; ++i) Append(post_.items[i]);
    return true;
}

// Translates a sampling instruction in three stages: it resolves resource and sampler numbers,
// prepares the operands on the pre list, then appends that list, the fetch, and the corrections
// made to the fetched value. Those corrections (scale, slice bound, computed level) work on the
// `result` temporary before the final move, so the IL write mask and the destination's later steps
// apply to the corrected value.
bool ILTranslator::TranslateTextureSample() {
    pre_.count = post_.count = 0;
    const uint32_t op = reader_->CurrentOpcode();
    const uint32_t token = reader_->Tokens()[0];
    const TextureOp none{op, 0, OP_NONE, OP_NONE};
    const TextureOp* rec = FindTextureOp(op);
    if (!rec) rec = &none;
    const int32_t tokenFields = (rec->flags & kTexTokenFields) ? 1 : 0;
    // The record's flag selects which token fields hold the numbers. The mapped number, not the
    // one in the token, is used for the checks, notes and payload below.
    const int32_t resource = cfg_->MapResourceNumber(static_cast<int32_t>(target_->IlOperandField(tokenFields, token)));
    uint32_t* dst = reader_->Dest(0);
    uint32_t* coordinate = reader_->Source(0);
    if (!dst || !coordinate) ctx_->IrFail(kILBadField);
    if (!TranslateDest(dst)) return false;

    // Leaves before the stage and sampler are noted and before any source is translated, so a
    // zeroed resource adds no texture use. An opcode without a record also succeeds on this path,
    // because its OP_NONE is not looked at yet.
    if (target_->ResourceReadsZero(resource)) {
        IRInst* zero = IRInst::New(OP_MOV_V, compiler_);
        SetOperandFromToken(zero, 0, dst);
        ApplyDestWriteMask(dst, zero);
        zero->SetSourceFloatLiteral(cfg_, 1, 0, 0, 0, 0);
        Append(zero);
        for (uint32_t i = 0; i < post_.count; ++i) Append(post_.items[i]);
        return true;
    }
    if (op == IL_OP_FETCH4) {
        target_->NoteResourceAltUsed(static_cast<uint32_t>(resource), compiler_);
    } else {
        cfg_->NoteTextureStage(resource);
    }
    const int32_t sampler = cfg_->MapSamplerNumber(static_cast<int32_t>(target_->IlOperandFieldAlt(tokenFields, token)));
    target_->NoteSamplerUsed(static_cast<uint32_t>(sampler), compiler_);
    // An undeclared stage is the program's business; it is translated all the same.
    (void)IsStageDeclared(resource);

    // The sampler-state record.
    const bool tokenResources = (rec->flags & kTexTokenFields) != 0;
    FetchState* state = NewSamplerState(sampler, token, tokenResources);
    // TEXLDD is named because its flags, 0x9, include the level-source bit although its source 1
    // is a gradient.
    if ((rec->flags & kTexLevelSource) && op != IL_OP_TEXLDD) state->field[kFieldLevelMode] = 1;

    // Coordinates, level and gradients into temporaries.
    auto moveSource = [&](uint32_t index) { return MoveSourceToTemp(index); };
    const ScRegRef coord = moveSource(0);
    if (coord.kind < 0) return false;
    ScRegRef level{0, -1}, gradient{0, -1};
    // For gradient operations `level` holds the first gradient (source 1) and `gradient` the
    // second (source 2); `level` becomes fetch operand 2 further down.
    if (rec->flags & (kTexLevelSource | kTexGradients)) {
        level = moveSource(1);
        if (level.kind < 0) return false;
    }
    if (rec->flags & kTexGradients) {
        gradient = moveSource(2);
        if (gradient.kind < 0) return false;
    }
    const int32_t dimension = cfg_->ResourceDimension(resource);
    // The extra operand: the cube index of an array of cubes, or an integer 0 under option 133.
    ScRegRef extra{0, -1};
    // The cube index arrives in the coordinate's w, which the level may need. Saving it in extra.z
    // must therefore come before the level copy below: for SAMPLE_L on an array of cubes, w goes
    // to extra.z first and then receives level.x.
    if (dimension == kDimCubeArray) {
        extra = ScRegRef{ctx_->IrNextTempNumber(), RK_R};
        pre_.Push(scBuildInstr1(OP_MOV_V, extra, SC_MASK_Z, coord, SC_SWIZZLE_WWWW, cfg_));
    } else if (dimension == kDimCube && ctx_->IrIsOptionOn(kOptionCubeExtraZero) && op != IL_OP_GETLOD) {
        extra = ScRegRef{ctx_->IrNextTempNumber(), RK_R};
        IRInst* zero = IRInst::New(OP_MOV_V, compiler_);
        zero->SetOperandRegNumber(0, extra.number, extra.kind);
        zero->Operand(0).select = SC_MASK_Z;
        zero->SetSourceIntLiteral(cfg_, 1, 0, 0, 0, 0);
        pre_.Push(zero);
    }
    if (rec->flags & kTexCopyLevel) {
        pre_.Push(scBuildInstr1(OP_MOV_V, coord, SC_MASK_W, level, SC_SWIZZLE_XXXX, cfg_));
    }
    // Runs after the level copy because the expansion rewrites x, y and z but leaves w alone. With
    // option 99 on, SAMPLE_G also has its two gradient temporaries replaced by their projections
    // on the face; without it they reach the fetch unchanged.
    if (dimension == kDimCube || dimension == kDimCubeArray || dimension == kDimCubeOther) {
        if (op == IL_OP_SAMPLE_G && ctx_->IrIsOptionOn(kOptionCubeGradients)) {
            ExpandCubeCoords(coord, level, gradient);
        } else {
            ExpandCubeCoords(coord);
        }
        target_->MarkSlotUsed(static_cast<uint32_t>(resource));
    }
    if ((rec->flags & kTexLevelSource) && (rec->flags & kTexLevelInW)) {
        pre_.Push(scBuildInstr1(OP_MOV_V, coord, SC_MASK_W, level, SC_SWIZZLE_WWWW, cfg_));
    }
    // Rounds the slice coordinate, y for one-dimensional arrays and z for two-dimensional ones, to
    // the nearest whole number with ties to even: 2.5 selects slice 2 and 3.5 slice 4. LOAD is
    // left out because its slice is an integer, compared as one in ClampArrayIndex, and a float
    // rounding would corrupt it.
    if ((dimension == kDimArray1D || dimension == kDimArray2D) && op != IL_OP_LOAD && op != IL_OP_TEXLDMS &&
        op != IL_OP_GETLOD && target_->Query139()) {
        const uint32_t slice = dimension == kDimArray1D ? 1 : 2;
        const uint32_t mask = scWithByte(SC_MASK_NONE, slice, 0);
        pre_.Push(scBuildInstr1(OP_RNDNE, coord, mask, coord, SC_SWIZZLE_IDENTITY, cfg_));
    }

    // The fetch writes all four channels of a temporary; a move applies the IL write mask.
    const ScRegRef result{ctx_->IrNextTempNumber(), RK_R};
    int32_t opcode = extra.kind >= 0 ? rec->irOpcodeExtra : rec->irOpcode;
    // An explicit level, token bit 25, takes precedence over both opcodes of the record. In the
    // table this concerns SAMPLE_B and TEXLDB, the rows with the level-in-w flag.
    if ((rec->flags & kTexLevelInW) && Bit(token, 25)) opcode = OP_FETCHTEXTURELOD;
    IRInst* fetch;
    // A load from a buffer needs neither sampler state nor coordinate mode, so it skips the whole
    // branch below and shares just the resource index with the other fetches.
    if (opcode == OP_FETCH_TEX_LOAD && dimension == kDimBuffer) {
        fetch = scBuildInstr1(OP_LD_BUFFER, result, SC_MASK_ALL, coord, SC_SWIZZLE_IDENTITY, cfg_);
        fetch->payload[PW_FETCH_SWIZZLE] = SC_SWIZZLE_IDENTITY;
    } else {
        if (opcode == OP_NONE) ctx_->IrFail(kILBadField);  // no texture record names an IR opcode for it
        fetch = scBuildInstr1(opcode, result, SC_MASK_ALL, coord, SC_SWIZZLE_IDENTITY, cfg_);
        fetch->payload[PW_FETCH_STATE] = reinterpret_cast<uintptr_t>(state);
        if (rec->flags & kTexGradients) {
            fetch->SetOperandRegNumber(2, level.number, level.kind);
            fetch->Operand(2).select = SC_SWIZZLE_IDENTITY;
            fetch->SetOperandRegNumber(3, gradient.number, gradient.kind);
            fetch->Operand(3).select = SC_SWIZZLE_IDENTITY;
        }
        // Makes the coordinate's third channel read y, so the selects go from x, y, z, w to x, y,
        // y, w. The slice of a one-dimensional array then appears in z, where a two-dimensional
        // array has it.
        if (dimension == kDimArray1D) fetch->SetSwizzleByte(1, 2, 1);
        if (extra.kind >= 0) {
            // The last operand of the extra form, after the coordinate (and the gradients).
            const int32_t used = (rec->flags & kTexGradients) ? 3 : 1;
            // Takes the opcode's last source if it declares more than the coordinate and gradients
            // use, and otherwise the next free place. With a coordinate alone and an opcode of one
            // source, used is 1, last becomes 2 and srcCount is raised to 2 to cover it. The
            // operand reads z because both ways of filling `extra` write z.
            const int32_t last = fetch->SourceCount() > used ? fetch->SourceCount() : used + 1;
            if (last > fetch->SourceCount()) fetch->srcCount = last;
            fetch->SetOperandRegNumber(last, extra.number, extra.kind);
            fetch->Operand(last).select = SC_SWIZZLE_ZZZZ;
        }
        state->field[kFieldEnableF] = static_cast<uint16_t>(Bit(token, 24));
        // Mode 1 (declared type 2) tells the emitter the coordinates are not normalised.
        int32_t declared = 1;
        // A resource outside the table, or a program without one, counts as type 1 and gets mode
        // 0. Type 2 gives mode 1 and other types mode 2.
        if (cfg_->resourceInfo && resource >= 0 && resource < cfg_->resourceSlotCount)
            declared = cfg_->resourceInfo[resource].type;
        fetch->payload[PW_COORD_MODE] = declared == 1 ? 0 : declared == 2 ? 1 : 2;
    }
    fetch->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(resource);
    cfg_->flags |= CFG_HAS_TEXTURE_OPS;

    IRInst* out = IRInst::New(OP_MOV_V, compiler_);
    SetOperandFromToken(out, 0, dst);
    ApplyDestWriteMask(dst, out);
    out->SetOperandRegNumber(1, result.number, result.kind);
    out->Operand(1).select = SC_SWIZZLE_IDENTITY;

    // The pre list must go out before the fetch, as it defines the temporaries the fetch reads.
    // From here on instructions are appended directly, so the order of the blocks below is the
    // order of execution.
    for (uint32_t i = 0; i < pre_.count; ++i) Append(pre_.items[i]);
    Append(fetch);
    if (cfg_->resourceInfo && resource >= 0 && resource < cfg_->resourceSlotCount &&
        cfg_->resourceInfo[resource].flag) {
        IRInst* scale = scBuildInstr1(OP_MUL_V, result, SC_MASK_ALL, result, SC_SWIZZLE_IDENTITY, cfg_);
        // Builds a reference with the resource number in the high half and 20 in the low half:
        // resource 3 gives 0x00030014. It is stored as a reference literal, not as a number to
        // multiply by.
        const uint32_t ref = static_cast<uint32_t>(resource) << 16 | 20;
        scale->SetSourceRefLiteral(cfg_, 2, ref, ref, ref, ref);
        Append(scale);
    }
    // Must follow the fetch, because it replaces `result` with 0.0 when the slice is out of range.
    // With 4 slices, slice 3 keeps its texel and slice 4 reads 0.0; a slice of -1 also reads 0.0,
    // since the comparison is unsigned.
    if (opcode == OP_FETCH_TEX_LOAD && (dimension == kDimArray1D || dimension == kDimArray2D) &&
        ctx_->IrIsOptionOn(kOptionClampArraySlice)) {
        ClampArrayIndex(result, coord, resource, dimension);
    }
    if (op == IL_OP_GETLOD && ctx_->IrIsOptionOn(kOptionComputeLod)) {
        // The level computation reads the unit's sampler and resource information buffers.
        int32_t unused = 0;
        // ComputeLod passes these buffer numbers straight to the buffer loads, so a negative one
        // has to be caught before it is called. ComputeLod then takes the raw level from result.y
        // and leaves the bounded one in result.x: level 5 with bias 1, base 0, limits 0 to 10 and
        // 4 levels becomes 6, then 3, the last level.
        if (target_->SamplerInfoBuffer(compiler_) < 0 || target_->BufferResourceWithLimit(&unused, compiler_) < 0)
            return NotBuilt("the sampler-information buffer");
        ComputeLod(result, sampler, resource);
    }
    Append(out);
    for (uint32_t i = 0; i < post_.count; ++i) Append(post_.items[i]);
    return true;
}

// Rewrites coord.xyz in place through the pre list. Callers pass a private temporary, as the
// original direction is lost. Given gradients, both must be valid references, and they are
// rewritten too.
void ILTranslator::ExpandCubeCoords(ScRegRef coord, ScRegRef g1, ScRegRef g2) {
    // Face coordinates in x and y, the face index in z: t = cube(C.zzxy, C.yxzz); t.z = 1 / |t.z|;
    // t.xy = t.xy * t.zz + 1.5; C.xyz = t.yxw. With gradients, s.xy = t.yx and m.x = t.z / 2 first.
    const ScRegRef t{ctx_->IrNextTempNumber(), RK_R};
    pre_.Push(scBuildInstr2(OP_CUBE_V, t, SC_MASK_ALL, coord, 0x01000202u, coord, 0x02020001u, cfg_));
    const bool gradients = g1.kind >= 0 && g2.kind >= 0;
    ScRegRef s{0, -1}, m{0, -1};
    // Copies what the gradient transform needs from the raw cube result before the next
    // instructions overwrite t.x, t.y and t.z. In the mask a byte of 0 writes a channel and 1
    // leaves it, so 0x01010000 writes x and y; the select 0x03020001 swaps them.
    if (gradients) {
        s = NewTempRef();
        m = NewTempRef();
        pre_.Push(scBuildInstr1(OP_MOV_V, s, 0x01010000u, t, 0x03020001u, cfg_));
        IRInst* half = scBuildInstr1(OP_MOV_V, m, SC_MASK_X, t, SC_SWIZZLE_ZZZZ, cfg_);
        half->outputShift = -1;
        pre_.Push(half);
    }
    IRInst* recip = scBuildInstr1(OP_RECIP_IEEE, t, SC_MASK_Z, t, SC_SWIZZLE_ZZZZ, cfg_);
    // The divisor's absolute value is used so that faces on a negative axis do not flip both
    // coordinates. If t.y is 1 and t.z is -4, the reciprocal is 0.25 and the next step gives 1 *
    // 0.25 + 1.5 = 1.75.
    recip->Operand(1).SetModifier(MOD_ABS, true);
    pre_.Push(recip);
    IRInst* mad = scBuildInstr2(OP_MULADD_V, t, scWithByte(scWithByte(SC_MASK_NONE, 0, 0), 1, 0), t,
                                SC_SWIZZLE_IDENTITY, t, SC_SWIZZLE_ZZZZ, cfg_);
    mad->SetSourceFloatLiteral(cfg_, 3, kFloatOneAndHalf, kFloatOneAndHalf, kFloatOneAndHalf, kFloatOneAndHalf);
    pre_.Push(mad);
    // Leaves w unwritten, since it may already hold the level or the cube index.
    pre_.Push(scBuildInstr1(OP_MOV_V, coord, scWithByte(SC_MASK_ALL, 3, 1), t, 0x03030001u, cfg_));
    // Must come after the reciprocal: CubeGradients squares t.z as 1 / |t.z| and reads the face
    // index from t.w, which none of the steps above change after the cube instruction.
    if (gradients) CubeGradients(t, s, m, g1, g2);
}

void ILTranslator::AddExtraSource(IRInst* inst, int32_t number, int32_t kind, uint32_t swizzle) {
    // After the opcode's own sources and any extra ones already added; at most six operands in all.
    const int32_t i = (inst->srcCount > inst->SourceCount() ? inst->srcCount : inst->SourceCount()) + 1;
    assert(i < IR_INLINE_OPERANDS && "extra sources stay inline");
    inst->srcCount = i;
    inst->SetOperandRegNumber(i, number, kind);
    inst->Operand(i).select = swizzle;
}

// ---- compute ----

IRInst* ILTranslator::BuildThreadIdSetup() {
    // The set-up is built once, in the entry block, and reused by later barriers. threadIdSetup
    // and threadIdMove are stored together, so a set-up found here means the move that
    // BuildBarrier needs exists as well.
    if (cfg_->threadIdSetup) return cfg_->threadIdSetup;
    Block* entry = cfg_->entryBlock;
    const ScRegRef t{ctx_->IrNextTempNumber(), RK_R};
    if (!cfg_->groupMaskConst) {
        // The group mask's value is known only when the program is placed: a literal register of
        // integer channels the compile leaves open.
        IRInst* mask = cfg_->registerTable->ConstRegLoad(RK_K, cfg_->registerTable->NextLiteralNumber());
        mask->SetFlag(8);
        cfg_->groupMaskConst = mask;
    }
    const ScRegRef maskReg{cfg_->groupMaskConst->Operand(0).number, RK_K};
    IRInst* group = scBuildInstr2(OP_ANDi, t, SC_MASK_Y, {0, kKindT_BID}, SC_SWIZZLE_IDENTITY, maskReg,
                                  SC_SWIZZLE_IDENTITY, cfg_);
    cfg_->AppendToBlock(group, entry);
    IRInst* lane = scBuildInstr1(OP_ANDi, t, SC_MASK_Z, {0, kKindTID}, SC_SWIZZLE_IDENTITY, cfg_);
    // Keeps the low six bits, the position within a wavefront of 64: 70 becomes 6.
    lane->SetSourceIntLiteral(cfg_, 2, 63, 63, 63, 63);
    cfg_->AppendToBlock(lane, entry);
    const ScRegRef index{ctx_->IrTakeCounter(IRC_BUFFER_INDEX), RK_SBI};
    IRInst* projection = scBuildInstr1(OP_IR_PROJECTION, index, SC_MASK_X, t, SC_SWIZZLE_YYYY, cfg_);
    projection->payload[0] = static_cast<uint32_t>(cfg_->sharedTempCount);
    cfg_->AppendToBlock(projection, entry);
    IRInst* move = scBuildInstr1(OP_MOV_V, t, SC_MASK_X, index, SC_SWIZZLE_XXXX, cfg_);
    cfg_->AppendToBlock(move, entry);
    cfg_->threadIdSetup = projection;
    cfg_->threadIdMove = move;
    return projection;
}

// Builds the barrier from the move made by BuildThreadIdSetup, which must have run first. The move
// belongs to the whole program, so what is changed on it here holds for every barrier.
IRInst* ILTranslator::BuildBarrier(IRInst* setupMove) {
    IRInst* barrier = IRInst::New(OP_FENCE, compiler_);
    barrier->payload[0] = 1;
    barrier->SetOperandRegNumber(0, 0, kKindF_T);
    barrier->Operand(0).select = SC_MASK_ALL;
    // The thread index as the set-up move's destination names it, register and all.
    barrier->srcCount = 2;
    // A destination's select is a write mask, not a swizzle. The copied operand therefore keeps
    // just its register, with the modifiers cleared here and the select replaced below.
    barrier->CopyOperandFrom(1, *setupMove, 0);
    barrier->Operand(1).modifiers = 0;
    uint32_t selects = 0x00020100u;  // x, y, z, x
    setupMove->SetFlag(4);
    // Rounds the group up to whole wavefronts before sizing its local memory. A group of 100
    // counts as 128: at 16 a thread that is 2048 and still fits, at 20 it is 2560 and takes the
    // branch. There the second channel reads x instead of y, and the move's source becomes a
    // shared register.
    const int32_t groups = (cfg_->threadGroupSize + kWavefront - 1) / kWavefront * kWavefront;
    if (cfg_->localMemorySharing == 1 || groups * cfg_->localMemoryPerThread > kLocalMemoryWords) {
        selects = scWithByte(selects, 1, 0);
        // The move keeps its new source after the first such barrier, so a later one finds another
        // kind here and leaves it alone.
        if (setupMove->Operand(1).kind == RK_SBI) {
            setupMove->SetOperandRegNumber(1, cfg_->sharedTempCount, RK_SR);
        }
    }
    barrier->Operand(1).select = selects;
    const int32_t constant = target_->AllocateConstantRegister(RK_KI, 3, -1, false, compiler_);
    barrier->SetOperandRegNumber(2, constant, RK_KI);
    barrier->Operand(2).select = SC_SWIZZLE_IDENTITY;
    return barrier;
}

// Ifs are counted at any depth, while loops and switches are recognised by the reader's top entry.
bool ILTranslator::InsideControlFlow() const {
    const uint32_t top = reader_->PushbackTop();
    return reader_->OpenIfCount() > 0 || top == IL_OP_LOOP || top == IL_OP_WHILE || top == IL_OP_SWITCH;
}

// Handles the opcodes listed below. A return of true with *handled false means the opcode belongs
// elsewhere and nothing was built; false means that a handled opcode failed to translate.
bool ILTranslator::TranslateResourceCase(uint32_t opcode, bool* handled) {
    *handled = true;
    const uint32_t token = reader_->Tokens()[0];
    switch (opcode) {
    case IL_OP_FENCE: {
        const bool thread = Bit(token, 16) != 0;
        // A group of up to 64 threads fits in one wavefront, so thread synchronisation then needs
        // just the plain fence. A group of 65 takes the barrier path.
        const bool real = thread && cfg_->threadGroupSize > kWavefront;
        IRInst* fence;
        if (!real) {
            fence = IRInst::New(OP_FENCE, compiler_);
            fence->SetOperandRegNumber(0, 0, kKindF_T);
            fence->Operand(0).select = SC_MASK_ALL;
        } else {
            // One wavefront's threads wait for the others only outside control flow.
            if (InsideControlFlow()) ctx_->IrFail(kILUnmappedRegisterType);
            BuildThreadIdSetup();
            fence = BuildBarrier(cfg_->threadIdMove);
        }
        // Each memory kind the fence orders is one more operand, with a projection of the fence.
        static constexpr struct {
            uint32_t bit;
            int32_t kind;
        } kOrdered[] = {{17, kKindLDS}, {18, kKindG}, {19, RK_SR}};
        IRInst* projections[3] = {};
        int32_t extra = 0;
        // Token bits 17, 18 and 19 become bits 0, 1 and 2 of payload[1]: a token with 17 and 19
        // set gives 5, two extra operands and two projections. The projections are held back
        // because they read the fence's result and must follow it.
        for (const auto& k : kOrdered) {
            if (!Bit(token, k.bit)) continue;
            AddExtraSource(fence, 0, k.kind, SC_SWIZZLE_IDENTITY);
            fence->payload[1] |= 1u << (k.bit - 17);
            projections[extra++] = scBuildInstr1(OP_IR_PROJECTION, {0, k.kind}, SC_MASK_ALL, {0, kKindF_T},
                                                 SC_SWIZZLE_IDENTITY, cfg_);
        }
        // The barrier gets a block of its own, linked between the code before it and a new block
        // for the code after it. Its projections are appended while current_ is the barrier block;
        // moving that loop below the second block change would separate them from it.
        if (real) {
            // The barrier block holds the barrier from its making.
            Block* barrierBlock = scNewBlock<BarrierBlock>(compiler_, fence);
            cfg_->InsertBlockAfter(current_, barrierBlock);
            scLinkBlocks(current_, barrierBlock);
            current_ = barrierBlock;
        } else {
            Append(fence);
        }
        for (int32_t i = 0; i < extra; ++i) Append(projections[i]);
        if (real) {
            Block* next = scNewBlock<Block>(compiler_);
            cfg_->InsertBlockAfter(current_, next);
            scLinkBlocks(current_, next);
            current_ = insertion_ = next;
            cfg_->hasBarrier = 1;
        } else if (!Bit(token, 18)) {
            fence->SetFlag(15);
            fence->SetFlag(16);
        }
        return true;
    }
    case IL_OP_LDS_WRITE_VEC: {
        // The store moves a vector of four, so the program must have declared at least 4 of local
        // memory per thread, and a group size.
        if (cfg_->localMemoryPerThread < 4 || cfg_->threadGroupSize == 0) ctx_->IrFail(kILBadField);
        pre_.count = post_.count = 0;
        uint32_t* dst = reader_->Dest(0);
        uint32_t* src = reader_->Source(0);
        if (!dst || !src) ctx_->IrFail(kILBadField);
        IRInst* store = IRInst::New(OP_DS_STORE, compiler_);
        store->payload[PW_RESOURCE_INDEX] = (token >> 16) & 0x3;
        // Token bits 18 to 23, a value from 0 to 63; bits 16 and 17 went to the resource index
        // above.
        store->payload[0] = (token >> 18) & 0x3F;
        store->SetOperandRegNumber(0, 0, kKindLDS);
        ApplyDestWriteMask(dst, store);
        // Cleared after ApplyDestWriteMask, so nothing that call leaves in the field stays on the
        // store.
        store->saturate = 0;
        if (!TranslateSource(src, opcode)) return false;
        SetOperandFromToken(store, 1, src);
        uint32_t base = SC_SWIZZLE_IDENTITY;
        scApplyIlSourceModifiers(&base, scIlModifierWord(src), 1, store);
        for (uint32_t i = 0; i < pre_.count; ++i) Append(pre_.items[i]);
        Append(store);
        // Nothing reads local memory back in the same program it writes; the store is a root.
        cfg_->AddFixedRegInstr(store);
        barrierNeeded_ = true;
        return true;
    }
    case IL_OP_CUT:
    case IL_OP_EMIT:
    case IL_OP_EMIT_THEN_CUT: {
        // Counts cuts as well. emitCount_ below differs from it when output lists are on, because
        // cuts return before reaching it.
        ++cfg_->ilEmits;
        // A cut between listed emits writes no vertex: it takes no output list of its own.
        if (opcode == IL_OP_CUT && (cfg_->flags & kStageOutputLists)) return true;
        ++emitCount_;
        // kStageEmitFirst says the first counted operation was an emit inside a loop and no emit
        // has yet been seen outside one. An emit in a loop followed by one after it sets and then
        // clears the flag; it cannot return, since emitCount_ is past 1 by then.
        if (InnermostLoop()) {
            cfg_->flags |= kStageEmitInLoop;
            if (opcode != IL_OP_CUT && emitCount_ == 1) cfg_->flags |= kStageEmitFirst;
        } else if (opcode != IL_OP_CUT) {
            cfg_->flags &= ~kStageEmitFirst;
        }
        if (InnermostIf()) cfg_->flags |= kStageEmitInIf;
        const int32_t ir = opcode == IL_OP_CUT ? OP_CUT : opcode == IL_OP_EMIT ? OP_EMIT : OP_EMIT_CUT;
        Append(scBuildInstr1(ir, {0, RK_MEM}, SC_MASK_X, {0, RK_MEM}, SC_SWIZZLE_XXXX, cfg_));
        // Ends the block after the emit, so two emits never share a block when output lists are in
        // use.
        if (cfg_->flags & kStageOutputLists) {
            Block* next = scNewBlock<Block>(compiler_);
            cfg_->InsertBlockAfter(current_, next);
            scLinkBlocks(current_, next);
            current_ = insertion_ = next;
        }
        return true;
    }
    case IL_OP_RESINFO:
        return TranslateResInfo();
    case IL_OP_MEMEXPORT:
        return TranslateMemExport();
    case IL_OP_SAMPLEINFO:
        return TranslateSampleInfo();
    case IL_OP_SAMPLEPOS:
        return TranslateSamplePos();
    case IL_OP_MEMIMPORT:
        return TranslateMemImport();
    case IL_OP_SCATTER:
        return TranslateScatter();
    default:
        *handled = false;
        return true;
    }
}

// Returns the sample count in x and the constant 1 in the other channels, from either of two
// places. Token bit 24 reads the information buffer; otherwise the SAMPLEINFO instruction queries
// the resource, which is the one case that notes a texture stage.
bool ILTranslator::TranslateSampleInfo() {
    pre_.count = post_.count = 0;
    const uint32_t token = reader_->Tokens()[0];
    const int32_t resource = cfg_->MapResourceNumber(static_cast<int32_t>(ILInstrToken::kControlByte.Get(token)));
    uint32_t* dst = reader_->Dest(0);
    if (!dst) ctx_->IrFail(kILBadField);
    if (!TranslateDest(dst)) return false;
    const ScRegRef t{ctx_->IrNextTempNumber(), RK_R};
    if (Bit(token, 24)) {
        // The count from the per-resource information buffer, at the entry the target gives.
        int32_t entry = 0;
        const int32_t buffer = target_->BufferResourceWithLimit(&entry, compiler_);
        if (buffer < 0) return NotBuilt("the resource-information buffer");
        IRInst* at = IRInst::New(OP_MOV_V, compiler_);
        at->SetOperandRegNumber(0, t.number, t.kind);
        at->Operand(0).select = SC_MASK_X;
        const uint32_t e = static_cast<uint32_t>(entry);
        at->SetSourceIntLiteral(cfg_, 1, e, e, e, e);
        Append(at);
        // t is both address and result: the move above puts the entry in t.x, and the load
        // replaces it with the count.
        scBuildLdBuffer(t, buffer, kSelectXOnes, current_, cfg_);
    } else {
        cfg_->NoteTextureStage(resource);
        IRInst* count = IRInst::New(OP_SAMPLEINFO, compiler_);
        count->SetOperandRegNumber(0, t.number, t.kind);
        count->Operand(0).select = SC_MASK_ALL;
        count->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(resource);
        count->payload[PW_FETCH_SWIZZLE] = kSelectWOnes;
        Append(count);
    }
    // Both ways leave the count in x, so one conversion serves them. Token bit 25 keeps it an
    // integer.
    if (!Bit(token, 25)) Append(scBuildInstr1(OP_INT_TO_FLT, t, SC_MASK_X, t, SC_SWIZZLE_XXXX, cfg_));
    IRInst* out = IRInst::New(OP_MOV_V, compiler_);
    SetOperandFromToken(out, 0, dst);
    ApplyDestWriteMask(dst, out);
    out->SetOperandRegNumber(1, t.number, t.kind);
    out->Operand(1).select = SC_SWIZZLE_IDENTITY;
    Append(out);
    for (uint32_t i = 0; i < post_.count; ++i) Append(post_.items[i]);
    return true;
}

// Builds an allocation, an address and a write, tied together by extra operands on kKindM_RSC and
// RK_ADDR. Both sources are translated before anything is appended, so a source that fails leaves
// no partial export in the block.
bool ILTranslator::TranslateMemExport() {
    pre_.count = post_.count = 0;
    const uint32_t token = reader_->Tokens()[0];
    const uint32_t control = ILInstrToken::kControl.Get(token) & 0x3F;
    uint32_t slot = (token >> 23) & 0x3F;
    // Slots 0 to 4 stand as given; a larger number, such as 7, falls back to slot 0.
    if (slot >= kMemExportSlots) slot = 0;
    IRInst* alloc = IRInst::New(OP_IR_ALLOC_MEM, compiler_);
    alloc->SetOperandRegNumber(0, 0, kKindM_RSC);
    alloc->Operand(0).select = SC_MASK_ALL;
    alloc->payload[0] = 0;

    // Sources read as the IL gives them, after their own steps.
    auto source = [&](IRInst* inst, int32_t i, uint32_t index) {
        uint32_t* src = reader_->Source(index);
        if (!src) ctx_->IrFail(kILBadField);
        if (!TranslateSource(src, IL_OP_MEMEXPORT)) return false;
        SetOperandFromToken(inst, i, src);
        uint32_t base = SC_SWIZZLE_IDENTITY;
        scApplyIlSourceModifiers(&base, scIlModifierWord(src), i, inst);
        return true;
    };
    auto extraSource = [&](IRInst* inst, int32_t kind) { AddExtraSource(inst, 0, kind, SC_SWIZZLE_IDENTITY); };
    // The address: x of source 0 times (0, 1, 0, 0) plus the reference {19, 18, 17, 16}, each with the
    // control field in its high half.
    IRInst* address = IRInst::New(OP_MULADD_V, compiler_);
    address->SetOperandRegNumber(0, 0, RK_ADDR);
    address->Operand(0).select = SC_MASK_ALL;
    if (!source(address, 1, 0)) return false;
    // Repeats whichever channel the source's x selects after its modifiers: a source whose x reads
    // z gets 0x02020202. The multiplier (0, 1, 0, 0) then lets the address into y alone, and the
    // other channels hold their reference literals.
    address->SetSwizzle(1, address->SwizzleByte(1, 0) * 0x01010101u);
    address->SetSourceFloatLiteral(cfg_, 2, 0, kFloatOneBits, 0, 0);
    // With a control field of 2 the first reference is 2 << 16 | 19, or 0x00020013.
    address->SetSourceRefLiteral(cfg_, 3, control << 16 | 19, control << 16 | 18, control << 16 | 17, control << 16 | 16);
    extraSource(address, kKindM_RSC);
    // From the second export on, the address also reads the address register, which makes it
    // depend on the previous export's address and keeps the two in order.
    if (memExported_) extraSource(address, RK_ADDR);
    address->SetFlag(IRF_KEPT);
    IRInst* write = IRInst::New(OP_MOV_V, compiler_);
    write->SetOperandRegNumber(0, static_cast<int32_t>(slot), RK_MEM);
    write->Operand(0).select = SC_MASK_ALL;
    if (!source(write, 1, 1)) return false;
    extraSource(write, RK_ADDR);
    extraSource(write, kKindM_RSC);
    write->SetFlag(IRF_KEPT);

    Append(alloc);
    for (uint32_t i = 0; i < pre_.count; ++i) Append(pre_.items[i]);
    Append(address);
    Append(write);
    cfg_->AddFixedRegInstr(address);
    cfg_->AddFixedRegInstr(write);
    memExported_ = true;
    return true;
}

// Queries the size of a resource at the level given by the source. The level is first moved to a
// temporary so that its swizzle and modifiers are applied before the query reads it, and the sizes
// are converted in place before the masked move to the destination.
bool ILTranslator::TranslateResInfo() {
    pre_.count = post_.count = 0;
    const uint32_t token = reader_->Tokens()[0];
    const int32_t resource = cfg_->MapResourceNumber(static_cast<int32_t>(ILInstrToken::kControlByte.Get(token)));
    cfg_->NoteTextureStage(resource);
    uint32_t* dst = reader_->Dest(0);
    uint32_t* src = reader_->Source(0);
    if (!dst || !src) ctx_->IrFail(kILBadField);
    if (!TranslateDest(dst)) return false;
    const ScRegRef level{ctx_->IrNextTempNumber(), RK_R};
    if (!TranslateSource(src, IL_OP_RESINFO)) return false;
    IRInst* mov = IRInst::New(OP_MOV_V, compiler_);
    mov->SetOperandRegNumber(0, level.number, level.kind);
    mov->Operand(0).select = SC_MASK_ALL;
    SetOperandFromToken(mov, 1, src);
    uint32_t base = SC_SWIZZLE_IDENTITY;
    scApplyIlSourceModifiers(&base, scIlModifierWord(src), 1, mov);
    const ScRegRef result{ctx_->IrNextTempNumber(), RK_R};
    IRInst* info = scBuildInstr1(OP_RES_INFO, result, SC_MASK_ALL, level, SC_SWIZZLE_IDENTITY, cfg_);
    info->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(resource);
    for (uint32_t i = 0; i < pre_.count; ++i) Append(pre_.items[i]);
    Append(mov);
    Append(info);
    // Sizes are integers; unless the integer form is asked for, the size channels and the level
    // count in w become floats.
    if (((token >> 24) & 0x1F) != 1) {
        const int32_t dimension = cfg_->ResourceDimension(resource);
        // Counts the size channels, array slices included. Dimension 2 has two, so x, y and w are
        // converted and z keeps its raw value; dimension 9 has three, which converts all four
        // channels. The conversion is a scalar operation, hence one instruction a channel.
        const int32_t sizes = dimension == 1 ? 1 : (dimension == 2 || dimension == 5 || dimension == 8) ? 2 : 3;
        for (int32_t c = 0; c < 4; ++c) {
            if (c >= sizes && c != 3) continue;
            const uint32_t mask = scWithByte(SC_MASK_NONE, static_cast<uint32_t>(c), 0);
            Append(scBuildInstr1(OP_INT_TO_FLT, result, mask, result, static_cast<uint32_t>(c) * 0x01010101u, cfg_));
        }
    }
    IRInst* out = IRInst::New(OP_MOV_V, compiler_);
    SetOperandFromToken(out, 0, dst);
    ApplyDestWriteMask(dst, out);
    out->SetOperandRegNumber(1, result.number, result.kind);
    out->Operand(1).select = SC_SWIZZLE_IDENTITY;
    Append(out);
    for (uint32_t i = 0; i < post_.count; ++i) Append(post_.items[i]);
    return true;
}
