/*
 * Turns literal operands into constant loads and shares those loads between instructions.
 * SetSourceLiteral first tries a float load whose values the target accepts; failing that, it
 * reduces the four channels to sorted distinct values and asks the register table for a pooled
 * load. The four pools are keyed by how many values are wanted, and a load is entered under
 * subsets of its channels so that a smaller request can find it. A pool hit leaves its channel
 * remap in the load's operand 1 select word, so it must be read before the next lookup. The
 * queries at the end test literals through a source's swizzle.
 */
#include "sc/ir/literal_pool.h"

#include <cassert>
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/support/hash_table.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/target.h"

namespace {

// A swizzle holds one byte per channel, x lowest: 0 to 3 picks a channel of the load, and this
// value picks none, so the searches below put no demand on that channel.
constexpr uint32_t kNoSelect = 4;

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The sum wraps at 32 bits and does not depend on channel order. That is needed because the pool
// match accepts the values in a different order: a key (2.0, 1.0) must reach the same bucket as a
// load entered as (1.0, 2.0).
uint32_t ValueSum(const void* element, int32_t n) {
    const IRInst* load = static_cast<const IRInst*>(element);
    uint32_t sum = 0;
    for (int32_t c = 0; c < n; ++c) sum += load->LiteralValue(c);
    return sum;
}

uint32_t Byte(uint32_t word, int32_t c) { return (word >> (8 * c)) & 0xFF; }
// Replaces byte c and keeps the other three: WithByte(0x04040404, 1, 2) gives 0x04040204.
uint32_t WithByte(uint32_t word, int32_t c, uint32_t b) {
    return (word & ~(0xFFu << (8 * c))) | ((b & 0xFF) << (8 * c));
}

// The number of leading present channels (x, xy, xyz or xyzw).
int32_t LeadingPresent(const IRInst* load) {
    // Stops at the first gap, so present bits 0xB (x, y and w) count as 2, not 3.
    int32_t n = 0;
    while (n < 4 && ((load->LiteralPresentBits() >> n) & 1u)) ++n;
    return n;
}

// Pool match. A lookup passes the table's key instruction, which is never live: a live pooled load
// matches when it holds each of the key's n values (n = the key's leading present channels) in some
// channel, and the remap is left in its operand 1 select word. Any other key is a load itself,
// matched by identity (removal).
int LiteralPoolMatch(const void* element, const void* keyObject) {
    // The const is cast away because a successful match writes the remap into the load itself.
    IRInst* load = const_cast<IRInst*>(static_cast<const IRInst*>(element));
    const IRInst* key = static_cast<const IRInst*>(keyObject);
    if (key->IsLive()) return load == key ? 0 : -1;
    // A load that has died is passed over here even while a pool still holds it, so a lookup does
    // not hand it out.
    if (!load->IsLive()) return -1;
    const int32_t n = LeadingPresent(key);
    uint32_t remap = 0x04040404;
    for (int32_t k = 0; k < n; ++k) {
        int32_t found = -1;
        for (int32_t c = 0; c < 4 && found < 0; ++c) {
            // References have no present bit in a stored load, so their type is tested as well. An
            // undefined channel holding zero therefore does not satisfy a key value of zero.
            if (load->LiteralValue(c) == key->LiteralValue(k) && ((load->LiteralPresentBits() >> c) & 1u ||
                                                                  load->LiteralType(c) == SC_LIT_REF)) {
                found = c;
            }
        }
        if (found < 0) return -1;
        remap = WithByte(remap, k, static_cast<uint32_t>(found));
    }
    // Written only once the whole key has matched, so a failed comparison leaves the load's select
    // word alone. For a load (1.0, 2.0, 3.0) and a key (3.0, 1.0) the remap is 0x04040002: key
    // channel x reads z, and y reads x.
    load->SetSwizzle(1, remap);
    return 0;
}

// Writes the channels into a load: present bits for float and integer channels only.
void StoreChannels(IRInst* load, int32_t first, int32_t n, const LiteralChannel* channels) {
    for (int32_t k = 0; k < n; ++k) load->SetLiteralChannel(first + k, channels[k].type, channels[k].value);
}

// Only the low four present bits are cleared; the remaining bits of that payload word are kept.
void ClearChannels(IRInst* load) {
    load->payload[PW_LIT_PRESENT] &= ~0xFu;
    for (int32_t c = 0; c < 4; ++c) {
        load->payload[PW_LIT_CHANNELS + 2 * c] = 0;
        load->payload[PW_LIT_CHANNELS + 2 * c + 1] = 0;
    }
}

bool AnyReference(int32_t n, const LiteralChannel* channels) {
    for (int32_t k = 0; k < n; ++k) {
        if (channels[k].type == SC_LIT_REF) return true;
    }
    return false;
}

// Orders of a sort of distinct literal values: descending by type, then by value.
bool SortsBefore(const LiteralChannel& a, const LiteralChannel& b) {
    // A true result means "leave this pair alone" to the bubble sort in SetSourceLiteral, so ties
    // must also give true. 0.0 and -0.0 are such a tie: they are distinct by bits but equal as
    // floats.
    if (a.type != b.type) return a.type > b.type;
    if (a.type == SC_LIT_FLOAT) {
        float fa = AsFloat(a.value), fb = AsFloat(b.value);
        if (fa != fa || fb != fb) return true;  // a pair with a NaN is never swapped
        return fa >= fb;
    }
    // The comparison is unsigned, so the integer bits 0xFFFFFFFF sort ahead of 1.
    return a.value >= b.value;
}

// Subsets of x, y, z, w (bit c = channel c) in registration order; the last 2^n - 1 are the subsets
// of the first n channels.
constexpr uint8_t kSubsets[15] = {0xF, 0xB, 0xD, 0xE, 0x9, 0xA, 0xC, 0x8, 0x7, 0x5, 0x6, 0x4, 0x3, 0x2, 0x1};

}  // namespace

