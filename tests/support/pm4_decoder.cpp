/*
 * Splits a PM4 command stream into packets and ties each relocation to the body dword it patches,
 * for both the default packet format and the OBEL one. Framing runs first and must account for
 * every dword; only then are relocations checked and attached, because each needs the packet that
 * owns its target. The shared decoding core stops at the first problem and returns a message. The
 * entry points either hand that result back or, when they return a stream, report it as a test
 * failure. The stream's queries and text forms read the decoded packets alone.
 */
#include "support/pm4_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "hwl/ixar/pm4.h"
#include "hwl/obel/obel_pm4.h"

namespace {

// Header bit 15 of a type-0 packet. When it is set, the OBEL range check below is skipped, since
// the body length then says nothing about how far the registers run.
constexpr uint32_t kType0OneReg = 1u << 15;
// Bits of a relocation's kind word that the kernel-mode consumer reads; every other bit must be 0.
constexpr uint32_t kRelocKnownBits = 0x7FFFC000u | RELOC_HAS_HIGH | RELOC_ACCESS_BITS | 0x3Eu;

// A caller that only wants the yes or no may pass a null error.
void fail(std::string* error, const std::string& what) {
    if (error) *error = what;
}

std::string at(uint32_t index) { return " at dword " + std::to_string(index); }

// Walks the stream header by header, each body length giving the place of the next header. On
// failure it returns false with the packets before the bad one already in out.
bool frame(const uint32_t* words, size_t count, bool obel, Pm4Stream* out, std::string* error) {
    size_t i = 0;
    while (i < count) {
        const uint32_t h = words[i];
        Pm4Packet p;
        p.offset = static_cast<uint32_t>(i);
        p.header = h;
        size_t bodyLen = 0;
        switch (pm4PacketType(h)) {
            case 0: {
                p.type = Pm4Packet::kType0;
                p.name = "PM4_TYPE0";
                p.writesRegs = true;
                p.oneReg = (h & kType0OneReg) != 0;
                p.firstReg = h & (obel ? OBEL_TYPE0_REG_MASK : 0x7FFF);
                bodyLen = pm4BodyDwords(h);
                if (obel && (h & 0x6000)) {
                    fail(error, "OBEL-class type-0 header with bits 13-14 set: " + hexWord(h) + at(p.offset));
                    return false;
                }
                // Bits 13 and 14 were refused above, so firstReg is at most 0x1FFF. With a
                // register count of 0x2000, a start at 0x1FFE has room for 2 values and a third is
                // refused.
                if (obel && !p.oneReg && bodyLen > OBEL_REGISTER_COUNT - p.firstReg) {
                    fail(error, "PM4_TYPE0 runs past register 0x1FFF" + at(p.offset));
                    return false;
                }
                break;
            }
            case 1:
                fail(error, "type-1 header " + hexWord(h) + at(p.offset));
                return false;
            case 2:
                // Only the exact filler word is accepted. It has no body, so bodyLen stays 0 and
                // the walk moves on by one dword.
                if (h != PM4_TYPE2_FILLER) {
                    fail(error, "type-2 word other than the filler: " + hexWord(h) + at(p.offset));
                    return false;
                }
                p.type = Pm4Packet::kType2;
                p.name = "PM4_TYPE2_FILLER";
                break;
            case 3: {
                p.type = Pm4Packet::kType3;
                p.opcode = pm4Opcode(h);
                if (obel) {
                    const ObelPm4OpcodeInfo* info = obelPm4FindOpcode(p.opcode);
                    if (!info || (h & 0xFF)) {
                        fail(error, (info ? "OBEL-class type-3 header with low bits set: " + hexWord(h)
                                          : "unknown OBEL-class type-3 opcode " + hexWord(p.opcode)) +
                                        at(p.offset));
                        return false;
                    }
                    p.name = info->name;
                    bodyLen = pm4BodyDwords(h);
                    // A table length of 0 means the opcode has no fixed size, so any length passes
                    // here.
                    if (info->bodyDwords != 0 && bodyLen != info->bodyDwords) {
                        fail(error, std::string(p.name) + " with " + std::to_string(bodyLen) + " body dwords" +
                                        at(p.offset));
                        return false;
                    }
                    // Leaves before the register-set handling below, so an OBEL type-3 packet
                    // never gets writesRegs.
                    break;
                }
                const Pm4OpcodeInfo* info = pm4FindOpcode(p.opcode);
                if (!info) {
                    fail(error, "unknown type-3 opcode " + hexWord(p.opcode) + at(p.offset));
                    return false;
                }
                if (h & 0xFF) {
                    fail(error, "type-3 header with low bits set: " + hexWord(h) + at(p.offset));
                    return false;
                }
                p.name = info->name;
                bodyLen = pm4BodyDwords(h);
                // The first body dword of a register-setting packet is an offset into its category
                // and the values start at body index 1, so fewer than 2 body dwords would write
                // nothing.
                if (info->setCategory != REG_CAT_NONE) {
                    if (bodyLen < 2) {
                        fail(error, std::string(p.name) + " without values" + at(p.offset));
                        return false;
                    }
                    p.writesRegs = true;
                    p.firstValue = 1;
                }
                break;
            }
        }
        // The loop condition keeps i below count, so the subtraction cannot wrap. With count 5 and
        // a header at 3, one dword is left and a body of 2 is refused. This must precede the copy,
        // which would otherwise read past the input.
        if (bodyLen > count - i - 1) {
            fail(error, std::string(p.name) + " runs past the end: " + std::to_string(bodyLen) + " body dwords" +
                            at(p.offset) + " of " + std::to_string(count));
            return false;
        }
        p.body.assign(words + i + 1, words + i + 1 + bodyLen);
        if (p.type == Pm4Packet::kType3 && p.writesRegs) {
            const HwlRegCategory& cat = hwlRegCategoryTable[pm4FindOpcode(p.opcode)->setCategory];
            const uint32_t offset = p.body[0];
            const uint32_t n = static_cast<uint32_t>(bodyLen) - 1;
            // The offset is tested first so that regCount - offset cannot wrap. In a category of
            // 16 registers, offset 14 with 2 values passes and with 3 values fails.
            if (offset >= cat.regCount || n > cat.regCount - offset) {
                fail(error, std::string(p.name) + " writes beyond its register category: offset " + hexWord(offset) +
                                ", " + std::to_string(n) + " values" + at(p.offset));
                return false;
            }
            p.firstReg = cat.base + offset;
        }
        out->packets.push_back(std::move(p));
        // Steps over the header and the body. The local bodyLen is used because p has just been
        // moved from.
        i += 1 + bodyLen;
    }
    // A predicate covers a whole number of the packets that follow it.
    const uint32_t predicate = obel ? OBEL_PM4_PRED_EXEC : PM4_PRED_EXEC;
    for (size_t n = 0; n < out->packets.size(); ++n) {
        const Pm4Packet& p = out->packets[n];
        if (p.type != Pm4Packet::kType3 || p.opcode != predicate) continue;
        // The low 24 bits of the first body dword count the dwords covered after the predicate
        // packet. A predicate at dword 10 with one body dword that covers 6 ends at 10 + 1 + 1 + 6
        // = 18.
        const size_t end = p.offset + 1 + p.body.size() + (p.body[0] & 0xFFFFFF);
        size_t m = n + 1;
        while (m < out->packets.size() && out->packets[m].offset < end) ++m;
        // The first packet at or after the end must start exactly there. If no packet does, the
        // stream itself must end there, so a predicate over the last packet passes and one
        // reaching further fails.
        const size_t reached = m < out->packets.size() ? out->packets[m].offset : count;
        if (reached != end) {
            fail(error, std::string(p.name) + " covers " + std::to_string(p.body[0] & 0xFFFFFF) +
                            " dwords, which end inside a packet or past the stream" + at(p.offset));
            return false;
        }
    }
    return true;
}

}  // namespace

