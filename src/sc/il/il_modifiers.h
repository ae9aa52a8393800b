// Per-channel readers of an IL operand's modifier token.
//
// Each takes a pointer to the operand token; when the token's bit 22 is set the modifier token follows
// it (after the high-number word when bit 31 is set, as the reader frames it). Without a modifier every channel is a plain write (destinations) or reads itself
// without negation (sources).
#pragma once

#include <cstdint>

// The channel's 2-bit write mode (0 not written, 1 written, 2 write 0.0, 3 write 1.0); 1 without a
// modifier token and for a channel above 3.
int32_t scIlDestChannelMode(const uint32_t* operand, uint32_t channel);
// The component channel c selects (0-7; 4 and 5 are the constants 0.0 and 1.0); the channel itself
// without a modifier token; -1 for a channel above 3.
int32_t scIlSourceSelect(const uint32_t* operand, uint32_t channel);
// The four channel-negate bits of the modifier word (mask 0x8888); 0 without a modifier token.
uint32_t scIlNegateBits(const uint32_t* operand);
// Some channel writes a constant (mode 2 or 3).
bool scIlHasConstantDestChannel(const uint32_t* operand);