// The bits are copied rather than converted, so a negative zero stays distinct from 0.0 in the
// channel value.
void scFloatLiteral4(LiteralChannel out[4], float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    for (int32_t c = 0; c < 4; ++c) {
        out[c].type = SC_LIT_FLOAT;
        std::memcpy(&out[c].value, &v[c], sizeof(uint32_t));
    }
}

// Shifting left by one drops the sign bit, so 0x00000000 and 0x80000000 match each other. Other
// values need equal bits, which also lets a NaN match an identical NaN, unlike a float comparison.
bool scFloatBitsMatch(uint32_t a, uint32_t b) { return a == b || ((a << 1) == 0 && (b << 1) == 0); }

uint32_t scHashWord(uint32_t v) {
    if (v == 0) return 0;
    uint32_t t = 0;
    for (uint32_t step : {16u, 8u, 4u, 2u, 1u}) {
        if ((v & ((1u << step) - 1)) == 0) {
            v >>= step;
            t += step;
        }
    }
    return t ^ v;
}

// One hash for each pool: the count must equal the number of values the pool is keyed by, because
// channels past it are not part of the key.
uint32_t scHashLiteral1(const void* load) { return scHashWord(ValueSum(load, 1)); }
uint32_t scHashLiteral2(const void* load) { return scHashWord(ValueSum(load, 2)); }
uint32_t scHashLiteral3(const void* load) { return scHashWord(ValueSum(load, 3)); }
uint32_t scHashLiteral4(const void* load) { return scHashWord(ValueSum(load, 4)); }

// ---- register table: pools and lists ----

void VRegTable::InitLiteralPools() {
    // literalPools[k] serves requests for k + 1 values, hence the matching order of the hash
    // functions.
    Arena* arena = scIRContext(compiler)->IrShaderArena();
    const HashTable::Hash hashes[4] = {scHashLiteral1, scHashLiteral2, scHashLiteral3, scHashLiteral4};
    for (int32_t k = 0; k < 4; ++k) literalPools[k] = new (arena) HashTable(arena, LiteralPoolMatch, hashes[k], 16);
    keyInstruction = IRInst::New(OP_IR_LOAD_CONST, compiler);
    // LiteralPoolMatch tells a lookup from a removal by this flag. If the key instruction were
    // live, it would be compared by identity and no pooled load would be found.
    keyInstruction->ClearFlag(IRF_LIVE);
}

// Fills the shared key instruction and searches the pool for n values; null means no match. The
// key keeps these channels until the next lookup, and GetLiteralRegister relies on that when it
// goes on to append them to an existing load.
IRInst* VRegTable::FindInPool(int32_t n, const LiteralChannel* channels) {
    ClearChannels(keyInstruction);
    for (int32_t k = 0; k < n; ++k) {
        // Every key channel counts as present so that the match sees n channels.
        keyInstruction->payload[PW_LIT_CHANNELS + 2 * k] = channels[k].type;
        // Written straight to the payload instead of through SetLiteralChannel, since a reference
        // must have a present bit in the key although it gets none in a real load.
        keyInstruction->payload[PW_LIT_CHANNELS + 2 * k + 1] = channels[k].value;
        keyInstruction->payload[PW_LIT_PRESENT] |= 1u << k;
    }
    return static_cast<IRInst*>(literalPools[n - 1]->Find(keyInstruction));
}

