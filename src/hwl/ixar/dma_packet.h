// Packets of the IXAR-class DMA engine. The command sits in the top four bits of the header word.
#pragma once

#include <cstdint>

constexpr uint32_t dmaCommand(uint32_t header) { return header >> 28; }

constexpr uint32_t DMA_CMD_WRITE = 2;      // header, address low, high, then (header AND 0xFFFF) data words
constexpr uint32_t DMA_CMD_COPY = 3;       // linear or (bit 23) tiled copy; low 16 bits: dwords to copy
constexpr uint32_t DMA_CMD_SEMAPHORE = 5;  // header, address low, high; bit 22 = signal, clear = wait
constexpr uint32_t DMA_CMD_FENCE = 6;      // header, address low, high, value

constexpr uint32_t DMA_PACKET_WRITE = 0x20000000u;
constexpr uint32_t DMA_PACKET_COPY = 0x30000000u;
constexpr uint32_t DMA_PACKET_COPY_TILED = 0x30800000u;
constexpr uint32_t DMA_PACKET_SEMAPHORE_WAIT = 0x50000000u;
constexpr uint32_t DMA_PACKET_SEMAPHORE_SIGNAL = 0x50400000u;
constexpr uint32_t DMA_PACKET_FENCE = 0x60000000u;

constexpr uint32_t DMA_COPY_TILED_BIT = 1u << 23;
constexpr uint32_t DMA_SEMAPHORE_SIGNAL_BIT = 1u << 22;
constexpr uint32_t DMA_COUNT_MASK = 0xFFFF;
constexpr uint32_t DMA_COPY_MAX_DWORDS = 65520;  // most dwords one linear copy packet moves

// Words of a linear copy packet, header included: the narrow layout carries no high address dwords.
constexpr uint32_t DMA_COPY_NARROW_DWORDS = 4;  // header, destination low, source low, high bytes (dst 0, src 2)
constexpr uint32_t DMA_COPY_WIDE_DWORDS = 5;    // header, destination low, source low, destination high, source high
constexpr uint32_t DMA_COPY_TILED_DWORDS = 7;
