/*
 * Converts IL between text and 32-bit words in both directions. ilAssemble walks the text line by
 * line, handles the shader, header and word lines itself and gives the rest to ParseInstruction,
 * which calls ParseOperand for registers. ilDisassemble moves a Cursor through the words, with
 * InstructionText and OperandText reading tokens in the order the parser writes them. The two
 * directions share the register and opcode names, so a new attribute or a changed token order has
 * to be made in both. Bits without a name are printed as raw "bits" or "modbits" values, which the
 * parser ORs back in.
 */
#include "support/il_asm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"

namespace {

// ---- names ----

struct RegName {
    const char* name;
    // The value of the operand token's type field. A type missing from the table is written with
    // its number, as in t38:0.
    uint32_t type;
};
// Longest names first, so that "cb" is tried before "c".
const RegName kRegNames[] = {{"cb", 31}, {"b", 0}, {"c", 1}, {"i", 2}, {"r", 4}, {"l", 32}};

// Entry i belongs to kILOpcodeTable[i]. The list is built on first use and not changed afterwards,
// which lets ilShortName hand out pointers into it.
const std::vector<std::string>& ShortNames() {
    static std::vector<std::string> names = [] {
        std::vector<std::string> v(kILTableSize);
        for (uint32_t i = 0; i < kILTableSize; ++i) {
            std::string s = kILOpcodeTable[i].name;
            // The longer prefix is tested first because "IL_" matches those names too and would
            // leave "op_" in front of them.
            if (s.rfind("IL_OP_", 0) == 0) {
                s = s.substr(6);
            } else if (s.rfind("IL_", 0) == 0) {
                s = s.substr(3);
            }
            // tolower is undefined for negative values other than EOF, hence the cast to unsigned
            // char.
            for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            v[i] = s;
        }
        return v;
    }();
    return names;
}

std::string Lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

std::string Hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// ---- disassembler ----

struct Cursor {
    const uint32_t* w;
    uint32_t n;
    uint32_t pos;
    // Cleared by the first read past the end and not set again, so a caller can read several
    // tokens and check once afterwards.
    bool ok = true;
    // Past the end this yields 0 and leaves pos alone, so decoding goes on with harmless zeros
    // until the caller looks at ok.
    uint32_t Next() {
        if (pos >= n) {
            ok = false;
            return 0;
        }
        return w[pos++];
    }
};

// Where an operand stands. It decides whether the modifier word is a write mask or a swizzle, and
// which follow-up words may come after the token.
enum Role { ROLE_DST, ROLE_SRC, ROLE_INDEX, ROLE_DIM };

std::string RegText(uint32_t t) {
    const uint32_t type = ILOperandToken::kType.Get(t);
    const uint32_t num = ILOperandToken::kRegister.Get(t);
    for (const RegName& r : kRegNames) {
        if (r.type == type) return std::string(r.name) + std::to_string(num);
    }
    return "t" + std::to_string(type) + ":" + std::to_string(num);
}

// The position in this string is the select code: 0 to 3 are the channels, 4 and 5 print as 0 and
// 1, and 6 and 7 print as themselves. ParseOperand looks characters up in the same string.
const char kSelChars[] = "xyzw0167";

// If all four channels are negated, one minus goes before the register; otherwise each negated
// channel gets its own, so an identity swizzle with y negated reads ".x-yzw".
void SourceModifierText(uint32_t m, std::string* chans, std::vector<std::string>* attrs) {
    bool allNeg = true;
    for (uint32_t c = 0; c < 4; ++c) allNeg &= ILModifierToken::Negate(c).Get(m) != 0;
    std::string s = allNeg ? "-" : "";
    std::string sel = ".";
    for (uint32_t c = 0; c < 4; ++c) {
        if (!allNeg && ILModifierToken::Negate(c).Get(m)) sel += '-';
        sel += kSelChars[ILModifierToken::Select(c).Get(m)];
    }
    *chans = sel;
    if (allNeg) chans->insert(0, "@");  // marker: caller moves the '-' before the register
    if (ILModifierToken::kInvert.Get(m)) attrs->push_back("inv");
    if (ILModifierToken::kBias.Get(m)) attrs->push_back("bias");
    if (ILModifierToken::kTimesTwo.Get(m)) attrs->push_back("x2");
    if (ILModifierToken::kSign.Get(m)) attrs->push_back("sign");
    if (ILModifierToken::kAbsolute.Get(m)) attrs->push_back("abs");
    static const char* kDiv[8] = {nullptr, "divy", "divz", "divw", "div4", "div5", "div6", "div7"};
    // Code 0 has a null entry, meaning no divide and therefore no attribute.
    if (const char* d = kDiv[ILModifierToken::kDivide.Get(m)]) attrs->push_back(d);
    if (ILModifierToken::kClamp.Get(m)) attrs->push_back("clamp");
    // Bits 0 to 24 are covered by the names above; anything higher is kept as a number so that it
    // survives reassembly.
    const uint32_t rest = m & ~0x1FFFFFFu;
    if (rest) attrs->push_back("modbits=" + Hex(rest));
}

// Each channel has a mode: 0 prints '_', 1 the channel's letter, 2 '0' and 3 '1'. Modes 1, 0, 2, 3
// therefore read ".x_01".
void DestModifierText(uint32_t m, std::string* chans, std::vector<std::string>* attrs) {
    std::string s = ".";
    for (uint32_t c = 0; c < 4; ++c) {
        switch (ILDestModifierToken::Mode(c).Get(m)) {
        case 0: s += '_'; break;
        case 1: s += "xyzw"[c]; break;
        case 2: s += '0'; break;
        default: s += '1'; break;
        }
    }
    *chans = s;
    if (ILDestModifierToken::kClamp.Get(m)) attrs->push_back("sat");
    static const char* kShift[7] = {nullptr, "x2", "x4", "x8", "d2", "d4", "d8"};
    const uint32_t shift = ILDestModifierToken::kShift.Get(m);
    // kShift ends at index 6, so a larger code is printed as a number instead of being looked up.
    if (shift >= 1 && shift <= 6) {
        attrs->push_back(kShift[shift]);
    } else if (shift) {
        attrs->push_back("shift=" + std::to_string(shift));
    }
    const uint32_t rest = m & ~0x1FFFu;
    if (rest) attrs->push_back("modbits=" + Hex(rest));
}

std::string OperandText(Cursor* cur, Role role);

std::string Assemble(bool neg, const std::string& reg, const std::string& chans, const std::vector<std::string>& attrs) {
    std::string s = neg ? "-" : "";
    s += reg + chans;
    if (!attrs.empty()) {
        s += '[';
        for (size_t i = 0; i < attrs.size(); ++i) {
            if (i) s += ' ';
            s += attrs[i];
        }
        s += ']';
    }
    return s;
}

// Reads one operand with its follow-up words in a fixed order: high number, modifier, relative
// address, dimension, immediate. Recursion is bounded, because a source may hold a dimension
// operand and that may hold an index operand, but an index operand nests nothing further.
std::string OperandText(Cursor* cur, Role role) {
    const uint32_t t = cur->Next();
    if (!cur->ok) return "";
    const bool main = role == ROLE_DST || role == ROLE_SRC;
    // Collects the token bits that the text already expresses. What remains outside it at the end
    // is printed as "bits", so a flag handled below must also be added here or it would show up
    // twice.
    uint32_t structural = 0x3FFFFFu;  // type and number
    std::vector<std::string> attrs;
    std::string chans;
    bool neg = false;
    // For index and dimension operands bit 31 brings no extra word; it falls through to "bits".
    if (main && ILOperandToken::kHighNumber.Get(t)) {
        attrs.push_back("hi=" + Hex(cur->Next()));
        structural |= 1u << 31;
    }
    if (ILOperandToken::kModifier.Get(t)) {
        const uint32_t m = cur->Next();
        if (role == ROLE_DST) {
            DestModifierText(m, &chans, &attrs);
        } else {
            SourceModifierText(m, &chans, &attrs);
            if (!chans.empty() && chans[0] == '@') {
                neg = true;
                chans.erase(0, 1);
            }
        }
        structural |= 1u << 22;
    }
    const uint32_t rel = ILOperandToken::kRelative.Get(t);
    // An index operand's relative field is not followed. If nonzero it also ends up in "bits".
    if (role != ROLE_INDEX) {
        structural |= 3u << 23;
        if (rel == 1) attrs.push_back("addr=" + Hex(cur->Next()));
        if (rel == 2) attrs.push_back("idx=" + OperandText(cur, ROLE_INDEX));
        if (rel == 3) attrs.push_back("rel3");
    }
    // The dimension flag means a nested operand after a source, but one raw word after a type 33
    // destination, a dimension operand or an index without relative addressing. In other cases no
    // word is read and the flag is left to "bits".
    if (ILOperandToken::kDimension.Get(t)) {
        if (role == ROLE_SRC) {
            attrs.push_back("dim=" + OperandText(cur, ROLE_DIM));
            structural |= 1u << 25;
        } else if ((role == ROLE_DST && ILOperandToken::kType.Get(t) == 33) || role == ROLE_DIM ||
                   (role == ROLE_INDEX && rel == 0)) {
            attrs.push_back("extra=" + Hex(cur->Next()));
            structural |= 1u << 25;
        }
    }
    if (ILOperandToken::kImmediate.Get(t)) {
        attrs.push_back("imm=" + Hex(cur->Next()));
        structural |= 1u << 26;
    }
    const uint32_t rest = t & ~structural;
    if (rest) attrs.push_back("bits=" + Hex(rest));
    return Assemble(neg, RegText(t), chans, attrs);
}

// One instruction at the cursor; false when it does not frame (unknown opcode, runs past the end).
bool InstructionText(Cursor* cur, std::string* out) {
    const uint32_t tok = cur->Next();
    if (!cur->ok) return false;
    const ILOpcodeInfo* info = ilFindOpcode(ILInstrToken::kOpcode.Get(tok));
    if (!info) return false;
    const bool fetchOp = (info->flags & IL_FLAG_FETCH_EXTRA_TOKEN) != 0;
    std::vector<std::string> attrs;
    std::vector<std::string> items;
    // Fetch opcodes use bit 29 to announce an extra token, which leaves them a 13-bit control
    // field; the others have 14 bits.
    const uint32_t ctrlMask = fetchOp ? 0x1FFF0000u : 0x3FFF0000u;
    uint32_t structural = 0xFFFFu | ctrlMask;
    const uint32_t ctrl = (tok & ctrlMask) >> 16;
    if (ctrl) attrs.push_back("ctrl=" + std::to_string(ctrl));

    // In the inline-data form the second-modifier bit means that a count and that many words
    // follow, with no operands. A count of 2 followed by 5 and 6 prints as data=0x5:0x6.
    if ((info->flags & IL_FLAG_INLINE_DATA) && ILInstrToken::kSecondModifier.Get(tok)) {
        const uint32_t n = cur->Next();
        std::string data = "data=";
        // Testing ok in the loop ends it at the end of the input, even if the count word is huge.
        for (uint32_t i = 0; i < n && cur->ok; ++i) data += (i ? ":" : "") + Hex(cur->Next());
        if (!cur->ok) return false;
        attrs.push_back(data);
        structural |= 1u << 31;
    } else {
        // These opcodes carry a modifier word without any flag bit to announce it, so it is read
        // unconditionally.
        if (info->flags & IL_FLAG_ONE_INSTR_MODIFIER) {
            attrs.push_back("mod=" + Hex(cur->Next()));
        } else if (!(info->flags & IL_FLAG_NO_INSTR_MODIFIERS)) {
            if (ILInstrToken::kModifier.Get(tok)) attrs.push_back("mod=" + Hex(cur->Next()));
            if (ILInstrToken::kSecondModifier.Get(tok)) attrs.push_back("mod2=" + Hex(cur->Next()));
            structural |= 3u << 30;
        }
        if (fetchOp && ILInstrToken::kExtraToken.Get(tok)) attrs.push_back("fetch=" + Hex(cur->Next()));
        if (fetchOp) structural |= 1u << 29;
        if (info->dstCount) items.push_back(OperandText(cur, ROLE_DST));
        for (uint32_t i = 0; i < info->srcCount; ++i) items.push_back(OperandText(cur, ROLE_SRC));
        uint32_t literals = info->literalCount;
        // The control field can raise the table's literal count but not lower it.
        if ((info->flags & IL_FLAG_CONTROL_LITERAL_COUNT) && ILInstrToken::kControl.Get(tok) > literals) {
            literals = ILInstrToken::kControl.Get(tok);
        }
        uint32_t last = 0;
        for (uint32_t i = 0; i < literals; ++i) {
            last = cur->Next();
            items.push_back(Hex8(last));
        }
        // The low 16 bits of the last literal give the number of words that follow.
        if ((info->flags & IL_FLAG_COMMENT) && literals) {
            std::string words = "words=";
            for (uint32_t i = 0; i < (last & 0xFFFFu) && cur->ok; ++i) words += (i ? ":" : "") + Hex(cur->Next());
            attrs.push_back(words);
        }
    }
    // One check covers the reads above. On failure the output string is left untouched, but the
    // cursor has moved.
    if (!cur->ok) return false;
    const uint32_t rest = tok & ~structural;
    if (rest) attrs.push_back("bits=" + Hex(rest));
    std::string s = ShortNames()[info->opcode];
    if (!attrs.empty()) {
        s += '[';
        for (size_t i = 0; i < attrs.size(); ++i) s += (i ? " " : "") + attrs[i];
        s += ']';
    }
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : " ") + items[i];
    *out = s;
    return true;
}

