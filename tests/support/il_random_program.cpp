#include "support/il_random_program.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace {

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// What an opcode reads and writes: float or integer words.
enum class Val : uint8_t { F, I };

struct OpRow {
    const char* name;
    Val dst;
    Val src[3];
    uint8_t sources;
    bool pixelOnly = false;  // derivatives: need a pixel quad
};

// Float ops take every source modifier and every destination modifier; integer ops take swizzles
// and negation (0 - x) of their sources and write masks only, since the IL gives clamp and shift
// a float meaning.
const OpRow kOps[] = {
    {"mov", Val::F, {Val::F}, 1},
    {"add", Val::F, {Val::F, Val::F}, 2},
    {"sub", Val::F, {Val::F, Val::F}, 2},
    {"mul", Val::F, {Val::F, Val::F}, 2},
    {"mad", Val::F, {Val::F, Val::F, Val::F}, 3},
    {"max", Val::F, {Val::F, Val::F}, 2},
    {"min", Val::F, {Val::F, Val::F}, 2},
    {"div", Val::F, {Val::F, Val::F}, 2},
    {"dp2", Val::F, {Val::F, Val::F}, 2},
    {"dp3", Val::F, {Val::F, Val::F}, 2},
    {"dp4", Val::F, {Val::F, Val::F}, 2},
    {"dp2add", Val::F, {Val::F, Val::F, Val::F}, 3},
    {"frc", Val::F, {Val::F}, 1},
    {"flr", Val::F, {Val::F}, 1},
    {"abs", Val::F, {Val::F}, 1},
    {"rcp", Val::F, {Val::F}, 1},
    {"rsq", Val::F, {Val::F}, 1},
    {"sqrt", Val::F, {Val::F}, 1},
    {"exp", Val::F, {Val::F}, 1},
    {"log", Val::F, {Val::F}, 1},
    {"exp_vec", Val::F, {Val::F}, 1},
    {"log_vec", Val::F, {Val::F}, 1},
    {"rsq_vec", Val::F, {Val::F}, 1},
    {"sqrt_vec", Val::F, {Val::F}, 1},
    {"round_near", Val::F, {Val::F}, 1},
    {"round_neg_inf", Val::F, {Val::F}, 1},
    {"round_plus_inf", Val::F, {Val::F}, 1},
    {"round_zero", Val::F, {Val::F}, 1},
    {"trc", Val::F, {Val::F}, 1},
    {"sgn", Val::F, {Val::F}, 1},
    {"colorclamp", Val::F, {Val::F}, 1},
    {"initv", Val::F, {Val::F}, 1},
    {"clamp", Val::F, {Val::F, Val::F, Val::F}, 3},
    {"lrp", Val::F, {Val::F, Val::F, Val::F}, 3},
    {"cmov", Val::F, {Val::F, Val::F}, 2},
    {"cmp", Val::F, {Val::F, Val::F, Val::F}, 3},
    {"crs", Val::F, {Val::F, Val::F}, 2},
    {"dst", Val::F, {Val::F, Val::F}, 2},
    {"mod", Val::F, {Val::F, Val::F}, 2},
    {"clg", Val::F, {Val::F}, 1},
    {"set", Val::F, {Val::F, Val::F}, 2},
    {"rnd", Val::F, {Val::F}, 1},
    {"project", Val::F, {Val::F}, 1},
    {"inv_mov", Val::F, {Val::F}, 1},
    {"pow", Val::F, {Val::F, Val::F}, 2},
    {"logp", Val::F, {Val::F}, 1},
    {"ln", Val::F, {Val::F}, 1},
    {"nrm", Val::F, {Val::F}, 1},
    {"len", Val::F, {Val::F}, 1},
    {"dist", Val::F, {Val::F, Val::F}, 2},
    {"reflect", Val::F, {Val::F, Val::F}, 2},
    {"faceforward", Val::F, {Val::F, Val::F, Val::F}, 3},
    {"eq", Val::I, {Val::F, Val::F}, 2},
    {"ne", Val::I, {Val::F, Val::F}, 2},
    {"lt", Val::I, {Val::F, Val::F}, 2},
    {"ge", Val::I, {Val::F, Val::F}, 2},
    {"cmov_logical", Val::F, {Val::I, Val::F, Val::F}, 3},
    {"i_add", Val::I, {Val::I, Val::I}, 2},
    {"i_mul", Val::I, {Val::I, Val::I}, 2},
    {"i_mul_high", Val::I, {Val::I, Val::I}, 2},
    {"u_mul", Val::I, {Val::I, Val::I}, 2},
    {"u_mul_high", Val::I, {Val::I, Val::I}, 2},
    {"i_mad", Val::I, {Val::I, Val::I, Val::I}, 3},
    {"u_mad", Val::I, {Val::I, Val::I, Val::I}, 3},
    {"i_not", Val::I, {Val::I}, 1},
    {"i_negate", Val::I, {Val::I}, 1},
    {"i_or", Val::I, {Val::I, Val::I}, 2},
    {"i_xor", Val::I, {Val::I, Val::I}, 2},
    {"and", Val::I, {Val::I, Val::I}, 2},
    {"i_max", Val::I, {Val::I, Val::I}, 2},
    {"i_min", Val::I, {Val::I, Val::I}, 2},
    {"u_max", Val::I, {Val::I, Val::I}, 2},
    {"u_min", Val::I, {Val::I, Val::I}, 2},
    {"i_eq", Val::I, {Val::I, Val::I}, 2},
    {"i_ne", Val::I, {Val::I, Val::I}, 2},
    {"i_ge", Val::I, {Val::I, Val::I}, 2},
    {"i_lt", Val::I, {Val::I, Val::I}, 2},
    {"u_ge", Val::I, {Val::I, Val::I}, 2},
    {"u_lt", Val::I, {Val::I, Val::I}, 2},
    {"i_shl", Val::I, {Val::I, Val::I}, 2},
    {"i_shr", Val::I, {Val::I, Val::I}, 2},
    {"u_shr", Val::I, {Val::I, Val::I}, 2},
    {"u_div", Val::I, {Val::I, Val::I}, 2},
    {"u_mod", Val::I, {Val::I, Val::I}, 2},
    {"itof", Val::F, {Val::I}, 1},
    {"utof", Val::F, {Val::I}, 1},
    {"dsx", Val::F, {Val::F}, 1, true},
    {"dsy", Val::F, {Val::F}, 1, true},
    {"fwidth", Val::F, {Val::F}, 1, true},
};

