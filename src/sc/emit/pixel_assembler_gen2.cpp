// PixelAssemblerGen2: the second-generation older pixel unit's records. Its ALU records read each
// argument from a slot (3: the presubtract result) through a swizzle of per-channel codes (0-3 a
// channel, 4 0.0, 5 0.5, 6 1.0), and carry the predicate an instruction runs under. The unit's
// own hardware opcodes for a few rows are held here, never written into the shared table.
#include <initializer_list>
#include <new>

#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/compare_kind.h"
#include "sc/compiler.h"
#include "sc/emit/emission_support.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/emit/pixel_assembler.h"
#include "sc/target/unit_targets.h"
#include "sc/emit/pixel_gen2_codes.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr uint32_t kColourZeros = kPixel2Zero | kPixel2Zero << 3 | kPixel2Zero << 6;
constexpr uint32_t kColourOnes = kPixel2One | kPixel2One << 3 | kPixel2One << 6;
constexpr uint32_t kAlphaZero = kPixel2Zero << 9;
constexpr uint32_t kAlphaOne = kPixel2One << 9;
constexpr uint8_t kSourceBit = 0x80;  // set on every argument source byte
constexpr uint8_t kPresubSource = 3;
constexpr uint32_t kFlagSetsPredicate = 25;       // 0x2000000
constexpr uint32_t kEncodedForm = 3;              // a literal's form word: read from a slot
constexpr uint32_t kFlagPredicateOutput = 19;     // 0x80000

uint32_t Code(uint32_t swizzle, int32_t c) { return scByte(swizzle, c); }

struct Override {
    int32_t op;
    int32_t hw;
};
// Rows whose hardware opcode differs on this generation.
constexpr Override kOverrides[] = {
    {OP_SIN, 12}, {OP_COS, 13}, {OP_DSX_V, 11}, {OP_DSX, 14}, {OP_DSY_V, 12}, {OP_DSY, 15},
    {OP_FETCHTEXTURELOD, 5}, {OP_FETCHTEXTUREMAPGRADIENTS, 6}, {OP_FETCHTEXTUREUNCACHED, 7},
};

}  // namespace

int32_t PixelAssemblerGen2::HardwareOpcode(int32_t op) {
    for (const Override& o : kOverrides)
        if (o.op == op) return o.hw;
    return PixelAssembler::HardwareOpcode(op);
}

void PixelAssemblerGen2::NotePredicate(IRInst* inst) {
    uint8_t* r = stream_.Current();
    const bool setter = inst->TestFlag(kFlagSetsPredicate) || inst->TestFlag(kFlagPredicateOutput);
    const int32_t condition = setter ? 0 : inst->predicateCondition;
    if (condition != 2 && condition != 3) return;
    uint32_t sel5 = 0, sel7 = 0;
    scPixel2PredicateSelect(inst->MarkedExtraSourceSwizzle(), &sel5, &sel7);
    scPixelSet(r, PixelField::AluPredSel0, sel5);
    scPixelSet(r, PixelField::AluPredSel1, sel7);
    const uint32_t onFalse = condition == 3 ? 1 : 0;
    scPixelSet(r, PixelField::AluPredCond0, onFalse);
    scPixelSet(r, PixelField::AluPredCond1, onFalse);
}

