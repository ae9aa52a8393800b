// Decoding of control-flow and ALU words through the generated field tables.
#include "sim/gpu/isa_decode.h"

namespace sim::gpu {

namespace {

// The signed shift runs from 28 down to 0, so eight digits come out whatever the value, leading
// zeros included: 0x2A gives "0x0000002A". An unsigned counter would wrap below zero and the loop
// would not end.
std::string Hex(uint32_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) s += digits[v >> shift & 0xF];
    return s;
}

std::string WordText(const uint32_t* w) { return Hex(w[0]) + " " + Hex(w[1]); }

// Returns false so that a decoder can write the reason and leave in one return statement. A null
// why drops the text but not the refusal. Reads w[0] and w[1], the two words of a control-flow or
// ALU instruction.
bool Refuse(std::string* why, const std::string& what, const uint32_t* w) {
    if (why) *why = what + " (word " + WordText(w) + ")";
    return false;
}

}  // namespace

// Doubles as the validity test: DecodeCfWord refuses a code for which this returns null. Adding a
// case therefore also makes the decoder accept the code, and removing one makes it refuse it. The
// bare numbers 21, 22, 23 and 26 pass for the same reason.
const char* CfCodeName(uint32_t code) {
    switch (code) {
    case kCfNop: return "NOP";
    case kCfTex: return "TEX";
    case kCfVtx: return "VTX";
    case kCfVtxB: return "VTX_B";
    case kCfLoopStart: return "LOOP_START";
    case kCfLoopEnd: return "LOOP_END";
    case kCfLoopStartDefault: return "LOOP_START_DEFAULT";
    case kCfLoopStartB: return "LOOP_START_B";
    case kCfLoopContinue: return "LOOP_CONTINUE";
    case kCfLoopBreak: return "LOOP_BREAK";
    case kCfJump: return "JUMP";
    case kCfPush: return "PUSH";
    case kCfElse: return "ELSE";
    case kCfPop: return "POP";
    case kCfCall: return "CALL";
    case kCfReturn: return "RETURN";
    case 21: return "EMIT";
    case 22: return "EMIT_CUT";
    case 23: return "PROLOGUE";
    case 26: return "WAIT";
    default: return nullptr;
    }
}

// Names the codes of clause-of-ALU words, which are read from a field of their own and so form a
// number space separate from CfCodeName's. Null makes DecodeCfWord refuse the word.
const char* CfAluCodeName(uint32_t code) {
    switch (code) {
    case kCfAlu: return "ALU";
    case kCfAluPushBefore: return "ALU_PUSH_BEFORE";
    case kCfAluPopAfter: return "ALU_POP_AFTER";
    case kCfAluPop2After: return "ALU_POP2_AFTER";
    case kCfAluContinue: return "ALU_CONTINUE";
    case kCfAluBreak: return "ALU_BREAK";
    case kCfAluElseAfter: return "ALU_ELSE_AFTER";
    default: return nullptr;
    }
}

// Asked before CfCodeName, and a name found here settles that the word is read with the export
// fields. A code listed in both tables would thus be taken as an export. CALL_FS stands in this
// table, so its word is read that way too.
const char* CfExportCodeName(uint32_t code) {
    switch (code) {
    case 19: return "CALL_FS";
    case 32: return "STREAM0";
    case 33: return "STREAM1";
    case 34: return "STREAM2";
    case 35: return "STREAM3";
    case 36: return "SCRATCH";
    case 37: return "REDUCTION";
    case 38: return "RING";
    case 39: return "EXPORT";
    case 40: return "EXPORT_DONE";
    case 58: return "MEM_RING";
    default: return nullptr;
    }
}