// Uppercase digits without zero padding, so 0x1f prints as 0x1F. The longest result is 10
// characters and fits the buffer.
std::string hexWord(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

// Prints a relocation compactly: kind, access, then optional parts. A missing H or M means the
// flag is clear, and a missing i= or d= means the value is 0.
std::string relocText(const HwlReloc& r) {
    const uint32_t k = r.kindWord;
    std::string s = "[" + hexWord(hwlRelocKind(k)) + " ";
    const bool rd = k & RELOC_READ, wr = k & RELOC_WRITE;
    s += rd && wr ? "RW" : rd ? "R" : wr ? "W" : "-";
    if (k & RELOC_HAS_HIGH) s += " H";
    if (k & RELOC_MEM_FLAG) s += " M";
    if (hwlRelocIndex(k)) s += " i=" + std::to_string(hwlRelocIndex(k));
    // The shift binds tighter than the mask, so this takes bits 2 to 5: low bits of 0x14 give d=5.
    if (k >> 2 & 0xF) s += " d=" + std::to_string(k >> 2 & 0xF);
    s += " a=" + hexWord(r.allocation) + " o=" + hexWord(r.allocOffset) + "]";
    return s;
}

// Checks each relocation and turns its byte offset into a dword index into the words. On success
// targets has one entry per relocation in the same order, which decode relies on to pair them
// again.
bool relocTargets(const HwlReloc* relocs, size_t relocCount, size_t wordCount, uint32_t firstByteOffset,
                  std::vector<uint32_t>* targets, std::string* error) {
    targets->clear();
    for (size_t n = 0; n < relocCount; ++n) {
        const HwlReloc& r = relocs[n];
        const std::string which = "relocation " + std::to_string(n) + " " + relocText(r);
        if (r.kindWord & ~kRelocKnownBits) {
            fail(error, which + " has unknown kind bits " + hexWord(r.kindWord & ~kRelocKnownBits));
            return false;
        }
        if (r.patchOffset % 4 != 0) {
            fail(error, which + " patches an unaligned offset " + hexWord(r.patchOffset));
            return false;
        }
        // Patch offsets count from a point firstByteOffset bytes before the first word. The lower
        // bound is tested first because the unsigned subtraction would wrap. With firstByteOffset
        // 0x40, offset 0x48 is dword 2.
        if (r.patchOffset < firstByteOffset || (r.patchOffset - firstByteOffset) / 4 >= wordCount) {
            fail(error, which + " patches offset " + hexWord(r.patchOffset) + " outside the stream");
            return false;
        }
        if (r.kindWord & RELOC_HAS_HIGH) {
            // The companion is the very next entry, names the same allocation and does not carry
            // the flag itself. Testing for the last entry first avoids reading past the array. The
            // companion then goes through the loop as an ordinary entry and gets its own target.
            if (n + 1 == relocCount || relocs[n + 1].allocation != r.allocation ||
                (relocs[n + 1].kindWord & RELOC_HAS_HIGH)) {
                fail(error, which + " announces a companion entry that does not follow");
                return false;
            }
        }
        targets->push_back((r.patchOffset - firstByteOffset) / 4);
    }
    return true;
}

namespace {

// Shared core of all entry points. Both out and the target list start empty, and a relocation
// failure leaves the framed packets in out with only the earlier relocations attached.
bool decode(const uint32_t* words, size_t count, const HwlReloc* relocs, size_t relocCount, uint32_t firstByteOffset,
            bool obel, Pm4Stream* out, std::string* error) {
    out->packets.clear();
    if (!frame(words, count, obel, out, error)) return false;
    std::vector<uint32_t> targets;
    if (!relocTargets(relocs, relocCount, count, firstByteOffset, &targets, error)) return false;
    // Packet of every dword, to attach entries to the dword they patch.
    std::vector<uint32_t> owner(count);
    // A successful frame leaves packets that follow each other without gaps, so every dword gets
    // an owner. The inner bound includes body.size() because word 0 is the header.
    for (size_t p = 0; p < out->packets.size(); ++p) {
        const Pm4Packet& pk = out->packets[p];
        for (size_t w = 0; w <= pk.body.size(); ++w) owner[pk.offset + w] = static_cast<uint32_t>(p);
    }
    for (size_t n = 0; n < targets.size(); ++n) {
        Pm4Packet& pk = out->packets[owner[targets[n]]];
        // Position inside the packet, with 0 for the header. Headers and the offset dword of a
        // register-setting type-3 packet may not be patched, as that would change the packet's
        // shape or its destination. In a type-0 packet, word 1 may be patched.
        const uint32_t word = targets[n] - pk.offset;
        const bool regOffset = pk.type == Pm4Packet::kType3 && pk.writesRegs && word == 1;
        if (word == 0 || regOffset) {
            fail(error, "relocation " + std::to_string(n) + " " + relocText(relocs[n]) + " patches the " +
                            (regOffset ? "register offset" : "header") + " of " + pk.name + at(pk.offset));
            return false;
        }
        // The stored index counts from the body, not the header: target 6 in a packet at dword 4
        // is word 2, body index 1.
        pk.relocs.push_back({word - 1, static_cast<uint32_t>(n), relocs[n]});
    }
    return true;
}

// Relocations in a command buffer count bytes from segmentStart, while decoding starts at begin,
// so the distance between the two is passed as the first byte offset.
Pm4Stream decodeBuffer(const HwlCmdBuf& buf, bool obel) {
    const size_t count = static_cast<size_t>(buf.write - buf.begin);
    const size_t relocCount = static_cast<size_t>(buf.relocWrite - buf.relocBegin);
    const auto first = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(buf.begin) -
                                             reinterpret_cast<const uint8_t*>(buf.segmentStart));
    Pm4Stream s;
    std::string error;
    // ADD_FAILURE marks the test failed but does not stop it, so the caller still receives
    // whatever was decoded before the error.
    if (!decode(buf.begin, count, buf.relocBegin, relocCount, first, obel, &s, &error))
        ADD_FAILURE() << "PM4 stream does not decode: " << error;
    return s;
}

Pm4Stream decodeWords(const std::vector<uint32_t>& words, const std::vector<HwlReloc>& relocs,
                      uint32_t firstByteOffset, bool obel) {
    Pm4Stream s;
    std::string error;
    if (!decode(words.data(), words.size(), relocs.data(), relocs.size(), firstByteOffset, obel, &s, &error))
        ADD_FAILURE() << "PM4 stream does not decode: " << error;
    return s;
}

}  // namespace

