// The walk of the reference interpreter: structured control flow over the block kinds, the operand
// model (selects, ABS then NEG, output shift then saturate, write mask over the previous value),
// memory versions, fetches, kills and exports. The value functions are in ir_interp_ops.cpp.
#include "support/ir_interp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "support/ir_gen.h"
#include "support/ir_interp_ops.h"
#include "support/pointer_map.h"
#include "support/ir_test_compiler.h"

InterpVec InterpVec::Of(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    InterpVec v;
    const uint32_t b[4] = {x, y, z, w};
    for (int32_t c = 0; c < 4; ++c) v.c[c] = {b[c], true};
    return v;
}

namespace {

constexpr uint32_t SIGN = 0x80000000u;

float F(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
uint32_t B(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// An infinity or a NaN.
bool NonFinite(uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u; }

uint32_t Mix(uint32_t h, uint32_t v) {
    h ^= v + 0x9e3779b9u + (h << 6) + (h >> 2);
    h *= 0x85ebca6bu;
    return h ^ (h >> 13);
}

// A float in [1.0, 2.0) drawn from a hash: the opaque result of a fetch or of unwritten memory.
uint32_t HashFloat(uint32_t h) { return 0x3f800000u | (Mix(h, 0x27d4eb2fu) >> 9); }

// A texel channel that moves with the coordinates: the offset plus each coordinate times a weight,
// offset and weights in [1, 2) from the hash, summed in double and rounded once.
uint32_t SmoothTexel(uint32_t h, const uint32_t* coordinate) {
    double sum = F(HashFloat(h));
    for (uint32_t k = 0; k < 3; ++k) sum += F(HashFloat(Mix(h, k + 1))) * F(coordinate[k]);
    return B(static_cast<float>(sum));
}

// Address -> the channels stored there and the mask of channels any store wrote.
struct MemorySlot {
    InterpVec value;
    uint8_t stored = 0;
};
using MemoryState = std::map<uint32_t, MemorySlot>;
const MemoryState kNoStores;

// One enclosing loop while it runs.
struct LoopFrame {
    const LoopHeaderBlock* header;
    int64_t remaining;  // -1: no count (a WHILE loop leaves only by a break)
    // The loop counter: the loop constant's initial value (y) on entry, raised by its step (z) on
    // every return to the header; unknown for a WHILE loop or an undefined constant.
    bool counterKnown;
    int32_t counter, step;
};

class Walker {
public:
    Walker(const CFG* cfg, const InterpRegisters& input, const InterpOptions& options)
        : cfg_(cfg), input_(input), options_(options), registers_(input) {
        memories_.emplace_back();
    }

    InterpRun Run();

private:
    bool Step();
    bool ExecuteBlock(const Block* block, const Block* from);
    void Execute(const IRInst* inst, const Block* from);
    InterpVec SourceVector(const IRInst* inst, int32_t i) const;
    InterpVec RawSourceVector(const IRInst* inst, int32_t i) const;
    InterpVec IndexedRead(const IRInst* inst, int32_t i, const InterpChannel& number) const;
    InterpVec InputThroughCounter(const InterpChannel& number) const;
    InterpVec IndexProjection(const IRInst* inst);
    void NoteFixedWrite(const IROperand& dest, bool physical, const InterpVec& value, uint8_t mask);
    InterpChannel ReadChannel(const IRInst* inst, int32_t i, int32_t c, const InterpVec& vec) const;
    // Whether the integer that step makes of x stays the same over the bound within which the
    // comparison knows x (InterpOptions::conversionRelative).
    template <class Step>
    bool ConversionKnown(double x, Step step) const {
        if (options_.conversionRelative == 0.0 || (x == std::floor(x) && std::fabs(x) < 0x1p16)) return true;
        const double bound = std::fabs(x) * options_.conversionRelative;
        return step(x - bound) == step(x + bound);
    }
    // A source channel as an evaluated opcode reads it: a float operand that is an infinity or a NaN
    // (an integer result read as a float, say) takes the run out of the Finite tolerance's reach.
    InterpChannel Read(const IRInst* inst, int32_t i, int32_t c) {
        InterpChannel v = ReadChannel(inst, i, c, SourceVector(inst, i));
        if (v.defined && scInterpFloatOperands(inst->Opcode()) && NonFinite(v.bits)) {
            run_.nonFinite = true;
        }
        return v;
    }
    void Finish(const IRInst* inst, InterpVec result, bool floatResult);
    InterpChannel OutputModifiers(const IRInst* inst, InterpChannel v) const;
    void NoteFloat(uint32_t bits) {
        if (NonFinite(bits)) {
            run_.nonFinite = true;
        } else {
            run_.magnitude = std::fmax(run_.magnitude, std::fabs(static_cast<double>(F(bits))));
        }
    }
    // The addends of a sum count towards the run's magnitude, as the products of a dot do: a sum
    // that cancels is judged against them, also where they are literals no instruction computed
    // (a rewrite that folds two literal addends into one rounds there).
    void NoteAddends(int32_t op, const uint32_t* v) {
        auto note = [this](double x) {
            if (std::isfinite(x)) run_.magnitude = std::fmax(run_.magnitude, std::fabs(x));
        };
        switch (op) {
        case OP_ADD_V: case OP_ADD: case OP_IR_PRESUB_ADD: case OP_IR_PRESUB_SUB:
            note(F(v[1]));
            note(F(v[2]));
            break;
        case OP_MULADD_V:
            note(static_cast<double>(F(v[1])) * static_cast<double>(F(v[2])));
            note(F(v[3]));
            break;
        default: break;
        }
    }
    int32_t MemoryOf(const IRInst* def) const;
    InterpVec Fetch(const IRInst* inst, bool explicitLod, bool gradients = false);
    InterpVec BufferFetch(const IRInst* inst);
    void Kill(const IRInst* inst);
    bool Condition(const IRInst* cond, bool* holds);
    const Block* Next(const Block* block, const Block* from);
    // Entering a loop header opens its frame; returning to it by the back edge counts the trip.
    bool EnterLoopHeader(const Block* block, const Block* from);
    void Fail(InterpStatus status, const char* what, const Block* block);
    void EndGroup();

    const CFG* cfg_;
    const InterpRegisters& input_;
    InterpOptions options_;
    InterpRegisters registers_;
    // Register mode: the writes of the open issue group, which land when the group ends (every
    // member reads its sources before any member writes), and the members run so far.
    struct PendingWrite {
        std::pair<int32_t, int32_t> reg;
        InterpVec value;
        uint8_t mask;  // the channels it sets
        bool physical;  // at a fixed physical number
    };
    std::vector<PendingWrite> groupWrites_;
    std::vector<const IRInst*> groupMembers_;
    PointerMap<const IRInst*, InterpVec> values_;
    PointerMap<const IRInst*, int32_t> memoryVersion_;
    // The registers an indexed read reaches, by (RK_C, n) for the constant file and (RK_PHYSICAL, n)
    // for the physical temporaries (kind P, or kind R written at a fixed physical number), as the
    // writes have left them; fixedKnown_ is false once a write through an index made them unknown.
    InterpRegisters fixed_;
    bool fixedKnown_ = true;
    std::vector<MemoryState> memories_;
    int32_t currentMemory_ = 0;  // register mode, and the last store executed
    // Register mode: what the stores left in each memory register (kind MEM, by number), each
    // declared array (or scratch slot) a memory of its own, for the loads that read it.
    std::map<int32_t, MemoryState> registerMemory_;
    std::vector<LoopFrame> loops_;
    std::vector<const Block*> returns_;  // where each running subroutine returns to
    bool listOrder_ = false;
    mutable const IRInst* earlyReader_ = nullptr;  // the first read of a definition that had not run
    mutable const IRInst* earlyDef_ = nullptr;
    InterpRun run_;
};

void Walker::Fail(InterpStatus status, const char* what, const Block* block) {
    if (run_.status != InterpStatus::Ok) return;
    run_.status = status;
    char text[160];
    std::snprintf(text, sizeof text, "%s (block %d %s)", what, block ? block->id : -1,
                  block ? block->KindName() : "-");
    run_.message = text;
}

bool Walker::Step() {
    if (++run_.steps <= options_.stepLimit) return true;
    char text[96];
    std::snprintf(text, sizeof text, "step bound %lld reached: a loop does not end",
                  static_cast<long long>(options_.stepLimit));
    if (run_.status == InterpStatus::Ok) {
        run_.status = InterpStatus::StepLimit;
        run_.message = text;
    }
    return false;
}

bool IsIndexKind(int32_t kind) { return kind == RK_CBI || kind == RK_TBI; }

// An indexed temporary's index through the loop counter.
constexpr int32_t kKindRelativeTemp = 76;  // TRI
constexpr int32_t kKindInputIndex = 46;    // VLI
constexpr int32_t kKindVertexSlot = 5;     // SLOT: the vertex units' outputs

// Memory registers whose contents come from outside the program: P (78) and G.
constexpr int32_t RK_REDUCTION_BUFFER = 78, RK_GLOBAL = 79;

// The register kind of the memory a load reads: that of the definition its memory chain starts
// from (through stores' source 3 and phis' source 1), else of the register the chain names.
int32_t MemoryKind(const IRInst* load) {
    const IRInst* at = load;
    int32_t i = 1;
    for (int32_t step = 0; step < 256; ++step) {
        const IROperand& op = at->Operand(i);
        const IRInst* d = op.def;
        if (!d) return op.kind;
        if (d->IsStoreKind() && d->srcCount >= 3) {
            at = d;
            i = 3;
        } else if (d->Opcode() == OP_IR_PHI_NODE && d->srcCount >= 1) {
            at = d;
            i = 1;
        } else {
            return d->DestKind();
        }
    }
    return RK_NONE;
}

// The kind the register of source i has: its definition's destination kind, else its own.
int32_t SourceKind(const IRInst* inst, int32_t i) {
    const IROperand& op = inst->Operand(i);
    return op.def ? op.def->DestKind() : op.kind;
}

// A source read through an index register (CBI, TBI) reads the register the index names; any other
// source reads its value.
InterpVec Walker::SourceVector(const IRInst* inst, int32_t i) const {
    InterpVec raw = RawSourceVector(inst, i);
    if (SourceKind(inst, i) == kKindInputIndex && inst->Opcode() != OP_IR_PHI_NODE)
        return InputThroughCounter(raw.c[0]);
    if (!IsIndexKind(SourceKind(inst, i)) || inst->Opcode() == OP_IR_PHI_NODE) return raw;
    return IndexedRead(inst, i, raw.c[0]);
}

// The register number of an index projection's read: its source 1 at select x taken as the index
// (the bits of an integer, with its second payload byte set; else the float rounded down, or to
// nearest with its first payload byte set), plus the projection's relative base, plus the size of
// the relatively addressed range of the register kind's indexing code, as the hardware's relative
// register field takes them. Undefined for an index that is no number of a register.
InterpVec Walker::IndexProjection(const IRInst* inst) {
    const InterpChannel index = Read(inst, 1, 0);
    if (!index.defined) return {};
    const bool integer = ((inst->payload[0] >> 8) & 0xFFu) != 0;
    const bool nearest = (inst->payload[0] & 0xFFu) != 0;
    int64_t n = 0;
    if (integer) {
        n = static_cast<int32_t>(index.bits);
    } else {
        const double x = F(index.bits);
        auto step = [nearest](double y) { return std::floor(nearest ? y + 0.5 : y); };
        const double r = step(x);
        if (!(r >= -2147483648.0 && r <= 2147483647.0) || !ConversionKnown(x, step)) return {};
        n = static_cast<int64_t>(r);
    }
    const uint32_t code = scRegKindIndexingCode(inst->DestKind());
    n += (inst->indexBase < 0 ? 0 : inst->indexBase) + const_cast<CFG*>(cfg_)->IndexedRangeSize(static_cast<int32_t>(code));
    if (n < 0 || n > 0x7fffffff) return {};
    return InterpVec::Splat(static_cast<uint32_t>(n));
}

// The register an indexed read reaches: constant register n for CBI (as written in the run, else
// the lane's), physical temporary n for TBI (likewise).
InterpVec Walker::IndexedRead(const IRInst* inst, int32_t i, const InterpChannel& number) const {
    if (!number.defined) return {};
    const bool constant = SourceKind(inst, i) == RK_CBI;
    if (!constant && !fixedKnown_) return {};
    const std::pair<int32_t, int32_t> key{constant ? RK_C : RK_PHYSICAL, static_cast<int32_t>(number.bits)};
    auto it = fixed_.find(key);
    if (it != fixed_.end()) return it->second;
    auto in = input_.find(key);
    return in == input_.end() ? InterpVec{} : in->second;
}

// An input read through the loop counter (VLI), whose index holds the input's number n. By value:
// what the entry's interpolant load of input register n loaded. In register form, as the unit's
// relative register field reads: the general register n plus the range that the index's indexing
// code puts ahead of the inputs; undefined unless exactly one general register has that number.
InterpVec Walker::InputThroughCounter(const InterpChannel& number) const {
    if (!number.defined) return {};
    const auto n = static_cast<int32_t>(number.bits);
    if (options_.mode == InterpMode::Register) {
        const int32_t p = n + const_cast<CFG*>(cfg_)->IndexedRangeSize(static_cast<int32_t>(scRegKindIndexingCode(kKindInputIndex)));
        const InterpVec* found = nullptr;
        for (const auto& [key, v] : registers_) {
            if (key.second != p || !scRegKindIsGpr(key.first)) continue;
            if (found) return {};
            found = &v;
        }
        return found ? *found : InterpVec{};
    }
    const Block* inputs = cfg_->inputBlock ? cfg_->inputBlock : cfg_->entryBlock;
    for (const IRInst* i = inputs->FirstInst(); i; i = i->NextInst()) {
        if (!i->IsLive() || i->Opcode() != OP_IR_LOAD_INTERP) continue;
        for (int32_t c = 0; c < 4; ++c) {
            if (!i->WritesChannel(c) || static_cast<int32_t>(i->InputChannelIndex(c)) != n) continue;
            auto it = values_.find(i);
            return it == values_.end() ? InterpVec{} : it->second;
        }
    }
    return {};
}

// A write that lands in the constant file or at a physical temporary: the channels of mask.
void Walker::NoteFixedWrite(const IROperand& dest, bool physical, const InterpVec& value, uint8_t mask) {
    int32_t file = -1;
    if (dest.kind == RK_C) file = RK_C;
    if (dest.kind == RK_PHYSICAL || (dest.kind == RK_R && physical)) file = RK_PHYSICAL;
    if (dest.kind == RK_ORI || dest.kind == RK_OLI) fixedKnown_ = false;  // written through an index
    if (file < 0) return;
    const std::pair<int32_t, int32_t> key{file, dest.number};
    auto it = fixed_.find(key);
    InterpVec reg = it != fixed_.end() ? it->second : input_.count(key) ? input_.at(key) : InterpVec{};
    for (int32_t c = 0; c < 4; ++c) {
        if (mask >> c & 1u) reg.c[c] = value.c[c];
    }
    fixed_[key] = reg;
}

InterpVec Walker::RawSourceVector(const IRInst* inst, int32_t i) const {
    const IROperand& op = inst->Operand(i);
    if (options_.mode == InterpMode::Value && op.def) {
        auto it = values_.find(op.def);
        if (it != values_.end()) return it->second;
        // In SSA form a definition runs before every reader it dominates: reading one that has not
        // run means an instruction was placed after its reader.
        if (!earlyReader_) {
            earlyReader_ = inst;
            earlyDef_ = op.def;
        }
        return {};
    }
    // A definition made earlier in the same issue group is read as it was made, as the allocator
    // assumes when it leaves such a source out of the liveness.
    if (options_.mode == InterpMode::Register && op.def &&
        std::find(groupMembers_.begin(), groupMembers_.end(), op.def) != groupMembers_.end()) {
        auto it = values_.find(op.def);
        return it == values_.end() ? InterpVec{} : it->second;
    }
    const InterpRegisters& file = options_.mode == InterpMode::Value ? input_ : registers_;
    auto it = file.find({op.kind, op.number});
    return it == file.end() ? InterpVec{} : it->second;
}

InterpChannel Walker::ReadChannel(const IRInst* inst, int32_t i, int32_t c, const InterpVec& vec) const {
    uint32_t sel = inst->SwizzleByte(i, c);
    if (sel > 3) return {};
    InterpChannel v = vec.c[sel];
    // Modifiers of a phi read as absent.
    if (inst->Opcode() != OP_IR_PHI_NODE) {
        if (inst->SourceAbs(i)) v.bits &= ~SIGN;
        if (inst->SourceNeg(i)) v.bits ^= SIGN;
    }
    return v;
}

InterpChannel Walker::OutputModifiers(const IRInst* inst, InterpChannel v) const {
    if (!v.defined) return v;
    if (inst->outputShift != 0) {
        v.bits = B(static_cast<float>(std::ldexp(static_cast<double>(F(v.bits)), inst->outputShift)));
    }
    if (inst->saturate) {
        float f = F(v.bits);
        if (std::isnan(f)) return {};  // the clamp of a NaN is the hardware's
        if (f < 0.0f) v.bits = 0;
        if (f > 1.0f) v.bits = 0x3f800000u;
    }
    return v;
}

// Written channels from the result, the others from the previous-value operand, the register (in
// register mode) or nothing.
void Walker::Finish(const IRInst* inst, InterpVec result, bool floatResult) {
    InterpVec out;
    const IROperand& dest = inst->Operand(0);
    InterpVec old;
    if (options_.mode == InterpMode::Register) {
        auto it = registers_.find({dest.kind, dest.number});
        if (it != registers_.end()) old = it->second;
    }
    bool prev = inst->TestFlag(IRF_PREVIOUS_VALUE);
    InterpVec prevVec = prev ? SourceVector(inst, inst->srcCount) : InterpVec{};
    // The channels the register takes: those written, and those the previous value changes (a
    // previous value that is the register itself, read in place, leaves its channel alone, so that
    // another member of the group may write it).
    const IROperand& last = inst->Operand(inst->srcCount);
    const bool prevInPlace = prev && last.kind == dest.kind && last.number == dest.number;
    uint8_t mask = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->WritesChannel(c)) {
            mask |= static_cast<uint8_t>(1u << c);
            out.c[c] = floatResult ? OutputModifiers(inst, result.c[c]) : result.c[c];
            if (floatResult && out.c[c].defined) NoteFloat(out.c[c].bits);
        } else if (prev) {
            out.c[c] = ReadChannel(inst, inst->srcCount, c, prevVec);
            if (!prevInPlace || inst->SwizzleByte(inst->srcCount, c) != static_cast<uint32_t>(c) ||
                inst->SourceAbs(inst->srcCount) || inst->SourceNeg(inst->srcCount)) {
                mask |= static_cast<uint8_t>(1u << c);
            }
        } else {
            out.c[c] = old.c[c];
        }
    }
    values_[inst] = out;
    // The pixel units' operations write the colour output register itself, the vertex units'
    // their output slots (kind 5): each such write is an export of the channels it writes.
    if (dest.kind == RK_EC || dest.kind == kKindVertexSlot) {
        InterpExport e{dest.kind, dest.number, {}};
        for (int32_t c = 0; c < 4; ++c) {
            if (inst->WritesChannel(c)) e.value.c[c] = out.c[c];
        }
        run_.exports.push_back(e);
    }
    const bool physical = inst->TestFlag(IRF_PHYSICAL_DEST);
    if (options_.mode == InterpMode::Register) {
        groupWrites_.push_back({{dest.kind, dest.number}, out, mask, physical});
    } else if (inst->destCount > 0) {
        NoteFixedWrite(dest, physical, out, mask);
    }
}

void Walker::EndGroup() {
    for (const PendingWrite& w : groupWrites_) {
        InterpVec& reg = registers_[w.reg];
        for (int32_t c = 0; c < 4; ++c) {
            if (w.mask >> c & 1u) reg.c[c] = w.value.c[c];
        }
        IROperand dest;
        dest.kind = w.reg.first;
        dest.number = w.reg.second;
        NoteFixedWrite(dest, w.physical, w.value, w.mask);
    }
    groupWrites_.clear();
    groupMembers_.clear();
}

int32_t Walker::MemoryOf(const IRInst* def) const {
    if (options_.mode == InterpMode::Register) return currentMemory_;
    auto it = def ? memoryVersion_.find(def) : memoryVersion_.end();
    return it == memoryVersion_.end() ? 0 : it->second;
}

// The opaque fetch: a hash of resource, sampler, coordinates (x, y, z) and LOD, independent of which
// opcode of the LOD family asked. A coordinate -0.0 addresses the texel of 0.0.
InterpVec Walker::Fetch(const IRInst* inst, bool explicitLod, bool gradients) {
    uint32_t h = Mix(0x51u, inst->payload[PW_RESOURCE_INDEX]);
    if (const FetchState* state = inst->GetFetchState()) h = Mix(h, state->SamplerNumber());
    InterpVec src = SourceVector(inst, 1);
    uint32_t coordinate[3] = {};
    for (int32_t c = 0; c < 3; ++c) {
        InterpChannel v = ReadChannel(inst, 1, c, src);
        if (!v.defined) return {};
        coordinate[c] = v.bits;
        if (!options_.smoothFetches) h = Mix(h, (v.bits & ~SIGN) == 0 ? 0 : v.bits);
    }
    uint32_t lod = 0;
    if (explicitLod) {
        InterpChannel v = ReadChannel(inst, 1, 3, src);
        if (!v.defined) return {};
        lod = (v.bits & ~SIGN) == 0 ? 0 : v.bits;  // -0.0 is LOD 0.0
    }
    h = Mix(h, lod);
    // Explicit gradients: the level of detail follows from x, y, z of both.
    for (int32_t g = 2; gradients && g <= 3; ++g) {
        const InterpVec d = SourceVector(inst, g);
        for (int32_t c = 0; c < 3; ++c) {
            InterpChannel v = ReadChannel(inst, g, c, d);
            if (!v.defined) return {};
            h = Mix(h, v.bits);
        }
    }
    // The fetch swizzle word picks each result channel from the texel (0-3) or writes the constant
    // 0.0 (4) or 1.0 (5), as for buffer fetches.
    InterpVec out;
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t sel = scByte(inst->payload[PW_FETCH_SWIZZLE], static_cast<uint32_t>(c));
        if (sel < 4) out.c[c] = {options_.smoothFetches ? SmoothTexel(Mix(h, sel), coordinate) : HashFloat(Mix(h, sel)), true};
        if (sel == 4 || sel == 5) out.c[c] = {sel == 5 ? 0x3f800000u : 0u, true};
    }
    return out;
}