// Null marks a gap in the numbering (7, 23, 27-31, 36-38, 40-43, 74-79, 82, 84-95 and everything
// above 121), and DecodeAluWord refuses such an opcode. The numbers apply to two-source words
// only: 16 is FRACT here but MULADD in AluOp3Name.
const char* AluOp2Name(uint32_t opcode) {
    switch (opcode) {
    case 0: return "ADD";
    case 1: return "MUL";
    case 2: return "MUL_IEEE";
    case 3: return "MAX";
    case 4: return "MIN";
    case 5: return "MAX_DX10";
    case 6: return "MIN_DX10";
    case 8: return "SETE";
    case 9: return "SETGT";
    case 10: return "SETGE";
    case 11: return "SETNE";
    case 12: return "SETE_DX10";
    case 13: return "SETGT_DX10";
    case 14: return "SETGE_DX10";
    case 15: return "SETNE_DX10";
    case 16: return "FRACT";
    case 17: return "TRUNC";
    case 18: return "CEIL";
    case 19: return "RNDNE";
    case 20: return "FLOOR";
    case 21: return "MOVA";
    case 22: return "MOVA_FLOOR";
    case 24: return "MOVA_INT";
    case 25: return "MOV";
    case 26: return "NOP";
    case 32: return "PRED_SETE";
    case 33: return "PRED_SETGT";
    case 34: return "PRED_SETGE";
    case 35: return "PRED_SETNE";
    case 39: return "PRED_SET_RESTORE";
    case 44: return "KILLE";
    case 45: return "KILLGT";
    case 46: return "KILLGE";
    case 47: return "KILLNE";
    case 48: return "AND_INT";
    case 49: return "OR_INT";
    case 50: return "XOR_INT";
    case 51: return "NOT_INT";
    case 52: return "ADD_INT";
    case 53: return "SUB_INT";
    case 54: return "MAX_INT";
    case 55: return "MIN_INT";
    case 56: return "MAX_UINT";
    case 57: return "MIN_UINT";
    case 58: return "SETE_INT";
    case 59: return "SETGT_INT";
    case 60: return "SETGE_INT";
    case 61: return "SETNE_INT";
    case 62: return "SETGT_UINT";
    case 63: return "SETGE_UINT";
    case 64: return "KILLGT_UINT";
    case 65: return "KILLGE_UINT";
    case 66: return "PRED_SETE_INT";
    case 67: return "PRED_SETGT_INT";
    case 68: return "PRED_SETGE_INT";
    case 69: return "PRED_SETNE_INT";
    case 70: return "KILLE_INT";
    case 71: return "KILLGT_INT";
    case 72: return "KILLGE_INT";
    case 73: return "KILLNE_INT";
    case 80: return "DOT4";
    case 81: return "DOT4_IEEE";
    case 83: return "MAX4";
    case 97: return "EXP_IEEE";
    case 98: return "LOG_CLAMPED";
    case 99: return "LOG_IEEE";
    case 100: return "RECIP_CLAMPED";
    case 101: return "RECIP_FF";
    case 102: return "RECIP_IEEE";
    case 103: return "RECIPSQRT_CLAMPED";
    case 104: return "RECIPSQRT_FF";
    case 105: return "RECIPSQRT_IEEE";
    case 106: return "SQRT_IEEE";
    case 96: return "MOVA_GPR_INT";
    case 107: return "FLT_TO_INT";
    case 108: return "INT_TO_FLT";
    case 109: return "UINT_TO_FLT";
    case 110: return "SIN";
    case 111: return "COS";
    case 112: return "ASHR_INT";
    case 113: return "LSHR_INT";
    case 114: return "LSHL_INT";
    case 115: return "MULLO_INT";
    case 116: return "MULHI_INT";
    case 117: return "MULLO_UINT";
    case 118: return "MULHI_UINT";
    case 119: return "RECIP_INT";
    case 120: return "RECIP_UINT";
    case 121: return "FLT_TO_UINT";
    default: return nullptr;
    }
}

