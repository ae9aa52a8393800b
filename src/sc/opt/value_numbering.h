// Value numbers, literal records and the tables that find equal computations.
//
// Every channel of every result gets a value number: equal numbers mean equal values. Computed
// values count up from 5, literals count down from -3; 0 is no value, 1 undefined, 2 a channel
// written by nobody, 3 a wildcard in a result key. The compiler-wide state (counters, literal and
// value-information tables, change limit, statistics) is one ValueNumbers object that hangs off the
// flow graph being numbered; the per-depth tables of equal keys and equal results live there too.
// Arena objects of the per-pass arena.
#pragma once

#include <cstdint>

#include "sc/support/arena.h"

class CFG;
class GrowArray;
class Compiler;
class HashTable;
class IRInst;
class ValueRecord;
class VReg;

constexpr int32_t VN_NONE = 0;
constexpr int32_t VN_UNDEFINED = 1;
constexpr int32_t VN_UNWRITTEN = 2;
constexpr int32_t VN_WILDCARD = 3;
// What a key compares of an instruction's payload: its words, then a fetch's state record's fields
// (18 half-words).
constexpr uint32_t VN_PAYLOAD_KEY_WORDS = 11 + 9;
// The literal word of a channel whose value is not known.
constexpr uint32_t VN_UNKNOWN_WORD = 0x7ffffffe;

inline bool scSameKnownValue(int32_t a, int32_t b) { return a == b && a != VN_NONE; }
inline bool scIsLiteralNumber(int32_t n) { return n < 0; }
inline bool scIsComputedNumber(int32_t n) { return n > VN_WILDCARD; }

// One distinct 32-bit word.
struct LiteralValue : public ArenaObject {
    uint32_t bits = 0;
    int32_t number = 0;
    uint8_t kind = 0;   // 0 none; bit 0 usable as an immediate; 2 held in a register channel
    uint8_t flags = 0;  // bit 0 the negated form of another literal, bit 1 a shifted form
    VReg* reg = nullptr;
    int32_t channel = 4;
    uint32_t baseBits = VN_UNKNOWN_WORD;
    uint8_t negate = 0;
    int32_t shift = 0;

    // Copies what the literal's placement says (kind, flags, register, channel, base, negate, shift).
    void CopyInfo(const LiteralValue& other);
    // This literal is the negation of base: held where base is, read negated.
    void ShareNegated(const LiteralValue& base);
};

constexpr int32_t LITERAL_FLAG_NEGATED = 0x1;
constexpr int32_t LITERAL_FLAG_SHIFTED = 0x2;

// Sign classes of a channel value (7 to 10 are told apart only by compares).
enum SignClass : int32_t {
    SIGN_UNKNOWN = 0,
    SIGN_NEGATIVE = 1,
    SIGN_NON_POSITIVE = 2,
    SIGN_ZERO = 3,
    SIGN_NON_ZERO = 4,
    SIGN_NON_NEGATIVE = 5,
    SIGN_POSITIVE = 6,
};
// Range classes of a channel value.
enum RangeClass : int32_t {
    RANGE_UNKNOWN = 0,
    RANGE_ONE = 1,
    RANGE_ZERO = 2,
    RANGE_MINUS_ONE = 3,
    RANGE_UNIT = 4,        // in [0, 1]
    RANGE_MINUS_UNIT = 5,  // in [-1, 0]
};

// What is known of one computed value number.
// One is made for every channel numbered, so the small fields are bytes: a long program's records
// are a good part of what the numbering keeps in reach.
struct ChannelValueInfo : public ArenaObject {
    int32_t number = 0;
    ValueRecord* owner = nullptr;
    // SignClass and RangeClass codes, a byte each.
    int32_t sign : 8 = SIGN_UNKNOWN;
    int32_t range : 8 = RANGE_UNKNOWN;
    int8_t channel = 0;
    // Additive fact: value = other + literal (kind 1), read through source factSource.
    int8_t factKind = 0;
    int8_t factSource = 0;
    // Once its owner is numbered (sealed), a digest of what the owner-key comparison reads of the
    // owner's key in this channel, and the table's hash of it: a lookup tells most unequal
    // computations apart, and a doubling places the record, without reading the owner.
    bool sealed = false;
    int32_t factLiteral = 0;
    int32_t factOther = 0;
    uint32_t keyDigest = 0;
    uint32_t keyHash = 0;  // the table's hash of the sealed key
};
static_assert(sizeof(ChannelValueInfo) == 32, "channel value records keep their small fields in bytes");

// Counters the rules raise.
struct ValueNumberStats {
    int32_t merges = 0;           // instructions removed for an equal result
    int32_t phiMerges = 0;
    int32_t permutedReuses = 0;
    int32_t coveringReuses = 0;
    int32_t wildcardReuses = 0;
    int32_t declinedFolds = 0;
    int32_t classFolds = 0;       // folds decided by sign or range classes
};

class ValueNumbers : public ArenaObject {
public:
    ValueNumbers(Compiler* compiler, Arena* arena);

