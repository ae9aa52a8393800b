// Base classes of the graphics-service layer's objects. Objects live in C heap storage (so that an
// allocation failure is a return value) and are destroyed through their virtual destructor.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

class GSLHeapObject {};

class GSLTypedObject : public GSLHeapObject {
public:
    virtual ~GSLTypedObject() = default;
};

class GSLObject : public GSLTypedObject {
protected:
    uint32_t reservedWord_ = 0;  // always 0
};

// Constructs a T in fresh heap storage; null when the heap refuses it.
template <class T, class... A>
T* gslNewObject(A&&... args) {
    void* p = std::malloc(sizeof(T));
    return p ? new (p) T(static_cast<A&&>(args)...) : nullptr;
}

// Runs the object's destructor and frees its storage; null is ignored.
inline void gslDeleteObject(GSLTypedObject* obj) {
    if (!obj) return;
    obj->~GSLTypedObject();
    std::free(obj);
}
