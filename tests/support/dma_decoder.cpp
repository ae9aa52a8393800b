/*
 * Splits a DMA word stream into packets and hangs each relocation on the word it patches.
 * dmaDecode first frames packets from front to back, noting which packet covers each dword, and
 * then uses that map to place the relocations, so framing must be complete before the second step.
 * The two wrappers feed it from a command buffer or a plain vector and report an error as a test
 * failure. The text functions print the decoded result, one line per packet.
 */
#include "support/dma_decoder.h"

#include <gtest/gtest.h>

#include "hwl/ixar/dma_packet.h"

namespace {

void fail(std::string* error, const std::string& what) {
    if (error) *error = what;
}

// Sets name, count and total length (header included) of the packet at `h`; false when it cannot be framed.
bool framePacket(uint32_t h, DmaLayout layout, DmaPacket* p, size_t* length) {
    switch (dmaCommand(h)) {
        case DMA_CMD_WRITE:
            // Bits 16 to 27 must be zero here; a set bit makes the header unframeable rather than
            // being ignored.
            if (h & 0x0FFF0000) return false;
            p->name = "DMA_PACKET_WRITE";
            // A write of 5 data dwords is 8 long: the header, two more dwords, then the 5.
            p->count = h & DMA_COUNT_MASK;
            *length = p->count + 3;
            return true;
        case DMA_CMD_COPY:
            if (h & DMA_COPY_TILED_BIT) {
                // The mask leaves out bit 23, which the linear form below does check.
                if (h & 0x0F7F0000) return false;
                p->name = "DMA_PACKET_COPY_TILED";
                *length = DMA_COPY_TILED_DWORDS;
            } else {
                if (h & 0x0FFF0000) return false;
                p->name = "DMA_PACKET_COPY";
                *length = layout == DmaLayout::kWide ? DMA_COPY_WIDE_DWORDS : DMA_COPY_NARROW_DWORDS;
            }
            p->count = h & DMA_COUNT_MASK;
            return true;
        case DMA_CMD_SEMAPHORE:
            // The whole header is compared, so one stray bit is enough to reject it. count keeps
            // its default of 0.
            if (h != DMA_PACKET_SEMAPHORE_WAIT && h != DMA_PACKET_SEMAPHORE_SIGNAL) return false;
            p->name = h == DMA_PACKET_SEMAPHORE_WAIT ? "DMA_PACKET_SEMAPHORE_WAIT" : "DMA_PACKET_SEMAPHORE_SIGNAL";
            *length = 3;
            return true;
        case DMA_CMD_FENCE:
            if (h != DMA_PACKET_FENCE) return false;
            p->name = "DMA_PACKET_FENCE";
            *length = 4;
            return true;
        default:
            return false;
    }
}

}  // namespace

bool dmaDecode(const uint32_t* words, size_t count, const HwlReloc* relocs, size_t relocCount,
               uint32_t firstByteOffset, DmaLayout layout, DmaStream* out, std::string* error) {
    out->packets.clear();
    // owner[d] is the index in out->packets of the packet that covers dword d, header included.
    std::vector<uint32_t> owner(count);
    for (size_t i = 0; i < count;) {
        DmaPacket p;
        p.offset = static_cast<uint32_t>(i);
        p.header = words[i];
        p.command = dmaCommand(p.header);
        size_t length = 0;
        if (!framePacket(p.header, layout, &p, &length)) {
            fail(error, "DMA header " + hexWord(p.header) + " cannot be framed at dword " + std::to_string(i));
            return false;
        }
        // i is below count here, so the subtraction cannot wrap, whatever length the header
        // claims.
        if (length > count - i) {
            fail(error, std::string(p.name) + " runs past the end at dword " + std::to_string(i));
            return false;
        }
        p.words.assign(words + i + 1, words + i + length);
        // This runs before the push_back, while size() is still the index this packet is about to
        // get.
        for (size_t w = 0; w < length; ++w) owner[i + w] = static_cast<uint32_t>(out->packets.size());
        out->packets.push_back(std::move(p));
        i += length;
    }
    std::vector<uint32_t> targets;
    if (!relocTargets(relocs, relocCount, count, firstByteOffset, &targets, error)) return false;
    for (size_t n = 0; n < targets.size(); ++n) {
        DmaPacket& pk = out->packets[owner[targets[n]]];
        // For a packet at dword 10 and a target of 12, word is 2 and the relocation is stored with
        // index 1, because DmaPacket::words starts after the header.
        const uint32_t word = targets[n] - pk.offset;
        if (word == 0) {
            fail(error, "relocation " + std::to_string(n) + " " + relocText(relocs[n]) + " patches the header of " +
                            pk.name + " at dword " + std::to_string(pk.offset));
            return false;
        }
        pk.relocs.push_back({word - 1, static_cast<uint32_t>(n), relocs[n]});
    }
    return true;
}

std::string DmaPacket::text() const {
    std::string s = name;
    if (command == DMA_CMD_WRITE || command == DMA_CMD_COPY) s += " n=" + std::to_string(count);
    for (uint32_t i = 0; i < words.size(); ++i) {
        s += " " + hexWord(words[i]);
        // The full list is scanned for each word, so relocations print beside their word in
        // whatever order they were attached.
        for (const DecodedReloc& r : relocs)
            if (r.word == i) s += relocText(r.entry);
    }
    return s;
}

std::vector<std::string> DmaStream::lines() const {
    std::vector<std::string> out;
    for (const DmaPacket& p : packets) out.push_back(p.text());
    return out;
}

std::string DmaStream::text() const {
    std::string s;
    for (const DmaPacket& p : packets) s += p.text() + "\n";
    return s;
}

DmaStream dmaDecodeBuffer(const HwlCmdBuf& buf) {
    DmaStream s;
    std::string error;
    // Distance in bytes from the start of the segment to the first word decoded; dmaDecodeWords
    // passes 0 instead.
    const auto first = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(buf.begin) -
                                             reinterpret_cast<const uint8_t*>(buf.segmentStart));
    if (!dmaDecode(buf.begin, static_cast<size_t>(buf.write - buf.begin), buf.relocBegin,
                   static_cast<size_t>(buf.relocWrite - buf.relocBegin), first,
                   buf.wideRelocs ? DmaLayout::kWide : DmaLayout::kNarrow, &s, &error))
        ADD_FAILURE() << "DMA stream does not decode: " << error;
    // ADD_FAILURE does not end the test, so after an error the caller still receives whatever was
    // decoded before it.
    return s;
}

DmaStream dmaDecodeWords(const std::vector<uint32_t>& words, DmaLayout layout, const std::vector<HwlReloc>& relocs) {
    DmaStream s;
    std::string error;
    if (!dmaDecode(words.data(), words.size(), relocs.data(), relocs.size(), 0, layout, &s, &error))
        ADD_FAILURE() << "DMA stream does not decode: " << error;
    return s;
}
