// The rings a back-end context runs from: per engine a ring of 512 pre-made queries that turns the end of
// a run into an event id and answers whether it is done, and a ring of 512 pre-mapped vertex slots the
// runs write their corners into. Both are made when the context opens, so that runs allocate nothing.
// Used by the one thread that drives the context.
#ifndef KIV_RT_EVENT_RING_H
#define KIV_RT_EVENT_RING_H

#include <cstdint>

class gsCtx;
class QueryObject;
namespace gsl {
class MemObject;
class OffsetMemoryObject;
}  // namespace gsl

constexpr uint32_t kEventRingSlots = 512;
// EventRing::IsDone's answer for a run whose work the kernel reports an engine error in.
constexpr uint32_t kEventFaulted = 2;
// Event values carry the id in their low 28 bits, so ids count modulo 2^28.
constexpr uint32_t kEventIdBits = 28;
constexpr uint32_t kEventIdMask = (1u << kEventIdBits) - 1;

// What the ring keeps of one slot, together and never across two cache lines, so that a poll reads
// one line of the ring for it.
struct alignas(16) EventSlot {
    QueryObject* query;
    // The slot's run is flushed when its mark differs from the ring's flushEpoch: Begin sets the mark
    // to the current epoch, MarkAllFlushed moves the epoch on (so marking every slot writes one
    // word), and a poll that flushed for its slot sets the mark off the epoch.
    uint32_t flushMark;
    // The context's count of finished submissions when the slot's run ended: the next ones carry
    // the run's work and its end.
    uint32_t finishedAtEnd;
};

struct EventRing {
    uint32_t flushEpoch;
    uint32_t type;  // gsQueryType of every query
    uint32_t next;  // the id the next End returns, modulo 2^28
    // Ids ended so far (saturates at 2^28): tells an id not yet handed out from one long retired.
    uint32_t ended;
    EventSlot slots[kEventRingSlots];

    void Init();
    // False when a query cannot be made; Destroy releases what was made.
    bool CreateQueries(gsCtx* ctx, uint32_t queryType);
    void Begin(gsCtx* ctx);
    // The id of the run between Begin and End.
    uint32_t End(gsCtx* ctx);
    // 1 done, 0 not done, kEventFaulted done with an engine error in its work, kEventLost when it never
    // will be. An id whose slot still holds its query is answered by that query (the first poll after
    // its run flushes the context); an id whose slot was taken again is done, because taking a slot
    // waits for the query it held; an id not handed out yet is not done. A run is lost when the kernel
    // refused, on every attempt, one of the first buffers submitted after it ended (a DMA flush submits
    // two): its work and its end never reached the GPU.
    uint32_t IsDone(uint32_t id, gsCtx* ctx);
    // Every slot's run counts as flushed from now on (until its slot begins a run again).
    void MarkAllFlushed() { ++flushEpoch; }
    bool Flushed(uint32_t slot) const { return slots[slot].flushMark != flushEpoch; }
    static constexpr uint32_t kEventLost = 3;
    void Destroy(gsCtx* ctx);
};

// Hands `bytes` written at the start of a ring memory object to the command dump (nothing while the
// dump is off), as the memory of the object's allocation at its offset.
void rtDumpRingMemory(const gsl::MemObject* memory, uint32_t bytes, const void* data);

constexpr uint32_t kVertexRingSlots = 512;
constexpr uint32_t kVertexSlotBytes = 576;  // nine streams of four float4 vertices

struct VertexSlot {
    float* cpu;
    gsl::OffsetMemoryObject* view;  // kVertexSlotBytes at slot x stride of the ring's block
};

struct VertexRing {
    VertexSlot slots[kVertexRingSlots];
    QueryObject* syncQueries[kVertexRingSlots];
    uint32_t counter;
    uint32_t stride;           // kVertexSlotBytes rounded up to the device alignment
    gsl::MemObject* block;     // kVertexRingSlots x stride bytes, mapped while the ring lives
    gsl::MemObject* single;    // 16 bytes: the single vertex (0, 0, 0, 1.0)
    float* singleCpu;

    void Init();
    // False when a memory object, a mapping, a view or a query cannot be made; Destroy releases the rest.
    bool Create(gsCtx* ctx);
    // The next slot, once the GPU is past the slot's previous use.
    VertexSlot* Next(gsCtx* ctx);
    void Destroy(gsCtx* ctx);
};

#endif
