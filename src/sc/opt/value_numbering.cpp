#include "sc/opt/value_numbering.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/support/grow_array.h"
#include "sc/support/hash_table.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/opcode_table.h"
#include "sc/opt/simplify_support.h"
#include "sc/opt/value_record.h"

namespace {

constexpr uint32_t TABLE_BUCKETS = 1024;
constexpr uint32_t DEPTH_TABLE_BUCKETS = 64;
// Tables whose elements are all unequal, and the live table of whole keys (whose lookups ask only
// whether an equal key is there), start small and grow by their load: a short program fills few
// buckets. The others keep their size: which of several matching elements a lookup or removal
// meets is the frontmost of its bucket, an order the table's doublings set.
constexpr uint32_t GROWN_TABLE_BUCKETS = 64;

int CompareLiteralNumber(const void* a, const void* b) {
    return static_cast<const LiteralValue*>(a)->number != static_cast<const LiteralValue*>(b)->number;
}
uint32_t HashLiteralNumber(const void* a) { return static_cast<uint32_t>(static_cast<const LiteralValue*>(a)->number); }
int CompareLiteralBits(const void* a, const void* b) {
    return static_cast<const LiteralValue*>(a)->bits != static_cast<const LiteralValue*>(b)->bits;
}
uint32_t HashLiteralBits(const void* a) { return static_cast<const LiteralValue*>(a)->bits * 37u; }

// A table grows only when one bucket holds more elements than there are buckets, which lets every
// chain grow to about the square root of the table's size; the value tables hold a few entries per
// instruction of the program, so they are doubled by their load as well.
void InsertByLoad(HashTable* table, void* element) {
    table->Insert(element);
    if (table->EntryCount() > 4 * table->BucketCount()) table->Rehash();
}

const ValueRecord* Rec(const void* p) { return static_cast<const ValueRecord*>(p); }

// What CompareOwnerKey reads of the owner's key in the info's channel, folded into one word: equal
// for equal computations, so that different digests tell of different ones.
uint32_t OwnerKeyDigest(const ChannelValueInfo* x) {
    const ValueKey& k = x->owner->key;
    const auto c = static_cast<uint32_t>(x->channel);
    uint32_t h = static_cast<uint32_t>(k.opcode);
    for (const int32_t w : std::initializer_list<int32_t>{k.saturate, k.shift, k.identity, k.destKind, k.destNumber}) {
        h = (h ^ static_cast<uint32_t>(w)) * 16777619u;
    }
    for (int32_t s = 1; s <= 3; ++s) {
        h = (h ^ static_cast<uint32_t>(k.v[s][c])) * 16777619u;
        h = (h ^ k.modifiers[s - 1][c]) * 16777619u;
        h = (h ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(k.index[s - 1]))) * 16777619u;
    }
    return h;
}