// Enters one load under each non-empty subset of its first n channels. The hash reads the leading
// channels of the load, so each subset is packed to the front of the payload for its insertion and
// the real contents are put back at the end.
void VRegTable::RegisterLiteralPermutations(int32_t n, IRInst* load) {
    assert(n >= 1 && n <= 4 && "a literal load holds one to four channels");
    uint32_t saved[IR_PAYLOAD_WORDS];
    std::memcpy(saved, load->payload, sizeof saved);
    const int32_t count = (1 << n) - 1;
    // Starts at the tail of the table that covers n channels. For n = 2, count is 3 and s runs
    // from 12 to 14, giving the subsets xy, y and x.
    for (int32_t s = 15 - count; s < 15; ++s) {
        const uint32_t subset = kSubsets[s];
        int32_t k = 0;
        uint32_t present = 0;
        uint32_t words[8] = {};
        for (int32_t c = 0; c < 4; ++c) {
            if (!((subset >> c) & 1u)) continue;
            // Channel c moves to slot k with its type, value and present bit together. For subset
            // 0x5 (x and z), z lands in slot 1, and the unused slots stay zero.
            words[2 * k] = saved[PW_LIT_CHANNELS + 2 * c];
            words[2 * k + 1] = saved[PW_LIT_CHANNELS + 2 * c + 1];
            if ((saved[PW_LIT_PRESENT] >> c) & 1u) present |= 1u << k;
            ++k;
        }
        std::memcpy(&load->payload[PW_LIT_CHANNELS], words, sizeof words);
        load->payload[PW_LIT_PRESENT] = (saved[PW_LIT_PRESENT] & ~0xFu) | present;
        // k is now the size of the subset, so this picks the pool that is searched for that many
        // values.
        literalPools[k - 1]->Insert(load);
    }
    // Must come after the last insertion: until then the payload holds a packed subset, and
    // readers of the load would see the wrong channels.
    std::memcpy(load->payload, saved, sizeof saved);
}

void VRegTable::ForgetLiteralLoad(IRInst* load) {
    const int32_t n = LeadingPresent(load);
    if (n > 0) literalPools[n - 1]->Remove(load);
}

// Returns a load whose channels, read through *remap, give the n requested values in order. A new
// load goes into the entry block and is registered at once, so later requests for the same values
// or a subset of them can share it.
IRInst* VRegTable::GetLiteralLoad(int32_t n, uint32_t* remap, const LiteralChannel* channels) {
    IRInst* load = FindInPool(n, channels);
    if (!load) {
        IRContext* ctx = scIRContext(compiler);
        CFG* cfg = ctx->IrCurrentCFG();
        load = IRInst::New(OP_IR_LOAD_CONST, compiler);
        int32_t number;
        // With this flag the target chooses the register number, guided by the type of the first
        // channel; otherwise the table's own literal counter supplies it.
        if (cfg->flags & CFG_TARGET_CONST_NUMBERS) {
            number = ctx->IrTarget()->AllocateConstantRegister(RK_K, static_cast<int32_t>(channels[0].type), -1, false,
                                                               compiler);
        } else {
            number = NextLiteralNumber();
        }
        load->SetOperandRegNumber(0, number, RK_K);
        StoreChannels(load, 0, n, channels);
        // A new load holds the values in request order. Setting identity here lets the final read
        // of the select word serve both a pool hit and a new load.
        load->SetSwizzle(1, SC_SWIZZLE_IDENTITY);
        cfg->entryBlock->AddInitialDef(load);
        RegisterLiteralPermutations(n, load);
    }
    *remap = load->Swizzle(1);
    return load;
}

