#include "support/pixel_block_eval.h"

#include "support/il_interp_values.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace kivtest {

namespace {

constexpr uint32_t kRecordBytes = 72;
constexpr uint32_t kConstantBase = 0x8000;
constexpr uint32_t kRelative = 0x4000;
constexpr uint32_t kStepLimit = 100000;
constexpr uint32_t kOne = 0x3F800000u, kHalf = 0x3F000000u;

uint32_t U8(const uint8_t* r, uint32_t at) { return r[at]; }
uint32_t U16(const uint8_t* r, uint32_t at) { return r[at] | static_cast<uint32_t>(r[at + 1]) << 8; }
uint32_t U32(const uint8_t* r, uint32_t at) { return U16(r, at) | U16(r, at + 2) << 16; }

using ilv::F;

using Vec = std::array<uint32_t, 4>;

struct Machine {
    const uint8_t* block;
    const PixelEvalInput& in;
    std::map<uint32_t, Vec> temps;
    std::string error;

    bool Fail(uint32_t index, const std::string& what) {
        if (error.empty()) error = "record " + std::to_string(index) + ": " + what;
        return false;
    }

    // The value a source register field names: a temporary, or constant n as 0x8000 + n.
    bool Register(uint32_t index, uint32_t reg, Vec* out) {
        if (reg & kRelative && reg < kConstantBase) return Fail(index, "relatively addressed source " + std::to_string(reg));
        if (reg >= kConstantBase) {
            auto it = in.constants.find(reg - kConstantBase);
            if (it == in.constants.end()) return Fail(index, "constant " + std::to_string(reg - kConstantBase) + " not given");
            *out = it->second;
            return true;
        }
        auto it = temps.find(reg);
        if (it == temps.end()) return Fail(index, "temporary " + std::to_string(reg) + " read before it is written");
        *out = it->second;
        return true;
    }

    // Presubtract operation op of channel c over the half's slots 0 and 1: add gives slot 0 +
    // slot 1, subtract slot 1 - slot 0.
    bool Presub(uint32_t index, uint32_t op, uint32_t a, uint32_t b, uint32_t* out) {
        volatile float r;
        if (op == 2) {
            r = F(a) + F(b);
        } else if (op == 1) {
            r = F(b) - F(a);
        } else {
            return Fail(index, "presubtract operation " + std::to_string(op) + " not evaluated");
        }
        *out = ilv::U(r);
        return true;
    }

    // Channel `code` of argument source `source` (a slot 0-2, or 3 for the presubtract result) of
    // a half, or the literal a code of 4 (0.0), 5 (0.5) or 6 (1.0) stands for.
    bool Channel(uint32_t index, const uint8_t* r, bool colour, uint32_t source, uint32_t code, uint32_t* out) {
        if (code == 4) return *out = 0, true;
        if (code == 5) return *out = kHalf, true;
        if (code == 6) return *out = kOne, true;
        if (code > 3) return Fail(index, "swizzle code " + std::to_string(code));
        if (source < 3) {
            Vec v;
            if (!Register(index, U16(r, (colour ? 14 : 26) + 2 * source), &v)) return false;
            *out = v[code];
            return true;
        }
        // The presubtract result: x, y, z from the colour unit's slots, w from the alpha unit's.
        const bool fromColour = code < 3;
        Vec s0, s1;
        if (!Register(index, U16(r, fromColour ? 14 : 26), &s0) || !Register(index, U16(r, fromColour ? 16 : 28), &s1))
            return false;
        return Presub(index, U8(r, fromColour ? 48 : 63), s0[code], s1[code], out);
    }

    // Argument a (0 A, 1 B, 2 C) of a half in channel lane (0-2 colour x, y, z; alpha 0), its
    // modifiers applied: the absolute value first, then the negation.
    bool Argument(uint32_t index, const uint8_t* r, bool colour, uint32_t a, uint32_t lane, uint32_t* out) {
        const uint32_t source = U8(r, (colour ? 42 : 57) + a);
        if (!(source & 0x80)) return Fail(index, "argument source without bit 7");
        const uint32_t code = colour ? (U16(r, 36 + 2 * a) >> (3 * lane)) & 7 : U8(r, 54 + a) & 7;
        uint32_t v = 0;
        if (!Channel(index, r, colour, source & 0x7F, code, &v)) return false;
        const uint32_t mod = U8(r, (colour ? 45 : 60) + a);
        if (mod & ~3u) return Fail(index, "modifier " + std::to_string(mod));
        if (mod & 2) v &= 0x7FFFFFFFu;
        if (mod & 1) v ^= 0x80000000u;
        *out = v;
        return true;
    }

