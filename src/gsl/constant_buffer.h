// A constant buffer bound to a (stage, slot) of a render state: the hardware record the bind entries
// receive, and the memory it was made over (a reference).
#pragma once

#include <cstdint>

#include "gsl/gsl_object.h"

namespace gsl {
class MemObject;
}

class ConstantBufferObject : public GSLTypedObject {
public:
    void* hwRecord = nullptr;
    gsl::MemObject* memory = nullptr;
    uint32_t slot = 0;
};