// Reports a bad stream only through its result and error, without failing the running test, so it
// also suits input that is expected to be refused.
bool pm4Decode(const uint32_t* words, size_t count, const HwlReloc* relocs, size_t relocCount,
               uint32_t firstByteOffset, Pm4Stream* out, std::string* error) {
    return decode(words, count, relocs, relocCount, firstByteOffset, false, out, error);
}

bool pm4DecodeObel(const uint32_t* words, size_t count, const HwlReloc* relocs, size_t relocCount,
                   uint32_t firstByteOffset, Pm4Stream* out, std::string* error) {
    return decode(words, count, relocs, relocCount, firstByteOffset, true, out, error);
}

// Register writers print as register=value pairs, others as plain body dwords. Relocations follow
// the dword they patch, in table order.
std::string Pm4Packet::text() const {
    std::string s = name;
    auto relocsOf = [&](uint32_t bodyIndex) {
        std::string t;
        for (const DecodedReloc& r : relocs)
            if (r.word == bodyIndex) t += relocText(r.entry);
        return t;
    };
    if (writesRegs) {
        // Relocations are stored by body index, so value i is looked up at firstValue + i. For a
        // set packet, whose firstValue is 1, the first value matches body index 1.
        for (uint32_t i = 0; i < regCount(); ++i)
            s += " " + hexWord(regAt(i)) + "=" + hexWord(valueAt(i)) + relocsOf(firstValue + i);
    } else {
        for (uint32_t i = 0; i < body.size(); ++i) s += " " + hexWord(body[i]) + relocsOf(i);
    }
    return s;
}

