// HashTable: chained hash table in an arena, used as a set of pointers or, with two-word entries,
// as a map. An element's bucket is hash(element) AND (bucket count - 1). Each bucket is one arena
// block made on first insertion, its count and capacity in front of the elements, so that a lookup
// reads the bucket word, then the block. Equal elements may be inserted more than once (set form).
// A table told to keep fixed hashes holds a second word beside each element in the block: the
// element's hash once its owner has said it no longer changes, 0 until then.
#pragma once

#include <cstdint>

#include "sc/support/arena.h"

class HashTable : public ArenaObject {
public:
    // 0 when the element (or, in map form, the entry's key) and the key are equal.
    using Compare = int (*)(const void* element, const void* key);
    using Hash = uint32_t (*)(const void* element);

    // Map-form entry, allocated as an arena object.
    struct Pair {
        void* key;
        void* value;
    };

    // Bucket count: the smallest power of two at least `size`, and at least 2.
    HashTable(Arena* arena, Compare compare, Hash hash, uint32_t size);

    // Set form for a table that mostly holds a few elements: while it holds fewer than
    // COMPACT_SLOTS, and fewer than it has buckets, it keeps them in one block, each with the
    // bucket it went to, and makes its bucket array only when it needs more room (or keeps fixed
    // hashes, or doubles). Every answer, walk, bucket count and doubling is that of the table made
    // with the constructor above; only the memory it takes differs.
    struct Compact {};
    static constexpr uint32_t COMPACT_SLOTS = 8;
    HashTable(Arena* arena, Compare compare, Hash hash, uint32_t size, Compact);

    // Set form, called before the first insertion: the table will keep, beside each element named
    // to FixHash, that element's hash. Lookups then pass over such an element without comparing it
    // when the key's hash differs, and a doubling places it without hashing it; an element not
    // named is compared and hashed as in any table. Only for a compare under which equal elements
    // hash alike, so that the answers stay those of a table that compares every element.
    void KeepFixedHashes();
    // Every occurrence of this very element (found by address in the bucket its hash names now)
    // keeps that hash from now on: the element's hash, and what the comparison reads of it, no
    // longer change. An element that hashes to 0 is left to be compared (0 marks no hash kept).
    void FixHash(const void* element);

    uint32_t BucketCount() const { return bucketCount_; }
    // Insertions made (removals do not lower it).
    uint32_t EntryCount() const { return entryCount_; }

    // Set form.
    // Puts the element at the front of its bucket, doubling the table once when that bucket now
    // holds more elements than there are buckets; returns the raised entry count.
    uint32_t Insert(void* element);
    // First element of the key's bucket, from the front, that compares equal; null when none.
    void* Find(const void* key) const;
    // Removes the first such element.
    void Remove(const void* key);
    // Removes this very element from the bucket its hash names now, the frontmost occurrence,
    // without comparing: false when it is not there. For a table whose elements only answer
    // whether an equal one is present, taking out the element itself leaves the same answers as
    // Remove whenever equal elements are alike in everything the comparison reads.
    bool RemoveElement(const void* element);
    void Rehash();
    // Gives every bucket and the bucket array back to the arena; the table is unusable afterwards.
    void Release();
    // Forgets every element and insertion: the table is as made with `size`, which may not exceed
    // the bucket count it has. Its bucket array is kept.
    void Empty(uint32_t size);

    // Map form.
    // Adds {key, value} unless an entry with an equal key and the same value is present; returns the
    // entry count.
    uint32_t InsertPair(void* key, void* value);
    // Value of the first entry whose key compares equal; null when none.
    void* FindValue(const void* key) const;
    void RehashPairs();
    // Gives every entry and bucket back to the arena and empties the buckets; the counts stay.
    void ClearPairs();

private:
    friend class HashTableIter;
    // A bucket block: word 0 the count, word 1 the capacity (in slots), then the slots: an element,
    // or, in a table keeping fixed hashes, an element and its kept hash (0 when none). They are
    // kept oldest first, the reverse of the order the operations above name: "the front" is the end.
    using Word = uintptr_t;
    static constexpr uint32_t BLOCK_HEADER = 2;
    static uint32_t CountOf(const Word* block) { return block ? static_cast<uint32_t>(block[0]) : 0; }
    Word* SlotOf(const Word* block, uint32_t k) const {
        return const_cast<Word*>(block) + BLOCK_HEADER + k * slotWords_;
    }
    void* ElementAt(const Word* block, uint32_t k) const { return reinterpret_cast<void*>(*SlotOf(block, k)); }

    uint32_t BucketOf(const void* element) const { return hash_(element) & (bucketCount_ - 1); }
    // Appends element, with its kept hash (0 for none), to bucket i (at its front), growing the
    // block when it is full; the new count.
    uint32_t Append(uint32_t i, void* element, Word kept = 0);
    // The position of the first element from the front that compares equal to key, whose hash is
    // keyHash; -1 when none.
    int32_t FrontmostEqual(const Word* block, const void* key, uint32_t keyHash, bool pairs) const;
    // Takes slot k out of block.
    void RemoveSlot(Word* block, uint32_t k);
    void Double(bool pairs);
    // The compact block: word 0 the count, word 1 the capacity, then per element, oldest first,
    // the element and its bucket.
    Word* Small() const { return reinterpret_cast<Word*>(buckets_); }
    static Word& SmallElement(Word* small, uint32_t k) { return small[BLOCK_HEADER + 2 * k]; }
    static Word SmallBucket(const Word* small, uint32_t k) { return small[BLOCK_HEADER + 2 * k + 1]; }
    // In the compact block, the position of the first element from the front that went to bucket
    // and compares equal to key; -1 when none.
    int32_t SmallFrontmostEqual(uint32_t bucket, const void* key) const;
    void SmallRemove(uint32_t k);
    // Leaves the compact form: the bucket array is made and every element appended to the bucket
    // it went to, oldest first, which lays the buckets out as the insertions would have.
    void Spread();

    uint32_t bucketCount_;
    uint32_t entryCount_;
    Word** buckets_;
    Compare compare_;
    Hash hash_;
    Arena* arena_;
    uint16_t slotWords_ = 1;  // 2 in a table keeping fixed hashes
    uint16_t compact_ = 0;    // 1 while the elements lie in the compact block buckets_ points to
};
static_assert(sizeof(HashTable) == 28, "HashTable record is seven words");

// Walks a table: buckets by increasing index, inside a bucket from its last element to its first
// (oldest insertion first, until a rehash reverses the bucket).
class HashTableIter {
public:
    // Positions on the first element.
    explicit HashTableIter(const HashTable* table);
    // The element the iterator is on; null at the end.
    void* Current() const { return current_; }
    // Steps on; returns the new current element (null at the end).
    void* Next();

private:
    const HashTable* table_;
    int32_t bucketIndex_;
    uintptr_t* bucket_;
    uint32_t position_;
    void* current_;
};