// Float words the programs start from: the edges of the float range and the values the unified
// units encode inline (0.0, 0.5, 1.0, -0.5, -1.0), with -0.0 beside +0.0.
const uint32_t kFloatEdges[] = {
    0x00000000u, 0x80000000u, 0x3F000000u, 0x3F800000u, 0xBF000000u, 0xBF800000u,
    0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x00000001u, 0x807FFFFFu, 0x00400000u,
    0x7F7FFFFFu, 0x40000000u, 0xC0600000u, 0x3E800000u,
};
const uint32_t kIntEdges[] = {0, 1, 2, 3, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 31, 32, 33, 0x10000, 0xFFFF};

class Gen {
   public:
    Gen(uint32_t seed, bool compute)
        : rng_(seed),
          storeRng_(seed ^ 0x5bd1e995u),
          trigRng_(seed ^ 0x27d4eb2fu),
          conditionRng_(seed ^ 0x27d4eb2du),
          bufferRng_(seed ^ 0x165667b1u),
          compute_(compute) {}

    IlRandomProgram Build(uint32_t seed) {
        IlRandomProgram p;
        p.seed = seed;
        p.compute = compute_;
        // c0-c3 float constants, c4-c7 integer ones; c8 a loop count (1 to 3), c9 -1 its step, c10
        // the mask that keeps constant-buffer indices in range, c11 and c12 the bounds a float is
        // clamped to before it becomes an integer, c13 the switch selector's mask.
        for (int i = 0; i < 4; ++i) p.consts.push_back({FloatWord(), FloatWord(), FloatWord(), FloatWord()});
        for (int i = 0; i < 4; ++i) p.consts.push_back({IntWord(), IntWord(), IntWord(), IntWord()});
        p.consts.push_back({1 + static_cast<uint32_t>(rng_() % 3), 0, 0, 0});
        p.consts.push_back({0xFFFFFFFFu, 0, 0, 0});
        p.consts.push_back({7, 7, 7, 7});
        p.consts.push_back({Bits(-1000.0f), Bits(-1000.0f), Bits(0.0f), Bits(0.0f)});
        p.consts.push_back({Bits(1000.0f), Bits(1000.0f), Bits(1000.0f), Bits(1000.0f)});
        p.consts.push_back({3, 3, 3, 3});
        for (int i = 0; i < 16; ++i) {
            const bool f = i % 2 == 0;
            for (int c = 0; c < 4; ++c) p.cb0.push_back(f ? FloatWord() : IntWord());
        }
        // Buffer b holds the elements of buffer 0 turned by 2 b + 1 pairs (mod 8 pairs; floats stay
        // at even elements), so that a read of the wrong buffer or element gives another value.
        for (uint32_t b = 1; b < kIlRandomBuffers; ++b) {
            for (uint32_t e = 0; e < 16; ++e)
                for (uint32_t c = 0; c < 4; ++c) p.cb[b].push_back(p.cb0[4 * ((e + 4 * b + 2) % 16) + c]);
        }

        std::string head;
        std::string body;
        if (compute_) {
            p.threads = 64;
            head = "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\n";
            p.memory.assign(10 * 4 * p.threads, 0);
            for (uint32_t t = 0; t < p.threads; ++t) {
                for (int c = 0; c < 4; ++c) {
                    p.memory[4 * t + c] = FloatWord();
                    p.memory[4 * (p.threads + t) + c] = IntWord();
                }
            }
            // r14 the thread's float input element, r15 its integer one, r13 its first result.
            body += "mov r14, t41:0\ni_add r15, r14, l3.xxxx\ni_mul r13, r14, l3.yyyy\ni_add r13, r13, l3.zzzz\n";
            body += "mov r0, t38:0[idx=r14.x]\nmov r4, t38:0[idx=r15.x]\n";
        } else {
            head = "shader pixel\ndclpi[ctrl=1] t17:0\n";
            for (int q = 0; q < 4; ++q)
                for (int k = 0; k < 4; ++k) p.pixelInputs.push_back({FloatWord(), FloatWord(), FloatWord(), FloatWord()});
            body += "mov r0, t17:0\nmov r4, t17:0.wzyx\n";
            discards_ = R(3) == 0;
        }
        // Literals: l0 and l1 float, l2 integer, l3 (compute) the layout of the global buffer.
        lit_[0] = {FloatEdge(), FloatEdge(), FloatEdge(), FloatEdge()};
        lit_[1] = {FloatWord(), FloatEdge(), FloatWord(), FloatEdge()};
        lit_[2] = {IntWord(), IntWord(), IntWord(), IntWord()};
        head += Literal(0) + Literal(1) + Literal(2);
        if (compute_) head += "dcl_literal l3, " + std::to_string(p.threads) + ", 8, " + std::to_string(2 * p.threads) + ", 1\n";
        body += "mov r1, c0\nadd r2, c1, l0\nmov r3, cb0[imm=0]\n";
        body += "mov r5, c4\ni_add r6, c5, l2\nmov r7, cb0[imm=1]\n";
        // Calls go to subroutines that work on the same temporaries.
        funcs_ = 1 + static_cast<int>(rng_() % 3);
        body += Block(0, true);
        std::string tail;
        if (compute_) {
            for (int r = 0; r < 8; ++r) {
                if (r) tail += "i_add r13, r13, l3.wwww\n";
                tail += "mov " + StoreDest(r) + ", r" + std::to_string(r) + "\n";
            }
        } else {
            // The colour: a float temporary, an integer one seen as bits, or a mix of channels.
            switch (rng_() % 3) {
            case 0: tail += "mov t34:0, " + FReg() + "\n"; break;
            case 1: tail += "mov t34:0, " + IReg() + "\n"; break;
            default: tail += "mov t34:0.xy__, " + FReg() + "\nmov t34:0.__zw, " + IReg() + "\n"; break;
            }
        }
        std::string subs;
        for (int f = 1; f <= funcs_; ++f) {
            inFunc_ = true;
            subs += "func " + std::to_string(f) + "\n" + Block(1, false) + "ret\n";
            inFunc_ = false;
        }
        // Sines and cosines just ahead of the results (so that nothing exact scales their rounding
        // on the way), into registers the results read.
        std::vector<std::pair<int, uint32_t>> targets;  // register, channels of the result it gives
        if (compute_) {
            for (int r = 4; r < 8; ++r) targets.push_back({r, 0xFu});
        } else {
            for (size_t at = tail.find("mov t34:0"); at != std::string::npos; at = tail.find("mov t34:0", at + 1)) {
                const size_t reg = tail.find(", r", at) + 3;
                uint32_t channels = 0xF;
                if (tail[at + 9] == '.') {
                    channels = 0;
                    for (int c = 0; c < 4; ++c) channels |= (tail[at + 10 + c] != '_' ? 1u : 0u) << c;
                }
                targets.push_back({tail[reg] - '0', channels});
            }
        }
        const std::string trig = Trig(targets, &p.loose);
        if (!trig.empty()) head += "dcl_literal l4, 0x40c90fdb, 0xc0490fdb, 0, 0\n";  // 2 pi, -pi
        p.text = head + body + trig + tail + (subs.empty() ? "" : "endmain\n" + subs) + "end\n";
        p.rows = std::move(rows_);
        return p;
    }