// The register form of GetLiteralLoad, used when the graph is not in SSA form. Between a pool miss
// and a new register it may also put the values into free channels of an earlier load.
VReg* VRegTable::GetLiteralRegister(int32_t n, uint32_t* remap, const LiteralChannel* channels) {
    if (IRInst* load = FindInPool(n, channels)) {
        *remap = load->Swizzle(1);
        return load->Operand(0).reg;
    }
    IRContext* ctx = scIRContext(compiler);
    CFG* cfg = ctx->IrCurrentCFG();
    // Appending needs the target's flag, no reference among the new values, and a real entry
    // block, since the cast below to reach declCursor depends on that.
    if ((ctx->IrTarget()->flags & 0x1) && !AnyReference(n, channels) && cfg->entryBlock->IsEntry()) {
        IRInst* cursor = static_cast<EntryBlock*>(cfg->entryBlock)->declCursor;
        if (IRInst* load = FindAppendableLiteralLoad(cursor, n, keyInstruction)) {
            *remap = load->Swizzle(1);
            // The appended channels create new subsets, so the load is registered again over its
            // whole present prefix and not just over the n new values.
            RegisterLiteralPermutations(LeadingPresent(load), load);
            return load->Operand(0).reg;
        }
    }
    *remap = SC_SWIZZLE_IDENTITY;
    VReg* reg = Create(RK_K, NextLiteralNumber());
    // Create has already made the load that defines this register, so only its channels have to be
    // filled in before it is registered.
    IRInst* load = reg->FirstDef();
    assert(load && "a K register is made with its load");
    StoreChannels(load, 0, n, channels);
    RegisterLiteralPermutations(n, load);
    return reg;
}

// Walks backwards from start to the entry instruction, looking for a live K literal load with at
// least n free channels after its present ones. The key's values are stored there and the remap is
// left in the operand 1 select word, as a pool match does. Null means the caller has to make a new
// load.
IRInst* VRegTable::FindAppendableLiteralLoad(IRInst* start, int32_t n, const IRInst* key) {
    for (IRListNode* node = start; node && node->prev; node = node->prev) {
        IRInst* inst = static_cast<IRInst*>(node);
        if (inst->Kind() == OPK_ENTRY) break;
        if (!inst->IsLive() || !inst->IsLiteralLoad() || inst->DestKind() != RK_K) continue;
        const uint32_t present = inst->LiteralPresentBits();
        // Only the prefixes x, xy and xyz offer room, so the result stays a prefix that
        // LeadingPresent can count. Bits such as 0x5, or none at all, give no room.
        const int32_t room = present == 0x1 ? 3 : present == 0x3 ? 2 : present == 0x7 ? 1 : 0;
        if (room < n) continue;
        const int32_t prefix = 4 - room;
        for (int32_t c = 0; c < prefix; ++c) {
            if (inst->LiteralType(c) == SC_LIT_REF) return nullptr;
        }
        uint32_t remap = 0x04040404;
        for (int32_t k = 0; k < n; ++k) {
            // With xy present and two values to add, prefix is 2: the values go to z and w, and
            // the remap becomes 0x04040302.
            inst->SetLiteralChannel(prefix + k, key->LiteralType(k), key->LiteralValue(k));
            remap = WithByte(remap, k, static_cast<uint32_t>(prefix + k));
        }
        inst->SetSwizzle(1, remap);
        return inst;
    }
    return nullptr;
}

// Returns the register's first definition, or gives a register without one a constant load in the
// entry block. The load gets its operand and is listed as a definition before AssignDestination
// runs, and repeated calls then find that definition.
IRInst* VRegTable::ConstRegLoad(int32_t kind, int32_t number) {
    VReg* reg = Get(kind, number);
    if (IRInst* def = reg->FirstDef()) return def;
    IRInst* load = IRInst::New(OP_IR_LOAD_CONST, compiler);
    load->SetOperandReg(0, reg);
    reg->AddDef(load);
    scIRContext(compiler)->IrCurrentCFG()->entryBlock->AddInitialDef(load);
    reg->AssignDestination(load);
    return load;
}

// Adds the load to the list once, found by address. The result is true only if the load was
// already listed and one of its defined channels, taken in order, differs from the matching entry
// of values; a first recording returns false.
bool VRegTable::RecordLiteralLoad(IRInst* load, int32_t n, const uint32_t* values) {
    const uintptr_t word = reinterpret_cast<uintptr_t>(load);
    for (uint32_t i = 0; i < literalLoads->Count(); ++i) {
        if (literalLoads->At(i) != word) continue;
        int32_t seen = 0;
        for (int32_t c = 0; c < 4 && seen < n; ++c) {
            if (!load->LiteralChannelDefined(c)) continue;
            if (load->LiteralValue(c) != values[seen]) return true;
            ++seen;
        }
        return false;
    }
    literalLoads->Push(word);
    ++literalCount;
    return false;
}