bool PixelAssemblerGen2::EncodeHalves(IRInst* inst, PixelAluPlan* plan) {
    // A compare whose output is the predicate (a record of kind 4) is laid out below; other
    // instructions that set it through their output are not yet.
    const bool predicateCompare = inst->TestFlag(kFlagPredicateOutput) && inst->Opcode() == OP_IR_CMP2;
    // Per half and argument: the source byte, the select word (colour codes at bits 0-8, the alpha
    // code at bits 9-11) and the modifier. Arguments past the sources keep the record's start.
    uint32_t word[2][3] = {{kColourZeros, kColourZeros, kColourZeros}, {kAlphaZero, kAlphaZero, kAlphaZero}};
    uint8_t src[2][3] = {};
    uint8_t mod[2][3] = {};
    for (int32_t a = 0; a < plan->arguments; ++a) {
        for (int32_t b = 0; b < 2; ++b) {
            word[b][a] = 0;
            mod[b][a] = plan->modifier[a];
            if (!plan->use[b]) continue;
            const PixelArgRead& rd = plan->read[b][a];
            switch (rd.kind) {
            case PixelArgRead::SLOT:
                src[b][a] = rd.slot;
                word[b][a] = b == 0 ? scPixel2ColourSelect(rd.swizzle) : scPixel2AlphaSelect(rd.swizzle);
                break;
            case PixelArgRead::OTHER_BANK:
                // The value is in the alpha bank: only the channels reading w reach it.
                src[b][a] = rd.slot;
                for (int32_t c = 0; c < 3; ++c)
                    if (Code(rd.swizzle, c) == 3) word[b][a] |= 3u << (3 * c);
                break;
            case PixelArgRead::LITERAL: {
                uint32_t bits[4];
                for (int32_t c = 0; c < 4; ++c) bits[c] = rd.literal->LiteralValue(c);
                for (int32_t c = b == 0 ? 0 : 3; c < (b == 0 ? 3 : 4); ++c) {
                    // A value with no code of its own has no slot on this path either.
                    const int32_t code = scPixel2LiteralCode(Code(rd.swizzle, c), bits);
                    if (code < 0) return Unencodable();
                    word[b][a] |= static_cast<uint32_t>(code) << (3 * c);
                }
                break;
            }
            case PixelArgRead::PRESUB:
                src[b][a] = kPresubSource;
                word[b][a] = b == 0 ? scPixel2ColourSelect(rd.swizzle) : scPixel2AlphaSelect(rd.swizzle);
                break;
            default:
                break;
            }
        }
    }
    uint8_t* r = stream_.Current();
    // The compare's side whose negate turns the sum into the difference, and the mode in which the
    // result is compared with 0, by comparison kind.
    int32_t side = 1;
    uint32_t mode = 0;
    if (predicateCompare) {
        static const int32_t kSide[6] = {1, 1, 0, 1, 1, 0};
        static const uint32_t kMode[6] = {0, 3, 1, 2, 1, 2};
        const int32_t k = scCompareKind(inst);
        if (k >= 0 && k <= 5) side = kSide[k], mode = kMode[k];
        for (int32_t b = 0; b < 2; ++b) mod[b][side] ^= 1;
    }
    static const PixelField kSrc[2][3] = {{PixelField::AluColourArgA, PixelField::AluColourArgB, PixelField::AluColourArgC},
                                          {PixelField::AluAlphaArgA, PixelField::AluAlphaArgB, PixelField::AluAlphaArgC}};
    static const PixelField kSwz[2][3] = {{PixelField::AluColourSwzA, PixelField::AluColourSwzB, PixelField::AluColourSwzC},
                                          {PixelField::AluAlphaSwzA, PixelField::AluAlphaSwzB, PixelField::AluAlphaSwzC}};
    static const PixelField kMod[2][3] = {{PixelField::AluColourModA, PixelField::AluColourModB, PixelField::AluColourModC},
                                          {PixelField::AluAlphaModA, PixelField::AluAlphaModB, PixelField::AluAlphaModC}};
    for (int32_t b = 0; b < 2; ++b) {
        if (!plan->use[b]) continue;
        const uint32_t ones = b == 0 ? kColourOnes : kAlphaOne;
        const uint32_t zeros = b == 0 ? kColourZeros : kAlphaZero;
        int32_t opcode = plan->hwOpcode[b];
        if (opcode < 0) {
            switch (plan->rowOpcode[b]) {
            case OP_ADD_V: case OP_ADD: case OP_IR_CMP2:
                // a + b = a x 1.0 + b.
                src[b][2] = src[b][1], mod[b][2] = mod[b][1], word[b][2] = word[b][1];
                word[b][1] = ones, mod[b][1] = 0;
                opcode = 0;
                break;
            case OP_MUL_V: case OP_scalar_MUL:
                word[b][2] = zeros;
                opcode = 0;
                break;
            case OP_MOV_V: case OP_MOV:
                word[b][1] = ones;
                word[b][2] = zeros;
                opcode = 0;
                break;
            case OP_SCATTER:
                // Colour A.z, B.x and B.y read 1.0, C reads 0.0; alpha A and B read 0.0.
                stream_.NoteScatter();
                if (b == 0) {
                    word[b][0] = (word[b][0] & ~(7u << 6)) | 6u << 6;
                    word[b][1] = (word[b][1] & ~0x3Fu) | 6u | 6u << 3;
                    word[b][2] = kColourZeros;
                } else {
                    word[b][0] = word[b][1] = kAlphaZero;
                }
                opcode = 0;
                break;
            case OP_CNDGE_V: case OP_IR_CND05_V: {
                // A takes B's argument, B takes C's, C takes A's.
                const uint8_t s0 = src[b][0], m0 = mod[b][0];
                const uint32_t w0 = word[b][0];
                for (int32_t a = 0; a < 2; ++a) src[b][a] = src[b][a + 1], mod[b][a] = mod[b][a + 1], word[b][a] = word[b][a + 1];
                src[b][2] = s0, mod[b][2] = m0, word[b][2] = w0;
                const bool cnd05 = plan->rowOpcode[b] == OP_IR_CND05_V;
                opcode = b == 0 ? (cnd05 ? 7 : 8) : (cnd05 ? 5 : 6);
                break;
            }
            default:
                return Unencodable();
            }
        }
        for (int32_t a = 0; a < 3; ++a) {
            scPixelSet(r, kSwz[b][a], b == 0 ? (word[b][a] & 0x1FF) : ((word[b][a] >> 9) & 7));
            scPixelSet(r, kMod[b][a], mod[b][a]);
        }
        scPixelSet(r, b == 0 ? PixelField::AluColourOpcode : PixelField::AluAlphaOpcode, static_cast<uint32_t>(opcode));
        scPixelSet(r, b == 0 ? PixelField::AluColourSat : PixelField::AluAlphaSat, inst->saturate ? 1 : 0);
        scPixelSet(r, b == 0 ? PixelField::AluColourShift : PixelField::AluAlphaShift, scPixelOutputShift(inst->outputShift));
    }
    // The other member of the group may drive the half this instruction leaves alone: its
    // sources stay, only the mark bit is set on them.
    for (int32_t b = 0; b < 2; ++b)
        for (int32_t a = 0; a < 3; ++a)
            scPixelSet(r, kSrc[b][a], (plan->use[b] ? src[b][a] : scPixelGet(r, kSrc[b][a])) | kSourceBit);
    if (predicateCompare) {
        // No register is written: the output fields carry the mode.
        scPixelSet(r, PixelField::Kind, PRK_ALU_PREDICATE);
        for (PixelField f : {PixelField::AluColourDst, PixelField::AluColourMask, PixelField::AluAlphaDst,
                             PixelField::AluAlphaWritten})
            scPixelSet(r, f, 0);
        uint32_t xyz = 0;
        for (int32_t c = 0; c < 3; ++c)
            if (inst->WritesChannel(c)) xyz |= 1u << c;
        if (plan->use[0]) {
            scPixelSet(r, PixelField::AluColourOutMask, xyz);
            scPixelSet(r, PixelField::AluColourOutIndex, mode);
        }
        if (plan->use[1]) scPixelSet(r, PixelField::AluAlphaOut, inst->WritesW() ? 1 : 0);
        scPixelSet(r, PixelField::AluAlphaOutIndex, mode);
        // The alpha side's modifier changes even when the half is idle.
        if (!plan->use[1]) scPixelSet(r, kMod[1][side], scPixelGet(r, kMod[1][side]) ^ 1);
    }
    // Another instruction that sets the predicate through its output: the output fields carry the
    // mode of its predicate condition beside the register it writes.
    if (inst->TestFlag(kFlagPredicateOutput) && !predicateCompare && !inst->TestFlag(kFlagSetsPredicate)) {
        const uint32_t m = scPixel2PredicateCompare(inst->predicateKind);
        scPixelSet(r, PixelField::Kind, PRK_ALU_PREDICATE);
        if (plan->use[0]) {
            uint32_t xyz = 0;
            for (int32_t c = 0; c < 3; ++c)
                if (inst->WritesChannel(c)) xyz |= 1u << c;
            scPixelSet(r, PixelField::AluColourOutMask, xyz);
            scPixelSet(r, PixelField::AluColourOutIndex, m);
        }
        if (plan->use[1]) scPixelSet(r, PixelField::AluAlphaOut, inst->WritesW() ? 1 : 0);
        scPixelSet(r, PixelField::AluAlphaOutIndex, m);
    }
    // The result also sets the predicate: it is compared with 0 in the mode of its compare kind.
    if (inst->TestFlag(kFlagSetsPredicate)) {
        scPixelSet(r, PixelField::AluPredWrite, plan->use[0] ? 0 : 1);
        scPixelSet(r, PixelField::AluPredCompare, scPixel2PredicateCompare(inst->predicateKind));
        scPixelSet(r, PixelField::AluWritesPred, 1);
    }
    return true;
}

