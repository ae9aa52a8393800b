/*
 * Decodes single fields of an operand's modifier word, which scIlModifierWord locates; where that
 * returns null, each reader answers as for an unmodified operand.
 */
#include "sc/il/il_modifiers.h"

#include "il/il_tokens.h"
#include "sc/il/il_operands.h"

namespace {

constexpr uint32_t kNegateBits = 0x8888;


}  // namespace

int32_t scIlDestChannelMode(const uint32_t* operand, uint32_t channel) {
    const uint32_t* modifier = scIlModifierWord(operand);
    if (channel > 3 || !modifier) return 1;
    return static_cast<int32_t>(ILDestModifierToken::Mode(channel).Get(*modifier));
}

int32_t scIlSourceSelect(const uint32_t* operand, uint32_t channel) {
    if (channel > 3) return -1;
    const uint32_t* modifier = scIlModifierWord(operand);
    if (!modifier) return static_cast<int32_t>(channel);
    return static_cast<int32_t>(ILModifierToken::Select(channel).Get(*modifier));
}

uint32_t scIlNegateBits(const uint32_t* operand) {
    const uint32_t* modifier = scIlModifierWord(operand);
    // The bits stay in place, unpacked: a fully negated operand gives 0x8888, not 0xF.
    return modifier ? *modifier & kNegateBits : 0;
}

bool scIlHasConstantDestChannel(const uint32_t* operand) {
    // Only a shortcut: without a modifier every mode reads as 1, so the loop would find nothing.
    if (!scIlModifierWord(operand)) return false;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scIlDestChannelMode(operand, c) >= 2) return true;
    }
    return false;
}
