// Test decoder of PM4 command streams of both generations (the IXAR-class form, and the OBEL-class
// form: 13-bit type-0 register numbers and that generation's type-3 opcodes, obel_pm4.h): command words plus their relocation list in, a list of
// packets out, with register writes resolved to register numbers and every relocation entry attached to
// the dword it patches. Anything it cannot frame (an unknown opcode, a type-1 header, a packet running
// past the end, a PM4_PRED_EXEC that does not cover whole packets, a relocation that patches no body
// dword, ...) is an error, never skipped.
//
// Text form, one line per packet:
//   PM4_SET_CONTEXT_REG 0xA203=0x10 0xA204=0x0
//   PM4_TYPE0 0x194D=0x10
//   PM4_MEM_WRITE 0x1000[0x41 RW H a=0x7 o=0x1000] 0x0[0x69 RW a=0x7 o=0x0] 0x0 0x0
//   PM4_TYPE2_FILLER
// A relocation prints as [kind access flags a=allocation o=allocOffset] right after the dword it
// patches: access RW / R / W / -, then H (RELOC_HAS_HIGH), M (RELOC_MEM_FLAG), i=index, d=bits 2-5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hwl/cmd_buf.h"
#include "hwl/reloc.h"

struct DecodedReloc {
    uint32_t word;        // index in the packet's body (PM4) or words after the header (DMA)
    uint32_t listIndex;   // position in the relocation list
    HwlReloc entry;
};

struct Pm4Packet {
    enum Type { kType0, kType2, kType3 };
    Type type = kType3;
    uint32_t offset = 0;   // dword index of the header in the decoded words
    uint32_t header = 0;
    uint32_t opcode = 0;   // type 3 only
    const char* name = "";
    std::vector<uint32_t> body;
    // Register writes: type 0 and the SET packets. firstValue is the body index of the first value.
    bool writesRegs = false;
    uint32_t firstReg = 0;
    uint32_t firstValue = 0;
    bool oneReg = false;   // type 0 with bit 15: every value goes to firstReg
    std::vector<DecodedReloc> relocs;

    uint32_t regCount() const { return writesRegs ? static_cast<uint32_t>(body.size()) - firstValue : 0; }
    uint32_t regAt(uint32_t i) const { return oneReg ? firstReg : firstReg + i; }
    uint32_t valueAt(uint32_t i) const { return body[firstValue + i]; }
    std::string text() const;
};

struct Pm4RegWrite {
    uint32_t reg;
    uint32_t value;
    size_t packet;  // index in Pm4Stream::packets
};

struct Pm4Stream {
    std::vector<Pm4Packet> packets;

    std::vector<Pm4RegWrite> regWrites() const;
    // Last value written to a register; false when the stream never writes it.
    bool lastValue(uint32_t reg, uint32_t* value) const;
    // The nth type-3 packet of an opcode, or null.
    const Pm4Packet* find(uint32_t opcode, size_t nth = 0) const;
    std::vector<std::string> lines() const;
    std::string text() const;  // lines joined with '\n', each ending in '\n'
};

// Decodes `count` words. Relocation patch offsets are counted from a segment start that lies
// `firstByteOffset` bytes before words[0]. Returns false with a message in *error on anything it cannot
// frame or attach.
bool pm4Decode(const uint32_t* words, size_t count, const HwlReloc* relocs, size_t relocCount,
               uint32_t firstByteOffset, Pm4Stream* out, std::string* error);

// The same for what a buffer holds (begin to write, its relocation list to relocWrite); a failure to
// decode is reported as a test failure and gives the packets decoded so far.
Pm4Stream pm4DecodeBuffer(const HwlCmdBuf& buf);
Pm4Stream pm4DecodeWords(const std::vector<uint32_t>& words, const std::vector<HwlReloc>& relocs = {},
                         uint32_t firstByteOffset = 0);

// The OBEL-class forms of the three above. Type-3 packets must have their opcode's body length.
bool pm4DecodeObel(const uint32_t* words, size_t count, const HwlReloc* relocs, size_t relocCount,
                   uint32_t firstByteOffset, Pm4Stream* out, std::string* error);
Pm4Stream pm4DecodeObelBuffer(const HwlCmdBuf& buf);
Pm4Stream pm4DecodeObelWords(const std::vector<uint32_t>& words, const std::vector<HwlReloc>& relocs = {},
                             uint32_t firstByteOffset = 0);

// Shared with the DMA decoder.
std::string relocText(const HwlReloc& r);
// Checks every entry (aligned, in range, known bits, companions follow their low entry) and gives, per
// entry, the dword index it patches relative to words[0].
bool relocTargets(const HwlReloc* relocs, size_t relocCount, size_t wordCount, uint32_t firstByteOffset,
                  std::vector<uint32_t>* targets, std::string* error);
std::string hexWord(uint32_t v);