// OP3 codes carry the output modifier in their low two bits for the multiply-adds only; the
// selects sit at fixed codes, so 25 is CNDGT, not CNDE times 2.
const char* AluOp3Name(uint32_t opcode) {
    // Only the plain multiply-adds 16 and 20 are named. Null for 17-19 and 21-23 does not mean
    // refusal: DecodeAluWord splits those into a base code and a modifier. Null for 27 does.
    switch (opcode) {
    case 16: return "MULADD";
    case 20: return "MULADD_IEEE";
    case 24: return "CNDE";
    case 25: return "CNDGT";
    case 26: return "CNDGE";
    case 28: return "CNDE_INT";
    case 29: return "CNDGT_INT";
    case 30: return "CNDGE_INT";
    default: return nullptr;
    }
}

// Reads the two words at w in one of three layouts, tried in this order: clause of ALU, export,
// plain control flow. The result is built in a local and copied to *out only on success, so a
// refused word leaves *out as it was. Fields that the chosen layout lacks keep the defaults of
// CfWord.
bool DecodeCfWord(const IsaFieldTable& t, const uint32_t* w, CfWord* out, std::string* why) {
    CfWord c;
    const uint32_t wordClass = t.GetCfWordClass(w);
    // The end-of-program bit lies inside the clause length of a clause-of-ALU word, which
    // therefore never ends a program.
    if (wordClass < 2) c.endOfProgram = t.GetExportEndOfProgram(w) != 0;
    // The word class must be settled before any instruction code is read, because the ALU layout
    // keeps its code in a different field from the other two.
    if (wordClass >= 2) {
        c.kind = CfKind::kAlu;
        c.inst = t.GetCfAluInst(w);
        if (!CfAluCodeName(c.inst)) return Refuse(why, "clause-of-ALU code " + std::to_string(c.inst) + " has no meaning", w);
        c.addr = t.GetCfAluAddr(w);
        // The field holds one less than the count, so 0 stands for 1 and an empty clause cannot be
        // written. The burst count and the plain control-flow count below follow the same rule.
        c.count = t.GetCfAluCount(w) + 1;
        // The two constant-cache windows are passed on as the word holds them; bank, mode and
        // address are not checked here.
        c.kcacheBank[0] = t.GetCfAluKcacheBank0(w);
        c.kcacheBank[1] = t.GetCfAluKcacheBank1(w);
        c.kcacheMode[0] = t.GetCfAluKcacheMode0(w);
        c.kcacheMode[1] = t.GetCfAluKcacheMode1(w);
        c.kcacheAddr[0] = t.GetCfAluKcacheAddr0(w);
        c.kcacheAddr[1] = t.GetCfAluKcacheAddr1(w);
        c.wholeQuad = t.GetCfAluWholeQuadMode(w) != 0;
        *out = c;
        return true;
    }
    c.inst = t.GetCfInst(w);
    if (CfExportCodeName(c.inst)) {
        c.kind = CfKind::kExport;
        c.arrayBase = t.GetExportArrayBase(w);
        c.exportType = t.GetExportType(w);
        c.rwGpr = t.GetExportRwGpr(w);
        c.indexGpr = t.GetExportIndexGpr(w);
        c.elemSize = t.GetExportElemSize(w);
        c.sel[0] = t.GetExportSelX(w);
        c.sel[1] = t.GetExportSelY(w);
        c.sel[2] = t.GetExportSelZ(w);
        c.sel[3] = t.GetExportSelW(w);
        c.arraySize = t.GetExportArraySize(w);
        c.compMask = t.GetExportCompMask(w);
        c.burstCount = t.GetExportBurstCount(w) + 1;
        for (uint32_t s : c.sel)
            if (s == 6) return Refuse(why, "export select 6 has no meaning", w);
        // Codes 36 to 38 and 58 move data to or from memory; the stream codes 32 to 35 are left
        // out and keep the default access. Bit 0 of the type means indexed. Types 2 and 3 mean
        // either a read or an acknowledged write, depending on the generation.
        if ((c.inst >= 36 && c.inst <= 38) || c.inst == 58) {
            const bool second = c.exportType >= 2;
            // The generation is told by the address of the field table, so a caller has to pass
            // ISA_FIELDS_GEN1A itself; a copy with equal contents would turn reads into writes.
            // With that table SCRATCH (36) of type 3 is an indexed read, with another one an
            // indexed acknowledged write. RING (38) is a write with either.
            const bool reads = second && c.inst != 38 && &t == &ISA_FIELDS_GEN1A;
            c.mem = reads ? MemAccess::kRead : MemAccess::kWrite;
            c.memIndexed = (c.exportType & 1) != 0;
            c.memAcknowledged = second && !reads;
        }
        *out = c;
        return true;
    }
    // Reached only by codes that are neither ALU nor export. Their end-of-program bit has already
    // been taken above, through the export accessor, which serves both layouts.
    if (!CfCodeName(c.inst)) return Refuse(why, "control-flow code " + std::to_string(c.inst) + " has no meaning", w);
    c.addr = t.GetCfAddr(w);
    c.popCount = t.GetCfPopCount(w);
    c.cfConst = t.GetCfConst(w);
    c.cond = t.GetCfCond(w);
    c.count = t.GetCfCount(w) + 1;
    c.callCount = t.GetCfCallCount(w);
    c.validPixel = t.GetCfValidPixelMode(w) != 0;
    *out = c;
    return true;
}