    // One channel of a half: multiply-add A x B + C (each step rounded to single precision), or
    // the select C >= 0 ? A : B; then the output shift and the clamp to [0, 1].
    bool Half(uint32_t index, const uint8_t* r, bool colour, uint32_t lane, uint32_t* out) {
        uint32_t a = 0, b = 0, c = 0;
        if (!Argument(index, r, colour, 0, lane, &a) || !Argument(index, r, colour, 1, lane, &b) ||
            !Argument(index, r, colour, 2, lane, &c))
            return false;
        const uint32_t op = U8(r, colour ? 49 : 64);
        volatile float v;
        if (op == 0) {
            volatile float product = F(a) * F(b);
            v = product + F(c);
        } else if (op == (colour ? 8u : 6u)) {
            v = F(c) >= 0.0f ? F(a) : F(b);
        } else {
            return Fail(index, std::string(colour ? "colour" : "alpha") + " opcode " + std::to_string(op) + " not evaluated");
        }
        const uint32_t shift = U8(r, colour ? 50 : 65);
        if (shift > 6) return Fail(index, "output shift code " + std::to_string(shift));
        const int32_t s = shift <= 3 ? static_cast<int32_t>(shift) : 3 - static_cast<int32_t>(shift);
        v = std::ldexp(static_cast<float>(v), s);
        if (U8(r, colour ? 51 : 66)) {
            const float x = v;
            v = !(x > 0.0f) ? 0.0f : x > 1.0f ? 1.0f : x;
        }
        *out = ilv::U(v);
        return true;
    }

    bool Alu(uint32_t index, const uint8_t* r, bool* predicate, bool* predicateSet,
             std::map<uint32_t, PixelEvalOutput>* outputs) {
        for (uint32_t at : {5u, 6u, 7u, 8u, 9u, 35u})
            if (U8(r, at)) return Fail(index, "byte " + std::to_string(at) + " = " + std::to_string(U8(r, at)));
        const bool setsPredicate = U8(r, 69) != 0;
        const bool predicateFromAlpha = U8(r, 67) != 0;
        const uint32_t colourMask = U8(r, 20), colourOut = U8(r, 21);
        const bool alphaWrite = U8(r, 32) != 0, alphaOut = U8(r, 33) != 0;
        if ((colourMask | colourOut) & ~7u) return Fail(index, "colour mask past z");
        const bool colourUsed = colourMask || colourOut || (setsPredicate && !predicateFromAlpha);
        const bool alphaUsed = alphaWrite || alphaOut || (setsPredicate && predicateFromAlpha);
        // Both halves read before either writes.
        uint32_t colour[3] = {}, alpha = 0;
        if (colourUsed) {
            for (uint32_t lane = 0; lane < 3; ++lane)
                if (!Half(index, r, true, lane, &colour[lane])) return false;
        }
        if (alphaUsed && !Half(index, r, false, 0, &alpha)) return false;
        if (setsPredicate) {
            // The result compared with 0: 0 equal, 1 less than, 2 greater or equal, 3 not equal.
            const float v = F(predicateFromAlpha ? alpha : colour[0]);
            switch (U8(r, 68)) {
            case 0: *predicate = v == 0.0f; break;
            case 1: *predicate = v < 0.0f; break;
            case 2: *predicate = v >= 0.0f; break;
            case 3: *predicate = v != 0.0f; break;
            default: return Fail(index, "predicate compare mode " + std::to_string(U8(r, 68)));
            }
            *predicateSet = true;
        }
        if (colourMask) {
            const uint32_t reg = U16(r, 12);
            if (reg >= kRelative) return Fail(index, "colour destination " + std::to_string(reg));
            Vec& t = temps[reg];
            for (uint32_t c = 0; c < 3; ++c)
                if (colourMask & (1u << c)) t[c] = colour[c];
        }
        if (alphaWrite) {
            const uint32_t reg = U16(r, 24);
            if (reg >= kRelative) return Fail(index, "alpha destination " + std::to_string(reg));
            temps[reg][3] = alpha;
        }
        if (colourOut) {
            PixelEvalOutput& o = (*outputs)[U8(r, 22)];
            for (uint32_t c = 0; c < 3; ++c) {
                if (!(colourOut & (1u << c))) continue;
                o.bits[c] = colour[c];
                o.written |= 1u << c;
            }
        }
        if (alphaOut) {
            PixelEvalOutput& o = (*outputs)[U8(r, 34)];
            o.bits[3] = alpha;
            o.written |= 8;
        }
        return true;
    }
};

}  // namespace