// The opaque buffer element at source 1's x of the resource; the auxiliary select word picks each
// result channel from the element (0-3) or writes the constant 0.0 (4) or 1.0 (5).
InterpVec Walker::BufferFetch(const IRInst* inst) {
    const InterpChannel at = ReadChannel(inst, 1, 0, SourceVector(inst, 1));
    if (!at.defined) return {};
    const uint32_t h = Mix(Mix(0xb7u, inst->payload[PW_RESOURCE_INDEX]), at.bits);
    InterpVec out;
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t sel = scByte(inst->payload[PW_FETCH_SWIZZLE], static_cast<uint32_t>(c));
        if (sel < 4) out.c[c] = {HashFloat(Mix(h, sel)), true};
        if (sel == 4 || sel == 5) out.c[c] = {sel == 5 ? 0x3f800000u : 0u, true};
    }
    return out;
}

// A kill fires when its compare holds in a channel both sources read.
void Walker::Kill(const IRInst* inst) {
    InterpVec a = SourceVector(inst, 1), b = SourceVector(inst, 2);
    bool unknown = false;
    for (int32_t c = 0; c < 4; ++c) {
        if (inst->SwizzleByte(1, c) > 3 || inst->SwizzleByte(2, c) > 3) continue;
        InterpChannel x = ReadChannel(inst, 1, c, a), y = ReadChannel(inst, 2, c, b);
        bool special = (x.defined && NonFinite(x.bits)) || (y.defined && NonFinite(y.bits));
        if (special && scInterpFloatOperands(inst->Opcode())) {
            run_.nonFinite = true;
            run_.killReadNonFinite = true;
        }
        bool holds = false;
        if (!x.defined || !y.defined) {
            unknown = true;
            continue;
        }
        scInterpCompare(inst->Opcode(), x.bits, y.bits, &holds);
        if (holds) {
            run_.killed = InterpKill::Yes;
            return;
        }
    }
    if (unknown && run_.killed == InterpKill::No) run_.killed = InterpKill::Unknown;
}