namespace {

// Accepts two ranges of selects: from 0 through the second constant-cache window, and from the
// constant zero through the end of the constant file. Selects between the two ranges or past the
// second are refused.
bool SourceHasMeaning(uint32_t sel) {
    return sel <= kIsaSrcKcache1Last || (sel >= kIsaSrcZero && sel <= kIsaSrcConstFileLast);
}

}  // namespace

// Decodes a single ALU instruction of two words. It hands on the last flag but does not look at
// neighbouring instructions, so rules that span a group are left to the caller. As in
// DecodeCfWord, *out is written only on success.
bool DecodeAluWord(const IsaFieldTable& t, const uint32_t* w, AluWord* out, std::string* why) {
    AluWord a;
    a.op3 = t.GetAluOp3Bits(w) != 0;
    // The fourth value is the absolute-value flag. It stays false here because only the two-source
    // layout has such bits; that branch fills them in below.
    a.src[0] = {t.GetAluSrc0Sel(w), t.GetAluSrc0Chan(w), t.GetAluSrc0Neg(w) != 0, false, t.GetAluSrc0Rel(w) != 0};
    a.src[1] = {t.GetAluSrc1Sel(w), t.GetAluSrc1Chan(w), t.GetAluSrc1Neg(w) != 0, false, t.GetAluSrc1Rel(w) != 0};
    a.dstGpr = t.GetAluDstGpr(w);
    a.dstChan = t.GetAluDstChan(w);
    a.clamp = t.GetAluClamp(w) != 0;
    a.last = t.GetAluLast(w) != 0;
    a.predSel = t.GetAluPredSel(w);
    a.bankSwizzle = t.GetAluBankSwizzle(w);
    // Bounds both checking loops below, so that the unused third source of a two-source word is
    // not examined.
    const uint32_t sources = a.op3 ? 3 : 2;
    if (a.op3) {
        a.src[2] = {t.GetAluSrc2Sel(w), t.GetAluSrc2Chan(w), t.GetAluSrc2Neg(w) != 0, false, t.GetAluSrc2Rel(w) != 0};
        const uint32_t code = t.GetAluOp3Opcode(w);
        if (AluOp3Name(code)) {
            a.opcode = code;
        } else if ((code & ~3u) == 16 || (code & ~3u) == 20) {
            // The low two bits go to the output modifier and the rest names the operation: code 19
            // becomes MULADD (16) with modifier 3, and 22 becomes MULADD_IEEE (20) with modifier
            // 2. Code 25 has a name of its own and was kept whole above.
            a.opcode = code & ~3u;
            a.omod = code & 3;
        } else {
            return Refuse(why, "three-source ALU opcode " + std::to_string(code) + " has no meaning", w);
        }
        // Three-source words have no write-mask bit read for them, so the result counts as
        // written. The absolute, predicate-update and execute-mask-update flags are likewise read
        // in the other branch only.
        a.writeMask = true;
    } else {
        // Opcode numbers overlap between the two forms, so whoever uses a.opcode has to look at
        // a.op3 first.
        a.opcode = t.GetAluOpcode(w);
        if (!AluOp2Name(a.opcode)) return Refuse(why, "two-source ALU opcode " + std::to_string(a.opcode) + " has no meaning", w);
        a.omod = t.GetAluOutputModifier(w);
        a.src[0].abs = t.GetAluSrc0Abs(w) != 0;
        a.src[1].abs = t.GetAluSrc1Abs(w) != 0;
        a.writeMask = t.GetAluWriteMask(w) != 0;
        a.updatePred = t.GetAluUpdatePred(w) != 0;
        a.updateExecMask = t.GetAluUpdateExecMask(w) != 0;
    }
    for (uint32_t s = 0; s < sources; ++s)
        if (!SourceHasMeaning(a.src[s].sel))
            return Refuse(why, "source " + std::to_string(s) + " select " + std::to_string(a.src[s].sel) + " has no meaning", w);
    // Relative operands add a channel of the address register (index modes 0-3) or the loop index
    // (mode 4) to a register number or to a constant-file entry. Modes 5 and 6 (the shared-register
    // indices) are not modelled, nor are the other selects (the constant-cache windows among them).
    a.dstRel = t.GetAluDstRel(w) != 0;
    // Stored whether or not an operand is relative, but judged only when one is: a word with no
    // relative operand passes even with mode 5 or 6.
    a.indexMode = t.GetAluIndexMode(w);
    bool rel = a.dstRel;
    for (uint32_t s = 0; s < sources; ++s) {
        if (!a.src[s].rel) continue;
        const uint32_t sel = a.src[s].sel;
        // The select already passed SourceHasMeaning; this narrows it further, because a
        // constant-cache or inline-constant select has a meaning by itself but not with an index
        // added.
        if (sel > kIsaSrcGprLast && (sel < kIsaSrcConstFileFirst || sel > kIsaSrcConstFileLast))
            return Refuse(why, "source " + std::to_string(s) + " is relative to select " + std::to_string(sel) +
                                   ", neither a register nor a constant-file entry", w);
        rel = true;
    }
    if (rel && a.indexMode > 4) return Refuse(why, "relative index mode " + std::to_string(a.indexMode) + " is not supported", w);
    if (a.predSel == 1) return Refuse(why, "predicate select 1 has no meaning", w);
    *out = a;
    return true;
}