// Here values[k] belongs to reader channel k, not to load channel k: the channel that swizzle byte
// k selects must hold it. Only defined float channels qualify, and the two zeros count as equal.
IRInst* VRegTable::FindLiteralLoadExact(const uint32_t values[4], uint32_t swizzle) {
    for (uint32_t i = 0; i < literalLoads->Count(); ++i) {
        IRInst* load = literalLoads->PtrAt<IRInst>(i);
        if (!load->IsLive()) continue;
        bool fits = true;
        for (int32_t k = 0; k < 4 && fits; ++k) {
            const uint32_t d = Byte(swizzle, k);
            if (d == kNoSelect) continue;
            fits = d < 4 && load->LiteralChannelDefined(static_cast<int32_t>(d)) &&
                   load->LiteralType(static_cast<int32_t>(d)) == SC_LIT_FLOAT &&
                   scFloatBitsMatch(load->LiteralValue(static_cast<int32_t>(d)), values[k]);
        }
        if (!fits) continue;
        // The load may have been narrowed to fewer channels, so its mask is opened again before a
        // new reader depends on it.
        load->SetSwizzle(0, SC_MASK_ALL);
        return load;
    }
    return nullptr;
}

// Like the exact search, but a channel that does not fit may be redirected to another channel of
// the same load. With x = 1.0 and y = 2.0 in the load and (2.0, 1.0) wanted through xy, the first
// two bytes become y and x. *swizzle changes only on success.
IRInst* VRegTable::FindLiteralLoadAnyOrder(const uint32_t values[4], uint32_t* swizzle) {
    Target* target = scIRContext(compiler)->IrTarget();
    for (uint32_t i = 0; i < literalLoads->Count(); ++i) {
        IRInst* load = literalLoads->PtrAt<IRInst>(i);
        if (!load->IsLive()) continue;
        uint32_t rewritten = *swizzle;
        bool fits = true;
        for (int32_t k = 0; k < 4 && fits; ++k) {
            const uint32_t d = Byte(*swizzle, k);
            if (d == kNoSelect) continue;
            auto holds = [&](uint32_t c) {
                return c < 4 && load->LiteralChannelDefined(static_cast<int32_t>(c)) &&
                       load->LiteralType(static_cast<int32_t>(c)) == SC_LIT_FLOAT &&
                       scFloatBitsMatch(load->LiteralValue(static_cast<int32_t>(c)), values[k]);
            };
            // The channel already selected is preferred, so a swizzle that fits is not rewritten
            // even if another channel holds the same value.
            if (holds(d)) continue;
            fits = false;
            for (uint32_t c = 0; c < 4 && !fits; ++c) {
                if (holds(c)) {
                    rewritten = WithByte(rewritten, k, c);
                    fits = true;
                }
            }
        }
        // A rewritten swizzle may be one the target cannot encode; the search then goes on to the
        // next load.
        if (!fits || !target->SwizzleEncodable(rewritten)) continue;
        *swizzle = rewritten;
        load->SetSwizzle(0, SC_MASK_ALL);
        return load;
    }
    return nullptr;
}

// ---- flow graph ----

