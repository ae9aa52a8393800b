// Operand pairs that decide relations where a difference of the two would mislead: NaN on either
// side and on both, equal infinities of each sign, infinities of opposite signs, zeros of both
// signs, finite values in both orders and equal, and an infinity beside a finite value.
#pragma once

#include <cstdint>
#include <utility>

namespace kivtest {

inline constexpr uint32_t kNanBits = 0x7FC00000u, kInfBits = 0x7F800000u, kNegInfBits = 0xFF800000u,
                          kNegZeroBits = 0x80000000u, kOneBits = 0x3F800000u, kTwoBits = 0x40000000u;

inline constexpr std::pair<uint32_t, uint32_t> kRelationOperandPairs[] = {
    {kNanBits, kOneBits},        {kOneBits, kNanBits},     {kNanBits, kNanBits},     {kInfBits, kInfBits},
    {kNegInfBits, kNegInfBits},  {kInfBits, kNegInfBits},  {kNegInfBits, kInfBits},  {0, kNegZeroBits},
    {kNegZeroBits, 0},           {kOneBits, kTwoBits},     {kTwoBits, kOneBits},     {kOneBits, kOneBits},
    {kInfBits, kOneBits},        {kOneBits, kInfBits},
};

}  // namespace kivtest