// Two channel values computed the same way: the owners' keys agree in the channels the records name.
int CompareOwnerKey(const void* a, const void* b) {
    const auto* x = static_cast<const ChannelValueInfo*>(a);
    const auto* y = static_cast<const ChannelValueInfo*>(b);
    // A sealed element's owner key no longer changes: a digest unlike the probe's is an unequal key.
    if (x->sealed && x->keyDigest != (y->sealed ? y->keyDigest : OwnerKeyDigest(y))) return 1;
    const ValueKey& p = x->owner->key;
    const ValueKey& q = y->owner->key;
    if (p.opcode != q.opcode || p.saturate != q.saturate || p.shift != q.shift || p.identity != q.identity ||
        p.destKind != q.destKind || p.destNumber != q.destNumber) {
        return 1;
    }
    if (p.opcode == OP_IR_PHI_NODE && x->owner->inst->block != y->owner->inst->block) return 1;
    for (int32_t s = 1; s <= 3; ++s) {
        const int32_t m = p.v[s][x->channel], n = q.v[s][y->channel];
        if (m != n || (m == VN_NONE) != (n == VN_NONE) || p.index[s - 1] != q.index[s - 1] ||
            p.modifiers[s - 1][x->channel] != q.modifiers[s - 1][y->channel]) {
            return 1;
        }
    }
    return 0;
}
// From what CompareOwnerKey compares, so that values of one opcode spread over the buckets.
uint32_t OwnerKeyHash(const ChannelValueInfo* x) {
    const ValueKey& k = x->owner->key;
    uint32_t h = static_cast<uint32_t>(k.opcode);
    for (int32_t s = 1; s <= 3; ++s) h = h * 1000003u + static_cast<uint32_t>(k.v[s][x->channel]);
    // The same computation into many destinations (a value written to every register of a range)
    // compares unequal by destination: without it in the hash all of them share one bucket.
    h = h * 1000003u + static_cast<uint32_t>(k.destNumber);
    return h;
}
// A sealed element's key stands, and so does its hash: a doubling need not read the owner.
uint32_t HashOwnerKey(const void* a) {
    const auto* x = static_cast<const ChannelValueInfo*>(a);
    return x->sealed ? x->keyHash : OwnerKeyHash(x);
}
int CompareExact(const void* a, const void* b) {
    return std::memcmp(&Rec(a)->key, &Rec(b)->key, sizeof(ValueKey)) != 0;
}
// Over every source number and the destination: the table compares whole keys, and many values
// of one opcode can agree in the first source's first channel.
uint32_t HashExact(const void* a) {
    const ValueKey& k = Rec(a)->key;
    uint32_t h = static_cast<uint32_t>(k.opcode);
    for (int32_t s = 1; s <= 3; ++s) {
        for (int32_t c = 0; c < 4; ++c) h = h * 1000003u + static_cast<uint32_t>(k.v[s][c]);
    }
    return h * 1000003u + static_cast<uint32_t>(k.destNumber);
}
int CompareResults(const void* a, const void* b) {
    const ValueRecord* x = Rec(a);
    const ValueRecord* y = Rec(b);
    for (int32_t c = 0; c < 4; ++c) {
        int32_t m = x->results.number[c], n = y->results.number[c];
        if (m != n && m != VN_WILDCARD && n != VN_WILDCARD) return 1;
    }
    return x->key.destKind != y->key.destKind || x->key.destNumber != y->key.destNumber ||
           x->key.identity != y->key.identity;
}
// The channel numbers may be wildcards, which match any number, so only the first (as it always
// was) and the fields compared exactly are hashed.
uint32_t HashResults(const void* a) {
    const ValueRecord* r = Rec(a);
    uint32_t h = static_cast<uint32_t>(std::abs(r->results.number[0]));
    h = h * 1000003u + static_cast<uint32_t>(r->key.destNumber);
    return h * 31u + static_cast<uint32_t>(r->key.destKind);
}
bool HasWildcard(const ValueRecord* r) {
    for (int32_t n : r->results.number) {
        if (n == VN_WILDCARD) return true;
    }
    return false;
}
// Without wildcards on either side, CompareResults is equality of these fields.
int CompareResultsByChannels(const void* a, const void* b) {
    const ValueRecord* x = Rec(a);
    const ValueRecord* y = Rec(b);
    for (int32_t c = 0; c < 4; ++c) {
        if (x->results.number[c] != y->results.number[c]) return 1;
    }
    return x->key.destKind != y->key.destKind || x->key.destNumber != y->key.destNumber ||
           x->key.identity != y->key.identity;
}
uint32_t HashResultsByChannels(const void* a) {
    const ValueRecord* r = Rec(a);
    uint32_t h = static_cast<uint32_t>(r->key.destKind);
    for (int32_t n : r->results.number) h = h * 1000003u + static_cast<uint32_t>(n);
    h = h * 1000003u + static_cast<uint32_t>(r->key.destNumber);
    return h * 31u + static_cast<uint32_t>(r->key.identity);
}
// Element an entry, key the record looked up.
int ComparePermuted(const void* entry, const void* record) {
    return scMatchChannelPermutation(Rec(record), Rec(entry)) == SC_SWIZZLE_NONE;
}
uint32_t HashPermuted(const void* a) {
    int32_t largest = 0;
    for (int32_t n : Rec(a)->results.number) largest = std::max(largest, std::abs(n));
    return static_cast<uint32_t>(largest);
}

}  // namespace

// ---- literal records ----

void LiteralValue::CopyInfo(const LiteralValue& other) {
    kind = other.kind;
    flags = other.flags;
    reg = other.reg;
    channel = other.channel;
    baseBits = other.baseBits;
    negate = other.negate;
    shift = other.shift;
}

void LiteralValue::ShareNegated(const LiteralValue& base) {
    CopyInfo(base);
    flags = static_cast<uint8_t>(flags | LITERAL_FLAG_NEGATED);
    baseBits = base.bits;
    negate = static_cast<uint8_t>(!base.negate);
}

// ---- the state ----

ValueNumbers::ValueNumbers(Compiler* owner, Arena* pass) : compiler(owner), arena(pass) {
    literalByNumber_ = new (arena) HashTable(arena, CompareLiteralNumber, HashLiteralNumber, GROWN_TABLE_BUCKETS);
    literalByBits_ = new (arena) HashTable(arena, CompareLiteralBits, HashLiteralBits, GROWN_TABLE_BUCKETS);
    infoByNumber_ = new (arena) GrowArray(arena, GROWN_TABLE_BUCKETS);
    infoByOwnerKey_ = new (arena) HashTable(arena, CompareOwnerKey, HashOwnerKey, TABLE_BUCKETS);
    // Equal owner keys hash alike: a lookup passes over a sealed record of another hash by the hash
    // kept in the bucket, without reading the record. Once a program's records no longer fit in the
    // cache, reading every record a bucket holds costs a miss for each.
    infoByOwnerKey_->KeepFixedHashes();
    unsealed_ = new (arena) GrowArray(arena, 8);
}

void ValueNumbers::SealChannelValues() {
    while (!unsealed_->IsEmpty()) {
        auto* info = reinterpret_cast<ChannelValueInfo*>(scArrayPop(unsealed_));
        info->keyDigest = OwnerKeyDigest(info);
        info->keyHash = OwnerKeyHash(info);
        info->sealed = true;
        infoByOwnerKey_->FixHash(info);
    }
}