   private:
    uint32_t R(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

    uint32_t FloatEdge() { return kFloatEdges[R(sizeof kFloatEdges / 4)]; }
    uint32_t FloatWord() {
        switch (R(4)) {
        case 0:
        case 1: return FloatEdge();
        case 2: return Bits(static_cast<float>(static_cast<int32_t>(R(65)) - 32) * 0.25f);
        default: return Bits(std::ldexp(static_cast<float>(R(1u << 23) | 1u << 23), static_cast<int>(R(60)) - 53));
        }
    }
    uint32_t IntWord() { return R(2) ? kIntEdges[R(sizeof kIntEdges / 4)] : static_cast<uint32_t>(rng_()); }

    std::string Hex(uint32_t w) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08x", w);
        return b;
    }
    std::string Literal(int n) {
        return "dcl_literal l" + std::to_string(n) + ", " + Hex(lit_[n][0]) + ", " + Hex(lit_[n][1]) + ", " +
               Hex(lit_[n][2]) + ", " + Hex(lit_[n][3]) + "\n";
    }

    // Float temporaries r0-r3, integer ones r4-r7; r8 and r16 loop counters, r9-r12 scratch.
    std::string FReg() { return "r" + std::to_string(R(4)); }
    std::string IReg() { return "r" + std::to_string(4 + R(4)); }