// ---- assembler ----

struct Parser {
    // Counts from 1, since ilAssemble raises it before looking at a line.
    int line = 0;
    std::string error;

    // Keeps the first message, which is nearest the cause, and returns false so that callers can
    // report and leave in one statement.
    bool Fail(const std::string& why) {
        if (error.empty()) error = "line " + std::to_string(line) + ": " + why;
        return false;
    }

    // Accepts hex, decimal and floating point, and yields the 32-bit pattern: "0x10" gives 16,
    // "-1" gives 0xffffffff and "1.0" gives 0x3f800000.
    bool Number(const std::string& s, uint32_t* v) {
        if (s.empty()) return Fail("missing number");
        char* end = nullptr;
        const char* p = s.c_str();
        // Hex is recognized before floats because e is also a hex digit: 0x1e5 must not be read as
        // an exponent.
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            *v = static_cast<uint32_t>(std::strtoul(p, &end, 16));
        } else if (s.find_first_of(".eE") != std::string::npos && s.find_first_of("xX") == std::string::npos) {
            const float f = std::strtof(p, &end);
            std::memcpy(v, &f, sizeof f);
        } else {
            *v = static_cast<uint32_t>(std::strtoll(p, &end, 10));
        }
        // Leftover characters are an error, so "12abc" and "1.0f" are both rejected.
        if (!end || *end) return Fail("bad number '" + s + "'");
        return true;
    }
};

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Splits at `sep` outside brackets.
std::vector<std::string> SplitTop(const std::string& s, char sep) {
    std::vector<std::string> out;
    int depth = 0;
    std::string cur;
    for (char ch : s) {
        if (ch == '[') ++depth;
        if (ch == ']') --depth;
        // A space as separator stands for any whitespace, and runs of it yield no empty pieces.
        // Other separators keep empty pieces, so "a,,b" gives three and ParseInstruction can
        // reject the middle one.
        if (depth == 0 && (sep == ' ' ? std::isspace(static_cast<unsigned char>(ch)) != 0 : ch == sep)) {
            if (!Trim(cur).empty() || sep != ' ') out.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // A trailing comma adds one empty piece, so "a," gives two, while an empty text gives none.
    if (!Trim(cur).empty() || (sep != ' ' && !out.empty())) out.push_back(Trim(cur));
    return out;
}

// "name[attrs]" -> name and the attribute list.
bool SplitAttrs(Parser* p, const std::string& s, std::string* head, std::vector<std::string>* attrs) {
    // Cuts at the first '[' and requires the last character to close it, so nested brackets stay
    // inside their attribute: "t38:0[idx=r1.x[abs]]" has the single attribute "idx=r1.x[abs]".
    const size_t open = s.find('[');
    attrs->clear();
    if (open == std::string::npos) {
        *head = s;
        return true;
    }
    if (s.back() != ']') return p->Fail("unclosed '[' in '" + s + "'");
    *head = s.substr(0, open);
    *attrs = SplitTop(s.substr(open + 1, s.size() - open - 2), ' ');
    return true;
}

bool KeyValue(const std::string& attr, std::string* key, std::string* value) {
    // The first '=' is the divider, so "idx=cb0[imm=2]" keeps its inner '=' in the value. A bare
    // flag such as "abs" returns false with an empty value.
    const size_t eq = attr.find('=');
    if (eq == std::string::npos) {
        *key = attr;
        value->clear();
        return false;
    }
    *key = attr.substr(0, eq);
    *value = attr.substr(eq + 1);
    return true;
}

// Appends the operand token and its follow-up words to out. Those words are gathered by kind
// first, so the attributes may be written in any order while the output keeps the order
// OperandText reads.
bool ParseOperand(Parser* p, const std::string& text, Role role, std::vector<uint32_t>* out) {
    std::string head;
    std::vector<std::string> attrs;
    if (!SplitAttrs(p, text, &head, &attrs)) return false;
    bool negAll = false;
    if (!head.empty() && head[0] == '-') {
        negAll = true;
        head.erase(0, 1);
    }
    const size_t dot = head.find('.');
    const std::string reg = head.substr(0, dot);
    const std::string chans = dot == std::string::npos ? "" : head.substr(dot + 1);

    uint32_t type = 0, num = 0;
    bool known = false;
    // The raw form gives the type as a number: "t38:0" is type 38, register 0.
    if (reg.size() > 1 && reg[0] == 't' && reg.find(':') != std::string::npos) {
        const size_t colon = reg.find(':');
        if (!p->Number(reg.substr(1, colon - 1), &type) || !p->Number(reg.substr(colon + 1), &num)) return false;
        known = true;
    } else {
        for (const RegName& r : kRegNames) {
            const size_t len = std::strlen(r.name);
            // The character after the prefix must be a digit or a minus, which keeps "c" from
            // matching "cb0".
            if (reg.size() > len && reg.compare(0, len, r.name) == 0 &&
                (std::isdigit(static_cast<unsigned char>(reg[len])) || reg[len] == '-')) {
                type = r.type;
                if (!p->Number(reg.substr(len), &num)) return false;
                known = true;
                break;
            }
        }
    }
    if (!known) return p->Fail("unknown register '" + reg + "'");
    if (type > 63) return p->Fail("register type above 63");
    uint32_t token = ILOperandToken::kType.Set(ILOperandToken::kRegister.Set(0, num), type);

    // The modifier word is optional and is written only if something asks for it.
    bool haveMod = negAll || !chans.empty();
    // Starting values for a modifier that sets no channels: 0x55 gives all four channels mode 1, a
    // plain write, and 0x3210 selects x, y, z, w in order. A bare "-r1" thus keeps its channels
    // and only gains the negate bits.
    uint32_t mod = role == ROLE_DST ? 0x55u : 0x3210u;
    if (role == ROLE_DST) {
        if (negAll) return p->Fail("a destination is not negated");
        if (!chans.empty()) {
            mod = 0;
            // A mask is either positional or a list of channels. Four characters containing '_',
            // '0' or '1' are positional, so "x_z_" and the list "xz" mean the same. Without those
            // characters the order is irrelevant, and "wzyx" writes all four.
            bool positional = chans.size() == 4 && chans.find_first_of("_01") != std::string::npos;
            if (chans.size() == 4 && !positional) positional = chans == "xyzw";
            if (positional) {
                for (uint32_t c = 0; c < 4; ++c) {
                    const char ch = chans[c];
                    uint32_t m;
                    if (ch == '_') {
                        m = 0;
                    } else if (ch == '0') {
                        m = 2;
                    } else if (ch == '1') {
                        // In the positional form a letter must stand in its own place: "_y__" is
                        // accepted, "y___" is not.
                        m = 3;
                    } else if (ch == "xyzw"[c]) {
                        m = 1;
                    } else {
                        return p->Fail("bad write mask '" + chans + "'");
                    }
                    mod = ILDestModifierToken::Mode(c).Set(mod, m);
                }
            } else {
                for (char ch : chans) {
                    const char* at = std::strchr("xyzw", ch);
                    // strchr also matches the terminating zero, so a zero character needs its own
                    // test.
                    if (!at || !ch) return p->Fail("bad write mask '" + chans + "'");
                    mod = ILDestModifierToken::Mode(static_cast<uint32_t>(at - "xyzw")).Set(mod, 1);
                }
            }
        }
    } else if (!chans.empty()) {
        std::vector<uint32_t> sel, neg;
        // A minus applies to the select right after it. In ".x-yzw" the loop collects x, y, z, w
        // with y alone negated; a minus with nothing after it is an error.
        for (size_t i = 0; i < chans.size(); ++i) {
            bool n = false;
            if (chans[i] == '-') {
                n = true;
                if (++i >= chans.size()) return p->Fail("bad swizzle '" + chans + "'");
            }
            const char* at = std::strchr(kSelChars, chans[i]);
            if (!at || !chans[i]) return p->Fail("bad swizzle '" + chans + "'");
            sel.push_back(static_cast<uint32_t>(at - kSelChars));
            neg.push_back(n);
        }
        // A single select is spread over all four channels together with its sign, so ".-x"
        // becomes ".-x-x-x-x".
        if (sel.size() == 1) {
            sel.assign(4, sel[0]);
            neg.assign(4, neg[0]);
        }
        if (sel.size() != 4) return p->Fail("a swizzle has one or four selects");
        mod = 0;
        for (uint32_t c = 0; c < 4; ++c) {
            mod = ILModifierToken::Select(c).Set(mod, sel[c]);
            mod = ILModifierToken::Negate(c).Set(mod, neg[c]);
        }
    }
    // This sets the negate bits rather than flipping them, so "-r1.-x" is negated once, not twice.
    if (negAll) {
        for (uint32_t c = 0; c < 4; ++c) mod = ILModifierToken::Negate(c).Set(mod, 1);
    }

    std::vector<uint32_t> hi, rel, dim, imm;
    for (const std::string& a : attrs) {
        std::string key, value;
        const bool hasValue = KeyValue(a, &key, &value);
        uint32_t v = 0;
        auto word = [&]() { return hasValue && p->Number(value, &v); };
        static const char* kSrcFlags[] = {"inv", "bias", "x2", "sign", "abs"};
        bool flag = false;
        if (role != ROLE_DST) {
            for (uint32_t i = 0; i < 5; ++i) {
                if (key == kSrcFlags[i] && !hasValue) {
                    // The order of kSrcFlags matters, as entry i sets bit 16 + i: "inv" is bit 16
                    // and "abs" bit 20.
                    mod |= 1u << (16 + i);
                    flag = true;
                }
            }
            if (key.size() == 4 && key.compare(0, 3, "div") == 0) {
                // The '?' fills index 0 so that a character's position is the divide code: "divy"
                // is 1 and "div7" is 7. The search starts after it, as code 0 means no divide.
                static const char kDivChars[] = "?yzw4567";
                const char* at = std::strchr(kDivChars + 1, key[3]);
                if (!at || !key[3]) return p->Fail("bad divide '" + key + "'");
                mod = ILModifierToken::kDivide.Set(mod, static_cast<uint32_t>(at - kDivChars));
                flag = true;
            }
            if (key == "clamp") {
                mod |= 1u << 24;
                flag = true;
            }
        } else {
            // Entry i becomes shift code i + 1, matching kShift in DestModifierText. "x2" is
            // therefore a shift on a destination but a plain flag on a source.
            static const char* kShifts[] = {"x2", "x4", "x8", "d2", "d4", "d8"};
            for (uint32_t i = 0; i < 6; ++i) {
                if (key == kShifts[i]) {
                    mod = ILDestModifierToken::kShift.Set(mod, i + 1);
                    flag = true;
                }
            }
            if (key == "sat") {
                mod |= 1u << 8;
                flag = true;
            }
            if (key == "shift") {
                if (!word()) return false;
                mod = ILDestModifierToken::kShift.Set(mod, v);
                flag = true;
            }
        }
        // Flags end up in the modifier word, so they force it to be written; the remaining
        // attributes change the operand token or add words after it.
        if (flag) {
            haveMod = true;
            continue;
        }
        if (key == "modbits") {
            if (!word()) return false;
            mod |= v;
            haveMod = true;
        } else if (key == "hi") {
            if (!word()) return false;
            token |= 1u << 31;
            hi.push_back(v);
        } else if (key == "addr") {
            if (!word()) return false;
            token = ILOperandToken::kRelative.Set(token, 1);
            rel.push_back(v);
        } else if (key == "idx") {
            token = ILOperandToken::kRelative.Set(token, 2);
            // The nested operand goes into rel, not out, because the modifier word must come
            // before it. "t38:0[idx=r1.x]" gives three words: the t38 token, the r1 token, and
            // r1's modifier, which is 0 as all its selects are x.
            if (!ParseOperand(p, value, ROLE_INDEX, &rel)) return false;
        } else if (key == "rel3") {
            token = ILOperandToken::kRelative.Set(token, 3);
        } else if (key == "dim") {
            token |= 1u << 25;
            if (!ParseOperand(p, value, ROLE_DIM, &dim)) return false;
        } else if (key == "extra") {
            if (!word()) return false;
            token |= 1u << 25;
            // Shares the list and the flag bit with "dim", which adds a whole operand where this
            // adds one raw word.
            dim.push_back(v);
        } else if (key == "imm") {
            if (!word()) return false;
            token |= 1u << 26;
            imm.push_back(v);
        } else if (key == "bits") {
            if (!word()) return false;
            token |= v;
        } else {
            return p->Fail("unknown operand attribute '" + a + "'");
        }
    }
    if (haveMod) token |= 1u << 22;
    // The order from here on is the format itself; OperandText reads the same sequence back.
    out->push_back(token);
    out->insert(out->end(), hi.begin(), hi.end());
    if (haveMod) out->push_back(mod);
    out->insert(out->end(), rel.begin(), rel.end());
    out->insert(out->end(), dim.begin(), dim.end());
    out->insert(out->end(), imm.begin(), imm.end());
    return true;
}

// Tells a number from a register by its first characters: "-1.5" is a literal, while "-r1.x" is a
// negated register.
bool IsLiteral(const std::string& s) {
    if (s.empty()) return false;
    const char c = s[0];
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '.') return true;
    return c == '-' && s.size() > 1 && (std::isdigit(static_cast<unsigned char>(s[1])) || s[1] == '.');
}

std::vector<std::string> SplitColon(const std::string& s) {
    std::vector<std::string> out;
    // An empty value means no words at all, whereas an empty piece inside a list, as in "1::2", is
    // kept and then refused by Number.
    if (s.empty()) return out;
    size_t start = 0;
    for (;;) {
        const size_t c = s.find(':', start);
        out.push_back(s.substr(start, c == std::string::npos ? std::string::npos : c - start));
        if (c == std::string::npos) break;
        start = c + 1;
    }
    return out;
}

bool ParseInstruction(Parser* p, const std::string& lineText, std::vector<uint32_t>* out) {
    size_t nameEnd = 0;
    int depth = 0;
    // Finds the end of the opcode with its attributes. Whitespace inside brackets separates
    // attributes and does not end the name.
    while (nameEnd < lineText.size()) {
        const char ch = lineText[nameEnd];
        if (ch == '[') ++depth;
        if (ch == ']') --depth;
        if (depth == 0 && std::isspace(static_cast<unsigned char>(ch))) break;
        ++nameEnd;
    }
    std::string name;
    std::vector<std::string> attrs;
    if (!SplitAttrs(p, lineText.substr(0, nameEnd), &name, &attrs)) return false;
    const int32_t op = ilOpcodeByName(name);
    if (op < 0) return p->Fail("unknown opcode '" + name + "'");
    const ILOpcodeInfo& info = kILOpcodeTable[op];
    const std::string rest = Trim(lineText.substr(nameEnd));
    const std::vector<std::string> items = rest.empty() ? std::vector<std::string>{} : SplitTop(rest, ',');

    // The table index doubles as the opcode value in the low bits; the attributes below OR their
    // fields on top.
    uint32_t token = static_cast<uint32_t>(op);
    std::vector<uint32_t> extra, fetch, data, words;
    bool haveMod = false, haveData = false, haveWords = false;
    for (const std::string& a : attrs) {
        std::string key, value;
        // "data" and "words" may stand without a value and then mean an empty list.
        if (!KeyValue(a, &key, &value) && key != "data" && key != "words") {
            return p->Fail("attribute '" + a + "' needs a value");
        }
        uint32_t v = 0;
        if (key == "data" || key == "words") {
            std::vector<uint32_t>* list = key == "data" ? &data : &words;
            for (const std::string& s : SplitColon(value)) {
                if (!p->Number(s, &v)) return false;
                list->push_back(v);
            }
            (key == "data" ? haveData : haveWords) = true;
            continue;
        }
        if (!p->Number(value, &v)) return false;
        if (key == "ctrl") {
            // The field starts at bit 16, so a 15th bit would spill into bit 30, the modifier
            // flag.
            if (v > 0x3FFF) return p->Fail("control field above 14 bits");
            token |= v << 16;
        } else if (key == "mod") {
            if (info.flags & IL_FLAG_NO_INSTR_MODIFIERS) return p->Fail("this opcode takes no modifier token");
            if (!(info.flags & IL_FLAG_ONE_INSTR_MODIFIER)) token |= 1u << 30;
            // Inserted at the front so that it precedes the second modifier even if "mod2" was
            // written first.
            extra.insert(extra.begin(), v);
            haveMod = true;
        } else if (key == "mod2") {
            if (info.flags & (IL_FLAG_NO_INSTR_MODIFIERS | IL_FLAG_ONE_INSTR_MODIFIER)) {
                return p->Fail("this opcode takes no second modifier token");
            }
            token |= 1u << 31;
            extra.push_back(v);
        } else if (key == "fetch") {
            token |= 1u << 29;
            fetch.push_back(v);
        } else if (key == "bits") {
            token |= v;
        } else {
            return p->Fail("unknown instruction attribute '" + a + "'");
        }
    }
    // The decoder reads this word unconditionally, so without a zero here it would take the first
    // operand for the modifier.
    if ((info.flags & IL_FLAG_ONE_INSTR_MODIFIER) && !haveMod) extra.push_back(0);
    // The inline-data form ends here: token, word count, data. With data=5:6 the words after the
    // token are 2, 5, 6.
    if (haveData) {
        token |= 1u << 31;
        out->push_back(token);
        out->push_back(static_cast<uint32_t>(data.size()));
        out->insert(out->end(), data.begin(), data.end());
        return true;
    }
    out->push_back(token);
    out->insert(out->end(), extra.begin(), extra.end());
    out->insert(out->end(), fetch.begin(), fetch.end());
    bool first = true;
    std::vector<uint32_t> literals;
    for (const std::string& item : items) {
        if (item.empty()) return p->Fail("empty operand");
        if (IsLiteral(item)) {
            uint32_t v;
            if (!p->Number(item, &v)) return false;
            out->push_back(v);
            literals.push_back(v);
        } else {
            // The first item is parsed as a destination if the opcode has one; otherwise it is
            // already a source and its channels are a swizzle.
            if (!ParseOperand(p, item, first && info.dstCount ? ROLE_DST : ROLE_SRC, out)) return false;
        }
        first = false;
    }
    if (haveWords) {
        // Without a literal the count is supplied here, so words=7:8 adds 2, 7, 8. With literals,
        // the last one is taken as written and has to carry the count in its low 16 bits.
        if (literals.empty()) out->push_back(static_cast<uint32_t>(words.size()));
        out->insert(out->end(), words.begin(), words.end());
    }
    return true;
}

}  // namespace