void Walker::Execute(const IRInst* inst, const Block* from) {
    int32_t op = inst->Opcode();
    if (op == OP_IR_ENTRY || op == OP_IR_EXIT) return;
    // The index of an indexed temporary (TRI) or of an input (VLI) through the loop counter: the
    // element or input number at the counter plus the index's offset, as an integer. Loop indices
    // of the constant file are not modelled.
    if (op == OP_IR_LOOP_INDEX) {
        InterpVec r;
        const LoopFrame* frame = loops_.empty() ? nullptr : &loops_.back();
        if ((inst->DestKind() == kKindRelativeTemp || inst->DestKind() == kKindInputIndex) && frame && frame->counterKnown)
            r = InterpVec::Splat(static_cast<uint32_t>(frame->counter + (inst->indexBase < 0 ? 0 : inst->indexBase)));
        Finish(inst, r, false);
        return;
    }
    // The test target's input load, made when SSA construction first reads an input register:
    // the lane's input of that number.
    if (op == OP_IR_LOAD_VERTEX) {
        auto it = input_.find({IR_GEN_INPUT_KIND, static_cast<int32_t>(inst->payload[IR_TEST_INPUT_NUMBER_WORD])});
        Finish(inst, it == input_.end() ? InterpVec{} : it->second, false);
        return;
    }
    // An interpolant load: channel c is channel m of the lane's input (usage, index) that channel c
    // names, m the load's mapping select of c (source 1's swizzle word); a select past w, or an
    // input the lane does not give, leaves the channel undefined.
    if (op == OP_IR_LOAD_INTERP) {
        InterpVec r;
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t m = inst->SwizzleByte(1, c);
            auto it = input_.find({static_cast<int32_t>(inst->InputChannelUsage(c)),
                                   static_cast<int32_t>(inst->InputChannelIndex(c))});
            if (m < 4 && it != input_.end()) r.c[c] = it->second.c[m];
        }
        Finish(inst, r, false);
        return;
    }
    InterpOpClass cls = scInterpOpClass(op);
    // A projection names an index (CBI, TBI: the register its readers reach) or copies its source 1
    // into a general register; the other projections (indexed outputs, SBI, memory and constant
    // windows) are not modelled.
    const bool indexProjection = cls == IOC_PROJECTION && IsIndexKind(inst->DestKind());
    if (cls == IOC_PROJECTION && !indexProjection &&
        (!scRegKindIsGpr(inst->DestKind()) || inst->srcCount < 1 || SourceKind(inst, 1) == RK_OLI ||
         SourceKind(inst, 1) == RK_ORI || IsIndexKind(SourceKind(inst, 1)))) {
        cls = IOC_NONE;
    }
    // An instruction that runs under a predicate, or one whose destination is indexed, is not
    // modelled: its result is not known rather than guessed. (One that sets the predicate, flag
    // IRF_PREDICATED, computes its value as ever.)
    if (inst->predicateCondition != 0 || (inst->indexInstr && !indexProjection)) cls = IOC_NONE;
    for (int32_t i = 1; i <= inst->srcCount && cls != IOC_NONE; ++i) {
        // An indexed register read other than through CBI or TBI.
        if (inst->Operand(i).reg && inst->OperandIndexInstr(i) && !IsIndexKind(SourceKind(inst, i))) cls = IOC_NONE;
    }
    int32_t n = inst->SourceCount();
    if (inst->TestFlag(IRF_PREVIOUS_VALUE) && n >= inst->srcCount) n = inst->srcCount - 1;
    InterpVec r;
    // A move into the memory-export register writes its source 1 to memory at the address of its
    // source 2: both are the program's output.
    if (cls == IOC_CHANNEL && op == OP_MOV_V && inst->DestKind() == RK_MEM && inst->srcCount >= 2) {
        InterpExport value{RK_MEM, inst->ops[0].number, {}};
        InterpExport address{RK_ADDR, inst->ops[0].number, {}};
        for (int32_t c = 0; c < 4; ++c) {
            if (inst->WritesChannel(c)) value.value.c[c] = Read(inst, 1, c);
            address.value.c[c] = Read(inst, 2, c);
        }
        run_.exports.push_back(address);
        run_.exports.push_back(value);
        values_[inst] = {};
        return;
    }
    switch (cls) {
    case IOC_CHANNEL:
        for (int32_t c = 0; c < 4; ++c) {
            if (!inst->WritesChannel(c)) continue;
            uint32_t v[4] = {};
            bool defined[4] = {true, true, true, true};
            bool ok = true;
            for (int32_t i = 1; i <= n && i <= 3; ++i) {
                InterpChannel s = Read(inst, i, c);
                ok &= s.defined;
                defined[i] = s.defined;
                v[i] = s.bits;
            }
            if (ok ? scInterpEvalChannel(op, v, &r.c[c].bits)
                   : scInterpEvalChannelPartly(op, v, defined, &r.c[c].bits, options_.zeroSignOpen)) {
                r.c[c].defined = true;
                if (ok) NoteAddends(op, v);
            }
        }
        Finish(inst, r, scInterpFloatResult(op));
        return;
    case IOC_SCALAR: {
        // Source 1 is read at its w select, source 2 at x, source 3 at y.
        static const int32_t at[4] = {0, 3, 0, 1};
        uint32_t v[4] = {};
        bool defined[4] = {true, true, true, true};
        bool ok = true;
        for (int32_t i = 1; i <= n && i <= 3; ++i) {
            InterpChannel s = Read(inst, i, at[i]);
            ok &= s.defined;
            defined[i] = s.defined;
            v[i] = s.bits;
        }
        if (options_.zeroSignOpen && op == OP_SQRT && v[1] == 0x80000000u) v[1] = 0;
        InterpChannel one;
        if (ok ? scInterpEvalChannel(op, v, &one.bits)
               : scInterpEvalChannelPartly(op, v, defined, &one.bits, options_.zeroSignOpen)) {
            one.defined = true;
        }
        if (one.defined && (op == OP_FLT_TO_INT || op == OP_FLT_TO_UINT) &&
            !ConversionKnown(F(v[1]), [](double y) { return std::trunc(y); })) {
            one.defined = false;
        }
        for (InterpChannel& c : r.c) c = one;
        Finish(inst, r, scInterpFloatResult(op));
        return;
    }
    case IOC_DOT: {
        uint32_t s[3][4] = {};
        bool ok = true;
        for (int32_t i = 1; i <= n && i <= 3; ++i) {
            InterpVec vec = SourceVector(inst, i);
            for (int32_t c = 0; c < 4; ++c) {
                InterpChannel ch = ReadChannel(inst, i, c, vec);
                if (ch.defined && NonFinite(ch.bits)) run_.nonFinite = true;
                // A dot reads only the channels of its width; an unused select reads nothing.
                bool needed = !(op == OP_DOT3_V && c == 3) && !((op == OP_DOT2ADD_V || op == OP_DOT2ADD_IEEE) &&
                                                               (i < 3 ? c > 1 : c != 2)) &&
                              !(op == OP_IR_DP3ADD && (i < 3 ? c == 3 : c != 3));
                if (needed && !ch.defined) ok = false;
                s[i - 1][c] = ch.bits;
            }
        }
        InterpChannel one;
        if (ok && ((options_.dotSteps && scInterpEvalDotSteps(op, s[0], s[1], s[2], &one.bits)) ||
                   scInterpEvalDot(op, s[0], s[1], s[2], &one.bits))) {
            one.defined = true;
            // The products are values the dot computes: a sum that cancels them is judged against
            // them, as a sum of separate products would be.
            const int32_t width = op == OP_DOT2ADD_V || op == OP_DOT2ADD_IEEE       ? 2
                                  : op == OP_DOT3_V || op == OP_IR_DP3ADD ? 3
                                                                           : 4;
            for (int32_t c = 0; c < width; ++c) {
                const double product = static_cast<double>(F(s[0][c])) * static_cast<double>(F(s[1][c]));
                if (std::isfinite(product)) run_.magnitude = std::fmax(run_.magnitude, std::fabs(product));
            }
        }
        for (InterpChannel& c : r.c) c = one;
        Finish(inst, r, true);
        return;
    }
    case IOC_DOT8: {
        // The pairs as the vectors of a four-wide dot: a[j], b[j] from sources 2j + 1, 2j + 2.
        uint32_t s[2][4] = {};
        bool ok = n >= 8;
        for (int32_t j = 0; j < 4 && ok; ++j) {
            for (int32_t k = 0; k < 2; ++k) {
                InterpChannel ch = Read(inst, 2 * j + 1 + k, j);
                if (ch.defined && NonFinite(ch.bits)) run_.nonFinite = true;
                ok &= ch.defined;
                s[k][j] = ch.bits;
            }
        }
        InterpChannel one;
        if (ok && ((options_.dotSteps && scInterpEvalDotSteps(op, s[0], s[1], nullptr, &one.bits)) ||
                   scInterpEvalDot(op, s[0], s[1], nullptr, &one.bits))) {
            one.defined = true;
        }
        for (InterpChannel& c : r.c) c = one;
        Finish(inst, r, true);
        return;
    }
    case IOC_MIX:
        for (int32_t c = 0; c < 4; ++c) {
            for (int32_t i = 1; i <= n; ++i) {
                if (inst->SwizzleByte(i, c) > 3) continue;
                r.c[c] = Read(inst, i, c);
                break;
            }
        }
        Finish(inst, r, true);
        return;
    case IOC_LITERAL: {
        // A channel without a literal of its own holds a reference word (a value the hardware
        // resolves, the same in every run) or loads the constant register it names from the lane
        // (the integer constants of loops included).
        const bool constFile = (scRegKindInfo(inst->DestKind()).flags & RKF_CONST_FILE) || inst->DestKind() == RK_I;
        auto reg = input_.find({inst->ops[0].kind, inst->ops[0].number});
        for (int32_t c = 0; c < 4; ++c) {
            if (inst->LiteralChannelDefined(c) || (inst->IsLiteralLoad() && inst->LiteralType(c) == SC_LIT_REF)) {
                r.c[c] = {inst->LiteralValue(c), true};
            } else if (constFile && reg != input_.end()) {
                r.c[c] = reg->second.c[c];
            }
        }
        values_[inst] = r;
        if (options_.mode == InterpMode::Register) registers_[{inst->ops[0].kind, inst->ops[0].number}] = r;
        NoteFixedWrite(inst->ops[0], false, r, 0xF);
        return;
    }
    case IOC_PHI: {
        // In register form the copies that replaced the phis have already moved the values.
        if (options_.mode == InterpMode::Register) return;
        // A subroutine entry's phi takes the value of the call control came from.
        int32_t k = inst->block->IndexOfPredecessor(from);
        if (inst->block->IsSubrEntry() && from) {
            const GrowArray* callers = static_cast<const SubrEntryBlock*>(inst->block)->callers;
            k = -1;
            for (uint32_t i = 0; callers && i < callers->Count(); ++i) {
                if (callers->PtrAt<Block>(i) == from) k = static_cast<int32_t>(i);
            }
        }
        if (k >= 0 && k + 1 <= inst->srcCount) r = SourceVector(inst, k + 1);
        // The phi's own selects apply; its modifiers read as absent.
        InterpVec sel;
        for (int32_t c = 0; c < 4; ++c) sel.c[c] = k >= 0 ? ReadChannel(inst, k + 1, c, r) : InterpChannel{};
        Finish(inst, sel, false);
        // A phi of memory states is the state of the side control came from.
        if (k >= 0 && options_.mode == InterpMode::Value) {
            auto it = memoryVersion_.find(inst->SourceDef(k + 1));
            if (it != memoryVersion_.end()) memoryVersion_[inst] = it->second;
        }
        return;
    }
    case IOC_STORE: {
        MemoryState state = memories_[MemoryOf(inst->SourceDef(3))];
        InterpChannel addr = Read(inst, 2, 0);
        if (!addr.defined) {
            run_.memoryKnown = false;
        } else {
            MemorySlot& slot = state[addr.bits];
            for (int32_t c = 0; c < 4; ++c) {
                if (!inst->WritesChannel(c)) continue;
                slot.value.c[c] = Read(inst, 1, c);
                slot.stored |= static_cast<uint8_t>(1u << c);
            }
            if (options_.mode == InterpMode::Register && inst->DestKind() == RK_MEM) {
                MemorySlot& own = registerMemory_[inst->ops[0].number][addr.bits];
                for (int32_t c = 0; c < 4; ++c) {
                    if (inst->WritesChannel(c)) own.value.c[c] = slot.value.c[c];
                }
                own.stored |= slot.stored;
            }
        }
        memories_.push_back(std::move(state));
        currentMemory_ = static_cast<int32_t>(memories_.size()) - 1;
        memoryVersion_[inst] = currentMemory_;
        values_[inst] = {};  // a memory state, read by loads and phis, not a value
        return;
    }
    case IOC_LOAD: {
        const MemoryState* from = &memories_[MemoryOf(inst->SourceDef(1))];
        if (options_.mode == InterpMode::Register) {
            // A memory register's own rows, not those another array's stores left at its addresses.
            const IRInst* def = inst->SourceDef(1);
            if (def && def->DestKind() == RK_MEM) {
                auto own = registerMemory_.find(def->ops[0].number);
                from = own == registerMemory_.end() ? &kNoStores : &own->second;
            }
        }
        const MemoryState& state = *from;
        InterpChannel addr = Read(inst, 2, 0);
        // After a store to an unknown address nothing read from memory is known. A location no
        // store wrote holds what the program was given in the reduction buffer and in global
        // memory (opaque, a hash of the address), and nothing defined in the program's own memory.
        const int32_t kind = MemoryKind(inst);
        const bool given = kind == RK_REDUCTION_BUFFER || kind == RK_GLOBAL;
        if (addr.defined && run_.memoryKnown) {
            auto it = state.find(addr.bits);
            for (int32_t c = 0; c < 4; ++c) {
                if (it != state.end() && (it->second.stored >> c & 1u)) {
                    r.c[c] = it->second.value.c[c];
                } else if (given) {
                    r.c[c] = {HashFloat(Mix(addr.bits, static_cast<uint32_t>(c))), true};
                }
            }
        }
        Finish(inst, r, false);
        return;
    }
    case IOC_FETCH_LOD: case IOC_FETCH_ZERO_LOD: case IOC_FETCH_GRADIENTS:
        Finish(inst, Fetch(inst, cls == IOC_FETCH_LOD, cls == IOC_FETCH_GRADIENTS), false);
        return;
    case IOC_FETCH_BUFFER:
        Finish(inst, BufferFetch(inst), false);
        return;
    case IOC_KILL:
        Kill(inst);
        values_[inst] = {};
        return;
    case IOC_EXPORT: {
        InterpVec src = SourceVector(inst, 1);
        InterpExport e{inst->ops[0].kind, inst->ops[0].number, {}};
        // Only channels the export writes from its source are compared; the constants an export
        // encodes for mask bytes 2 and 3 are the hardware's.
        for (int32_t c = 0; c < 4; ++c) {
            if (scByte(inst->ops[0].select, static_cast<uint32_t>(c)) == 0) e.value.c[c] = ReadChannel(inst, 1, c, src);
        }
        run_.exports.push_back(e);
        values_[inst] = {};
        return;
    }
    case IOC_PROJECTION:
        if (indexProjection) {
            Finish(inst, IndexProjection(inst), false);
            return;
        }
        for (int32_t c = 0; c < 4; ++c) {
            if (inst->WritesChannel(c)) r.c[c] = Read(inst, 1, c);
        }
        Finish(inst, r, false);
        return;
    case IOC_CONDITION: case IOC_LOOP: case IOC_UNDEFINED: case IOC_NONE:
        // Conditions and loop instructions are read by their block; the rest is undefined, except that
        // a kill the interpreter cannot evaluate leaves the lane's kill record unknown.
        if (cls == IOC_NONE && (inst->Kind() == OPK_KILL || inst->Kind() == OPK_SCALAR_KILL) &&
            run_.killed == InterpKill::No) {
            run_.killed = InterpKill::Unknown;
        }
        // An export or store not modelled still counts: its value, or the memory after it, is unknown.
        if (cls == IOC_NONE && inst->Kind() == OPK_EXPORT) {
            run_.exports.push_back({inst->ops[0].kind, inst->ops[0].number, {}});
            values_[inst] = {};
            return;
        }
        if (cls == IOC_NONE && inst->IsStoreKind()) run_.memoryKnown = false;
        // A condition is decided by its block from its sources and gives no value: the register its
        // destination names (allocation leaves it on a register in use) is not written.
        if (cls == IOC_CONDITION) {
            values_[inst] = {};
            return;
        }
        if (inst->Kind() != OPK_EXIT && inst->Kind() != OPK_ENTRY) Finish(inst, InterpVec{}, false);
        return;
    }
}

