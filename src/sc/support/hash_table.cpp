/*
 * Hashes elements into a power-of-two number of buckets and searches each from its end, so the
 * newest insertion answers first. In the bucket form insertions go through Append, and one that
 * leaves more elements in its bucket than there are buckets causes a single Double. A compact
 * table instead keeps one small block under the same buckets_ pointer, so code must test compact_
 * before it reads buckets_ as an array. Spread leaves the compact form, and nothing returns to it.
 * Release sets buckets_ to null, after which the table must not be used.
 */
#include "sc/support/hash_table.h"

#include <cassert>
#include <cstring>

namespace {
constexpr uint32_t BUCKET_CAPACITY = 2;
}

HashTable::HashTable(Arena* arena, Compare compare, Hash hash, uint32_t size)
    : bucketCount_(2), entryCount_(0), buckets_(nullptr), compare_(compare), hash_(hash), arena_(arena) {
    // The bound keeps the doubling below at 2^30 or less, so it cannot wrap to 0 and loop forever.
    // A size of 5 gives 8 buckets.
    assert(size <= 0x40000000u && "hash table too large");
    while (bucketCount_ < size) bucketCount_ *= 2;
    buckets_ = static_cast<Word**>(arena->AllocZeroed(bucketCount_, sizeof(Word*)));
}

HashTable::HashTable(Arena* arena, Compare compare, Hash hash, uint32_t size, Compact)
    : bucketCount_(2), entryCount_(0), buckets_(nullptr), compare_(compare), hash_(hash), arena_(arena) {
    assert(size <= 0x40000000u && "hash table too large");
    while (bucketCount_ < size) bucketCount_ *= 2;
    // This takes 2 + 2 * 8 = 18 words. The zeroed memory already gives a count of 0, so only the
    // capacity is written.
    auto* small = static_cast<Word*>(arena->AllocZeroed(BLOCK_HEADER + 2 * COMPACT_SLOTS, sizeof(Word)));
    small[1] = COMPACT_SLOTS;
    buckets_ = reinterpret_cast<Word**>(small);
    compact_ = 1;
}

void HashTable::Spread() {
    // Small() reads buckets_, so the old block must be fetched before that pointer is replaced.
    Word* small = Small();
    const uint32_t count = CountOf(small);
    buckets_ = static_cast<Word**>(arena_->AllocZeroed(bucketCount_, sizeof(Word*)));
    compact_ = 0;
    // The stored bucket is used instead of a new hash, so an element stays where its insertion put
    // it even if its hash has changed since.
    for (uint32_t k = 0; k < count; ++k) Append(static_cast<uint32_t>(SmallBucket(small, k)), reinterpret_cast<void*>(SmallElement(small, k)));
}

int32_t HashTable::SmallFrontmostEqual(uint32_t bucket, const void* key) const {
    Word* small = Small();
    for (uint32_t k = CountOf(small); k-- > 0;) {
        // Testing the stored bucket first saves comparisons and keeps the answer that of the
        // bucket form, where an equal element in another bucket is not seen.
        if (SmallBucket(small, k) != bucket) continue;
        if (compare_(reinterpret_cast<const void*>(SmallElement(small, k)), key) == 0) return static_cast<int32_t>(k);
    }
    return -1;
}

void HashTable::SmallRemove(uint32_t k) {
    Word* small = Small();
    const uint32_t count = CountOf(small);
    // Shifting, rather than filling the gap with the last element, keeps the block oldest first,
    // which the searches, Spread and the iterator depend on.
    std::memmove(&SmallElement(small, k), &SmallElement(small, k + 1), (count - k - 1) * 2 * sizeof(Word));
    small[0] = count - 1;
}

// The slot width must be settled before any block exists, since a block built with one-word slots
// would be misread with two. The entry count can prove this because removals do not lower it. A
// compact table is spread first, as the second word of its entries holds the bucket and leaves no
// room for a hash.
void HashTable::KeepFixedHashes() {
    assert(entryCount_ == 0 && "fixed hashes are kept from the first insertion");
    if (compact_) Spread();
    slotWords_ = 2;
}

void HashTable::FixHash(const void* element) {
    assert(slotWords_ == 2 && "the table keeps no hashes");
    const uint32_t h = hash_(element);
    if (h == 0) return;
    Word* block = buckets_[h & (bucketCount_ - 1)];
    for (uint32_t k = CountOf(block); k-- > 0;) {
        Word* slot = SlotOf(block, k);
        if (reinterpret_cast<const void*>(slot[0]) == element) slot[1] = h;
    }
}