void PixelAssemblerGen2::VisitTextureFetch(IRInst* inst, int32_t, Compiler*) {
    const int32_t op = inst->Opcode();
    // The explicit gradients (sources 2 and 3) are read from general registers, each through a
    // swizzle of two bits per channel; preparation has put any other value into one.
    uint32_t gradient[2] = {}, gradientSwizzle[2] = {};
    if (op == OP_FETCHTEXTUREMAPGRADIENTS) {
        for (int32_t k = 0; k < 2; ++k) {
            const IRInst* g = inst->SourceDef(2 + k);
            if (!g || g->Opcode() == OP_MIX || !g->WritesGpr() || inst->SourceHasModifier(2 + k)) {
                Unencodable();
                return;
            }
            gradient[k] = static_cast<uint32_t>(scAssignedRegister(g));
            for (int32_t c = 0; c < 4; ++c) gradientSwizzle[k] |= (Code(inst->Swizzle(2 + k), c) & 3) << (2 * c);
        }
    }
    IRInst* coord = inst->SourceDef(1);
    uint32_t swizzle = inst->Swizzle(1);
    if (coord && coord->Opcode() == OP_MIX) {
        // Only a MIX whose read channels all come from its source 1 has a form here.
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t from = Code(swizzle, c);
            if (from <= 3 && Code(coord->Swizzle(1), static_cast<int32_t>(from)) > 3) {
                Unencodable();
                return;
            }
        }
        swizzle = scComposeSwizzle(coord->Swizzle(1), swizzle);
        coord = coord->SourceDef(1);
    }
    const bool kill = op == OP_FETCHTEXTUREMAPKILL;
    const auto stage = static_cast<uint32_t>(inst->payload[PW_RESOURCE_INDEX]);
    uint8_t* r = stream_.Current();
    scPixelSet(r, PixelField::Kind, PRK_TEXTURE);
    scPixelSet(r, PixelField::TexCoord, coord ? static_cast<uint32_t>(scAssignedRegister(coord)) : 0);
    const int32_t hw = HardwareOpcode(op);
    if (hw >= 0) scPixelSet(r, PixelField::TexOpcode, static_cast<uint32_t>(hw));
    uint32_t written = 0;
    if (kill) {
        scPixelSet(block_, PixelField::TrlFetchKill, 1);
        // The kill tests the channels its coordinate read, read in place.
        for (int32_t c = 0; c < 4; ++c)
            if (Code(swizzle, c) <= 3) written |= 1u << Code(swizzle, c);
        swizzle = SC_SWIZZLE_IDENTITY;
    } else {
        NoteTextureStage(static_cast<int32_t>(stage));
        if (!coord || coord->Opcode() != OP_IR_LOAD_INTERP) scPixelSet(block_, PixelField::TrlStageCoords, 1, stage);
        scPixelSet(r, PixelField::TexDst, static_cast<uint32_t>(scAssignedRegister(inst)));
        scPixelSet(r, PixelField::TexStage, stage);
        const uint32_t d = Host()->TextureDimension(stage);
        uint32_t mask = d == 1 ? 14 : d == 2 ? 12 : (d == 3 || d == 4) ? 8 : 0;
        if (op == OP_FETCHTEXTUREMAPPROJ || op == OP_FETCHTEXTUREMAPBIAS || op == OP_FETCHTEXTURELOD) mask &= 7;
        scPixelSet(r, PixelField::TexCoordMask, mask);
        for (int32_t c = 0; c < 4; ++c)
            if (inst->WritesChannel(c)) written |= 1u << c;
        if (ShaderOption(73) && !inst->TestFlag(12)) scPixelSet(r, PixelField::TexHint, 1);
    }
    uint32_t two = 0;
    for (int32_t c = 0; c < 4; ++c) two |= (Code(swizzle, c) & 3) << (2 * c);
    scPixelSet(r, PixelField::TexSwizzle, two);
    scPixelSet(r, PixelField::TexGrad0, gradient[0]);
    scPixelSet(r, PixelField::TexGrad1, gradient[1]);
    scPixelSet(r, PixelField::TexGradSel0, gradientSwizzle[0]);
    scPixelSet(r, PixelField::TexGradSel1, gradientSwizzle[1]);
    scPixelSet(r, PixelField::TexWritten, written & 7);
    scPixelSet(r, PixelField::TexWWritten, (written >> 3) & 1);
}