bool Walker::ExecuteBlock(const Block* block, const Block* from) {
    // Phis read the values from before the block, all at once.
    std::vector<std::pair<const IRInst*, InterpVec>> phis;
    for (const IRListNode* n = block->insts.First(); !block->insts.IsEnd(n); n = n->next) {
        const IRInst* inst = static_cast<const IRInst*>(n);
        if (!Step()) return false;
        if (inst->Opcode() == OP_IR_PHI_NODE) {
            // A later phi of the block reading this one reads its value from before the block.
            auto old = values_.find(inst);
            const bool had = old != values_.end();
            const InterpVec before = had ? old->second : InterpVec{};
            Execute(inst, from);
            phis.emplace_back(inst, values_[inst]);
            if (had) {
                values_[inst] = before;
            } else {
                values_.erase(inst);
            }
            continue;
        }
        for (auto& [phi, value] : phis) values_[phi] = value;
        phis.clear();
        Execute(inst, from);
        groupMembers_.push_back(inst);
        if (!inst->TestFlag(IRF_JOINED)) EndGroup();
        if (earlyReader_) {
            char text[96];
            std::snprintf(text, sizeof text, "instruction %d reads %d before it is computed", earlyReader_->id,
                          earlyDef_->id);
            Fail(InterpStatus::BadFlow, text, block);
            return false;
        }
    }
    EndGroup();
    return true;
}