uint32_t HashTable::Append(uint32_t i, void* element, Word kept) {
    Word* block = buckets_[i];
    const uint32_t count = CountOf(block);
    if (!block || count == block[1]) {
        // Capacities run 2, 4, 8 and so on: a block is replaced only when the count has reached
        // its capacity, so 2 * count doubles it.
        const uint32_t capacity = block ? 2 * count : BUCKET_CAPACITY;
        auto* grown = static_cast<Word*>(arena_->Alloc((BLOCK_HEADER + capacity * slotWords_) * sizeof(Word)));
        grown[1] = capacity;
        if (block) {
            std::memcpy(SlotOf(grown, 0), SlotOf(block, 0), count * slotWords_ * sizeof(Word));
            arena_->Free(block);
        }
        buckets_[i] = block = grown;
    }
    Word* slot = SlotOf(block, count);
    slot[0] = reinterpret_cast<Word>(element);
    // Written even when kept is 0, because the slot may still hold the hash of an element removed
    // earlier.
    if (slotWords_ == 2) slot[1] = kept;
    block[0] = count + 1;
    return count + 1;
}

int32_t HashTable::FrontmostEqual(const Word* block, const void* key, uint32_t keyHash, bool pairs) const {
    for (uint32_t k = CountOf(block); k-- > 0;) {
        const Word* slot = SlotOf(block, k);
        // A kept hash unlike the key's: an unequal element, told apart without reading it.
        if (slotWords_ == 2 && slot[1] != 0 && slot[1] != keyHash) continue;
        const void* element = reinterpret_cast<const void*>(slot[0]);
        // In map form the slot holds the entry, while compare_ expects the key inside it.
        if (pairs) element = static_cast<const Pair*>(element)->key;
        if (compare_(element, key) == 0) return static_cast<int32_t>(k);
    }
    return -1;
}

void HashTable::RemoveSlot(Word* block, uint32_t k) {
    const uint32_t count = CountOf(block);
    std::memmove(SlotOf(block, k), SlotOf(block, k + 1), (count - k - 1) * slotWords_ * sizeof(Word));
    // The last slot keeps its old words, hidden by the lower count until Append overwrites them. A
    // block that becomes empty stays with its bucket for reuse.
    block[0] = count - 1;
}

uint32_t HashTable::Insert(void* element) {
    assert(buckets_ && "use of a released hash table");
    if (compact_) {
        Word* small = Small();
        const uint32_t count = CountOf(small);
        // With fewer elements than buckets no bucket can hold more than the bucket count, so no
        // doubling is due.
        if (count < small[1] && count + 1 < bucketCount_) {
            SmallElement(small, count) = reinterpret_cast<Word>(element);
            small[BLOCK_HEADER + 2 * count + 1] = BucketOf(element);
            small[0] = count + 1;
            return ++entryCount_;
        }
        // With 8 buckets this is reached when 7 elements are held; with 16 or more, when all 8
        // slots are taken.
        Spread();
    }
    // With 2 buckets, a third element in one bucket gives 3 > 2 and doubles the table to 4. The
    // test is not repeated, even if all three land together again.
    if (Append(BucketOf(element), element) > bucketCount_) Rehash();
    return ++entryCount_;
}

void* HashTable::Find(const void* key) const {
    assert(buckets_ && "use of a released hash table");
    const uint32_t h = hash_(key);
    if (compact_) {
        const int32_t k = SmallFrontmostEqual(h & (bucketCount_ - 1), key);
        return k < 0 ? nullptr : reinterpret_cast<void*>(SmallElement(Small(), static_cast<uint32_t>(k)));
    }
    Word* block = buckets_[h & (bucketCount_ - 1)];
    const int32_t k = FrontmostEqual(block, key, h, false);
    return k < 0 ? nullptr : ElementAt(block, static_cast<uint32_t>(k));
}

void HashTable::Remove(const void* key) {
    assert(buckets_ && "use of a released hash table");
    const uint32_t h = hash_(key);
    if (compact_) {
        const int32_t k = SmallFrontmostEqual(h & (bucketCount_ - 1), key);
        if (k >= 0) SmallRemove(static_cast<uint32_t>(k));
        return;
    }
    Word* block = buckets_[h & (bucketCount_ - 1)];
    const int32_t k = FrontmostEqual(block, key, h, false);
    if (k >= 0) RemoveSlot(block, static_cast<uint32_t>(k));
}