namespace {

struct PayloadWords : public ArenaObject {
    uint32_t words[VN_PAYLOAD_KEY_WORDS];
    uint32_t number;
};

int ComparePayloadWords(const void* a, const void* b) {
    return std::memcmp(static_cast<const PayloadWords*>(a)->words, static_cast<const PayloadWords*>(b)->words,
                       sizeof(PayloadWords::words)) != 0;
}
uint32_t HashPayloadWords(const void* a) {
    uint32_t h = 2166136261u;
    for (const uint32_t w : static_cast<const PayloadWords*>(a)->words) h = (h ^ w) * 16777619u;
    return h;
}

}  // namespace

uint32_t ValueNumbers::PayloadNumber(const uint32_t* words) {
    uint32_t any = 0;
    for (uint32_t k = 0; k < VN_PAYLOAD_KEY_WORDS; ++k) any |= words[k];
    if (any == 0) return 0;
    if (!payloads_) {
        payloads_ = new (arena) HashTable(arena, ComparePayloadWords, HashPayloadWords, GROWN_TABLE_BUCKETS);
    }
    PayloadWords probe;
    std::memcpy(probe.words, words, sizeof(probe.words));
    if (void* found = payloads_->Find(&probe)) return static_cast<PayloadWords*>(found)->number;
    auto* entry = new (arena) PayloadWords();
    std::memcpy(entry->words, words, sizeof(entry->words));
    entry->number = ++payloadCount_;
    InsertByLoad(payloads_, entry);
    return entry->number;
}

void ValueNumbers::ResetValueNumbers() {
    nextValue = 4;
    nextLiteral = -2;
}

LiteralValue* ValueNumbers::Literal(uint32_t bits) {
    LiteralValue probe;
    probe.bits = bits;
    if (void* found = literalByBits_->Find(&probe)) return static_cast<LiteralValue*>(found);
    auto* lit = new (arena) LiteralValue();
    lit->bits = bits;
    lit->number = --nextLiteral;
    InsertByLoad(literalByBits_, lit);
    InsertByLoad(literalByNumber_, lit);
    return lit;
}

LiteralValue* ValueNumbers::LiteralByNumber(int32_t number) const {
    if (!scIsLiteralNumber(number)) return nullptr;
    LiteralValue probe;
    probe.number = number;
    return static_cast<LiteralValue*>(literalByNumber_->Find(&probe));
}

uint32_t ValueNumbers::LiteralBits(int32_t n) const {
    const LiteralValue* lit = LiteralByNumber(n);
    return lit ? lit->bits : VN_UNKNOWN_WORD;
}

ChannelValueInfo* ValueNumbers::FindValueInfo(int32_t number) const {
    if (number <= VN_NONE || static_cast<uint32_t>(number) >= infoByNumber_->Count()) return nullptr;
    return infoByNumber_->PtrAt<ChannelValueInfo>(static_cast<uint32_t>(number));
}

void ValueNumbers::IndexValueInfo(ChannelValueInfo* info) {
    assert(info->number > VN_NONE && "only reserved and computed numbers have records");
    *infoByNumber_->Slot(static_cast<uint32_t>(info->number)) = reinterpret_cast<uintptr_t>(info);
}

ChannelValueInfo* ValueNumbers::ValueInfo(int32_t number) {
    if (ChannelValueInfo* found = FindValueInfo(number)) return found;
    auto* info = new (arena) ChannelValueInfo();
    info->number = number;
    IndexValueInfo(info);
    return info;
}

ChannelValueInfo* ValueNumbers::NewChannelValue(ValueRecord* record, int32_t c) {
    // Phis and component-wise instructions: a channel computed the same way elsewhere has a number.
    const bool byKey = record && record->inst &&
                       (record->inst->Opcode() == OP_IR_PHI_NODE ||
                        scOpIsComponentWise(record->inst->Opcode(), scIRContext(compiler)->IrOpcodeTable()));
    if (byKey) {
        ChannelValueInfo probe;
        probe.owner = record;
        probe.channel = c;
        // The record's key stands for this lookup: its digest is taken once, not per compared value.
        probe.keyDigest = OwnerKeyDigest(&probe);
        probe.keyHash = OwnerKeyHash(&probe);
        probe.sealed = true;
        if (void* found = infoByOwnerKey_->Find(&probe)) {
            auto* same = static_cast<ChannelValueInfo*>(found);
            if (same->owner != record) return same;
        }
    }
    auto* info = new (arena) ChannelValueInfo();
    info->number = ++nextValue;
    info->owner = record;
    info->channel = c;
    IndexValueInfo(info);
    if (byKey) {
        InsertByLoad(infoByOwnerKey_, info);
        unsealed_->Push(reinterpret_cast<uintptr_t>(info));
    }
    return info;
}