// The decision of an if: IR_CMP2 compares source 1 with source 2, IR_CMP1D source 1 with zero, under
// the compare kind of payload word 0, in the first channel source 1 reads.
bool Walker::Condition(const IRInst* cond, bool* holds) {
    if (!cond) return false;
    int32_t c = 0;
    while (c < 3 && cond->SwizzleByte(1, c) > 3) ++c;
    InterpChannel a = Read(cond, 1, c);
    InterpChannel b = cond->Opcode() == OP_IR_CMP2 ? Read(cond, 2, c) : InterpChannel{0, true};
    if (!a.defined || !b.defined) return false;
    uint32_t kind = cond->payload[PW_COMPARE_KIND];
    float fa = F(a.bits), fb = F(b.bits);
    switch (kind) {
    case 0: *holds = fa == fb; return true;
    case 1: *holds = !(fa == fb); return true;
    case 2: *holds = fa > fb; return true;
    case 3: *holds = fa >= fb; return true;
    case 4: *holds = fa < fb; return true;
    case 5: *holds = fa <= fb; return true;
    case 6: *holds = a.bits == b.bits; return true;
    case 7: *holds = a.bits != b.bits; return true;
    default: return false;
    }
}

bool Walker::EnterLoopHeader(const Block* block, const Block* from) {
    const auto* h = static_cast<const LoopHeaderBlock*>(block);
    const bool backEdge = from && from->IsLoopFooter() && static_cast<const LoopFooterBlock*>(from)->header == h;
    if (backEdge) {
        if (!loops_.empty() && loops_.back().header == h) loops_.back().counter += loops_.back().step;
        return true;
    }
    LoopFrame frame{h, -1, false, 0, 0};
    if (!h->whileFlag) {
        InterpChannel k = h->loopInst ? Read(h->loopInst, 1, 0) : InterpChannel{};
        if (!k.defined) {
            Fail(InterpStatus::UndefinedBranch, "loop count undefined", block);
            return false;
        }
        frame.remaining = static_cast<int32_t>(k.bits) < 0 ? 0 : static_cast<int32_t>(k.bits);
        const InterpChannel start = Read(h->loopInst, 1, 1), step = Read(h->loopInst, 1, 2);
        frame.counterKnown = start.defined && step.defined;
        frame.counter = static_cast<int32_t>(start.bits);
        frame.step = static_cast<int32_t>(step.bits);
    }
    loops_.push_back(frame);
    return true;
}