// The bucket comes from the element's present hash, so call this before changing anything the hash
// reads; afterwards the search may look in another bucket and answer false.
bool HashTable::RemoveElement(const void* element) {
    assert(buckets_ && "use of a released hash table");
    if (compact_) {
        Word* small = Small();
        const uint32_t bucket = BucketOf(element);
        for (uint32_t k = CountOf(small); k-- > 0;) {
            if (SmallBucket(small, k) != bucket || reinterpret_cast<const void*>(SmallElement(small, k)) != element) continue;
            SmallRemove(k);
            return true;
        }
        return false;
    }
    Word* block = buckets_[BucketOf(element)];
    for (uint32_t k = CountOf(block); k-- > 0;) {
        if (ElementAt(block, k) != element) continue;
        RemoveSlot(block, k);
        return true;
    }
    return false;
}

// Splits every bucket i into i and i + old count. Elements are taken from the back of the bucket
// to its front and each goes in front of its new bucket, so a bucket's order is reversed. Bucket i
// keeps its block: the block is reversed in place, then its stayers are packed to the front in
// that order while the others are appended to bucket i + old. The old array stays in the arena.
void HashTable::Double(bool pairs) {
    const uint32_t old = bucketCount_;
    const uint32_t count = old * 2;
    Word** from = buckets_;
    buckets_ = static_cast<Word**>(arena_->AllocZeroed(count, sizeof(Word*)));
    bucketCount_ = count;
    for (uint32_t i = 0; i < old; ++i) {
        Word* block = from[i];
        const uint32_t n = CountOf(block);
        // The block of an empty bucket is not carried over; the next insertion there makes a new
        // one.
        if (n == 0) continue;
        for (uint32_t a = 0, b = n - 1; a < b; ++a, --b) {
            Word* x = SlotOf(block, a);
            Word* y = SlotOf(block, b);
            // Whole slots are swapped so that a kept hash travels with its element.
            for (uint32_t w = 0; w < slotWords_; ++w) {
                const Word t = x[w];
                x[w] = y[w];
                y[w] = t;
            }
        }
        buckets_[i] = block;
        uint32_t stay = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const Word* slot = SlotOf(block, k);
            void* element = reinterpret_cast<void*>(slot[0]);
            const Word kept = slotWords_ == 2 ? slot[1] : 0;
            const uint32_t h = kept != 0 ? static_cast<uint32_t>(kept)
                                         : hash_(pairs ? static_cast<Pair*>(element)->key : element);
            // Going from 2 to 4 buckets, hashes 5 and 7 both come from bucket 1: 5 & 3 is 1 and
            // stays, 7 & 3 is 3 and moves to 1 + 2. One more mask bit leaves just these two
            // places, provided the hash is still the one the element was inserted under.
            if ((h & (count - 1)) != i) {
                // If the bucket held a, b, c oldest first, it now reads c, b, a. When b moves,
                // bucket i ends as c, a and bucket i + old as b.
                Append(i + old, element, kept);
                continue;
            }
            // stay never passes k, so packing overwrites only slots that have already been read.
            if (stay != k) std::memcpy(SlotOf(block, stay), slot, slotWords_ * sizeof(Word));
            ++stay;
        }
        block[0] = stay;
    }
}

void HashTable::Rehash() {
    // Double treats buckets_ as an array of bucket pointers, which the compact block is not.
    if (compact_) Spread();
    Double(false);
}

void HashTable::RehashPairs() {
    assert(!compact_ && "a compact table is a set");
    Double(true);
}

void HashTable::Release() {
    // A null buckets_ marks a released table, so a second call does nothing.
    if (!buckets_) return;
    if (compact_) {
        arena_->Free(Small());
        buckets_ = nullptr;
        return;
    }
    // The blocks are reached through the bucket array, so the array is given back last.
    for (uint32_t i = 0; i < bucketCount_; ++i) {
        if (buckets_[i]) arena_->Free(buckets_[i]);
    }
    arena_->Free(buckets_);
    buckets_ = nullptr;
}

void HashTable::Empty(uint32_t size) {
    assert(buckets_ && "use of a released hash table");
    uint32_t count = 2;
    while (count < size) count *= 2;
    assert(count <= bucketCount_ && "an emptied table keeps its bucket array");
    if (compact_) {
        Small()[0] = 0;
    } else {
        // Clearing the first count pointers is enough, as the smaller mask no longer reaches the
        // others. With 16 buckets and size 5, that is 8 pointers. The blocks are dropped without
        // being given back, and later insertions make new ones.
        std::memset(buckets_, 0, count * sizeof(Word*));
    }
    bucketCount_ = count;
    entryCount_ = 0;
}

