// Instruction set-up per opcode: descriptor slot 0.
//
// The instruction constructor resets a new instruction and then lets its descriptor set the
// destination and source counts, the flags, the payload and the fixed registers the opcode needs.
// The counts and flags come from one table (one row per opcode); the opcodes with more to do have an
// action. A few actions adapt the compiler's own descriptor to the current target; those changes
// last until the descriptor table is rebuilt at the next compile.
#include <array>
#include <initializer_list>

#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_descriptor.h"

namespace {

// Unit feature bits of the target that instruction set-up reads.
constexpr uint32_t TARGET_LOAD_STORE_B = 0x80000;
constexpr uint32_t TARGET_BINARY_DERIVATIVES = 0x200000;
constexpr uint32_t TARGET_BINARY_PRED_SET = 0x400000;

// Instruction flag masks of the first flag word.
constexpr uint32_t F_FIXED = 0x2;
constexpr uint32_t F_8 = 0x8;
constexpr uint32_t F_KEPT = 0x10;
constexpr uint32_t F_PHYSICAL = 0x40;
constexpr uint32_t F_8000 = 0x8000;
constexpr uint32_t F_10000 = 0x10000;

enum class Action : uint8_t {
    None,
    FixedList,      // joins the flow graph's fixed-register list
    LitV,           // one source on units whose LIT_V is unary
    PredSet,        // two sources with target flag 0x400000
    Derivative,     // two sources with target flag 0x200000
    KindBinary,     // the descriptor becomes a binary opcode
    Phi,            // counted in the flow graph
    LoadConst,      // index -1, writes C0, joins the constant-write list
    LoadTemp,       // writes R0
    LoadVertex,     // writes V0; with option 74 also flags 0x8 and 0x10
    MemIndex,       // writes SMI0
    LoadInterp,     // input channel words usage 6, payload words 55 and 0
    Export,         // as EXPORT: nothing written yet, fixed list outside geometry programs
    ExportRing,     // as EXPORT without touching the write mask
    Load,           // fetch swizzle identity; the kind follows the target
    CbLoad,         // as LOAD without the kind changes
    Store,          // the kind follows the target
    Fetch,          // FETCHVERTEX, LD_BUFFER, IMMED_CONST_LOAD
    Mix,            // sources read nothing until a rewrite fills them
    Texture,        // texture fetches: fetch-state record and index words
};

struct InitRow {
    int8_t dest = -1;  // -1: the reset's value stays
    int8_t src = -1;
    uint32_t flags = 0;
    Action action = Action::None;
};

using InitTable = std::array<InitRow, IR_OPCODE_COUNT>;

void Rows(InitTable& t, std::initializer_list<int32_t> ops, int8_t dest, int8_t src, uint32_t flags = 0,
          Action action = Action::None) {
    for (int32_t op : ops) t[op] = {dest, src, flags, action};
}

void Range(InitTable& t, int32_t first, int32_t last, int8_t dest, int8_t src, uint32_t flags = 0,
           Action action = Action::None) {
    for (int32_t op = first; op <= last; ++op) t[op] = {dest, src, flags, action};
}

// Texture fetch source counts by opcode.
int8_t TextureSources(int32_t op) {
    switch (op) {
    case OP_SAMPLEINFO: return 0;
    case OP_FETCHTEXTUREMAPGRADIENTS:
    case OP_SAMPLE_G: return 3;
    case OP_SAMPLE_G_CA: return 4;
    case OP_SAMPLE_CA:
    case OP_SAMPLE_B_CA:
    case OP_Sample_l_ca:
    case OP_Sample_lz_ca:
    case OP_SAMPLE_C_CA:
    case OP_SAMPLE_CLZ_CA:
    case OP_fetch4_CA: return 2;
    default: return 1;
    }
}

InitTable BuildTable() {
    InitTable t{};
    // Two-source arithmetic, compares and LDS operations.
    Rows(t, {OP_ADD_V, OP_MUL_V, OP_MAX_V, OP_MIN_V, OP_CUBE_V, OP_DOT3_V, OP_DOT4_V, OP_DST_V, OP_SETE_V,
             OP_SETGT_V, OP_SETGE_V, OP_SETNE_V, OP_PRED_SETE_PUSH_V, OP_PRED_SETNE_PUSH_V, OP_PRED_SETGT_PUSH_V,
             OP_PRED_SETGE_PUSH_V, OP_ADD, OP_scalar_SUB, OP_scalar_MUL, OP_MAX, OP_MIN, OP_ADD_CONST_0,
             OP_MUL_CONST_0, OP_SUB_CONST_0, OP_ADD_CONST_1, OP_MUL_CONST_1, OP_SUB_CONST_1, OP_SETGT, OP_MUL_PREV2,
             OP_CMOVEQ_V, OP_CMOVGE_V, OP_CMOVGT_V, OP_CMOVNE_V, OP_COLOR_FOG_2, OP_MUL_IEEE, OP_MAX_DX10,
             OP_MIN_DX10, OP_SETE_DX10, OP_SETGT_DX10, OP_SETGE_DX10, OP_SETNE_DX10, OP_ANDi, OP_ORi, OP_XORi,
             OP_ADDi, OP_MAXi, OP_MINi, OP_MAXui, OP_MINui, OP_SUBi, OP_SETEi, OP_SETGTi, OP_SETGEi, OP_SETGTui,
             OP_SETGEui, OP_SETNEi, OP_PRED_SETEi, OP_PRED_SETGTi, OP_PRED_SETGEi, OP_PRED_SETNEi, OP_PRED_SETLTi,
             OP_DOT4_ieee, OP_DOT3_IEEE, OP_ASHR_INT, OP_LSHR_INT, OP_LSHL_INT, OP_MULLO_INT, OP_MULHI_INT,
             OP_MULLO_UINT, OP_MULHI_UINT, OP_ADD_64, OP_MUL_64, OP_LDEXP_64, OP_DS_LOAD, OP_UDIV, OP_USHR, OP_UMOD},
         1, 2);
    Range(t, OP_LDS_WRITE, OP_LDS_XOR, 1, 2);
    Range(t, OP_LDS_READ_ADD, OP_LDS_READ_XCHG, 1, 2);
    // One-source operations.
    Rows(t, {OP_FLOOR_V, OP_FRACT_V, OP_MAX4_V, OP_TRUNC_V, OP_MOVA_RND_V, OP_MOV_V, OP_EXP, OP_FRACT, OP_LOG_CLAMP,
             OP_LOG_IEEE, OP_RECIP_CLAMP, OP_RECIP_FF, OP_RECIP_IEEE, OP_RECIPSQRT_CLAMP, OP_RECIPSQRT_FF,
             OP_RECIPSQRT_IEEE, OP_SQRT, OP_TRUNC, OP_SIN, OP_COS, OP_PRED_SET_INV, OP_PRED_SET_POP,
             OP_PRED_SET_RSTORE, OP_SETE, OP_SETGE, OP_ADD_PREV, OP_MUL_PREV, OP_SUB_PREV, OP_MOVA_RND, OP_MOVA_FLOOR,
             OP_MOV, OP_CALLEE_DEF, OP_MOVA_FLR_V, OP_EXPP, OP_LOGP, OP_OBELV_EXP_BASEE, OP_COLOR_FOG, OP_CEIL,
             OP_RNDNE, OP_MOVA_GPR_INT, OP_MOVA_INT, OP_NOTi, OP_FLT_TO_INT, OP_INT_TO_FLT, OP_UINT_TO_FLT,
             OP_RECIP_INT, OP_RECIP_UINT, OP_EMIT, OP_CUT, OP_EMIT_CUT, OP_FLT_TO_UINT, OP_FREXP_64,
             OP_FLT64_TO_FLT32, OP_FLT32_TO_FLT64, OP_FRACT_64, OP_LDS_READ, OP_LDS_QPOP},
         1, 1);
    // Three-source operations.
    Rows(t, {OP_MULADD_V, OP_DOT2ADD_V, OP_CNDE_V, OP_CNDGE_V, OP_CNDGT_V, OP_IR_CND05_V, OP_IR_DP3ADD, OP_MAD,
             OP_CNDE, OP_CNDGE, OP_CNDGT, OP_CNDE_249, OP_CNDGT_250, OP_CNDGE_251, OP_SCATTER, OP_CNDE_INT,
             OP_CNDGT_INT, OP_CNDGE_INT, OP_DOT2ADD_IEEE, OP_MULADD_IEEE, OP_MULADD, OP_MUL_LIT, OP_MULADD_64,
             OP_LDS_CMP_XCHG, OP_INTERP_XY, OP_INTERP_ZW, OP_UMAD, OP_UDIV_PREVN, OP_UMOD_PREVN},
         1, 3);
    // CJMP, ALLOC, FLOOR, SETNE, the load and call markers, POW and the rest keep the reset's counts.
    Rows(t, {OP_CCALL, OP_RET, OP_RET_DYN, OP_RET_DYN_SW}, 0, 0, F_8 | F_KEPT | F_8000 | F_10000);
    Range(t, OP_KILLE_V, OP_KILLNE_V, 1, 2, F_KEPT, Action::FixedList);
    Rows(t, {OP_KILLGT_INT, OP_KILLGE_INT, OP_KILLGT_UINT, OP_KILLGE_UINT, OP_KILLE_INT, OP_KILLNE_INT}, 1, 2, F_KEPT,
         Action::FixedList);
    Rows(t, {OP_KILLE, OP_KILLGT, OP_KILLGE, OP_KILLNE, OP_KILLONE, OP_DS_STORE}, 1, 1, F_KEPT, Action::FixedList);
    Rows(t, {OP_LIT_V}, 1, 3, 0, Action::LitV);
    Range(t, OP_PRED_SETE, OP_PRED_SETGE, 1, 1, 0, Action::PredSet);
    Rows(t, {OP_PRED_SET_CLR, OP_IR_REG_DEFINE}, 1, 0);
    Range(t, OP_DSX_V, OP_DSY, 1, 1, 0, Action::Derivative);
    Rows(t, {OP_DOT4_8S, OP_DOT4IEEE_8S}, 1, 8);
    Range(t, OP_PRED_SETGT_64, OP_PRED_SETGE_64, 1, 2, 0, Action::KindBinary);
    Range(t, OP_IR_ALLOC_POS, OP_IR_ALLOC_INTERP, 1, 0, F_8000 | F_10000);
    Rows(t, {OP_IR_LOOP_INDEX, OP_IR_PRESUB_BX2NEG, OP_IR_PRESUB_INVERT}, 1, 1, F_8000 | F_10000);
    Rows(t, {OP_IR_PRESUB_SUB, OP_IR_PRESUB_ADD}, 1, 2, F_8000 | F_10000);
    Rows(t, {OP_IR_MERGE, OP_IR_UNDEFINED, OP_MEM_INIT, OP_IMMED_CONST_BUFFER}, 1, 0, F_8000 | F_10000);
    Rows(t, {OP_IR_ENTRY, OP_IR_EXIT}, 0, 0, F_8000 | F_10000);
    Rows(t, {OP_IR_PROJECTION}, 1, 1, F_8000 | F_10000);
    Rows(t, {OP_IR_PHI_NODE}, 1, 0, F_8000 | F_10000, Action::Phi);
    Rows(t, {OP_IR_CMP2}, 0, 2, F_8 | F_KEPT, Action::FixedList);
    Rows(t, {OP_IR_CMP1D}, 0, 1, F_8 | F_KEPT, Action::FixedList);
    Rows(t, {OP_IR_CMP1S}, 0, 1, F_8 | F_KEPT | F_8000 | F_10000, Action::FixedList);
    Rows(t, {OP_IR_LOOP_START, OP_IR_WHILE_START}, 1, 1, F_8 | F_KEPT | F_8000 | F_10000, Action::FixedList);
    Rows(t, {OP_FENCE}, 1, 0, F_8 | F_KEPT, Action::FixedList);
    Rows(t, {OP_IR_LOAD_CONST}, 1, 0, F_8000 | F_10000, Action::LoadConst);
    Rows(t, {OP_IR_LOAD_TEMP}, 1, 0, F_8000 | F_10000, Action::LoadTemp);
    Rows(t, {OP_IR_LOAD_VERTEX}, 1, 0, F_8000 | F_10000, Action::LoadVertex);
    Rows(t, {OP_IR_MEM_INDEX}, 1, 0, F_8000 | F_10000, Action::MemIndex);
    Rows(t, {OP_IR_LOAD_INTERP}, 1, 0, F_8000 | F_10000 | F_PHYSICAL, Action::LoadInterp);
    Rows(t, {OP_EXPORT_V, OP_EXPORT}, 0, 1, F_FIXED | F_KEPT, Action::Export);
    Rows(t, {OP_EXPORT_RING}, 1, 1, F_FIXED | F_KEPT, Action::ExportRing);
    Rows(t, {OP_LOAD}, 1, 2, 0, Action::Load);
    Rows(t, {OP_CB_LOAD}, 1, 2, 0, Action::CbLoad);
    Rows(t, {OP_STORE}, 1, 2, 0, Action::Store);
    Rows(t, {OP_FETCHVERTEX, OP_LD_BUFFER, OP_IMMED_CONST_LOAD}, 1, 1, 0, Action::Fetch);
    Rows(t, {OP_MIX}, 1, 0, F_8000 | F_10000, Action::Mix);
    for (int32_t op = FIRST_DESCRIBED_OPCODE; op < IR_OPCODE_COUNT; ++op) {
        int32_t kind = OPCODE_DESCRIPTOR_ROWS[op].kind;
        if (kind == OPK_TEXTURE_FETCH || kind == OPK_FETCH_SPECIAL) {
            t[op] = {1, TextureSources(op), op == OP_FETCHTEXTUREMAPKILL ? F_8 : 0u, Action::Texture};
        }
    }
    return t;
}

const InitTable& Table() {
    static const InitTable table = BuildTable();
    return table;
}

// Payload of an input or export channel set and the two words after it.
void InitChannelWords(IRInst* inst, bool withFlags) {
    for (int32_t c = 0; c < 4; ++c) {
        if (withFlags) {
            inst->SetInputChannelFull(c, 0, 6, 0);
        } else {
            inst->SetInputChannel(c, 6, 0);
        }
    }
    inst->payload[PW_INPUT_WORD_A] = 55;
    inst->payload[PW_INPUT_WORD_B] = 0;
    inst->payload[PW_INPUT_POINTER] = 0;
}

void AddToFixedListOutsideGeometry(IRInst* inst, CFG* cfg) {
    if (cfg && !(cfg->flags & CFG_GEOMETRY)) cfg->AddFixedRegInstr(inst);
}

}  // namespace