const Block* Walker::Next(const Block* block, const Block*) {
    if (block->IsIfHeader()) {
        const auto* h = static_cast<const IfHeaderBlock*>(block);
        bool holds = false;
        if (!Condition(h->condition, &holds)) {
            Fail(InterpStatus::UndefinedBranch, "if condition undefined", block);
            return nullptr;
        }
        if (holds) return h->thenSide;
        for (int32_t i = 0; i < block->SuccessorCount(); ++i) {
            if (block->Successor(i) != h->thenSide) return block->Successor(i);
        }
        return h->elseSide ? h->elseSide : h->footer;
    }
    if (block->IsLoopHeader()) {
        const auto* h = static_cast<const LoopHeaderBlock*>(block);
        if (loops_.empty() || loops_.back().header != h) {
            Fail(InterpStatus::BadFlow, "loop back edge without its loop", block);
            return nullptr;
        }
        LoopFrame& frame = loops_.back();
        const Block* exit = h->postLoopFooter;
        if (frame.remaining == 0) {
            loops_.pop_back();
            return exit;
        }
        if (frame.remaining > 0) --frame.remaining;
        for (int32_t i = 0; i < block->SuccessorCount(); ++i) {
            if (block->Successor(i) != exit) return block->Successor(i);
        }
        Fail(InterpStatus::BadFlow, "loop header without a body", block);
        return nullptr;
    }
    if (block->IsLoopFooter()) return static_cast<const LoopFooterBlock*>(block)->header;
    // A call runs its subroutine from the SUBR_ENTRY block; its SUBR_EXIT returns to the call's
    // successor.
    if (block->IsCallBlock()) {
        const Block* callee = static_cast<const CallBlock*>(block)->subroutine;
        if (!callee) {
            Fail(InterpStatus::BadFlow, "call without a subroutine", block);
            return nullptr;
        }
        if (block->SuccessorCount() == 0 && !listOrder_) {
            Fail(InterpStatus::BadFlow, "call without a successor", block);
            return nullptr;
        }
        returns_.push_back(block->SuccessorCount() > 0 ? block->Successor(0) : CFG::NextBlock(block));
        return callee;
    }
    if (block->IsSubrExit()) {
        if (returns_.empty()) {
            Fail(InterpStatus::BadFlow, "subroutine exit without a call", block);
            return nullptr;
        }
        const Block* back = returns_.back();
        returns_.pop_back();
        return back;
    }
    if (block->SuccessorCount() > 0) return block->Successor(0);
    // A flow graph without edges (a straight-line test program) runs in block-list order; in one
    // with edges a block without a successor is a lost edge.
    if (listOrder_) return CFG::NextBlock(block);
    Fail(InterpStatus::BadFlow, "block without a successor", block);
    return nullptr;
}