    std::string Block(int depth, bool main) {
        std::string text;
        const bool outer = nested_;
        nested_ = depth > 0;
        const int count = 3 + static_cast<int>(R(6));
        for (int i = 0; i < count; ++i) {
            const uint32_t pick = R(24);
            if (pick == 0 && depth < 2) {
                text += If(depth, main);
            } else if (pick == 1 && depth < 2 && !inLoop_) {
                text += Loop(depth, main);
            } else if (pick == 2 && depth < 2) {
                // Cases 0 and 1 (the second falling through into the default) over x & 3.
                rows_.insert("switch - -");
                text += "and r11, " + IReg() + ", c13\nswitch r11.x\ncase 0\n" + Block(depth + 1, main) + "break\ncase 1\n" +
                        Block(depth + 1, main) + "default\n" + Block(depth + 1, main) + "break\nendswitch\n";
            } else if (pick == 3 && main && funcs_ > 0) {
                rows_.insert("call - -");
                text += "call " + std::to_string(1 + R(static_cast<uint32_t>(funcs_))) + "\n";
            } else if (pick == 4 && inLoop_) {
                text += LoopExit();
            } else {
                text += Instruction();
            }
            nested_ = depth > 0;
        }
        nested_ = outer;
        return text;
    }

    std::string Condition() {
        const std::string chan = std::string(".") + "xyzw"[R(4)];
        switch (R(3)) {
        case 0: rows_.insert("if_logicalnz - -"); return "if_logicalnz " + IReg() + chan + "\n";
        case 1: rows_.insert("if_logicalz - -"); return "if_logicalz " + IReg() + chan + "\n";
        default: {
            rows_.insert("ifc - -");
            const std::string other = std::string(".") + "xyzw"[R(4)];
            return CompareOperands("ifc", "ifc[ctrl=" + std::to_string(R(6)) + "] " + FReg() + chan + ", " + FReg() + other + "\n");
        }
        }
    }
    // The two operands of a relational test (`line`, "op[ctrl=k] a, b"), now and then negated, read
    // through their absolute value or replaced by a channel of a float literal (whose edges hold
    // NaN, the infinities and both zeros); drawn from a generator of its own so that the rest of
    // each seed's program stays as it was.
    std::string CompareOperands(const std::string& op, std::string line) {
        std::swap(rng_, conditionRng_);
        size_t at = line.find("] ") + 2;
        for (int k = 0; k < 2; ++k) {
            const size_t end = line.find_first_of(",\n", at);
            std::string operand = line.substr(at, end - at);
            switch (R(8)) {
            case 0: operand = "-" + operand; rows_.insert(op + " - reg+neg"); break;
            case 1: operand += "[abs]"; rows_.insert(op + " - reg+abs"); break;
            case 2: operand = "-" + operand + "[abs]"; rows_.insert(op + " - reg+neg+abs"); break;
            case 3:
                operand = "l" + std::to_string(R(2)) + "." + "xyzw"[R(4)];
                rows_.insert(op + " - literal");
                break;
            default: break;
            }
            line.replace(at, end - at, operand);
            at = at + operand.size() + 2;
        }
        std::swap(rng_, conditionRng_);
        return line;
    }
    std::string If(int depth, bool main) {
        std::string text = Condition() + Block(depth + 1, main);
        if (R(2)) {
            rows_.insert("else - -");
            text += "else\n" + Block(depth + 1, main);
        }
        return text + "endif\n";
    }
    // A counted loop: a counter from c8.x (1 to 3) down to 0, with breaks and continues on the values.
    std::string Loop(int depth, bool main) {
        rows_.insert("while - -");
        rows_.insert("break_logicalz - -");
        inLoop_ = true;
        // Subroutines count in r16, so that a call inside a loop of the main program leaves its
        // counter alone.
        const std::string n = inFunc_ ? "r16" : "r8";
        std::string text = "mov " + n + ", c8\nwhile\nbreak_logicalz " + n + ".x\ni_add " + n + ", " + n + ", c9\n" +
                           Block(depth + 1, main) + "endloop\n";
        inLoop_ = false;
        return text;
    }
    std::string LoopExit() {
        const std::string chan = std::string(".") + "xyzw"[R(4)];
        switch (R(7)) {
        case 5:
            rows_.insert("break - -");
            return Condition() + "break\nendif\n";
        case 6:
            rows_.insert("continue - -");
            return Condition() + "continue\nendif\n";
        case 0: rows_.insert("break_logicalnz - -"); return "break_logicalnz " + IReg() + chan + "\n";
        case 1: rows_.insert("continue_logicalnz - -"); return "continue_logicalnz " + IReg() + chan + "\n";
        case 2: rows_.insert("continue_logicalz - -"); return "continue_logicalz " + IReg() + chan + "\n";
        case 3:
            rows_.insert("breakc - -");
            return CompareOperands("breakc", "breakc[ctrl=" + std::to_string(R(6)) + "] " + FReg() + chan + ", " + FReg() + ".x\n");
        default:
            rows_.insert("continuec - -");
            return CompareOperands("continuec",
                                   "continuec[ctrl=" + std::to_string(R(6)) + "] " + FReg() + chan + ", " + FReg() + ".y\n");
        }
    }