HashTable* ValueNumbers::DepthTable(int32_t kind, int32_t depth) {
    static const HashTable::Compare COMPARE[TABLE_KINDS] = {CompareExact, CompareResults, ComparePermuted};
    static const HashTable::Hash HASH[TABLE_KINDS] = {HashExact, HashResults, HashPermuted};
    if (!live_[kind]) {
        const uint32_t buckets = kind == EXACT ? GROWN_TABLE_BUCKETS : TABLE_BUCKETS;
        live_[kind] = new (arena) HashTable(arena, COMPARE[kind], HASH[kind], buckets);
    }
    if (depth >= depthCapacity_) {
        // Doubled, not stepped: a chain of regions deepens the dominator tree with every block, and
        // a copy of the table arrays per few levels would cost the square of the depth.
        const auto n = static_cast<uint32_t>(std::max(depth + 16, 2 * depthCapacity_));
        for (HashTable**& tables : tables_) {
            auto** grown = static_cast<HashTable**>(arena->AllocZeroed(sizeof(HashTable*), n));
            for (int32_t d = 0; d < depthCapacity_; ++d) grown[d] = tables[d];
            tables = grown;
        }
        depthCapacity_ = static_cast<int32_t>(n);
    }
    HashTable*& slot = tables_[kind][depth];
    // A depth's tables hold the records of one block: most need no bucket array. The walk keeps a
    // table for each depth of the dominator path, which a chain of regions makes as long as the
    // program.
    if (!slot) {
        if (depth > highestTableDepth_) highestTableDepth_ = depth;
        GrowArray* spare = spare_[kind];
        slot = spare && !spare->IsEmpty()
                   ? reinterpret_cast<HashTable*>(scArrayPop(spare))
                   : new (arena) HashTable(arena, COMPARE[kind], HASH[kind], DEPTH_TABLE_BUCKETS, HashTable::Compact{});
    }
    return slot;
}

void ValueNumbers::ClearTablesFrom(int32_t depth) {
    const int32_t end = highestTableDepth_ + 1;
    if (depth < end) highestTableDepth_ = depth - 1;
    for (int32_t d = depth; d < end; ++d) {
        for (int32_t k = 0; k < TABLE_KINDS; ++k) {
            HashTable*& table = tables_[k][d];
            if (!table) continue;
            // Equal records are alike to MayHold: taking out any one equal to each leaves it exact.
            // Where equality is sameness of every field compared (whole keys; results without
            // wildcards) the record itself goes, found by its address: the live tables hold every
            // record of the dominator path, and after a doubling has reversed a bucket the newest
            // records lie behind the oldest, so a search by comparison would read each of them.
            const bool alike = k == EXACT || (k == RESULTS && !wildcardResults_);
            for (HashTableIter it(table); it.Current(); it.Next()) {
                if (!alike || !live_[k]->RemoveElement(it.Current())) live_[k]->Remove(it.Current());
                if (k == RESULTS && !wildcardResults_ && !liveResultsByChannels_->RemoveElement(it.Current())) {
                    liveResultsByChannels_->Remove(it.Current());
                }
            }
            // Emptied for the next depth table of its kind: a fresh table every time would take
            // new memory for each block the walk leaves.
            table->Empty(DEPTH_TABLE_BUCKETS);
            if (!spare_[k]) spare_[k] = new (arena) GrowArray(arena, 16);
            spare_[k]->Push(reinterpret_cast<uintptr_t>(table));
            table = nullptr;
        }
    }
}

void ValueNumbers::InsertAt(TableKind kind, int32_t depth, ValueRecord* record) {
    InsertByLoad(DepthTable(kind, depth), record);
    InsertByLoad(live_[kind], record);
    if (kind != RESULTS || wildcardResults_) return;
    if (HasWildcard(record)) {
        wildcardResults_ = true;
        return;
    }
    if (!liveResultsByChannels_) {
        liveResultsByChannels_ =
            new (arena) HashTable(arena, CompareResultsByChannels, HashResultsByChannels, DEPTH_TABLE_BUCKETS);
    }
    InsertByLoad(liveResultsByChannels_, record);
}

bool ValueNumbers::MayHold(TableKind kind, const ValueRecord* record) const {
    // A record equal to one without wildcards has its first channel's number, destination and
    // identity: it lies in the bucket the whole-table lookup searches.
    if (kind == RESULTS && !wildcardResults_ && !HasWildcard(record)) {
        return liveResultsByChannels_ && liveResultsByChannels_->Find(record) != nullptr;
    }
    return live_[kind] && live_[kind]->Find(record) != nullptr;
}

HashTable* ValueNumbers::ExactTable(int32_t depth) { return DepthTable(EXACT, depth); }
HashTable* ValueNumbers::ResultsTable(int32_t depth) { return DepthTable(RESULTS, depth); }
HashTable* ValueNumbers::PermutedTable(int32_t depth) { return DepthTable(PERMUTED, depth); }

ValueNumbers* scValueNumbers(Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    return cfg ? cfg->valueNumbers : nullptr;
}

void scCreateReservedValueInfos(ValueNumbers* numbers) {
    for (int32_t n = VN_UNDEFINED; n <= VN_WILDCARD; ++n) numbers->ValueInfo(n);
}

ValueNumbers* scBeginValueNumbering(Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    Arena* arena = scIRContext(compiler)->IrPassArena();
    auto* numbers = new (arena) ValueNumbers(compiler, arena);
    numbers->ResetValueNumbers();
    scCreateReservedValueInfos(numbers);
    cfg->valueNumbers = numbers;
    return numbers;
}