IRInst* CFG::GetFloatLiteralLoad(const uint32_t values[4], uint32_t selects) {
    IRContext* ctx = scIRContext(compiler);
    uint32_t accepted[4] = {values[0], values[1], values[2], values[3]};
    uint32_t key = 0;
    uint32_t needed = selects;
    // A negative answer means the target does not take these values as such a literal.
    // SetSourceLiteral reacts to the null by falling back to the pools.
    if (ctx->IrTarget()->AcceptLiteral(accepted, &key, &needed, compiler) < 0) return nullptr;
    GrowArray* list = registerTable->floatLiterals;
    for (uint32_t i = 0; i < list->Count(); ++i) {
        IRInst* load = list->PtrAt<IRInst>(i);
        // The target's key belongs to the whole load, so loads with a different key cannot be
        // shared even when their values agree.
        if (!load->IsLive() || load->payload[PW_LIT_KEY] != key) continue;
        bool fits = true;
        for (int32_t k = 0; k < 4 && fits; ++k) {
            const uint32_t d = Byte(selects, k);
            if (d == kNoSelect) continue;
            // Here the values are indexed by load channel d, not by reader channel, and the bits
            // must be equal, so 0.0 does not stand in for -0.0.
            fits = d < 4 && load->LiteralType(static_cast<int32_t>(d)) == SC_LIT_FLOAT &&
                   load->LiteralValue(static_cast<int32_t>(d)) == accepted[d];
        }
        if (fits) return load;
    }
    IRInst* load;
    // In SSA form the load is built and placed in the entry block by hand; otherwise creating the
    // ENC register brings its load with it.
    if (IsSsa()) {
        load = IRInst::New(OP_IR_LOAD_CONST, compiler);
        load->SetOperandRegNumber(0, registerTable->NextLiteralNumber(), RK_ENC);
        entryBlock->AddInitialDef(load);
    } else {
        load = registerTable->Create(RK_ENC, registerTable->NextLiteralNumber())->FirstDef();
        assert(load && "an ENC register is made with its load");
    }
    load->payload[PW_LIT_KEY] = key;
    for (int32_t c = 0; c < 4; ++c) load->SetLiteralChannel(c, SC_LIT_FLOAT, accepted[c]);
    list->Push(reinterpret_cast<uintptr_t>(load));
    return load;
}

// Passes the current number of each live K literal load on the list to the target and stores the
// number that comes back. Loads whose first channel is neither defined nor a reference are
// skipped, because that channel's type is part of the request.
void CFG::AssignConstRegisters(Compiler* c) {
    Target* target = scIRContext(c)->IrTarget();
    for (uint32_t i = 0; i < constWriteInstrs->Count(); ++i) {
        IRInst* load = constWriteInstrs->PtrAt<IRInst>(i);
        if (!load->IsLive() || !load->IsLiteralLoad() || load->DestKind() != RK_K) continue;
        if (!load->LiteralChannelDefined(0) && load->LiteralType(0) != SC_LIT_REF) continue;
        IROperand& dest = load->Operand(0);
        dest.number = target->AllocateConstantRegister(RK_K, static_cast<int32_t>(load->LiteralType(0)), dest.number,
                                                       false, c);
    }
}

// ---- instruction operations ----

void IRInst::SetSourceLiteral(CFG* cfg, int32_t i, const LiteralChannel channels[4]) {
    Compiler* c = cfg->compiler;
    const bool track = cfg->KeepsUserLists();
    bool allFloat = true;
    for (int32_t k = 0; k < 4; ++k) allFloat &= channels[k].type == SC_LIT_FLOAT;
    if (allFloat) {
        const uint32_t values[4] = {channels[0].value, channels[1].value, channels[2].value, channels[3].value};
        if (IRInst* load = cfg->GetFloatLiteralLoad(values, SC_SWIZZLE_IDENTITY)) {
            if (cfg->IsSsa()) {
                SetSourceDef(i, load, track, c);
                // Without user lists the use is counted separately here, under the current epoch.
                if (!track) load->AddUse(cfg->useEpoch);
            } else {
                SetOperandReg(i, load->Operand(0).reg);
            }
            // A shared load may have a narrowed write mask. A mask byte of 0 means the channel is
            // written, so the channels this source reads are opened.
            if (load->Swizzle(0) != SC_MASK_ALL) {
                for (int32_t k = 0; k < 4; ++k) {
                    const uint32_t d = Byte(Swizzle(i), k);
                    if (d < 4) load->SetSwizzleByte(0, static_cast<int32_t>(d), 0);
                }
            }
            return;
        }
    }
    // Distinct values in order of first occurrence, and each channel's index among them.
    LiteralChannel distinct[4];
    int32_t index[4];
    int32_t n = 0;
    for (int32_t k = 0; k < 4; ++k) {
        int32_t j = 0;
        while (j < n && !(distinct[j].type == channels[k].type && distinct[j].value == channels[k].value)) ++j;
        // Channels (1.0, 2.0, 1.0, 0.0) give the distinct values 1.0, 2.0, 0.0 and the indices 0,
        // 1, 0, 2. Type and bits must both agree for two channels to share a value.
        if (j == n) distinct[n++] = channels[k];
        index[k] = j;
    }
    // Bubble sort, descending; position[j] is where distinct value j ends up.
    int32_t order[4] = {0, 1, 2, 3};
    // The number of passes is fixed, so the sort ends even when a NaN makes the ordering
    // inconsistent.
    for (int32_t pass = 0; pass < n; ++pass) {
        for (int32_t j = 0; j + 1 < n; ++j) {
            if (SortsBefore(distinct[order[j]], distinct[order[j + 1]])) continue;
            const int32_t t = order[j];
            order[j] = order[j + 1];
            order[j + 1] = t;
        }
    }
    LiteralChannel sorted[4];
    int32_t position[4] = {};
    for (int32_t j = 0; j < n; ++j) {
        sorted[j] = distinct[order[j]];
        // The inverse of order. In the example order is 1, 0, 2, so sorted is 2.0, 1.0, 0.0, and
        // the first distinct value, 1.0, ends up in position 1.
        position[order[j]] = j;
    }
    uint32_t swizzle = 0;
    for (int32_t k = 0; k < 4; ++k) {
        const uint32_t old = Byte(Swizzle(i), k);
        // Channel to distinct value to sorted position: the example gives the bytes 1, 0, 1, 2, or
        // 0x02010001.
        swizzle = WithByte(swizzle, k, old == kNoSelect ? kNoSelect : static_cast<uint32_t>(position[index[k]]));
    }
    uint32_t remap = SC_SWIZZLE_IDENTITY;
    VRegTable* table = cfg->registerTable;
    if (cfg->IsSsa()) {
        IRInst* load = table->GetLiteralLoad(n, &remap, sorted);
        SetSourceDef(i, load, track, c);
        if (!track) load->AddUse(cfg->useEpoch);
    } else {
        SetOperandReg(i, table->GetLiteralRegister(n, &remap, sorted));
    }
    // The swizzle so far indexes the sorted values; a shared load may hold them elsewhere, so it
    // is composed with the remap from the lookup.
    SetSwizzle(i, scComposeSwizzle(remap, swizzle));
}