// Keys are matched with compare_ but values by address. An equal key with a different value gets
// its own entry at the front, where FindValue meets it before the older one.
uint32_t HashTable::InsertPair(void* key, void* value) {
    assert(buckets_ && "use of a released hash table");
    assert(!compact_ && "a compact table is a set");
    const uint32_t index = hash_(key) & (bucketCount_ - 1);
    Pair* pair = static_cast<Pair*>(scArenaNew(sizeof(Pair), arena_));
    pair->key = key;
    pair->value = value;
    if (Word* block = buckets_[index]) {
        for (uint32_t k = CountOf(block); k-- > 0;) {
            const Pair* other = static_cast<const Pair*>(ElementAt(block, k));
            if (compare_(other->key, key) == 0 && other->value == value) {
                // The pair was allocated just before the search, so a duplicate is undone by
                // giving it straight back.
                scArenaDelete(pair);
                return entryCount_;
            }
        }
    }
    // The pair form of doubling is needed here, because hash_ must be given the key and not the
    // entry.
    if (Append(index, pair) > bucketCount_) RehashPairs();
    return ++entryCount_;
}

void* HashTable::FindValue(const void* key) const {
    assert(buckets_ && "use of a released hash table");
    assert(!compact_ && "a compact table is a set");
    const uint32_t h = hash_(key);
    Word* block = buckets_[h & (bucketCount_ - 1)];
    const int32_t k = FrontmostEqual(block, key, h, true);
    // The result is also null when the entry found holds a null value, so null alone does not
    // prove that the key is absent.
    return k < 0 ? nullptr : static_cast<Pair*>(ElementAt(block, static_cast<uint32_t>(k)))->value;
}

void HashTable::ClearPairs() {
    assert(buckets_ && "use of a released hash table");
    assert(!compact_ && "a compact table is a set");
    for (uint32_t i = 0; i < bucketCount_; ++i) {
        Word* block = buckets_[i];
        if (!block) continue;
        // Newest first, as the entries were made: the arena takes back the latest allocation only.
        for (uint32_t k = CountOf(block); k-- > 0;) scArenaDelete(ElementAt(block, k));
        arena_->Free(block);
        // The bucket array and its size remain, so new pairs can be inserted right away.
        buckets_[i] = nullptr;
    }
}

HashTableIter::HashTableIter(const HashTable* table)
    : table_(table), bucketIndex_(-1), bucket_(nullptr), position_(0), current_(nullptr) {
    // Starting at bucket -1 and position 0, this first step can land on bucket 0 in either form.
    Next();
}

// Within a bucket from its back to its front: the oldest insertion first.
void* HashTableIter::Next() {
    if (table_->compact_) {
        // The element of the lowest bucket, oldest first, after the one the iterator is on:
        // bucketIndex_ names its bucket, position_ the slot after it.
        const uintptr_t* small = table_->Small();
        const uint32_t count = HashTable::CountOf(small);
        int32_t best = -1;
        uint32_t bestBucket = 0;
        // With A in bucket 3, B in bucket 1 and C in bucket 3, inserted in that order, successive
        // calls give B, A, C. The strict b < bestBucket keeps the oldest element of a bucket ahead
        // of newer ones. Each step scans the whole block, which holds at most COMPACT_SLOTS
        // elements.
        for (uint32_t k = 0; k < count; ++k) {
            const auto b = static_cast<uint32_t>(HashTable::SmallBucket(small, k));
            const bool after = static_cast<int32_t>(b) > bucketIndex_ || (static_cast<int32_t>(b) == bucketIndex_ && k >= position_);
            if (after && (best < 0 || b < bestBucket)) {
                best = static_cast<int32_t>(k);
                bestBucket = b;
            }
        }
        if (best < 0) {
            // The bucket and position stay as they were, so another call finds nothing again.
            current_ = nullptr;
            return nullptr;
        }
        bucketIndex_ = static_cast<int32_t>(bestBucket);
        position_ = static_cast<uint32_t>(best) + 1;
        current_ = reinterpret_cast<void*>(small[HashTable::BLOCK_HEADER + 2 * best]);
        return current_;
    }
    if (!bucket_ || position_ >= HashTable::CountOf(bucket_)) {
        // The walk over empty buckets in locals: a table left holds few elements in many buckets.
        const auto count = static_cast<int32_t>(table_->BucketCount());
        uintptr_t* const* buckets = table_->buckets_;
        int32_t i = bucketIndex_;
        bucket_ = nullptr;
        while (++i < count) {
            if (HashTable::CountOf(buckets[i]) > 0) {
                bucket_ = buckets[i];
                break;
            }
        }
        // At the end this is no longer below the bucket count, so further calls also return null.
        bucketIndex_ = i;
        if (!bucket_) {
            current_ = nullptr;
            return nullptr;
        }
        position_ = 0;
    }
    // position_ is a slot index, not a link to an element: removing from this bucket during a walk
    // shifts later elements under it, and the next step can pass one over.
    current_ = table_->ElementAt(bucket_, position_++);
    return current_;
}