ValueRecord* scNumberingRecord(IRInst* inst, Arena* arena, Compiler* compiler) {
    if (inst->valueRecords) return new (arena) ValueRecord();
    // Until its results are stored the instruction's list holds a cleared record of its own, which
    // the numbering then replaces: the record numbered serves as that one, and no second is made.
    return inst->EnsureValueRecords(compiler)->PtrAt<ValueRecord>(0);
}

ValueRecord* scInstValueRecord(const IRInst* inst) {
    if (!inst || !inst->valueRecords || inst->valueRecords->IsEmpty()) return nullptr;
    return inst->valueRecords->PtrAt<ValueRecord>(0);
}

uint32_t scMatchChannelPermutation(const ValueRecord* record, const ValueRecord* entry) {
    uint32_t out = 0;
    for (int32_t c = 0; c < 4; ++c) {
        uint32_t select = 4;
        if (record->inst->WritesChannel(c)) {
            for (int32_t k = 0; k < 4 && select == 4; ++k) {
                if (entry->results.number[k] == record->results.number[c]) select = static_cast<uint32_t>(k);
            }
            if (select == 4) return SC_SWIZZLE_NONE;
        }
        out |= select << (8 * c);
    }
    return out;
}

// ---- the per-instruction driver ----

namespace {

bool IsPhi(const IRInst* inst) { return inst->Opcode() == OP_IR_PHI_NODE; }

bool HasGprDestination(const IRInst* inst) {
    return scRegKindIsGpr(inst->DestKind()) && !inst->TestFlag(IRF_FIXED_DEST) &&
           inst->Opcode() != OP_IR_UNDEFINED;
}

bool PhiSourcesDefined(const IRInst* inst) {
    for (int32_t i = 1; i <= inst->srcCount; ++i) {
        if (!scInstValueRecord(inst->SourceDef(i))) return false;
    }
    return true;
}

bool ReadsOliOrOri(const IRInst* inst) {
    if (inst->Opcode() != OP_IR_PROJECTION || inst->srcCount < 1) return false;
    const IROperand& src = inst->Operand(1);
    const int32_t kind = src.def ? src.def->DestKind() : src.kind;
    return kind == RK_OLI || kind == RK_ORI;
}

// a writes every channel b writes.
bool WritesAll(const IRInst* a, const IRInst* b) {
    for (int32_t c = 0; c < 4; ++c) {
        if (b->WritesChannel(c) && !a->WritesChannel(c)) return false;
    }
    return true;
}

void FindPermuted(ValueNumbers* numbers, const ValueRecord* record, ValueRecord** found) {
    *found = nullptr;
    if (!numbers->MayHold(ValueNumbers::PERMUTED, record)) return;
    for (int32_t d = record->scopeHigh; d >= record->scopeLow && !*found; --d) {
        if (HashTable* table = numbers->TableIfMade(ValueNumbers::PERMUTED, d)) {
            *found = static_cast<ValueRecord*>(table->Find(record));
        }
    }
}

HashTable* FindInScope(ValueNumbers* numbers, const ValueRecord* record, bool results, ValueRecord** found) {
    *found = nullptr;
    if (!numbers->MayHold(results ? ValueNumbers::RESULTS : ValueNumbers::EXACT, record)) return nullptr;
    for (int32_t d = record->scopeHigh; d >= record->scopeLow; --d) {
        HashTable* table = numbers->TableIfMade(results ? ValueNumbers::RESULTS : ValueNumbers::EXACT, d);
        if (!table) continue;
        if (void* hit = table->Find(record)) {
            *found = static_cast<ValueRecord*>(hit);
            return table;
        }
    }
    *found = nullptr;
    return nullptr;
}

}  // namespace

namespace {

// Points every source of user that reads old at survivor; the number of sources changed.
int32_t RedirectSources(IRInst* user, IRInst* old, IRInst* survivor, Compiler* compiler) {
    const IROperand& dest = survivor->Operand(0);
    int32_t changed = 0;
    for (int32_t j = 1; j <= user->srcCount; ++j) {
        if (user->SourceDef(j) != old) continue;
        scRepointSource(user, j, survivor, compiler);
        IROperand& op = user->Operand(j);
        // A read bound to no register names its definition only (the previous value a split's
        // second part reads, renamed after this): binding it to the survivor's register would have
        // the renaming look that register's value up again.
        if (op.reg) op.reg = dest.reg;
        op.number = dest.number;
        op.kind = dest.kind;
        ++changed;
    }
    return changed;
}

}  // namespace

