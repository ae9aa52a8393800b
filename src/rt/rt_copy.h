// Copies between two memory views of one context: on the DMA engine when the device, the setting and
// both surfaces allow it, otherwise as a draw of the built-in copy programs on the shader engine. Either
// way the copy ends with an event on the engine that ran it.
#ifndef KIV_RT_RT_COPY_H
#define KIV_RT_RT_COPY_H

#include "rt/backend_context.h"

// Always true; the event is {0, id} for a DMA copy and {1, id} for a shader copy.
bool rtCopyMemory(BackendContext* context, RtEventPair* event, gsl::MemObject* source,
                  gsl::MemObject* destination);
// Draws the whole source, scaled, over the destination's rectangle with `block`'s copy programs; the
// block's render state is current after it, with no input 0 and no output 0 bound.
void rtShaderCopy(gsl::MemObject* source, VertexRing* ring, gsl::MemObject* destination, gsCtx* ctx,
                  ProgramStateBlock* block);

#endif