InterpRun Walker::Run() {
    const Block* from = nullptr;
    const Block* block = cfg_->entryBlock ? cfg_->entryBlock : cfg_->FirstBlock();
    listOrder_ = block && block->SuccessorCount() == 0;
    while (block && run_.status == InterpStatus::Ok) {
        if (!Step()) break;
        if (block->IsPostLoopFooter()) {
            const LoopHeaderBlock* h = static_cast<const PostLoopFooterBlock*>(block)->header;
            // Arriving by a break leaves every loop up to and including this one (a loop that ran out
            // of trips has left already).
            for (size_t k = loops_.size(); k-- > 0;) {
                if (loops_[k].header != h) continue;
                loops_.resize(k);
                break;
            }
        }
        // The frame is open (and the counter counted) before the header's instructions run: the
        // loop index they define is this trip's.
        if (block->IsLoopHeader() && !EnterLoopHeader(block, from)) break;
        if (!ExecuteBlock(block, from)) break;
        if (block->IsExit()) break;
        const Block* next = Next(block, from);
        from = block;
        block = next;
    }
    for (const auto& [addr, slot] : memories_[currentMemory_]) run_.memory[addr] = slot.value;
    return std::move(run_);
}

bool IsNanBits(uint32_t bits) { return NonFinite(bits) && (bits & 0x007fffffu) != 0; }