void IRInst::SetSourceFloatLiteral(CFG* cfg, int32_t i, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    const LiteralChannel ch[4] = {{SC_LIT_FLOAT, x}, {SC_LIT_FLOAT, y}, {SC_LIT_FLOAT, z}, {SC_LIT_FLOAT, w}};
    SetSourceLiteral(cfg, i, ch);
}

void IRInst::SetSourceIntLiteral(CFG* cfg, int32_t i, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    const LiteralChannel ch[4] = {{SC_LIT_INT, x}, {SC_LIT_INT, y}, {SC_LIT_INT, z}, {SC_LIT_INT, w}};
    SetSourceLiteral(cfg, i, ch);
}

void IRInst::SetSourceRefLiteral(CFG* cfg, int32_t i, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    const LiteralChannel ch[4] = {{SC_LIT_REF, x}, {SC_LIT_REF, y}, {SC_LIT_REF, z}, {SC_LIT_REF, w}};
    SetSourceLiteral(cfg, i, ch);
}

namespace {

// The literal load a source reads: its definition, else its register's first definition.
const IRInst* LiteralSource(const IRInst* inst, int32_t i) {
    const IROperand& op = inst->Operand(i);
    const IRInst* def = op.def ? op.def : (op.reg ? op.reg->FirstDef() : nullptr);
    return def && def->IsLiteralLoad() ? def : nullptr;
}

}  // namespace

// Compares exact bits for the channels whose mask byte is 0, with values indexed by reader
// channel. Negate and absolute flags are not applied, and the result is true if no channel had to
// be compared.
bool IRInst::SourceMatchesLiterals(int32_t i, uint32_t mask, const uint32_t values[4]) const {
    const IRInst* load = LiteralSource(this, i);
    if (!load) return false;
    for (int32_t c = 0; c < 4; ++c) {
        if (Byte(mask, c) != 0) continue;
        const uint32_t d = Byte(Swizzle(i), c);
        if (d > 3) continue;
        if (!load->LiteralChannelDefined(static_cast<int32_t>(d)) ||
            load->LiteralValue(static_cast<int32_t>(d)) != values[c]) {
            return false;
        }
    }
    return true;
}