    // A source of the kind `v`, with a modifier form; *form names it.
    std::string Source(Val v, bool intNeg, int index, std::string* form) {
        std::string reg;
        const uint32_t where = R(10);
        if (where == 0) {
            reg = v == Val::F ? "l" + std::to_string(R(2)) : "l2";
            *form = "literal";
        } else if (where == 1) {
            reg = v == Val::F ? "c" + std::to_string(R(4)) : "c" + std::to_string(4 + R(4));
            *form = "const";
        } else if (where == 2) {
            // A constant-buffer element through a computed index (even elements hold floats).
            const uint32_t imm = v == Val::F ? 2 * R(4) : 2 * R(4) + 1;
            *form = "cb";
            const std::string scratch = "r" + std::to_string(10 + index);
            prefix_ += "and " + scratch + ", " + IReg() + ", c10\n";
            const std::string buffer = "cb" + std::to_string(bufferRng_() % kIlRandomBuffers);
            reg = buffer + "[idx=" + scratch + ".x imm=" + std::to_string(imm) + "]";
            if (R(2)) reg = buffer + "[imm=" + std::to_string(imm + 2 * R(4)) + "]";
            rows_.insert("read " + buffer + (reg.find("idx=") != std::string::npos ? " relative" : " literal"));
            return reg;
        } else {
            reg = v == Val::F ? FReg() : IReg();
            *form = "reg";
        }
        if (v == Val::I) {
            switch (R(4)) {
            case 0: *form += "+swizzle"; return reg + Swizzle(false);
            case 1:
                if (!intNeg) break;
                *form += "+neg";
                return "-" + reg;
            default: break;
            }
            return reg;
        }
        switch (R(14)) {
        case 0: *form += "+neg"; return "-" + reg;
        case 1: *form += "+swizzle"; return reg + Swizzle(false);
        case 2: *form += "+select01"; return reg + Swizzle(true);
        case 3: *form += "+channelneg"; return reg + ChannelNeg();
        case 4: *form += "+abs"; return reg + "[abs]";
        case 5: *form += "+neg+abs"; return "-" + reg + "[abs]";
        case 6: *form += "+inv"; return reg + "[inv]";
        case 7: *form += "+bias"; return reg + "[bias]";
        case 8: *form += "+x2"; return reg + "[x2]";
        case 9: *form += "+bx2"; return reg + "[bias x2]";
        case 10: *form += "+sign"; return reg + "[sign]";
        case 11: {
            static const char* const kDiv[] = {"divy", "divz", "divw"};
            const char* d = kDiv[R(3)];
            *form += std::string("+") + d;
            return reg + "[" + d + "]";
        }
        case 12: *form += "+clamp"; return reg + "[clamp]";
        default: return reg;
        }
    }
    std::string Swizzle(bool selects) {
        std::string s = ".";
        for (int c = 0; c < 4; ++c) s += selects && R(3) == 0 ? "01"[R(2)] : "xyzw"[R(4)];
        return s;
    }
    std::string ChannelNeg() {
        std::string s = ".";
        for (int c = 0; c < 4; ++c) {
            if (R(2)) s += '-';
            s += "xyzw"[R(4)];
        }
        return s;
    }

