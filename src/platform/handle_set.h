// The set of open handles of one kind of stand-in object: a plain array on the C heap, so that
// running short of memory is an answer of Insert (the caller fails its open) and never an
// exception through code built without them. Not locked: the owner holds its own lock.
#ifndef KIV_PLATFORM_HANDLE_SET_H
#define KIV_PLATFORM_HANDLE_SET_H

#include <cstdint>
#include <cstdlib>

namespace plat {

template <typename T>
class HandleSet {
public:
    HandleSet() = default;
    HandleSet(const HandleSet&) = delete;
    HandleSet& operator=(const HandleSet&) = delete;
    ~HandleSet() { std::free(items_); }

    // False when the array could not grow; the set is then unchanged.
    bool Insert(T* item) {
        if (count_ == capacity_) {
            const uint32_t grown = capacity_ ? 2 * capacity_ : 16;
            auto* more = static_cast<T**>(std::realloc(items_, grown * sizeof(T*)));
            if (!more) return false;
            items_ = more;
            capacity_ = grown;
        }
        items_[count_++] = item;
        return true;
    }
    // False when the item is not in the set.
    bool Erase(const void* item) {
        for (uint32_t i = 0; i < count_; ++i)
            if (items_[i] == item) {
                items_[i] = items_[--count_];
                return true;
            }
        return false;
    }
    // The item when it is in the set, else null.
    T* Find(const void* item) const {
        for (uint32_t i = 0; i < count_; ++i)
            if (items_[i] == item) return items_[i];
        return nullptr;
    }
    bool Contains(const void* item) const { return Find(item) != nullptr; }
    uint32_t Size() const { return count_; }

private:
    T** items_ = nullptr;
    uint32_t count_ = 0, capacity_ = 0;
};

}  // namespace plat

#endif
