// IL declarations of the shader's inputs and outputs: pixel input modes and usages (DCLPI, DCLPP,
// DCLPIN), vertex inputs (DCLV), vertex outputs (DCLVOUT), and the DCL_OUTPUT and DCL_INPUT forms.
//
// They record, on the register's own load or output instruction, the per-channel usage words that
// input and output assignment read later, widen the declared ranges, and have the unit build the
// loads of vertex inputs. Usage fields that would index a table past its end are compile error 13.
#include <cstdint>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/il/il_operands.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/il/register_binding.h"
#include "sc/ir/vreg.h"
#include "sc/ir/vreg_classes.h"
#include "sc/target/target.h"

namespace {

// These are masks tested against cfg_->flags, not stage numbers, so a stage test is an AND with a
// non-zero result.
constexpr uint32_t kStageVertex = 0x1, kStagePixel = 0x4000, kStageGeometryRing = 0x8000;
// Any one of the three bits is enough to send a vertex input to the export table instead of a
// fetch.
constexpr uint32_t kStageSharedLoads = 0x100000u | 0x800000u | 0x1000000u;  // bits 20, 23, 24
constexpr int32_t kKindPIVO = 41;
// This limit and the next are exclusive: the last valid codes are 21 and 29. A five-bit usage
// field can hold up to 31, so each reader of one must compare it first.
constexpr uint32_t kDeclUsageCodes = 22;
constexpr uint32_t kExportUsageCodes = 30;
constexpr uint32_t kUsagePosition = 0, kUsagePointSize = 1, kUsageVertexInput11 = 11;
constexpr uint32_t kUsageRenderTarget = 12, kUsageViewport = 13, kUsageClipB = 15;  // 14 and 15: clip
constexpr uint32_t kRegTypeNoExport = 9;

// The width must stay below 32, or the shift that builds the mask is undefined. Bits(0xE4, 4, 2)
// shifts to 0xE and keeps 2.
constexpr uint32_t Bits(uint32_t word, uint32_t lo, uint32_t width) { return (word >> lo) & ((1u << width) - 1); }

// The range is inclusive and only grows, so declarations may come in any order and repeats change
// nothing. Declaring 5 against {3, 4} gives {3, 5}.
void Widen(int32_t range[2], int32_t lo, int32_t hi) {
    if (lo < range[0]) range[0] = lo;
    if (hi > range[1]) range[1] = hi;
}

// Attribute bits 0x1, 0x2, 0x4, 0x8 of a pixel input by its interpolation mode (0-7).
constexpr uint32_t kModeAttributes[8] = {0x1, 0x1 | 0x4, 0x1, 0x0, 0x1 | 0x8, 0x8, 0x1 | 0x2, 0x1 | 0x2 | 0x8};

// Bit c for each channel whose destination mode is 1 (onlyPlain) or not 0; every channel without a
// modifier token.
uint32_t UsedChannels(const uint32_t* dest, bool onlyPlain) {
    const uint32_t* m = scIlModifierWord(dest);
    uint32_t bits = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        // A missing modifier token counts as mode 1, which passes both tests and gives 0xF. With
        // modes 1, 2, 0, 1 the result is 0x9 for onlyPlain and 0xB otherwise.
        const uint32_t mode = m ? ILDestModifierToken::Mode(c).Get(*m) : 1;
        if (onlyPlain ? mode == 1 : mode != 0) bits |= 1u << c;
    }
    return bits;
}

// Turns a channel bit set into the byte mask of a destination operand, where a zero byte means the
// channel is written. Bits 0x5 clear bytes 0 and 2 and leave the other two unwritten; no bits give
// SC_MASK_NONE.
uint32_t MaskOf(uint32_t bits) {
    uint32_t mask = SC_MASK_NONE;
    for (uint32_t c = 0; c < 4; ++c) {
        if (bits & (1u << c)) mask = scWithByte(mask, c, 0);
    }
    return mask;
}

}  // namespace

// The word sits behind the opcode token and, when the kModifier field is 1, behind that modifier
// word too, so the index is then 2 instead of 1. Call it only when kSecondModifier is set;
// otherwise the word read here belongs to something else.
uint32_t ILTranslator::ExtraDeclarationWord() const {
    const uint32_t* t = reader_->Tokens();
    return t[1 + ILInstrToken::kModifier.Get(t[0])];
}