// The pointer stays valid for the rest of the run; an opcode beyond the table gives null.
const char* ilShortName(uint32_t opcode) { return opcode < kILTableSize ? ShortNames()[opcode].c_str() : nullptr; }

int32_t ilOpcodeByName(const std::string& name) {
    static const std::map<std::string, int32_t> byName = [] {
        std::map<std::string, int32_t> m;
        for (uint32_t i = 0; i < kILTableSize; ++i) {
            // Both the short and the full name are entered, in lower case. If two entries share a
            // name, the later index wins.
            m[ShortNames()[i]] = static_cast<int32_t>(i);
            m[Lower(kILOpcodeTable[i].name)] = static_cast<int32_t>(i);
        }
        return m;
    }();
    const auto it = byName.find(Lower(name));
    return it == byName.end() ? -1 : it->second;
}

bool ilAssemble(const std::string& text, std::vector<uint32_t>* words, std::string* error) {
    Parser p;
    // Cleared at the start but not on failure, so after an error it holds what was assembled up to
    // that point.
    words->clear();
    size_t start = 0;
    // With <=, text that ends in a newline yields one more, empty line, which is skipped. The loop
    // ends because start moves to size() + 1 after the last line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++p.line;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t comment = line.find(';');
        if (comment != std::string::npos) line.erase(comment);
        line = Trim(line);
        if (line.empty()) continue;
        const size_t sp = line.find_first_of(" \t");
        // Just the first word is lowered; the shader type after it must already be in lower case.
        const std::string first = Lower(line.substr(0, sp));
        const std::string rest = sp == std::string::npos ? "" : Trim(line.substr(sp));
        bool ok = true;
        if (first == "shader") {
            static const char* kTypes[] = {"vertex", "pixel", "geometry", "compute"};
            int type = -1;
            for (int i = 0; i < 4; ++i) {
                if (rest == kTypes[i]) type = i;
            }
            if (type < 0) {
                ok = p.Fail("unknown shader type '" + rest + "'");
            } else {
                // The header is a zero word followed by the type in the upper half: "compute" is
                // index 3, giving 0x30000.
                words->push_back(0);
                words->push_back(static_cast<uint32_t>(type) << 16);
            }
        } else if (first == "header" || first == "word") {
            // Both spellings append raw numbers unchanged, which is how the disassembler's
            // fallback lines get back to the same words.
            for (const std::string& w : SplitTop(rest, ' ')) {
                uint32_t v;
                if (!(ok = p.Number(w, &v))) break;
                words->push_back(v);
            }
        } else {
            ok = ParseInstruction(&p, line, words);
        }
        if (!ok) {
            if (error) *error = p.error;
            return false;
        }
    }
    return true;
}