    // A destination of a register of kind `v`; float results take clamp and shift too.
    std::string Dest(const std::string& reg, bool floatResult, std::string* form) {
        std::string d = reg;
        *form = "full";
        switch (R(4)) {
        case 0: {
            std::string m = ".";
            bool any = false;
            bool modes = false;
            for (int c = 0; c < 4; ++c) {
                const uint32_t k = R(6);
                if (k < 3) {
                    m += "xyzw"[c];
                    any = true;
                } else if (k == 3 && R(3) == 0) {
                    m += "01"[R(2)];
                    modes = true;
                } else {
                    m += '_';
                }
            }
            if (!any) m[1] = 'x';
            d += m;
            *form = modes ? "mask01" : "mask";
            break;
        }
        default: break;
        }
        if (!floatResult) return d;
        std::string attrs;
        if (R(4) == 0) {
            attrs += "sat";
            *form += "+sat";
        }
        if (R(5) == 0) {
            static const char* const kShift[] = {"x2", "x4", "x8", "d2", "d4", "d8"};
            const char* s = kShift[R(6)];
            if (!attrs.empty()) attrs += " ";
            attrs += s;
            *form += std::string("+") + s;
        }
        if (!attrs.empty()) d += "[" + attrs + "]";
        return d;
    }

    // The store of result r; a float result's store takes a destination form now and then, drawn
    // from a generator of its own so that the rest of each seed's program stays as it was.
    std::string StoreDest(int r) {
        std::swap(rng_, storeRng_);
        std::string form;
        std::string d = "t38:0";
        if (r < 4 && R(3) == 0) d = Dest(d, true, &form);
        std::swap(rng_, storeRng_);
        if (form.empty()) return d + "[idx=r13.x]";
        rows_.insert("mov store+" + form + " reg");
        const size_t bracket = d.find('[');
        if (bracket == std::string::npos) return d + "[idx=r13.x]";
        return d.insert(bracket + 1, "idx=r13.x ");
    }

    // Now and then, from a generator of its own (so that the rest of each seed's program stays as
    // it was): sin, cos, sin_vec, cos_vec or sincos of an angle kept within a turn of zero, where the
    // bound of their rounding holds. The angle is a source clamped to [-1000, 1000] (a NaN becomes
    // -1000), its fraction mapped onto [-pi, pi), then read through a source form that keeps it
    // within 2 pi + 1 of zero; the destination takes a mask, a clamp and the shifts that scale
    // down. *loose gets the result registers and channels the instructions write (a pixel
    // program's colour channels).
    std::string Trig(const std::vector<std::pair<int, uint32_t>>& targets, std::vector<std::pair<uint32_t, uint32_t>>* loose) {
        std::swap(rng_, trigRng_);
        std::string text;
        if (R(3) != 0 && !targets.empty()) {
            static const char* const kOps[] = {"sin", "cos", "sin_vec", "cos_vec", "sincos"};
            for (uint32_t n = 1 + R(2); n-- > 0;) {
                prefix_.clear();
                std::string sf;
                const std::string src = Source(Val::F, false, 0, &sf);
                text += prefix_ + "max r9, " + src + ", c11\nmin r9, r9, c12\nfrc r9, r9\nmad r9, r9, l4.xxxx, l4.yyyy\n";
                const std::string op = kOps[R(5)];
                static const char* const kForms[] = {"", "neg", "swizzle", "select01", "channelneg", "abs", "neg+abs",
                                                     "x2", "bias", "inv", "bx2", "clamp", "sign"};
                const uint32_t form = R(13);
                std::string angle = "r9";
                switch (form) {
                case 1: angle = "-r9"; break;
                case 2: angle += Swizzle(false); break;
                case 3: angle += Swizzle(true); break;
                case 4: angle += ChannelNeg(); break;
                case 5: angle += "[abs]"; break;
                case 6: angle = "-r9[abs]"; break;
                case 7: angle += "[x2]"; break;
                case 8: angle += "[bias]"; break;
                case 9: angle += "[inv]"; break;
                case 10: angle += "[bias x2]"; break;
                case 11: angle += "[clamp]"; break;
                case 12: angle += "[sign]"; break;
                default: break;
                }
                const auto& [reg, channels] = targets[R(static_cast<uint32_t>(targets.size()))];
                std::string df = "full", dst = "r" + std::to_string(reg);
                uint32_t written = 0xF;
                if (R(2)) {
                    std::string m = ".";
                    written = 0;
                    for (int c = 0; c < 4; ++c) {
                        const uint32_t k = R(6);
                        if (k < 3 || (c == 3 && written == 0)) {
                            m += "xyzw"[c];
                            written |= 1u << c;
                        } else if (k == 3) {
                            m += "01"[R(2)];
                            written |= 1u << c;
                            df = "mask01";
                        } else {
                            m += '_';
                        }
                    }
                    dst += m;
                    if (df == "full") df = "mask";
                }
                std::string attrs;
                if (R(4) == 0) {
                    attrs = "sat";
                    df += "+sat";
                }
                if (R(5) == 0) {
                    static const char* const kShift[] = {"d2", "d4", "d8"};
                    const char* sh = kShift[R(3)];
                    attrs += std::string(attrs.empty() ? "" : " ") + sh;
                    df += std::string("+") + sh;
                }
                if (!attrs.empty()) dst += "[" + attrs + "]";
                rows_.insert(op + " " + df + " reg" + (form ? "+" + std::string(kForms[form]) : ""));
                text += op + " " + dst + ", " + angle + "\n";
                loose->push_back({compute_ ? static_cast<uint32_t>(reg) : 0u, written & channels});
            }
            // Sometimes only where an integer temporary is not zero.
            if (R(4) == 0) text = "if_logicalnz " + IReg() + "." + "xyzw"[R(4)] + "\n" + text + "endif\n";
        }
        std::swap(rng_, trigRng_);
        return text;
    }