void PixelAssemblerGen2::BeginShader(AssemblerDriver* driver, int32_t shaderIndex, Compiler* compiler) {
    PixelAssembler::BeginShader(driver, shaderIndex, compiler);
    ifTop_ = dynamicDepth_ = mergedPops_ = loopTop_ = loops_ = calls_ = entries_ = 0;
    staticFooterPosition_ = lastClosedJump_ = -1;
}

void PixelAssemblerGen2::FinishProgram() {
    uint32_t t = Host()->FreeTemporaries();
    if (t > 0) --t;
    // The program must end on an ALU record, and a static if must have a record to land on.
    const uint32_t index = stream_.CurrentIndex();
    const bool lastIsAlu = index > stream_.LastInput() + 1 &&
                           scPixelGet(scPixelRecord(block_, index - 1), PixelField::Kind) == PRK_ALU;
    if (index > stream_.LastInput() + 1 && (!lastIsAlu || Position(index) == staticFooterPosition_)) {
        StartAlu();
        stream_.NextRecord();
    }
    stream_.Finish(static_cast<uint32_t>(HighestStage() + 1), Host()->StageRecordWord(), t, HighestConstant());
}

Assembler* scCreatePixelAssemblerGen2(Compiler* compiler, PixelTargetGen2* target) {
    return new (compiler->PassArena()) PixelAssemblerGen2(compiler, scNewCompilerPixelAsmHost(compiler, target, target));
}