bool VectorsMatch(const InterpVec& a, const InterpVec& b, InterpTolerance t, double scale, InterpUlps ulps,
                  int32_t* channel) {
    for (int32_t c = 0; c < 4; ++c) {
        if (!a.c[c].defined || !b.c[c].defined) continue;
        if (!scInterpChannelsMatch(a.c[c].bits, b.c[c].bits, t, scale, ulps)) {
            *channel = c;
            return false;
        }
    }
    return true;
}

std::string Difference(const char* what, int32_t index, int32_t c, const InterpVec& a, const InterpVec& b) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %d channel %c: expected 0x%08x, got 0x%08x", what, index, "xyzw"[c],
                  a.c[c].bits, b.c[c].bits);
    return text;
}

}  // namespace

InterpRun scInterpret(const CFG* cfg, const InterpRegisters& input, const InterpOptions& options) {
    Walker walker(cfg, input, options);
    return walker.Run();
}

int64_t scUlpDistance(uint32_t a, uint32_t b) {
    // Sign and magnitude onto one ordered integer line: -0.0 and +0.0 both land on 0.
    auto line = [](uint32_t w) { return (w & SIGN) ? -static_cast<int64_t>(w & ~SIGN) : static_cast<int64_t>(w); };
    const int64_t d = line(a) - line(b);
    return d < 0 ? -d : d;
}

bool scInterpChannelsMatch(uint32_t a, uint32_t b, InterpTolerance t, double scale, InterpUlps ulps) {
    if (a == b || (IsNanBits(a) && IsNanBits(b))) return true;
    if (t == InterpTolerance::Exact) return false;
    if (t == InterpTolerance::Ulps) {
        if (NonFinite(a) || NonFinite(b)) return false;  // NaN with a number, or infinities apart
        if (scUlpDistance(a, b) <= ulps.result) return true;
        if (ulps.largest <= 0 || !(scale > 0.0)) return false;
        // One unit in the last place of the largest value: 2^(its exponent - 23), denormals 2^-149.
        int exponent = 0;
        std::frexp(scale, &exponent);
        const double unit = std::ldexp(1.0, std::max(exponent - 1 - 23, -149));
        return std::fabs(F(a) - F(b)) <= ulps.largest * unit;
    }
    if (((a | b) & ~SIGN) == 0) return true;  // +0.0 and -0.0
    if (t == InterpTolerance::ZeroSign) return false;
    if (NonFinite(a) || NonFinite(b)) return true;
    double x = F(a), y = F(b);
    double own = std::fmax(std::fabs(x), std::fabs(y));
    return std::fabs(x - y) <= own * 0x1p-16 + scale * 0x1p-18 || own < 0x1p-100;
}

std::string scCompareRuns(const InterpRun& expected, const InterpRun& actual, InterpTolerance tolerance, InterpUlps ulps) {
    double scale = std::fmax(expected.magnitude, actual.magnitude);
    if (expected.status != actual.status) {
        return "status " + scInterpStatusName(expected.status) + " vs " + scInterpStatusName(actual.status) + ": " +
               actual.message;
    }
    if (expected.exports.size() != actual.exports.size()) {
        return "export count " + std::to_string(expected.exports.size()) + " vs " +
               std::to_string(actual.exports.size());
    }
    for (size_t i = 0; i < expected.exports.size(); ++i) {
        const InterpExport& e = expected.exports[i];
        const InterpExport& a = actual.exports[i];
        if (e.kind != a.kind || e.number != a.number) return "export " + std::to_string(i) + " register differs";
        int32_t c = 0;
        if (!VectorsMatch(e.value, a.value, tolerance, scale, ulps, &c)) {
            return Difference("export", static_cast<int32_t>(i), c, e.value, a.value);
        }
    }
    const bool killOpen = tolerance == InterpTolerance::Finite && (expected.killReadNonFinite || actual.killReadNonFinite);
    if (!killOpen && expected.killed != InterpKill::Unknown && actual.killed != InterpKill::Unknown &&
        expected.killed != actual.killed) {
        return expected.killed == InterpKill::Yes ? "kill expected, none fired" : "kill fired, none expected";
    }
    if (expected.memoryKnown && actual.memoryKnown) {
        for (const auto& [addr, value] : expected.memory) {
            auto it = actual.memory.find(addr);
            InterpVec other = it == actual.memory.end() ? InterpVec{} : it->second;
            int32_t c = 0;
            if (it == actual.memory.end()) return "memory address " + std::to_string(addr) + " not stored after";
            if (!VectorsMatch(value, other, tolerance, scale, ulps, &c)) {
                return Difference("memory address", static_cast<int32_t>(addr), c, value, other);
            }
        }
        for (const auto& [addr, value] : actual.memory) {
            if (!expected.memory.count(addr)) return "memory address " + std::to_string(addr) + " stored only after";
        }
    }
    return {};
}

std::string scInterpStatusName(InterpStatus status) {
    switch (status) {
    case InterpStatus::Ok: return "ok";
    case InterpStatus::StepLimit: return "step-limit";
    case InterpStatus::UndefinedBranch: return "undefined-branch";
    case InterpStatus::BadFlow: return "bad-flow";
    }
    return "?";
}

InterpRegisters scInterpOutputs(const InterpRun& run) {
    InterpRegisters out;
    for (const InterpExport& e : run.exports) {
        InterpVec& v = out[{e.kind, e.number}];
        for (int32_t c = 0; c < 4; ++c) {
            if (e.value.c[c].defined) v.c[c] = e.value.c[c];
        }
    }
    return out;
}