// Flattens the register writes in stream order, keeping the index of the packet each came from.
std::vector<Pm4RegWrite> Pm4Stream::regWrites() const {
    std::vector<Pm4RegWrite> out;
    for (size_t p = 0; p < packets.size(); ++p)
        for (uint32_t i = 0; i < packets[p].regCount(); ++i)
            out.push_back({packets[p].regAt(i), packets[p].valueAt(i), p});
    return out;
}

// Later writes replace earlier ones, so the value left is the one in force at the end of the
// stream. If the register is not written, value is left untouched.
bool Pm4Stream::lastValue(uint32_t reg, uint32_t* value) const {
    bool found = false;
    for (const Pm4RegWrite& w : regWrites())
        if (w.reg == reg) {
            *value = w.value;
            found = true;
        }
    return found;
}

// The count drops only when type and opcode match, so nth 0 is the first match and 1 the second.
// The pointer refers into packets and is valid only while that vector is unchanged.
const Pm4Packet* Pm4Stream::find(uint32_t opcode, size_t nth) const {
    for (const Pm4Packet& p : packets)
        if (p.type == Pm4Packet::kType3 && p.opcode == opcode && nth-- == 0) return &p;
    return nullptr;
}

std::vector<std::string> Pm4Stream::lines() const {
    std::vector<std::string> out;
    for (const Pm4Packet& p : packets) out.push_back(p.text());
    return out;
}

std::string Pm4Stream::text() const {
    std::string s;
    for (const Pm4Packet& p : packets) s += p.text() + "\n";
    return s;
}

Pm4Stream pm4DecodeBuffer(const HwlCmdBuf& buf) { return decodeBuffer(buf, false); }
Pm4Stream pm4DecodeObelBuffer(const HwlCmdBuf& buf) { return decodeBuffer(buf, true); }

// firstByteOffset is the byte position of words[0] in the numbering the relocations' patch offsets
// use.
Pm4Stream pm4DecodeWords(const std::vector<uint32_t>& words, const std::vector<HwlReloc>& relocs,
                         uint32_t firstByteOffset) {
    return decodeWords(words, relocs, firstByteOffset, false);
}
Pm4Stream pm4DecodeObelWords(const std::vector<uint32_t>& words, const std::vector<HwlReloc>& relocs,
                             uint32_t firstByteOffset) {
    return decodeWords(words, relocs, firstByteOffset, true);
}
