// Packet words of the OBEL-class command stream that many entries write: type-0 register runs and
// singles, the predicate over a few dwords, and the context's attached buffer.
#pragma once

#include <cassert>
#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/obel/context.h"
#include "hwl/obel/obel_pm4.h"

inline uint32_t* hwlObelPutReg(uint32_t* w, uint32_t reg, uint32_t value) {
    w[0] = reg;
    w[1] = value;
    return w + 2;
}

inline HwlCmdBuf* hwlObelAttached(ObelContext* c) {
    assert(c->cmdBuf && "packets need an attached buffer");
    return c->cmdBuf;
}
