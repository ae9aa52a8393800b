// Test decoder of IXAR-class DMA-engine command streams, the counterpart of the PM4 decoder: words plus
// relocation list in, packets out, each relocation attached to the dword it patches; anything it cannot
// frame is an error. The linear copy packet has two layouts (narrow: 4 dwords; wide: 5 dwords, used
// wherever the buffer is bound with wide relocations), so the caller names the layout.
//
// Text form, one line per packet (counts in decimal, other words in hex, relocations as in the PM4 text):
//   DMA_PACKET_FENCE 0x1000[0x52 RW H a=0x7 o=0x1000] 0x0[0x77 RW a=0x7 o=0x0] 0x5
//   DMA_PACKET_COPY n=16 0x2000 0x1000 0x0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/pm4_decoder.h"

enum class DmaLayout { kNarrow, kWide };

struct DmaPacket {
    uint32_t command = 0;  // header >> 28
    uint32_t offset = 0;   // dword index of the header
    uint32_t header = 0;
    const char* name = "";
    uint32_t count = 0;    // write: data dwords; copies: dwords copied; else 0
    std::vector<uint32_t> words;  // the dwords after the header
    std::vector<DecodedReloc> relocs;  // DecodedReloc::word indexes `words`

    std::string text() const;
};

struct DmaStream {
    std::vector<DmaPacket> packets;
    std::vector<std::string> lines() const;
    std::string text() const;
};

bool dmaDecode(const uint32_t* words, size_t count, const HwlReloc* relocs, size_t relocCount,
               uint32_t firstByteOffset, DmaLayout layout, DmaStream* out, std::string* error);

// What a DMA buffer holds, in the layout its wideRelocs implies; a failure is a test failure.
DmaStream dmaDecodeBuffer(const HwlCmdBuf& buf);
DmaStream dmaDecodeWords(const std::vector<uint32_t>& words, DmaLayout layout,
                         const std::vector<HwlReloc>& relocs = {});
