/*
 * Turns a pixel output block into text through the shared field table: the last-record number in
 * record 0 bounds the walk, each record's kind picks its name and field group, and the trailer is
 * read from the block's own start.
 */
#include "support/pixel_block_dump.h"

#include "sc/emit/pixel_output_block.h"

namespace kivtest {

namespace {

// The non-zero fields of one group at base, by name, in table order.
std::string Fields(const uint8_t* base, PixelFieldGroup group, uint8_t generation) {
    std::string out;
    // Value 0 of the enum is skipped, so the walk starts at 1.
    for (uint32_t i = 1; i < static_cast<uint32_t>(PixelField::Count); ++i) {
        const auto f = static_cast<PixelField>(i);
        const PixelFieldPos& p = scPixelFieldPos(f);
        if (p.group != group || !(p.generations & generation)) continue;
        for (uint32_t e = 0; e < p.count; ++e) {
            const uint32_t v = scPixelGet(base, f, e);
            if (v == 0) continue;
            out += ' ';
            out += p.name;
            if (p.count > 1) out += "[" + std::to_string(e) + "]";
            out += '=' + std::to_string(v);
        }
    }
    return out;
}

}  // namespace

std::string DumpPixelBlock(const uint8_t* block, uint32_t generation) {
    // Any generation other than 1 is read as the second.
    const uint8_t gen = generation == 1 ? kPixelGen1 : kPixelGen2;
    // Both arrays are indexed by the record's kind value, so their order must match; the two ALU
    // kinds share one field group.
    static const char* const kKinds[] = {"header", "input", "texture", "alu", "alu-pred", "flow"};
    static const PixelFieldGroup kGroups[] = {PixelFieldGroup::Header, PixelFieldGroup::Input,
                                              PixelFieldGroup::Texture, PixelFieldGroup::Alu,
                                              PixelFieldGroup::Alu, PixelFieldGroup::Flow};
    std::string out;
    uint32_t last = scPixelGet(scPixelRecord(block, 0), PixelField::HdrLastRecord);
    // Keeps a corrupt header from sending the loop past the block's records.
    if (last >= kPixelRecordCount) last = kPixelRecordCount - 1;
    for (uint32_t i = 0; i <= last; ++i) {
        const uint8_t* r = scPixelRecord(block, i);
        const uint32_t kind = scPixelGet(r, PixelField::Kind);
        out += "r" + std::to_string(i) + " ";
        // Record 0 must be a header and no later record may be one. A misfit prints its bare kind
        // number, which also keeps the array index in range.
        if (kind > PRK_FLOW || (kind == PRK_HEADER) != (i == 0)) {
            out += "kind " + std::to_string(kind) + "\n";
            continue;
        }
        out += kKinds[kind] + Fields(r, kGroups[kind], gen) + "\n";
    }
    return out + "trailer" + Fields(block, PixelFieldGroup::Trailer, gen) + "\n";
}

}  // namespace kivtest