namespace {

// The counterpart of Refuse for fetch instructions, which are four words long; w must have all
// four readable.
bool FetchRefuse(std::string* why, const std::string& what, const uint32_t* w) {
    if (why) *why = what + " (fetch word " + Hex(w[0]) + " " + Hex(w[1]) + " " + Hex(w[2]) + " " + Hex(w[3]) + ")";
    return false;
}

// Looks for select 6 alone. Select 7 passes here, while as a texture coordinate it is refused.
bool DestinationSelectsHaveMeaning(const uint32_t* sel) {
    for (uint32_t i = 0; i < 4; ++i)
        if (sel[i] == 6) return false;
    return true;
}

}  // namespace

// Classifies the four words at w by testing the layouts in a fixed order: vertex fetch, memory
// read, local-memory read, local-memory write, and texture fetch as the remainder. The same bits
// mean different things in each, so the order of the tests is part of the decoding. A fetch-type 2
// word counts as a vertex fetch even in a texture clause. *out is written only on success.
bool DecodeFetchWord(const IsaFieldTable& t, const uint32_t* w, bool textureClause, FetchWord* out, std::string* why) {
    if (t.GetFetchPadding(w) != kIsaFetchPadding) return FetchRefuse(why, "the fourth word is not the fetch padding", w);
    FetchWord f;
    // A word is classed by its own bits: fetch type 2 marks a vertex fetch, and so does fetch
    // type 0 (by vertex data) with instruction 0 in a vertex clause; instruction 2 with element size
    // 3 a memory read, and the operation a local-memory access; what is left is a texture fetch,
    // which only a texture clause holds.
    const bool byVertex = !textureClause && t.GetVtxFetchType(w) == 0 && t.GetVtxInst(w) == 0;
    if (t.GetVtxFetchType(w) == 2 || byVertex) {
        // Fetch by vertex data indexes by the vertex's number, which arrives in R0.x.
        if (byVertex && (t.GetVtxSrcGpr(w) != 0 || t.GetVtxSrcSelX(w) != 0))
            return FetchRefuse(why, "a fetch by vertex data whose index is not the vertex number in R0.x", w);
        // Both forms of vertex fetch end up as the same kind, and the fetch type itself is not
        // kept. The R0.x check above is what lets a user of the result read the index from srcGpr
        // and srcSel[0] without knowing which form it was.
        f.kind = FetchKind::kVertex;
        // For fetch type 2 the instruction number is passed on unchecked; for a fetch by vertex
        // data it is 0 by the test above.
        f.inst = t.GetVtxInst(w);
        f.resource = t.GetVtxBufferId(w);
        f.srcGpr = t.GetVtxSrcGpr(w);
        f.srcSel[0] = t.GetVtxSrcSelX(w);
        f.dstGpr = t.GetVtxDstGpr(w);
        f.dstSel[0] = t.GetVtxDstSelX(w);
        f.dstSel[1] = t.GetVtxDstSelY(w);
        f.dstSel[2] = t.GetVtxDstSelZ(w);
        f.dstSel[3] = t.GetVtxDstSelW(w);
        f.offset = t.GetVtxOffset(w);
        // Copied as the field stands, without the + 1 that DecodeCfWord applies to its counts.
        f.megaFetchCount = t.GetVtxMegaFetchCount(w);
        if (t.GetVtxSrcRel(w)) return FetchRefuse(why, "relatively addressed fetch sources are not supported", w);
    } else if (t.GetMemReadInst(w) == 2 && t.GetMemReadElemSize(w) == 3) {
        f.kind = FetchKind::kMemRead;
        f.inst = 2;
        f.op = t.GetMemReadOp(w);
        if (f.op > 2) return FetchRefuse(why, "memory-read operation " + std::to_string(f.op) + " has no meaning", w);
        f.indexed = t.GetMemReadIndexed(w) != 0;
        f.srcGpr = t.GetMemReadSrcGpr(w);
        f.srcSel[0] = t.GetMemReadSrcSelX(w);
        f.dstGpr = t.GetMemReadDstGpr(w);
        f.dstSel[0] = t.GetMemReadDstSelX(w);
        f.dstSel[1] = t.GetMemReadDstSelY(w);
        f.dstSel[2] = t.GetMemReadDstSelZ(w);
        f.dstSel[3] = t.GetMemReadDstSelW(w);
        // For a memory read offset carries the array base, whereas for a vertex fetch it carries
        // the offset field, so its meaning depends on kind.
        f.offset = t.GetMemReadArrayBase(w);
        f.arraySize = t.GetMemReadArraySize(w);
        if (t.GetMemReadSrcRel(w) || t.GetMemReadDstRel(w))
            return FetchRefuse(why, "relatively addressed memory reads are not supported", w);
    } else if (t.GetLdsReadInst(w) == 2 && (t.GetLdsReadOp(w) == 5 || t.GetLdsReadOp(w) == 7)) {
        f.kind = FetchKind::kLdsRead;
        f.inst = 2;
        f.op = t.GetLdsReadOp(w);
        f.srcGpr = t.GetLdsReadSrcGpr(w);
        f.srcSel[0] = t.GetLdsReadSrcSelX(w);
        f.srcSel[1] = t.GetLdsReadSrcSelY(w);
        f.dstGpr = t.GetLdsReadDstGpr(w);
        // This layout has one mask bit per channel instead of selects. Each bit is turned into the
        // channel's own number or the masked select, so local-memory reads fill dstSel in the same
        // form as the other fetches: bits for x and z give 0, masked, 2, masked.
        f.dstSel[0] = t.GetLdsReadMaskX(w) ? 0 : kIsaSelMasked;
        f.dstSel[1] = t.GetLdsReadMaskY(w) ? 1 : kIsaSelMasked;
        f.dstSel[2] = t.GetLdsReadMaskZ(w) ? 2 : kIsaSelMasked;
        f.dstSel[3] = t.GetLdsReadMaskW(w) ? 3 : kIsaSelMasked;
    } else if (t.GetLdsWriteInst(w) == 2 && (t.GetLdsWriteOp(w) == 4 || t.GetLdsWriteOp(w) == 6)) {
        f.kind = FetchKind::kLdsWrite;
        f.inst = 2;
        f.op = t.GetLdsWriteOp(w);
        f.srcGpr = t.GetLdsWriteSrcGpr(w);
        // A write has no destination register, so the four selects describe sources and dstSel
        // keeps its defaults. The destination check at the end still runs on those, which means
        // the defaults in FetchWord must not contain 6.
        f.srcSel[0] = t.GetLdsWriteSelX(w);
        f.srcSel[1] = t.GetLdsWriteSelY(w);
        f.srcSel[2] = t.GetLdsWriteSelZ(w);
        f.srcSel[3] = t.GetLdsWriteSelW(w);
    } else if (textureClause) {
        // The remainder case: no instruction number is checked here, so whoever carries out the
        // fetch has to deal with one it does not know.
        f.kind = FetchKind::kTexture;
        f.inst = t.GetTexInst(w);
        f.resource = t.GetTexResourceId(w);
        f.sampler = t.GetTexSamplerId(w);
        f.srcGpr = t.GetTexSrcGpr(w);
        f.srcSel[0] = t.GetTexSrcSelX(w);
        f.srcSel[1] = t.GetTexSrcSelY(w);
        f.srcSel[2] = t.GetTexSrcSelZ(w);
        f.srcSel[3] = t.GetTexSrcSelW(w);
        f.dstGpr = t.GetTexDstGpr(w);
        f.dstSel[0] = t.GetTexDstSelX(w);
        f.dstSel[1] = t.GetTexDstSelY(w);
        f.dstSel[2] = t.GetTexDstSelZ(w);
        f.dstSel[3] = t.GetTexDstSelW(w);
        f.coordNormalized[0] = t.GetTexCoordTypeX(w) != 0;
        f.coordNormalized[1] = t.GetTexCoordTypeY(w) != 0;
        f.coordNormalized[2] = t.GetTexCoordTypeZ(w) != 0;
        f.coordNormalized[3] = t.GetTexCoordTypeW(w) != 0;
        // The three offsets are merged bit by bit, so the result tells only whether any of them is
        // nonzero: offsets 1 and 2 give 3, and the separate values cannot be recovered from it.
        f.texelOffset = t.GetTexOffsetX(w) | t.GetTexOffsetY(w) | t.GetTexOffsetZ(w);
        if (t.GetTexSrcRel(w) || t.GetTexDstRel(w))
            return FetchRefuse(why, "relatively addressed texture fetches are not supported", w);
        for (uint32_t s : f.srcSel)
            if (s == 6 || s == 7) return FetchRefuse(why, "coordinate select " + std::to_string(s) + " has no meaning", w);
    } else {
        // Only a vertex clause gets here, since a texture clause takes the branch above for
        // whatever is left over.
        return FetchRefuse(why, "a vertex clause holds a word that is no vertex fetch, memory read or local-memory access", w);
    }
    if (!DestinationSelectsHaveMeaning(f.dstSel)) return FetchRefuse(why, "destination select 6 has no meaning", w);
    *out = f;
    return true;
}

}  // namespace sim::gpu