std::string EvalPixelBlockGen2(const uint8_t* block, const PixelEvalInput& in,
                               std::map<uint32_t, PixelEvalOutput>* outputs) {
    Machine m{block, in, {}, {}};
    const uint32_t last = U32(block, 8);
    const uint32_t lastInput = U16(block, 24);
    if (last >= 524 || lastInput >= last) return "header: last record " + std::to_string(last) + ", last input " + std::to_string(lastInput);
    struct Loop {
        uint32_t remaining;
    };
    std::vector<Loop> loops;
    bool predicate = false, predicateSet = false;
    uint32_t index = lastInput + 1;
    // A jump address is a position: the record index less the last input record's, less 1.
    auto at = [&](uint32_t position) { return position + lastInput + 1; };
    for (uint32_t step = 0; index <= last; ++step) {
        if (step == kStepLimit) return "no end after " + std::to_string(kStepLimit) + " records";
        const uint8_t* r = block + kRecordBytes * index;
        const uint32_t kind = U32(r, 0);
        if (kind == 3) {
            if (!m.Alu(index, r, &predicate, &predicateSet, outputs)) return m.error;
            ++index;
            continue;
        }
        if (kind != 5) return "record " + std::to_string(index) + ": kind " + std::to_string(kind) + " not evaluated";
        const uint32_t op = U8(r, 14), cond = U8(r, 18), address = U16(r, 12);
        const auto needPredicate = [&]() {
            if (!predicateSet) m.Fail(index, "the predicate read before it is set");
            return predicateSet;
        };
        switch (op) {
        case 0:
            if (cond == 15) {  // a dynamic if: over the side where the predicate is false
                if (!needPredicate()) return m.error;
                index = predicate ? index + 1 : at(address);
            } else if (cond == 0 && U8(r, 15) == 1) {  // the else jump, reached from the then side
                index = at(address);
            } else if (cond == 0 && U8(r, 16) == 1) {  // a predicate pop: one pixel has no mask to restore
                ++index;
            } else if (cond == 0xFF && U8(r, 16) == 0 && U8(r, 17) == 0) {
                index = at(address);
            } else {
                return "record " + std::to_string(index) + ": jump of condition " + std::to_string(cond) + " not evaluated";
            }
            break;
        case 1: {  // loop start: its address lies after the loop end, taken for no trip
            auto it = in.loopTrips.find(U8(r, 24));
            if (it == in.loopTrips.end()) return "record " + std::to_string(index) + ": loop counter not given";
            if (it->second == 0) {
                index = at(address);
            } else {
                loops.push_back({it->second});
                ++index;
            }
            break;
        }
        case 2:  // loop end: back to the first record of the body while trips remain
            if (loops.empty()) return "record " + std::to_string(index) + ": loop end outside a loop";
            if (--loops.back().remaining > 0) {
                index = at(address);
            } else {
                loops.pop_back();
                ++index;
            }
            break;
        case 5:
        case 7: {  // BREAK (to after the loop end) and CONTINUE (to the loop end)
            bool taken;
            if (cond == 0xFF) {
                taken = true;
            } else if (cond == 240) {
                if (!needPredicate()) return m.error;
                taken = predicate;
            } else {
                return "record " + std::to_string(index) + ": loop exit of condition " + std::to_string(cond);
            }
            if (!taken) {
                ++index;
            } else {
                if (loops.empty()) return "record " + std::to_string(index) + ": loop exit outside a loop";
                if (op == 5) loops.pop_back();
                index = at(address);
            }
            break;
        }
        default:
            return "record " + std::to_string(index) + ": flow opcode " + std::to_string(op) + " not evaluated";
        }
    }
    return "";
}

}  // namespace kivtest
