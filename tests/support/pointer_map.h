// A map from non-null pointers to values with open addressing and linear probing: the interpreters
// look a definition's value up for every operand they read, where a node-based map's lookups were
// most of a long run's time. Only what the interpreters use: find, insertion by [], erase.
#pragma once

#include <cstdint>
#include <vector>

template <typename K, typename V>
class PointerMap {
public:
    struct Slot {
        K first = nullptr;  // null: empty
        V second{};
    };

    PointerMap() : slots_(16) {}

    Slot* end() const { return nullptr; }

    Slot* find(K key) {
        for (uint32_t i = Home(key);; i = (i + 1) & Mask()) {
            Slot& s = slots_[i];
            if (s.first == key) return &s;
            if (!s.first) return nullptr;
        }
    }
    const Slot* find(K key) const { return const_cast<PointerMap*>(this)->find(key); }

    V& operator[](K key) {
        uint32_t i = Home(key);
        for (;; i = (i + 1) & Mask()) {
            if (slots_[i].first == key) return slots_[i].second;
            if (!slots_[i].first) break;
        }
        if ((size_ + 1) * 4 > slots_.size() * 3) {
            Grow();
            return (*this)[key];
        }
        ++size_;
        slots_[i].first = key;
        slots_[i].second = V{};
        return slots_[i].second;
    }

    // Takes the key out; the slots after it move back so that every probe still reaches its key.
    void erase(K key) {
        uint32_t i = Home(key);
        for (;; i = (i + 1) & Mask()) {
            if (!slots_[i].first) return;
            if (slots_[i].first == key) break;
        }
        --size_;
        for (uint32_t j = (i + 1) & Mask();; j = (j + 1) & Mask()) {
            if (!slots_[j].first) break;
            // The entry at j may fill the hole at i unless its home lies cyclically in (i, j].
            const uint32_t home = Home(slots_[j].first);
            const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (between) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{};
    }

    uint32_t size() const { return size_; }

private:
    uint32_t Mask() const { return static_cast<uint32_t>(slots_.size()) - 1; }
    uint32_t Home(K key) const {
        const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
        return static_cast<uint32_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & Mask();
    }
    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        size_ = 0;
        for (Slot& s : old)
            if (s.first) (*this)[s.first] = s.second;
    }

    std::vector<Slot> slots_;
    uint32_t size_ = 0;
};