// Every source that names old counts one use of it, so the readers are found once that many sources
// have moved. While renaming, a merged value is most often read by nothing yet (its readers reach
// it through its register later) or by what the rules just put beside it; the reader list and the
// value's own block find those, and only uses found nowhere there cost a walk of the whole program
// (a walk per merge made renaming quadratic in the number of blocks).
void scRedirectReaders(IRInst* old, IRInst* survivor, Compiler* compiler) {
    CFG* cfg = scIRContext(compiler)->IrCurrentCFG();
    int32_t remaining = old->UseCount(cfg->useEpoch);
    if (remaining == 0) return;
    if (old->users && !old->users->IsEmpty()) {
        // Repointing edits the list; walk a copy of it.
        Arena* arena = scIRContext(compiler)->IrPassArena();
        GrowArray* readers = new (arena) GrowArray(arena, old->users->Count());
        for (uint32_t k = 0; k < old->users->Count(); ++k) readers->Push(old->users->At(k));
        for (uint32_t k = 0; k < readers->Count() && remaining > 0; ++k) {
            // A removed reader may still be listed; the walks below look at placed code only.
            auto* user = readers->PtrAt<IRInst>(k);
            if (user->IsLive() && user->block) remaining -= RedirectSources(user, old, survivor, compiler);
        }
        readers->ReleaseData();
        scArenaDelete(readers);
    }
    if (remaining > 0 && old->block) {
        Block* block = old->block;
        ++cfg->readerSearchBlocks;
        for (IRListNode* n = block->insts.First(); !block->insts.IsEnd(n) && remaining > 0; n = n->next) {
            remaining -= RedirectSources(static_cast<IRInst*>(n), old, survivor, compiler);
        }
    }
    if (remaining <= 0) return;
    // Uses held for later readers, or readers elsewhere that no list names.
    for (IRListNode* bn = cfg->blocks.First(); !cfg->blocks.IsEnd(bn); bn = bn->next) {
        auto* block = static_cast<Block*>(bn);
        ++cfg->readerSearchBlocks;
        for (IRListNode* n = block->insts.First(); !block->insts.IsEnd(n); n = n->next) {
            RedirectSources(static_cast<IRInst*>(n), old, survivor, compiler);
        }
    }
}


namespace {

// A move the rules left while the renaming walk is in this block: when its source still names the
// register's current value, the destination takes that value and the move goes. The record then
// refers to the moved value. Outside the renaming walk no register holds a value and nothing moves.
bool ForwardCopy(CFG* cfg, ValueRecord* record) {
    IRInst* inst = record->inst;
    if (cfg->IsSsa() || !inst->IsLive() || !inst->block || inst->srcCount < 1) return false;
    VReg* source = inst->Operand(1).reg;
    ValueRecord* value = source ? source->TopValue() : nullptr;
    if (!value || !value->inst || value->inst != inst->SourceDef(1)) return false;
    if (!cfg->PropagateCopy(inst, inst->block)) return false;
    *record = *value;
    return true;
}

// A texture kill left reading no channel can never fire. Its register keeps the value it had, to
// which the record then refers (none when it had none).
bool RemoveDeadKill(CFG* cfg, ValueRecord* record) {
    IRInst* inst = record->inst;
    if (inst->Opcode() != OP_FETCHTEXTUREMAPKILL || inst->WrittenChannelCount() > 0) return false;
    VReg* dest = inst->destCount > 0 ? inst->Operand(0).reg : nullptr;
    ValueRecord* before = dest && !cfg->IsSsa() ? dest->TopValue() : nullptr;
    inst->ClearFlag(3);
    inst->ClearFlag(IRF_KEPT);
    if (cfg->fixedRegInstrs) cfg->RemoveFixedRegInstr(inst);
    inst->Remove(cfg->KeepsUserLists(), cfg->compiler);
    if (before && before->inst) {
        *record = *before;
    } else {
        record->inst = nullptr;
    }
    return true;
}

// A fixed write to a scratch-memory register goes once nothing can read scratch memory any more:
// no load other than constant-buffer loads is left in the graph and nothing reads the write itself.
// While memory is still read such writes stay. Initial definitions stay too: registers hand them to
// readers whose uses are not counted yet. Its register keeps the value it had, as for a dead kill.
bool RemoveDeadScratchWrite(CFG* cfg, ValueRecord* record) {
    IRInst* inst = record->inst;
    const int32_t kind = inst->Kind();
    if (!inst->TestFlag(IRF_FIXED_DEST) || inst->DestKind() != RK_SMB || !inst->IsUnused(cfg->useEpoch) ||
        (kind >= OPK_UNDEFINED && kind <= OPK_LOAD_VERTEX) || kind == OPK_MEM_INIT) {
        return false;
    }
    for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            const int32_t k = i->Kind();
            if (i->IsLive() && k >= OPK_LOAD && k <= OPK_LOAD_C && i->Opcode() != OP_CB_LOAD) return false;
        }
    }
    VReg* dest = inst->destCount > 0 ? inst->Operand(0).reg : nullptr;
    ValueRecord* before = dest && !cfg->IsSsa() ? dest->TopValue() : nullptr;
    inst->ClearFlag(IRF_KEPT);
    if (cfg->fixedRegInstrs && !(cfg->flags & CFG_GEOMETRY)) cfg->RemoveFixedRegInstr(inst);
    inst->Remove(cfg->KeepsUserLists(), cfg->compiler);
    if (before && before->inst) {
        *record = *before;
    } else {
        record->inst = nullptr;
    }
    return true;
}