    // Counters back to 4 and -2: the next value is 5, the next literal -3.
    void ResetValueNumbers();
    // The record of a word, made on first use.
    LiteralValue* Literal(uint32_t bits);
    LiteralValue* LiteralByNumber(int32_t number) const;
    // The word of a literal number (VN_UNKNOWN_WORD when n is not a literal number).
    uint32_t LiteralBits(int32_t n) const;
    ChannelValueInfo* FindValueInfo(int32_t number) const;
    ChannelValueInfo* ValueInfo(int32_t number);
    // A new computed number with its information record, owned by (record, channel).
    ChannelValueInfo* NewChannelValue(ValueRecord* record, int32_t c);
    // The records made in the lookup by owner key since the last call take their owners' keys as
    // they stand: called when no owner is being numbered.
    void SealChannelValues();

    // The number of VN_PAYLOAD_KEY_WORDS words: the same for equal words, 0 for all zero (most
    // instructions), others counted from 1 in the order first seen. A key holds this in place of the
    // 80 bytes of words, of which a long program keeps about one copy per instruction.
    uint32_t PayloadNumber(const uint32_t* words);

    // Per dominator-tree depth: records by whole key, by result numbers.
    HashTable* ExactTable(int32_t depth);
    HashTable* ResultsTable(int32_t depth);
    HashTable* PermutedTable(int32_t depth);
    // The table of kind at depth when one was made; null otherwise (a lookup makes none).
    HashTable* TableIfMade(int32_t kind, int32_t depth) const {
        return depth >= 0 && depth < depthCapacity_ ? tables_[kind][depth] : nullptr;
    }
    // Forgets the tables of depth and deeper: what blocks outside the dominator path entered there.
    void ClearTablesFrom(int32_t depth);

    enum TableKind { EXACT, RESULTS, PERMUTED, TABLE_KINDS };
    // Enters record into the depth's table of the kind, and into the kind's table of every live
    // record, which answers a miss without a walk over the depths.
    void InsertAt(TableKind kind, int32_t depth, ValueRecord* record);
    // False when no depth's table of the kind holds a record equal to `record`.
    bool MayHold(TableKind kind, const ValueRecord* record) const;

    bool BelowChangeLimit() const { return changeCount < changeLimit; }
    void CountChange() { ++changeCount; }

    Compiler* compiler;
    Arena* arena;
    int32_t nextValue = 4;
    int32_t nextLiteral = -2;
    int32_t changeCount = 0;
    int32_t changeLimit = 0x7fffffff;
    ValueNumberStats stats;

private:
    HashTable* DepthTable(int32_t kind, int32_t depth);

    HashTable* literalByNumber_;
    HashTable* literalByBits_;
    // Records of the reserved and computed numbers, indexed by number. Only the reserved numbers
    // and NewChannelValue make records, from a counter that rises until ResetValueNumbers; a
    // number made again after a reset names its newer record.
    void IndexValueInfo(ChannelValueInfo* info);

    GrowArray* infoByNumber_;
    // Distinct payload words met by PayloadNumber; made on the first that is not all zero.
    HashTable* payloads_ = nullptr;
    uint32_t payloadCount_ = 0;
    HashTable* infoByOwnerKey_;
    GrowArray* unsealed_;  // of infoByOwnerKey_, made since the last SealChannelValues
    HashTable** tables_[TABLE_KINDS] = {};
    HashTable* live_[TABLE_KINDS] = {};
    // Depth tables that ClearTablesFrom emptied, per kind, for DepthTable to take again.
    GrowArray* spare_[TABLE_KINDS] = {};
    // The live results records once more, by every channel number and the fields compared exactly:
    // while no live record holds a wildcard, a lookup without one is answered here without the walk
    // over the records that share their first channel's number (every record of an instruction
    // that leaves x unwritten does). Stops being kept once a record with a wildcard goes in.
    HashTable* liveResultsByChannels_ = nullptr;
    bool wildcardResults_ = false;
    int32_t highestTableDepth_ = -1;  // no table lies deeper
    int32_t depthCapacity_ = 0;
};

// The value-number state of the flow graph being compiled; null before value numbering starts.
ValueNumbers* scValueNumbers(Compiler* compiler);
// Creates the state on the current flow graph (counters reset, reserved records made).
ValueNumbers* scBeginValueNumbering(Compiler* compiler);
// Information records of the reserved numbers 1, 2 and 3.
void scCreateReservedValueInfos(ValueNumbers* numbers);
// Numbers every instruction of the flow graph in dominator-tree preorder, each in the scope of its
// block's depth; instructions found equal to a dominating one are removed and their readers read
// the survivor. Stands in for the renaming walk that numbers values while it builds SSA form.
void scNumberValues(CFG* cfg, Compiler* compiler);
// The channel permutation under which every channel record writes finds its result among entry's
// results; 0x04040404 when some channel finds none.
uint32_t scMatchChannelPermutation(const ValueRecord* record, const ValueRecord* entry);
// Every reader of old (sources and previous values, in every block) reads survivor instead.
void scRedirectReaders(IRInst* old, IRInst* survivor, Compiler* compiler);
// The instruction's own value record (entry 0 of its list), or null.
ValueRecord* scInstValueRecord(const IRInst* inst);
// A record to number inst with (Reset next): its own entry 0 when the instruction has no list of
// value records yet, else a new one in arena.
ValueRecord* scNumberingRecord(IRInst* inst, Arena* arena, Compiler* compiler);