    std::string Instruction() {
        prefix_.clear();
        // A pixel program with discards takes no derivatives: a discarded pixel's values then
        // need not be followed.
        if (discards_ && !inFunc_ && R(16) == 0) {
            const std::string chan = std::string(".") + "xyzw"[R(4)];
            switch (R(3)) {
            case 0: rows_.insert("discard_logicalnz - reg"); return "discard_logicalnz " + IReg() + chan + "\n";
            case 1: rows_.insert("discard_logicalz - reg"); return "discard_logicalz " + IReg() + chan + "\n";
            default: {
                std::string f;
                const std::string src = Source(Val::F, false, 0, &f);
                rows_.insert("kill - " + f);
                return prefix_ + "kill " + src + "\n";
            }
            }
        }
        // Conversions to integers read a clamped float: outside the integer range they have no
        // defined result.
        if (R(14) == 0) {
            const bool unsign = R(2);
            std::string sf;
            std::string text = "max r9, " + Source(Val::F, false, 0, &sf) + ", c11" + (unsign ? ".zzzz" : "") + "\nmin r9, r9, c12\n";
            std::string df;
            const std::string name = unsign ? "ftou" : "ftoi";
            std::string dst = Dest(IReg(), false, &df);
            rows_.insert(name + " " + df + " reg");
            return prefix_ + text + name + " " + dst + ", r9\n";
        }
        const OpRow* op;
        do {
            op = &kOps[R(sizeof kOps / sizeof kOps[0])];
        } while (op->pixelOnly && (compute_ || inFunc_ || inLoop_ || nested_ || discards_));
        const std::string name = op->name;
        const bool intOp = op->src[0] == Val::I && op->dst == Val::I;
        const bool intNeg = (intOp && name != "i_negate") || name == "itof" || name == "utof";
        std::string srcs;
        std::vector<std::string> forms;
        // The unit's logarithm and square roots have no value the IL fixes for a negative
        // operand: those operands are read through their absolute value.
        static const char* const kMagnitude[] = {"log", "log_vec", "ln", "logp", "pow", "rsq", "rsq_vec", "sqrt", "sqrt_vec",
                                                 "nrm", "len", "dist"};
        bool magnitude = false;
        for (const char* m : kMagnitude) magnitude = magnitude || name == m;
        for (int i = 0; i < op->sources; ++i) {
            std::string f;
            if (magnitude && (i == 0 || name == "dist")) {
                std::string reg = Source(op->src[i], intNeg, i, &f);
                // Keep the register and its swizzle; the modifiers become an absolute value.
                const size_t bracket = reg.rfind('[');
                if (reg[0] == '-') reg.erase(0, 1);
                const bool buffer = reg.compare(0, 2, "cb") == 0;
                if (bracket != std::string::npos && !buffer) reg.erase(reg.rfind('['));
                for (size_t k; (k = reg.find(".-")) != std::string::npos || (k = reg.find("-", 1)) != std::string::npos;)
                    reg.erase(k + (reg[k] == '.' ? 1 : 0), 1);
                if (buffer) reg.insert(reg.size() - 1, " abs");
                else reg += "[abs]";
                srcs += ", " + reg;
                f = f.substr(0, f.find('+')) + "+abs";
            } else {
                srcs += ", " + Source(op->src[i], intNeg, i, &f);
            }
            forms.push_back(f);
        }
        std::string df;
        const std::string dst = Dest(op->dst == Val::F ? FReg() : IReg(), op->dst == Val::F, &df);
        for (const std::string& f : forms) rows_.insert(name + " " + df + " " + f);
        const std::string ctrl = name == "set" ? "[ctrl=" + std::to_string(R(6)) + "]" : "";
        return prefix_ + name + ctrl + " " + dst + srcs + "\n";
    }

    std::mt19937 rng_;
    std::mt19937 storeRng_;
    std::mt19937 trigRng_;
    std::mt19937 conditionRng_;
    std::mt19937 bufferRng_;  // which constant buffer a read names (the other draws stay as they were)
    bool compute_;
    ILWord4 lit_[3] = {};
    int funcs_ = 0;
    bool inFunc_ = false;
    bool inLoop_ = false;
    bool nested_ = false;
    bool discards_ = false;
    std::string prefix_;
    std::set<std::string> rows_;
};

}  // namespace

