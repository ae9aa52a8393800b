#include "sc/support/hash_table.h"

#include <cassert>
#include <cstring>

namespace {
constexpr uint32_t BUCKET_CAPACITY = 2;
}

HashTable::HashTable(Arena* arena, Compare compare, Hash hash, uint32_t size)
    : bucketCount_(2), entryCount_(0), buckets_(nullptr), compare_(compare), hash_(hash), arena_(arena) {
    assert(size <= 0x40000000u && "hash table too large");
    while (bucketCount_ < size) bucketCount_ *= 2;
    buckets_ = static_cast<Word**>(arena->AllocZeroed(bucketCount_, sizeof(Word*)));
}

uint32_t HashTable::Append(uint32_t i, void* element) {
    Word* block = buckets_[i];
    const uint32_t count = CountOf(block);
    if (!block || count == block[1]) {
        const uint32_t capacity = block ? 2 * count : BUCKET_CAPACITY;
        auto* grown = static_cast<Word*>(arena_->Alloc((BLOCK_HEADER + capacity) * sizeof(Word)));
        grown[1] = capacity;
        if (block) {
            std::memcpy(ElementsOf(grown), ElementsOf(block), count * sizeof(Word));
            arena_->Free(block);
        }
        buckets_[i] = block = grown;
    }
    ElementsOf(block)[count] = element;
    block[0] = count + 1;
    return count + 1;
}

int32_t HashTable::FrontmostEqual(const Word* block, const void* key, bool pairs) const {
    void* const* elements = ElementsOf(const_cast<Word*>(block));
    for (uint32_t k = CountOf(block); k-- > 0;) {
        const void* element = pairs ? static_cast<const Pair*>(elements[k])->key : elements[k];
        if (compare_(element, key) == 0) return static_cast<int32_t>(k);
    }
    return -1;
}

uint32_t HashTable::Insert(void* element) {
    assert(buckets_ && "use of a released hash table");
    if (Append(BucketOf(element), element) > bucketCount_) Rehash();
    return ++entryCount_;
}

void* HashTable::Find(const void* key) const {
    assert(buckets_ && "use of a released hash table");
    Word* block = buckets_[BucketOf(key)];
    const int32_t k = FrontmostEqual(block, key, false);
    return k < 0 ? nullptr : ElementsOf(block)[k];
}

void HashTable::Remove(const void* key) {
    assert(buckets_ && "use of a released hash table");
    Word* block = buckets_[BucketOf(key)];
    const int32_t k = FrontmostEqual(block, key, false);
    if (k < 0) return;
    const uint32_t count = CountOf(block);
    void** elements = ElementsOf(block);
    std::memmove(&elements[k], &elements[k + 1], (count - static_cast<uint32_t>(k) - 1) * sizeof(Word));
    block[0] = count - 1;
}

bool HashTable::RemoveElement(const void* element) {
    assert(buckets_ && "use of a released hash table");
    Word* block = buckets_[BucketOf(element)];
    const uint32_t count = CountOf(block);
    if (count == 0) return false;
    void** elements = ElementsOf(block);
    for (uint32_t k = count; k-- > 0;) {
        if (elements[k] != element) continue;
        std::memmove(&elements[k], &elements[k + 1], (count - k - 1) * sizeof(Word));
        block[0] = count - 1;
        return true;
    }
    return false;
}

// Splits every bucket i into i and i + old count. Elements are taken from the back of the bucket
// to its front and each goes in front of its new bucket, so a bucket's order is reversed. The old
// blocks and array stay in the arena.
void HashTable::Double(bool pairs) {
    const uint32_t old = bucketCount_;
    const uint32_t count = old * 2;
    Word** from = buckets_;
    buckets_ = static_cast<Word**>(arena_->AllocZeroed(count, sizeof(Word*)));
    bucketCount_ = count;
    for (uint32_t i = 0; i < old; ++i) {
        Word* block = from[i];
        void** elements = block ? ElementsOf(block) : nullptr;
        // From the front of the old bucket to its back: the back of each new bucket first.
        for (uint32_t k = CountOf(block); k-- > 0;) {
            void* element = elements[k];
            const void* hashed = pairs ? static_cast<Pair*>(element)->key : element;
            Append((hash_(hashed) & (count - 1)) == i ? i : i + old, element);
        }
    }
}

void HashTable::Rehash() { Double(false); }

void HashTable::RehashPairs() { Double(true); }

void HashTable::Release() {
    if (!buckets_) return;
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
    std::memset(buckets_, 0, count * sizeof(Word*));
    bucketCount_ = count;
    entryCount_ = 0;
}

uint32_t HashTable::InsertPair(void* key, void* value) {
    assert(buckets_ && "use of a released hash table");
    const uint32_t index = hash_(key) & (bucketCount_ - 1);
    Pair* pair = static_cast<Pair*>(scArenaNew(sizeof(Pair), arena_));
    pair->key = key;
    pair->value = value;
    if (Word* block = buckets_[index]) {
        void* const* elements = ElementsOf(block);
        for (uint32_t k = CountOf(block); k-- > 0;) {
            const Pair* other = static_cast<const Pair*>(elements[k]);
            if (compare_(other->key, key) == 0 && other->value == value) {
                scArenaDelete(pair);
                return entryCount_;
            }
        }
    }
    if (Append(index, pair) > bucketCount_) RehashPairs();
    return ++entryCount_;
}

void* HashTable::FindValue(const void* key) const {
    assert(buckets_ && "use of a released hash table");
    Word* block = buckets_[hash_(key) & (bucketCount_ - 1)];
    const int32_t k = FrontmostEqual(block, key, true);
    return k < 0 ? nullptr : static_cast<Pair*>(ElementsOf(block)[k])->value;
}

void HashTable::ClearPairs() {
    assert(buckets_ && "use of a released hash table");
    for (uint32_t i = 0; i < bucketCount_; ++i) {
        Word* block = buckets_[i];
        if (!block) continue;
        // Newest first, as the entries were made: the arena takes back the latest allocation only.
        void** elements = ElementsOf(block);
        for (uint32_t k = CountOf(block); k-- > 0;) scArenaDelete(elements[k]);
        arena_->Free(block);
        buckets_[i] = nullptr;
    }
}

HashTableIter::HashTableIter(const HashTable* table)
    : table_(table), bucketIndex_(-1), bucket_(nullptr), position_(0), current_(nullptr) {
    Next();
}

// Within a bucket from its back to its front: the oldest insertion first.
void* HashTableIter::Next() {
    if (!bucket_ || position_ >= HashTable::CountOf(bucket_)) {
        const auto count = static_cast<int32_t>(table_->BucketCount());
        bucket_ = nullptr;
        while (++bucketIndex_ < count) {
            uintptr_t* b = table_->buckets_[bucketIndex_];
            if (HashTable::CountOf(b) > 0) {
                bucket_ = b;
                break;
            }
        }
        if (!bucket_) {
            current_ = nullptr;
            return nullptr;
        }
        position_ = 0;
    }
    current_ = HashTable::ElementsOf(bucket_)[position_++];
    return current_;
}