void OpcodeDescriptor::InitInstruction(IRInst* inst, Compiler* compiler) {
    const InitRow& row = Table()[opcode_];
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    if (row.dest >= 0) inst->destCount = row.dest;
    if (row.src >= 0) inst->srcCount = row.src;
    inst->flags[0] |= row.flags;
    switch (row.action) {
    case Action::None: break;
    case Action::FixedList:
        if (cfg) cfg->AddFixedRegInstr(inst);
        break;
    case Action::LitV:
        if (ctx->IrTargetLitIsUnary()) {
            SetKind(OPK_UNARY);
            inst->srcCount = 1;
        }
        break;
    case Action::PredSet:
        if (ctx->IrTargetFlags() & TARGET_BINARY_PRED_SET) {
            SetKind(OPK_BINARY);
            inst->srcCount = 2;
        }
        break;
    case Action::Derivative:
        if (ctx->IrTargetFlags() & TARGET_BINARY_DERIVATIVES) {
            SetKind(OPK_BINARY);
            inst->srcCount = 2;
        } else {
            inst->payload[PW_FETCH_SWIZZLE] = SC_SWIZZLE_IDENTITY;
        }
        AddFlags(OPD_GRADIENT_SENSITIVE);
        break;
    case Action::KindBinary: SetKind(OPK_BINARY); break;
    case Action::Phi:
        if (cfg) ++cfg->phiCount;
        break;
    case Action::LoadConst:
        inst->payload[PW_LIT_INDEX] = 0xFFFFFFFFu;
        inst->SetOperandRegNumber(0, 0, RK_C);
        if (cfg) cfg->AddConstWriteInstr(inst);
        break;
    case Action::LoadTemp: inst->SetOperandRegNumber(0, 0, RK_R); break;
    case Action::LoadVertex:
        inst->SetOperandRegNumber(0, 0, RK_V);
        if (ctx->IrIsOptionOn(74)) inst->flags[0] |= F_8 | F_KEPT;
        break;
    case Action::MemIndex: inst->SetOperandRegNumber(0, 0, RK_SMI); break;
    case Action::LoadInterp: InitChannelWords(inst, true); break;
    case Action::Export:
        AddToFixedListOutsideGeometry(inst, cfg);
        inst->ops[0].select = SC_MASK_NONE;
        InitChannelWords(inst, false);
        break;
    case Action::ExportRing:
        AddToFixedListOutsideGeometry(inst, cfg);
        InitChannelWords(inst, false);
        break;
    case Action::Load:
        inst->payload[PW_FETCH_SWIZZLE] = SC_SWIZZLE_IDENTITY;
        if (ctx->IrTargetLoadUsesConstCache()) SetKind(OPK_LOAD_C);
        if (ctx->IrTargetFlags() & TARGET_LOAD_STORE_B) SetKind(OPK_LOAD_B);
        break;
    case Action::CbLoad: inst->payload[PW_FETCH_SWIZZLE] = SC_SWIZZLE_IDENTITY; break;
    case Action::Store:
        if (ctx->IrTargetFlags() & TARGET_LOAD_STORE_B) SetKind(OPK_STORE_B);
        break;
    case Action::Fetch:
        inst->payload[PW_FETCH_SWIZZLE] = SC_SWIZZLE_IDENTITY;
        inst->payload[PW_RESOURCE_INDEX] = 0xFFFFFFFFu;
        if (cfg) cfg->AddFetchInstr(inst);
        inst->SetOperandRegNumber(0, 0, RK_R);
        inst->ops[0].select = SC_MASK_ALL;
        inst->SetOperandRegNumber(1, 0, RK_SI);
        break;
    case Action::Mix:
        for (int32_t i = 1; i <= 4; ++i) inst->ops[i].select = SC_SWIZZLE_NONE;
        break;
    case Action::Texture: {
        inst->payload[PW_RESOURCE_INDEX] = 0xFFFFFFFFu;
        inst->payload[PW_SECOND_INDEX] = 0xFFFFFFFFu;
        inst->SetOperandRegNumber(0, 0, RK_R);
        inst->SetOperandRegNumber(1, 0, RK_R);
        auto* state = static_cast<FetchState*>(scArenaNew(sizeof(FetchState), ctx->IrShaderArena()));
        static const uint16_t DEFAULTS[18] = {3, 3, 3, 7, 7, 3, 3, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int32_t f = 0; f < 18; ++f) state->field[f] = DEFAULTS[f];
        inst->payload[PW_FETCH_STATE] = reinterpret_cast<uintptr_t>(state);
        inst->payload[PW_FETCH_SWIZZLE] = SC_SWIZZLE_IDENTITY;
        break;
    }
    }
}