// Maps the IL register type to the target's kind, looks the register up by number and hands back
// the instruction linked to it. The result can be null, and callers then have nowhere to record
// usages and stop without an error.
IRInst* ILTranslator::DeclaredRegisterInstr(const uint32_t* dest) {
    const uint32_t type = ILOperandToken::kType.Get(dest[0]);
    const int32_t kind = scIlRegisterKind(target_, type);
    if (kind < 0) ctx_->IrFail(kILUnmappedRegisterType);
    VReg* reg = cfg_->registerTable->Get(kind, static_cast<int32_t>(ILOperandToken::kRegister.Get(dest[0])));
    return reg->LinkedInstr();
}

// Every path returns true, including declarations that do not matter to the current stage; bad
// fields are reported through IrFail instead.
bool ILTranslator::TranslateIoDeclaration(uint32_t opcode) {
    const uint32_t token = reader_->Tokens()[0];
    const uint32_t control = ILInstrToken::kControl.Get(token);
    const uint32_t* dst = reader_->Dest(0);
    if (!dst) ctx_->IrFail(kILBadField);
    const uint32_t type = ILOperandToken::kType.Get(dst[0]);
    const int32_t number = static_cast<int32_t>(ILOperandToken::kRegister.Get(dst[0]));
    const bool vertex = (cfg_->flags & kStageVertex) != 0;
    const bool pixel = (cfg_->flags & kStagePixel) != 0;
    const bool extra = ILInstrToken::kSecondModifier.Get(token) != 0;

    switch (opcode) {
    case IL_OP_DCLPI:
    case IL_OP_DCLPP: {
        // The check stands before the stage test, so a bad type fails the compile even in a stage
        // that ignores the declaration.
        if (type >= kExportUsageCodes) ctx_->IrFail(kILBadField);
        if (!pixel) return true;
        IRInst* load = DeclaredRegisterInstr(dst);
        if (!load) return true;
        const uint32_t modes[4] = {Bits(control, 0, 2), Bits(token, 18, 2), Bits(token, 20, 2), Bits(token, 22, 2)};
        const uint32_t usage = static_cast<uint32_t>(scExportUsageCode(type, compiler_));
        // All four channels are recorded, those with mode 0 included, whereas DCLPIN leaves such
        // channels as they were.
        for (uint32_t c = 0; c < 4; ++c) load->SetInputChannelFull(static_cast<int32_t>(c), modes[c], usage, static_cast<uint32_t>(number));
        const uint32_t flags[4] = {0x1, 0x10, 0x20, 0x40};
        for (uint32_t b = 0; b < 4; ++b) {
            // Token bits 24 to 27 map in order to the four flags: bits 24 and 26 set add 0x1 and
            // 0x20, or 0x21.
            if (Bits(token, 24 + b, 1)) load->payload[PW_INPUT_MODE] |= flags[b];
        }
        return true;
    }
    case IL_OP_DCLPIN: {
        const uint32_t code = Bits(control, 0, 5);
        if (code >= kDeclUsageCodes) ctx_->IrFail(kILBadField);
        const uint32_t usage = static_cast<uint32_t>(scDeclUsageCode(code, compiler_));
        const uint32_t index = Bits(token, 21, 8);
        const uint32_t word = extra ? ExtraDeclarationWord() : 0xFFu;  // without it every mode is 3
        // The range is widened before the lookup, so a register with no linked instruction still
        // counts as declared.
        Widen(cfg_->declaredIoRange, number, number);
        cfg_->indexedIoKind = kKindPIVO;
        IRInst* load = DeclaredRegisterInstr(dst);
        if (!load) return true;
        // Bit 8 works in reverse: 0x1 is set when the bit is clear or the word is absent. A
        // declaration without the extra word therefore adds 0x1 alone.
        if (!extra || !Bits(word, 8, 1)) load->payload[PW_INPUT_MODE] |= 0x1;
        if (extra && Bits(word, 10, 1)) load->payload[PW_INPUT_MODE] |= 0x8;
        if (extra && Bits(word, 9, 1)) load->payload[PW_INPUT_MODE] |= 0x4;
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t mode = Bits(word, 2 * c, 2);
            if (mode != 0) load->SetInputChannelFull(static_cast<int32_t>(c), mode, usage, index);
        }
        return true;
    }
    case IL_OP_DCLV: {
        // Channels not read select the constants 0.0 and 1.0 in turn.
        const uint32_t* m = scIlModifierWord(dst);
        const uint32_t word = extra ? ExtraDeclarationWord() : 0;
        uint32_t selects = SC_SWIZZLE_IDENTITY;
        uint32_t unread = 0;
        for (uint32_t c = 0; c < 4; ++c) {
            // The extra word, when there is one, decides alone which channels are read; the
            // destination's modifier token counts only without it.
            const bool read = extra ? Bits(word, 2 * c, 2) != 0 : (!m || ILDestModifierToken::Mode(c).Get(*m) != 0);
            // Selects 4 and 5 alternate over the unread channels, not over channel positions. If
            // only channel 0 is read, the four selects are 0, 4, 5, 4.
            if (!read) selects = scWithByte(selects, c, 4 + (unread++ & 1));
        }
        Widen(cfg_->declaredIoRange, number, number);
        target_->TranslateVertexInput(cfg_, type, dst, selects, current_, 1, nullptr, 6);
        return true;
    }
    case IL_OP_DCLVOUT: {
        const uint32_t code = Bits(control, 0, 5);
        if (code >= kDeclUsageCodes) ctx_->IrFail(kILBadField);
        const uint32_t index = Bits(token, 21, 8);
        const uint32_t word = extra ? ExtraDeclarationWord() : 0xFFu;
        // A later declaration with the same usage replaces the number. Both are noted before the
        // lookup below, which may end the case early.
        if (code == kUsagePosition) cfg_->registerTable->positionOutput = number;
        if (code == kUsagePointSize) cfg_->registerTable->pointSizeOutput = number;
        Widen(cfg_->declaredIoRange, number, number);
        cfg_->indexedIoKind = kKindPIVO;
        IRInst* out = DeclaredRegisterInstr(dst);
        if (!out) return true;
        for (uint32_t c = 0; c < 4; ++c) {
            // The usage goes in as the declared code, not through scDeclUsageCode as DCLPIN does.
            if (Bits(word, 2 * c, 2) != 0) out->SetInputChannel(static_cast<int32_t>(c), code, index);
        }
        return true;
    }
    case IL_DCL_OUTPUT: {
        const uint32_t usage = Bits(control, 0, 5);
        if (usage >= kDeclUsageCodes) ctx_->IrFail(kILBadField);
        if (cfg_->flags & kStageGeometryRing) {
            // The whole control field is compared here, not just its low five usage bits, and the
            // whole field also becomes the record's kind.
            if (control == 0) cfg_->registerTable->positionOutput = number;
            // The unit learns each declared output as it is declared: the highest number sizes a
            // vertex's ring item before any ring write is placed.
            TargetIoRecord d = {};
            d.kind = static_cast<int32_t>(control);
            d.value = d.value2 = number;
            d.mask = UsedChannels(dst, true);
            for (uint32_t c = 0; c < 4; ++c) {
                d.semantic[c] = static_cast<uint8_t>(number);
                d.selects[c] = static_cast<uint8_t>(c);
            }
            target_->AddIoRecord(d, compiler_);
            return true;
        }
        if (!vertex) return true;
        const uint32_t used = UsedChannels(dst, true);
        // With a linked stage request the position, point size and declared range stay untouched,
        // but the channel usages below are still recorded.
        if (!cfg_->HasLinkedStageRequest()) {
            if (usage == kUsagePosition) cfg_->registerTable->positionOutput = number;
            if (usage == kUsagePointSize) cfg_->registerTable->pointSizeOutput = number;
            Widen(cfg_->declaredIoRange, number, number);
            cfg_->indexedIoKind = kKindPIVO;
        }
        IRInst* out = DeclaredRegisterInstr(dst);
        if (!out) return true;
        for (uint32_t c = 0; c < 4; ++c) {
            if (used & (1u << c)) out->SetInputChannel(static_cast<int32_t>(c), usage, static_cast<uint32_t>(number));
        }
        // Usages 12 to 15 also write a system value: RTA, VPA, or CLD 0 for the first output declared
        // with a clip usage and CLD 1 for any other.
        IRInst* systemValue = nullptr;
        const int32_t kind = scIlRegisterKind(target_, type);
        // The kind test also guards the cast to InputReg below.
        if (usage >= kUsageRenderTarget && usage <= kUsageClipB && kind == kKindPIVO) {
            auto* reg = static_cast<InputReg*>(cfg_->registerTable->Get(kind, number));
            if (usage == kUsageRenderTarget || usage == kUsageViewport) {
                reg->systemValueKind = usage == kUsageRenderTarget ? RK_RTA : RK_VPA;
                reg->systemValueNumber = 0;
            } else {
                // A negative value means no clip output yet. If outputs 5 and 6 are declared in
                // that order, 5 gets CLD 0 and 6 gets CLD 1; declaring 5 again still gives 0.
                if (cfg_->firstClipOutput < 0) cfg_->firstClipOutput = number;
                reg->systemValueKind = RK_CLD;
                reg->systemValueNumber = number == cfg_->firstClipOutput ? 0 : 1;
            }
            systemValue = reg->SystemValueInstr(compiler_);
        }
        const bool partial = target_->AllowsSystemValue(static_cast<int32_t>(usage));
        // When the target does not allow the usage as a system value, the output writes all
        // channels whatever the declaration says, and the system value's own mask is left alone.
        out->Operand(0).select = partial ? MaskOf(used) : SC_MASK_ALL;
        if (systemValue && partial) systemValue->Operand(0).select = MaskOf(used);
        return true;
    }
    case IL_DCL_INPUT: {
        // Three bits give at most 7, so the mode always fits the eight entries of kModeAttributes.
        const uint32_t mode = Bits(token, 21, 3);
        const uint32_t usage = Bits(control, 0, 5);
        if (usage >= kDeclUsageCodes) ctx_->IrFail(kILBadField);
        if (!vertex && !pixel) {
            if (usage == kUsageVertexInput11) {
                // Later reads of this register fill the highest declared channel from the unit's source.
                const uint32_t used = UsedChannels(dst, true);
                cfg_->usage11Register = number;
                // Resetting to -1 lets a repeated declaration start afresh, and it remains -1 if
                // no channel is plain. With used 0x5 the downward search stops at channel 2.
                cfg_->usage11Channel = -1;
                for (int32_t c = 3; c >= 0 && cfg_->usage11Channel < 0; --c) {
                    if (used & (1u << c)) cfg_->usage11Channel = c;
                }
            }
            return true;
        }
        // Any non-zero mode counts as used here, unlike for outputs and usage 11, where only mode
        // 1 does.
        const uint32_t used = UsedChannels(dst, false);
        if (vertex) {
            Widen(cfg_->declaredInputRange, number, number);
            if (cfg_->flags & kStageSharedLoads) {
                // The input is what the vertex stage exported into this slot: the placeholder now
                // writes a temporary of its own.
                if (type == kRegTypeNoExport) return true;
                // The number indexes exportTable directly, so it has to be checked before the
                // read.
                if (number < 0 || number >= CFG::EXPORT_TABLE_SLOTS) ctx_->IrFail(kILBadField);
                IRInst* exp = cfg_->exportTable[number];
                // A placeholder is recognised by having the same register as destination and
                // source. Giving it a fresh temporary ends that match, so a second declaration of
                // the slot leaves it alone.
                if (exp && exp->Operand(0).number == exp->Operand(1).number && exp->Operand(0).kind == exp->Operand(1).kind) {
                    const ScRegRef temp = NewTempRef();
                    exp->SetOperandRegNumber(0, temp.number, temp.kind);
                    exp->Operand(0).select = MaskOf(used);
                    exp->SetFlag(3);
                    exp->SetFlag(4);
                    if (cfg_->flags & 0x1000000u) cfg_->AddFixedRegInstr(exp);
                    // The instruction has to leave its old block's list before Append links it
                    // into the current one.
                    if (exp->block) exp->RemoveFromList();
                    Append(exp);
                }
                return true;
            }
            target_->TranslateVertexInput(cfg_, type, dst, SC_SWIZZLE_IDENTITY, current_, 0, nullptr, 6);
            return true;
        }
        Widen(cfg_->declaredIoRange, number, number);
        IRInst* load = DeclaredRegisterInstr(dst);
        if (!load) return true;
        // Attributes accumulate by OR, so redeclaring an input adds bits and never clears earlier
        // ones. Mode 7 adds 0xB.
        load->payload[PW_INPUT_MODE] |= kModeAttributes[mode];
        // Only usage 0 takes flags from token bits 25 to 27; for other usages those bits are
        // ignored.
        if (usage == 0) {
            const uint32_t flags[3] = {0x10, 0x20, 0x40};
            for (uint32_t b = 0; b < 3; ++b) {
                if (Bits(token, 25 + b, 1)) load->payload[PW_INPUT_MODE] |= flags[b];
            }
        }
        for (uint32_t c = 0; c < 4; ++c) {
            // Each used channel is recorded with mode 1, whatever its modifier said, and the
            // register number serves as the usage index.
            if (used & (1u << c)) load->SetInputChannelFull(static_cast<int32_t>(c), 1, usage, static_cast<uint32_t>(number));
        }
        return true;
    }
    // Opcodes without a case here are accepted and leave no trace.
    default:
        return true;
    }
}