void PixelAssemblerGen2::MemoryOutput(IRInst* inst, uint8_t* record, bool colour, bool alpha, uint32_t written) {
    PixelAssembler::MemoryOutput(inst, record, colour, alpha, written);
    // A memory export writes every channel; its output index fields carry how it is written.
    constexpr uint32_t kFlagNewPhase = 10;  // 0x400
    const uint32_t how = (inst->payload[0] == 0 ? 2u : 0u) | (inst->TestFlag(kFlagNewPhase) ? 1u : 0u);
    scPixelSet(record, PixelField::AluColourOutMask, 7);
    scPixelSet(record, PixelField::AluColourOutIndex, how);
    scPixelSet(record, PixelField::AluAlphaOut, 1);
    scPixelSet(record, PixelField::AluAlphaOutIndex, how);
    if (scPixelGet(block_, PixelField::TrlColourOutputs) < 1) scPixelSet(block_, PixelField::TrlColourOutputs, 1);
}

bool PixelAssemblerGen2::PlaceLiteral(const IRInst* def, int32_t* value) {
    if (def->payload[PW_LIT_KEY] != kEncodedForm) return false;
    // The value of the first float channel of a literal load (0 otherwise).
    uint32_t v = 0;
    if (def->IsLiteralLoad()) {
        for (int32_t c = 0; c < 4; ++c) {
            if (!def->LiteralChannelDefined(c) || def->LiteralType(c) != SC_LIT_FLOAT) continue;
            v = def->LiteralValue(c);
            break;
        }
    }
    int32_t code = 0, scale = 0;
    if (!Host()->EncodeShortFloat(v, &code, &scale)) return false;
    *value = (scale | 0x400) << 3 | code;
    return true;
}