// Succeeds when the channels in the mask read one common value, with the two zeros counted as
// equal and the first channel read supplying type and value. The outputs are written only on
// success, and a mask that reads nothing fails.
bool IRInst::SourceScalarLiteral(int32_t i, uint32_t mask, uint32_t* type, uint32_t* value) const {
    const IRInst* load = LiteralSource(this, i);
    if (!load) return false;
    bool any = false;
    uint32_t t = 0, v = 0;
    for (int32_t c = 0; c < 4; ++c) {
        if (Byte(mask, c) != 0) continue;
        const uint32_t d = Byte(Swizzle(i), c);
        if (d > 3) continue;
        if (!load->LiteralChannelDefined(static_cast<int32_t>(d))) return false;
        const uint32_t dv = load->LiteralValue(static_cast<int32_t>(d));
        if (!any) {
            t = load->LiteralType(static_cast<int32_t>(d));
            v = dv;
            any = true;
        } else if (!scFloatBitsMatch(v, dv)) {
            return false;
        }
    }
    if (!any) return false;
    // Absolute comes before negate, so both together give -|v|: -2.0 (0xC0000000) becomes
    // 0x40000000 and then 0xC0000000 again.
    if (SourceAbs(i)) v &= 0x7fffffffu;
    if (SourceNeg(i)) v ^= 0x80000000u;
    *type = t;
    *value = v;
    return true;
}

bool IRInst::SourceIsNonNegativeLiteral(int32_t i) const {
    const IRInst* load = LiteralSource(this, i);
    if (!load) return false;
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t d = Byte(Swizzle(i), c);
        if (d > 3) continue;
        const int32_t ch = static_cast<int32_t>(d);
        if (!load->LiteralChannelDefined(ch) || load->LiteralType(ch) != SC_LIT_FLOAT) return false;
        const uint32_t v = load->LiteralValue(ch);
        // Negative zero is accepted although its sign bit is set.
        if ((v & 0x80000000u) && v != 0x80000000u) return false;
    }
    return true;
}

bool IRInst::SourceIsFiniteLiteral(int32_t i) const {
    const IRInst* load = LiteralSource(this, i);
    if (!load) return false;
    for (int32_t c = 0; c < 4; ++c) {
        const uint32_t d = Byte(Swizzle(i), c);
        // Only channels this instruction writes matter; SourceIsNonNegativeLiteral, by contrast,
        // tests each channel the swizzle selects.
        if (!WritesChannel(c) || d > 3) continue;
        const int32_t ch = static_cast<int32_t>(d);
        if (!load->LiteralChannelDefined(ch) || load->LiteralType(ch) != SC_LIT_FLOAT) return false;
        // An exponent field of all ones marks an infinity or a NaN.
        if ((load->LiteralValue(ch) & 0x7F800000u) == 0x7F800000u) return false;
    }
    return true;
}

// Called on the load itself, with the swizzle of a reader; one selected channel that is undefined
// or not inlinable is enough to refuse.
bool IRInst::EncLiteralsInlinable(Compiler* compiler, uint32_t swizzle) const {
    if (!IsLiteralLoad() || DestKind() != RK_ENC) return false;
    Target* target = scIRContext(compiler)->IrTarget();
    for (int32_t k = 0; k < 4; ++k) {
        const uint32_t d = Byte(swizzle, k);
        if (d == kNoSelect) continue;
        if (d > 3 || !LiteralChannelDefined(static_cast<int32_t>(d))) return false;
        if (!target->IsInlineLiteral(LiteralValue(static_cast<int32_t>(d)))) return false;
    }
    return true;
}

bool IRInst::CanInlineLiteralSource(int32_t i, const IRInst* reader, CFG* cfg) const {
    const IRInst* load = LiteralSource(this, i);
    // A component-wise reader uses channel c of a source only for channel c of its result, which
    // is what lets its write mask decide below which literals matter.
    if (!load || !scOpIsComponentWise(reader->Opcode(), cfg->compiler)) return false;
    const int32_t kind = load->DestKind();
    if (kind != RK_C && kind != RK_K && kind != RK_ENC) return false;
    const bool neg = SourceNeg(i);
    if (kind == RK_ENC && neg) return false;
    Target* target = scIRContext(cfg->compiler)->IrTarget();
    for (int32_t c = 0; c < 4; ++c) {
        if (Byte(reader->Swizzle(0), c) == 1) continue;
        const uint32_t d = Byte(Swizzle(i), c);
        if (d > 3) continue;
        const int32_t ch = static_cast<int32_t>(d);
        if (kind != RK_ENC && !load->LiteralChannelDefined(ch)) return false;
        const uint32_t v = load->LiteralValue(ch);
        // The negate is folded into the value before the target is asked, so it is the negated
        // constant that must be inlinable. ENC sources with a negate were refused above.
        if (!target->IsInlineLiteral(kind != RK_ENC && neg ? v ^ 0x80000000u : v)) return false;
    }
    return true;
}
