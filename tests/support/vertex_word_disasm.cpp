/*
 * Prints a four-word vertex instruction as one line of text: the operation's fields, then its
 * sources, separated by bars. Field positions and names come from the table in vertex_words.h, so
 * the bit layout isn't repeated here.
 */
#include "support/vertex_word_disasm.h"

#include "sc/emit/vertex_words.h"

namespace kivtest {

namespace {

// Indexed by a channel's select value: 0 to 3 pick a channel, 4 and 5 print the constants 0 and 1,
// and 6 and 7 print a question mark.
const char kSelects[] = "xyzw01??";
const char kChannels[] = "xyzw";

// The non-zero fields of one layout, by name, in table order; the write mask as channel letters.
std::string Fields(VertexWordLayout layout, uint32_t word) {
    std::string out;
    for (uint32_t i = 0; i < static_cast<uint32_t>(VertexField::Count); ++i) {
        const auto f = static_cast<VertexField>(i);
        const VertexFieldPos& p = scVertexFieldPos(f);
        if (p.layout != layout) continue;
        const uint32_t v = scVertexGet(f, word);
        // Opcode is printed even when zero, so an operation word never gives empty text.
        if (v == 0 && f != VertexField::Opcode) continue;
        if (!out.empty()) out += ' ';
        out += p.name;
        out += '=';
        if (f == VertexField::WriteMask) {
            for (uint32_t c = 0; c < 4; ++c)
                if (v >> c & 1) out += kChannels[c];
        } else {
            out += std::to_string(v);
        }
    }
    return out;
}

}  // namespace

// Type 1, register 5, selects 0 1 2 3 and negate mask 2 give "v5.x-yzw". A type above 3 prints as
// a question mark and its number.
std::string DisasmVertexSource(uint32_t word) {
    const uint32_t type = scVertexGet(VertexField::SrcType, word);
    std::string out = type < 4 ? std::string(1, "rvct"[type]) : "?" + std::to_string(type);
    out += std::to_string(scVertexGet(VertexField::SrcReg, word));
    if (scVertexGet(VertexField::SrcRelative, word))
        out += std::string("[a.") + kChannels[scVertexGet(VertexField::SrcAddrComp, word)] + "]";
    if (scVertexGet(VertexField::SrcLoopRelative, word)) out += "[aL]";
    out += '.';
    const uint32_t neg = scVertexGet(VertexField::SrcNegate, word);
    for (uint32_t c = 0; c < 4; ++c) {
        if (neg >> c & 1) out += '-';
        out += kSelects[scVertexGet(scVertexSelField(c), word)];
    }
    return out;
}

std::string DisasmVertexWords(const uint32_t words[4]) {
    std::string out = Fields(VertexWordLayout::Operation, words[0]);
    out += " | A " + DisasmVertexSource(words[1]);
    out += " | B " + DisasmVertexSource(words[2]);
    // The Paired bit of the first word decides how the last word is read: as a scalar operation or
    // as a third source.
    if (scVertexGet(VertexField::Paired, words[0]))
        out += " | S " + Fields(VertexWordLayout::PairedScalar, words[3]);
    else
        out += " | C " + DisasmVertexSource(words[3]);
    return out;
}

}  // namespace kivtest