IlRandomProgram ilRandomProgram(uint32_t seed, bool compute) { return Gen(seed, compute).Build(seed); }

const std::vector<IlRandomLeftOut>& ilRandomLeftOut() {
    static const char* const kNoMeaning = "the IL interpreter gives it no meaning";
    static const char* const kDouble = "double precision: the IL interpreter gives it no meaning";
    static const char* const kLds = "local memory: the unified kinds must end such a compile with an error, not run it";
    static const char* const kFetch = "a texture or resource fetch: the generator binds no resources";
    static const char* const kDecl = "a declaration or stage form the generated compute and pixel programs do not need";
    static const std::vector<IlRandomLeftOut> rows = {
        {"ifnz", "tests a boolean constant register (its number names it), which the runs do not bind"},
        {"acos", kNoMeaning}, {"asin", kNoMeaning}, {"atan", kNoMeaning}, {"tan", kNoMeaning},
        {"det", kNoMeaning}, {"exn", kNoMeaning}, {"expp", kNoMeaning}, {"lit", kNoMeaning},
        {"mova", "an address-register move: the IL interpreter does not model the address register"},
        {"noise", kNoMeaning}, {"nop", "no value to compare"}, {"pireduce", kNoMeaning},
        {"transpose", kNoMeaning}, {"dxsincos", kNoMeaning}, {"precomp", kNoMeaning},
        {"internal_mmul_4x4", kNoMeaning}, {"internal_mmul_4x3", kNoMeaning}, {"internal_mmul_3x4", kNoMeaning},
        {"internal_mmul_3x3", kNoMeaning}, {"internal_mmul_3x2", kNoMeaning},
        {"loop", "the counted loop reads the client's integer constant i0, which the generator's runs do not bind"},
        {"texld", kFetch}, {"texldb", kFetch}, {"texldd", kFetch}, {"texldms", kFetch}, {"texweight", kFetch},
        {"lod", kFetch}, {"load", kFetch}, {"sample", kFetch}, {"sample_b", kFetch}, {"sample_g", kFetch},
        {"sample_l", kFetch}, {"sample_c", kFetch}, {"sample_c_lz", kFetch}, {"fetch4", kFetch}, {"getlod", kFetch},
        {"resinfo", kFetch}, {"sampleinfo", kFetch},
        {"samplepos", "the unified kinds must end a compile that reads sample positions with an error, not run it"},
        {"d_frexp", kDouble}, {"d_add", kDouble}, {"d_mul", kDouble}, {"f_2_d", kDouble}, {"d_ldexp", kDouble},
        {"d_frac", kDouble}, {"d_muladd", kDouble}, {"dne", kDouble}, {"d_2_f", kDouble}, {"deq", kDouble},
        {"dge", kDouble}, {"dlt", kDouble}, {"d_div", kDouble},
        {"lds_raw_ld", kLds}, {"lds_raw_store", kLds}, {"lds_read_vec", kNoMeaning}, {"lds_write_vec", kNoMeaning},
        {"dcl_lds_size_per_thread", kLds}, {"dcl_lds_sharing_mode", kLds}, {"dcl_shared_temp", kLds},
        {"memexport", "the unified kinds end a memory-export compile with an error"},
        {"memimport", "the unified kinds end a memory-export compile with an error"},
        {"cut", "geometry programs are not generated"}, {"emit", "geometry programs are not generated"},
        {"emit_then_cut", "geometry programs are not generated"},
        {"dcl_input_primitive", "geometry programs are not generated"},
        {"dcl_max_output_vertex_count", "geometry programs are not generated"},
        {"dcl_output_topology", "geometry programs are not generated"},
        {"fence", "one-thread-at-a-time ordering: a barrier with no local memory orders nothing the run compares"},
        {"ret_dyn", "a return from the main program: every generated subroutine ends in ret"},
        {"internal_ret_dyn_sw", "the reader's own opcode"}, {"endinlinefunc", "the reader's own opcode"},
        {"dcl_const_buffer", kDecl}, {"dcl_indexed_temp_array", kDecl}, {"dcl_output", kDecl}, {"dcl_input", kDecl},
        {"dcl_resource", kFetch}, {"dcl_persist", kDecl}, {"dcl_total_num_thread_group", kDecl},
        {"dclarray", kDecl}, {"dcldef", kDecl}, {"dclpin", kDecl}, {"dclpp", kDecl}, {"dclpt", kDecl},
        {"dclv", kDecl}, {"dclvout", kDecl}, {"def", kDecl}, {"defb", kDecl},
    };
    return rows;
}