// The live instruction that holds a match's values for a reuse reading them through `view` (per
// channel the instruction writes, the match's channel read): the match's own instruction, or, when
// that is gone, while renaming, the value its destination register holds at this point, when that
// value is the match's in every channel read. (A register's definitions need not all compute the
// same channels: after a split the clone writes the register's other channels.)
IRInst* HolderOf(const ValueRecord* match, const IRInst* inst, uint32_t view, const CFG* cfg) {
    IRInst* m = match->inst;
    if (!m) return nullptr;
    if (m->IsLive()) return m != inst ? m : nullptr;
    VReg* reg = cfg->IsSsa() || m->destCount == 0 ? nullptr : m->Operand(0).reg;
    const ValueRecord* top = reg ? reg->TopValue() : nullptr;
    // A view of the value numbers its channels through its swizzle: only the plain record reads
    // as the instruction's channels.
    if (!top || !top->inst || top->inst == inst || !top->inst->IsLive() || top->swizzle != SC_SWIZZLE_IDENTITY) {
        return nullptr;
    }
    for (int32_t c = 0; c < 4; ++c) {
        if (!inst->WritesChannel(c)) continue;
        const uint32_t sel = scByte(view, static_cast<uint32_t>(c));
        if (sel > 3 || top->results.number[sel] != match->results.number[sel]) return nullptr;
    }
    return top->inst;
}

// Maxima and minima are commutative only for ordered, unequal values: max(a, b) gives b when either
// is NaN, and a for +0.0 against -0.0, so swapping the sources changes those results.
bool ResultDependsOnOrder(int32_t opcode) {
    return opcode == OP_MAX_V || opcode == OP_MIN_V || opcode == OP_MAX || opcode == OP_MIN;
}

// A value found again already carries the shift and clamp that made it: the move reading it
// applies neither a second time.
void DropOutputModifiers(IRInst* inst) {
    inst->outputShift = 0;
    inst->saturate = 0;
}

}  // namespace

bool CFG::NumberValue(int32_t highDepth, int32_t lowDepth, ValueRecord* record) {
    IRInst* inst = record->inst;
    ValueNumbers* numbers = valueNumbers;
    // The records numbered before this one are done: their keys stand.
    numbers->SealChannelValues();
    IRContext* context = scIRContext(compiler);
    record->scopeHigh = highDepth;
    record->scopeLow = lowDepth;
    if (!IsPhi(inst) && context->IrIsOptionOn(11) && context->IrIsOptionOn(59) && record->SplitW()) {
        inst = record->inst;
    }
    if (!IsPhi(inst) && context->IrIsOptionOn(17)) {
        record->ExpandDotProduct();
        inst = record->inst;
    }
    record->BuildKey();

    if (!IsPhi(inst) && context->IrIsOptionOn(11)) {
        if (record->FoldIndexAndLoads()) record->RefreshKey();
        if (record->CanonicaliseSwizzles()) record->RefreshKey();
        while (record->Simplify()) record->RefreshKey();
        record->RefreshKey();
        if (record->SimplifyMove()) record->RefreshKey();
        if (record->LiteralsToMix()) record->RefreshKey();
        if (record->SimplifyModifiers()) record->RefreshKey();
        inst = record->inst;
        if (ForwardCopy(this, record)) return true;
        if (RemoveDeadKill(this, record) || RemoveDeadScratchWrite(this, record)) return true;
    }

    // Commutative sources in value order, so that a op b and b op a meet.
    if (scOpIsCommutative(inst->Opcode(), context->IrOpcodeTable()) && inst->Opcode() != OP_LOAD &&
        inst->Opcode() != OP_STORE && !ResultDependsOnOrder(inst->Opcode())) {
        for (int32_t c = 0; c < 4; ++c) {
            if (!scByte(record->U[1], static_cast<uint32_t>(c))) continue;
            int32_t a = record->V(1, c), b = record->V(2, c);
            if (a == b) continue;
            if (b < a) {
                inst->SwapOperands(1, 2, compiler);
                ValueRecord* d = record->D[1];
                record->D[1] = record->D[2];
                record->D[2] = d;
                record->RefreshKey();
            }
            break;
        }
    }

    bool lookup = HasGprDestination(inst) && (!IsPhi(inst) || PhiSourcesDefined(inst));
    ValueRecord* exact = nullptr;
    if (lookup) FindInScope(numbers, record, false, &exact);
    // A MIX computes only the channels it writes (the others are "not written"), and the key has no
    // write mask: an equal MIX writing other channels is not this one's computation.
    if (exact && inst->Kind() == OPK_MIX && exact->inst->Operand(0).select != inst->Operand(0).select) exact = nullptr;
    if (exact) {
        record->computed = exact->computed;
        for (int32_t c = 0; c < 4; ++c) record->F[c] = numbers->FindValueInfo(record->computed.number[c]);
    } else {
        record->Evaluate();
        if (lookup) numbers->InsertAt(ValueNumbers::EXACT, highDepth, record);
    }
    record->MergePreviousValue();
    record->StoreResults();

    const int32_t kind = inst->Kind();
    ValueRecord* same = nullptr;
    if (HasGprDestination(inst) || IsPhi(inst)) FindInScope(numbers, record, true, &same);
    if (same && same->inst != inst && same->inst->IsLive()) {
        if (!IsPhi(inst) && (inst->TestFlag(3) || inst->TestFlag(IRF_KEPT))) return false;
        if (IsPhi(inst)) {
            ++numbers->stats.phiMerges;
        } else {
            ++numbers->stats.merges;
        }
        scRedirectReaders(inst, same->inst, compiler);
        if (!inst->DeleteIfUnused(compiler, KeepsUserLists())) inst->RemoveFromList();
        *record = *same;
        return true;
    }
    IRContext* ctx = scIRContext(compiler);
    // Instructions kept for what they do (kills, stores) and those that write nothing are no values.
    const bool reusable = kind != OPK_MOVE && kind != OPK_EXPORT && kind != OPK_EXPORT_RING && !IsPhi(inst) &&
                          !ReadsOliOrOri(inst) && HasGprDestination(inst) && !inst->TestFlag(3) &&
                          !inst->TestFlag(IRF_KEPT) && inst->WrittenChannelCount() > 0;
    bool rebuilt = false;
    if (reusable && ctx->IrIsOptionOn(10)) {
        // The same values in other channels: a move of them through the permutation.
        ValueRecord* permuted = nullptr;
        FindPermuted(numbers, record, &permuted);
        const uint32_t view = permuted ? scMatchChannelPermutation(record, permuted) : SC_SWIZZLE_NONE;
        IRInst* holder = permuted ? HolderOf(permuted, inst, view, this) : nullptr;
        if (holder && numbers->BelowChangeLimit()) {
            numbers->CountChange();
            ++numbers->stats.permutedReuses;
            DropOutputModifiers(inst);
            record->ReplaceWithLiteralDef(holder, view, false);
            rebuilt = true;
        } else {
            numbers->InsertAt(ValueNumbers::PERMUTED, highDepth, record);
        }
    }
    if (reusable && !rebuilt && ctx->IrIsOptionOn(11) && numbers->BelowChangeLimit()) {
        IRInst* source = nullptr;
        if (exact && exact->inst != inst && exact->inst->IsLive() && WritesAll(exact->inst, inst)) {
            source = exact->inst;
            ++numbers->stats.coveringReuses;
        } else {
            // Results equal in the channels this instruction writes.
            ValueRecord probe;
            probe.CopyFrom(*record);
            for (int32_t c = 0; c < 4; ++c) {
                if (!inst->WritesChannel(c)) probe.results.number[c] = VN_WILDCARD;
            }
            probe.scopeHigh = record->scopeHigh;
            probe.scopeLow = record->scopeLow;
            ValueRecord* match = nullptr;
            FindInScope(numbers, &probe, true, &match);
            source = match ? HolderOf(match, inst, SC_SWIZZLE_IDENTITY, this) : nullptr;
            if (source) ++numbers->stats.wildcardReuses;
        }
        if (source) {
            numbers->CountChange();
            DropOutputModifiers(inst);
            record->ReplaceWithLiteralDef(source, SC_SWIZZLE_IDENTITY, false);
            rebuilt = true;
        }
    }
    if (rebuilt && ForwardCopy(this, record)) return true;
    if (kind != OPK_EXPORT && kind != OPK_EXPORT_RING) numbers->InsertAt(ValueNumbers::RESULTS, highDepth, record);
    return false;
}

