// Buffer resources as the fetch units read them: the seven resource words of a buffer and the
// decoding of one element by its data format.
//
// Word 0 holds the low 32 bits of the buffer's byte address, word 1 its size in bytes; word 2 the
// high address bits (0-7), the element stride (8-18), the data format (20-25), the number format
// (26-27) and the signed flag (28); word 6 bits 30-31 are 3 for a valid buffer.
//
// Only data formats whose components are all 32 bits wide are decoded: a component is then its
// word as stored, whatever the number format says. How the number formats widen narrower
// components into a register is not something the simulated GPU knows, so such a fetch is refused.
// A destination channel selecting a component the format lacks reads 0, or 1.0 for w, as the
// format records of one- and two-component formats select.
#ifndef KIV_SIM_GPU_BUFFER_FETCH_H
#define KIV_SIM_GPU_BUFFER_FETCH_H

#include <cstdint>
#include <string>

namespace sim::gpu {

struct BufferResource {
    uint64_t address = 0;
    uint32_t bytes = 0;
    uint32_t stride = 0;
    uint32_t dataFormat = 0;
    uint32_t components = 0;  // 32-bit components of an element
};

// False with *why when the words are not those of a valid buffer whose format is decoded.
bool DecodeBufferResource(const uint32_t* words, BufferResource* out, std::string* why);

// Components of data format `format` when all are 32 bits wide; 0 otherwise.
uint32_t Format32Components(uint32_t format);

// The value of a destination select (0-3 a component, 4 zero, 5 one) over an element of
// `components` components.
uint32_t SelectComponent(const uint32_t* element, uint32_t components, uint32_t sel);

}  // namespace sim::gpu

#endif