std::vector<uint32_t> ilAsm(const std::string& text) {
    std::vector<uint32_t> words;
    std::string error;
    if (!ilAssemble(text, &words, &error)) {
        // Prints the message and aborts, so a caller gets complete words or does not return at
        // all.
        std::fprintf(stderr, "ilAsm: %s\n", error.c_str());
        std::abort();
    }
    return words;
}

std::string ilDisassembleInstruction(const uint32_t* tokens, uint32_t count) {
    Cursor cur{tokens, count, 0};
    std::string s;
    // Leftover tokens count as a failure too, so the result is either one instruction spanning all
    // of count or a raw "word" line.
    if (!InstructionText(&cur, &s) || cur.pos != count) {
        s = "word";
        for (uint32_t i = 0; i < count; ++i) s += " " + Hex(tokens[i]);
    }
    return s;
}

std::string ilDisassemble(const uint32_t* words, uint32_t count) {
    std::string out;
    uint32_t pos = 0;
    if (count >= kILHeaderWords) {
        const uint32_t type = ILVersionToken::kShaderType.Get(words[1]);
        static const char* kTypes[] = {"vertex", "pixel", "geometry", "compute"};
        // The short form is used only if both words are exactly what a "shader" line produces;
        // otherwise they are printed raw so that no bit is lost.
        if (words[0] == 0 && type < 4 && words[1] == type << 16) {
            out += std::string("shader ") + kTypes[type] + "\n";
        } else {
            out += "header " + Hex(words[0]) + " " + Hex(words[1]) + "\n";
        }
        pos = kILHeaderWords;
    }
    while (pos < count) {
        // A fresh cursor for each instruction leaves pos at its first word if it fails to frame,
        // so the raw dump starts there. A success consumes at least the opcode token, so the loop
        // advances.
        Cursor cur{words, count, pos};
        std::string s;
        if (InstructionText(&cur, &s)) {
            out += s + "\n";
            pos = cur.pos;
        } else {
            // Does not frame: the rest is raw words.
            out += "word";
            for (; pos < count; ++pos) out += " " + Hex(words[pos]);
            out += "\n";
        }
    }
    return out;
}
