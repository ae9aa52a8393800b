#include "sc/support/hash_table.h"

#include <cassert>

namespace {
constexpr uint32_t BUCKET_CAPACITY = 2;
}

HashTable::HashTable(Arena* arena, Compare compare, Hash hash, uint32_t size)
    : bucketCount_(2), entryCount_(0), buckets_(nullptr), compare_(compare), hash_(hash), arena_(arena) {
    assert(size <= 0x40000000u && "hash table too large");
    while (bucketCount_ < size) bucketCount_ *= 2;
    buckets_ = static_cast<GrowArray**>(arena->AllocZeroed(bucketCount_, sizeof(GrowArray*)));
}

GrowArray* HashTable::BucketFor(uint32_t i) {
    if (!buckets_[i]) buckets_[i] = new (arena_) GrowArray(arena_, BUCKET_CAPACITY);
    return buckets_[i];
}

uint32_t HashTable::Insert(void* element) {
    assert(buckets_ && "use of a released hash table");
    GrowArray* bucket = BucketFor(BucketOf(element));
    *bucket->InsertAt(0) = reinterpret_cast<GrowArray::Word>(element);
    if (bucket->Count() > bucketCount_) Rehash();
    return ++entryCount_;
}

void* HashTable::Find(const void* key) const {
    assert(buckets_ && "use of a released hash table");
    GrowArray* bucket = buckets_[BucketOf(key)];
    if (!bucket) return nullptr;
    for (uint32_t i = 0; i < bucket->Count(); ++i) {
        void* element = bucket->PtrAt<void>(i);
        if (compare_(element, key) == 0) return element;
    }
    return nullptr;
}

void HashTable::Remove(const void* key) {
    assert(buckets_ && "use of a released hash table");
    GrowArray* bucket = buckets_[BucketOf(key)];
    if (!bucket) return;
    for (uint32_t i = 0; i < bucket->Count(); ++i) {
        if (compare_(bucket->PtrAt<void>(i), key) == 0) {
            bucket->RemoveAt(i);
            return;
        }
    }
}

// Splits every bucket i into i and i + old count. Elements are taken from the last to the first, so
// a bucket's order is reversed. The old buckets and array stay in the arena.
void HashTable::Double(bool pairs) {
    uint32_t old = bucketCount_;
    uint32_t count = old * 2;
    GrowArray** from = buckets_;
    GrowArray** to = static_cast<GrowArray**>(arena_->AllocZeroed(count, sizeof(GrowArray*)));
    for (uint32_t i = 0; i < old; ++i) {
        GrowArray* bucket = from[i];
        if (!bucket) continue;
        GrowArray* low = new (arena_) GrowArray(arena_, BUCKET_CAPACITY);
        GrowArray* high = new (arena_) GrowArray(arena_, BUCKET_CAPACITY);
        to[i] = low;
        to[i + old] = high;
        for (uint32_t k = bucket->Count(); k-- > 0;) {
            void* element = bucket->PtrAt<void>(k);
            const void* hashed = pairs ? static_cast<Pair*>(element)->key : element;
            GrowArray* target = (hash_(hashed) & (count - 1)) == i ? low : high;
            target->Push(reinterpret_cast<GrowArray::Word>(element));
        }
    }
    buckets_ = to;
    bucketCount_ = count;
}

void HashTable::Rehash() { Double(false); }

void HashTable::RehashPairs() { Double(true); }

void HashTable::Release() {
    if (!buckets_) return;
    for (uint32_t i = 0; i < bucketCount_; ++i) {
        GrowArray* bucket = buckets_[i];
        if (!bucket) continue;
        bucket->ReleaseData();
        scArenaDelete(bucket);
    }
    arena_->Free(buckets_);
    buckets_ = nullptr;
}

uint32_t HashTable::InsertPair(void* key, void* value) {
    assert(buckets_ && "use of a released hash table");
    uint32_t index = hash_(key) & (bucketCount_ - 1);
    GrowArray* bucket = BucketFor(index);
    Pair* pair = static_cast<Pair*>(scArenaNew(sizeof(Pair), arena_));
    pair->key = key;
    pair->value = value;
    for (uint32_t i = 0; i < bucket->Count(); ++i) {
        Pair* other = bucket->PtrAt<Pair>(i);
        if (compare_(other->key, key) == 0 && other->value == value) {
            scArenaDelete(pair);
            return entryCount_;
        }
    }
    *bucket->InsertAt(0) = reinterpret_cast<GrowArray::Word>(pair);
    if (bucket->Count() > bucketCount_) RehashPairs();
    return ++entryCount_;
}

void* HashTable::FindValue(const void* key) const {
    assert(buckets_ && "use of a released hash table");
    GrowArray* bucket = buckets_[hash_(key) & (bucketCount_ - 1)];
    if (!bucket) return nullptr;
    for (uint32_t i = 0; i < bucket->Count(); ++i) {
        Pair* pair = bucket->PtrAt<Pair>(i);
        if (compare_(pair->key, key) == 0) return pair->value;
    }
    return nullptr;
}

void HashTable::ClearPairs() {
    assert(buckets_ && "use of a released hash table");
    for (uint32_t i = 0; i < bucketCount_; ++i) {
        GrowArray* bucket = buckets_[i];
        if (!bucket) continue;
        for (uint32_t k = 0; k < bucket->Count(); ++k) scArenaDelete(bucket->PtrAt<Pair>(k));
        bucket->ReleaseData();
        scArenaDelete(bucket);
        buckets_[i] = nullptr;
    }
}

HashTableIter::HashTableIter(const HashTable* table)
    : table_(table), bucketIndex_(-1), bucket_(nullptr), position_(-1), current_(nullptr) {
    Next();
}

void* HashTableIter::Next() {
    if (position_ < 0) {
        int32_t count = static_cast<int32_t>(table_->BucketCount());
        bucket_ = nullptr;
        while (bucketIndex_ < count) {
            ++bucketIndex_;
            if (bucketIndex_ >= count) break;
            GrowArray* b = table_->Bucket(static_cast<uint32_t>(bucketIndex_));
            if (b && !b->IsEmpty()) {
                bucket_ = b;
                break;
            }
        }
        if (!bucket_) {
            current_ = nullptr;
            return nullptr;
        }
        position_ = static_cast<int32_t>(bucket_->Count()) - 1;
    }
    current_ = bucket_->PtrAt<void>(static_cast<uint32_t>(position_));
    --position_;
    return current_;
}