void scNumberValues(CFG* cfg, Compiler* compiler) {
    if (!cfg->valueNumbers) scBeginValueNumbering(compiler);
    cfg->ComputeDominators();
    Arena* arena = scIRContext(compiler)->IrPassArena();
    // Dominator-tree preorder: (block, depth) pairs on a stack, children pushed last first.
    GrowArray* stack = new (arena) GrowArray(arena, 16);
    stack->Push(reinterpret_cast<uintptr_t>(cfg->entryBlock));
    stack->Push(0);
    while (!stack->IsEmpty()) {
        auto depth = static_cast<int32_t>(scArrayPop(stack));
        auto* block = reinterpret_cast<Block*>(scArrayPop(stack));
        // Preorder: every entry at this depth or deeper came from a block that does not dominate this one.
        cfg->valueNumbers->ClearTablesFrom(depth);
        for (IRListNode* n = block->insts.First(); !block->insts.IsEnd(n);) {
            auto* inst = static_cast<IRInst*>(n);
            IRListNode* next = n->next;
            if (inst->IsLive()) {
                IRListNode* before = n->prev;
                ValueRecord* record = scNumberingRecord(inst, arena, compiler);
                record->Reset(inst, compiler);
                if (inst->Kind() == OPK_FETCH_SPECIAL && record->SimplifyGradientFetch()) record->Reset(inst, compiler);
                cfg->NumberValue(depth, 0, record);
                // What the rules inserted after the instruction is numbered next, also when the
                // instruction itself went (a split's first step merged with an equal value).
                next = inst->IsLive() ? inst->next : before->next;
            }
            n = next;
        }
        if (!block->domChildren) continue;
        for (uint32_t k = block->domChildren->Count(); k-- > 0;) {
            stack->Push(block->domChildren->At(k));
            stack->Push(static_cast<uintptr_t>(depth + 1));
        }
    }
}
