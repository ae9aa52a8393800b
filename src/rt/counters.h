// Counters: the selectors a counter of a type programs into its performance query, and the one float
// read back from the query's counts. The query itself is the graphics-service performance query; these
// routines see only its selector array (one int32 per block x 8 + counter, -1 = none) and its counts.
#ifndef KIV_RT_COUNTERS_H
#define KIV_RT_COUNTERS_H

#include <cstdint>

constexpr uint32_t kCounterBlocks = 46;
constexpr uint32_t kCountersPerBlock = 8;
constexpr uint32_t kCounterSelectors = kCounterBlocks * kCountersPerBlock;  // 368
constexpr int32_t kNoCounter = -1;

class QueryObject;      // the graphics-service query
struct BackendContext;  // a context's back end

// One counter handle of a context.
struct CounterRecord {
    uint32_t type;  // counter type; private counters record 0
    QueryObject* query;
    uint8_t active;  // 1 between Begin and End
};

// The performance query of a counter of `type` on the context's target, or null.
QueryObject* rtCreateCounter(BackendContext* ctx, uint32_t type);
// A performance query with every selector -1, or null.
QueryObject* rtCreatePrivateCounter(BackendContext* ctx);
// The counter's float from the query's 64-bit results (waiting for them); types without a formula
// leave *out unwritten. Always true.
bool rtGetCounterValue(QueryObject* query, BackendContext* ctx, float* out, uint32_t type);
// Begin: the query becomes the context's current performance query when it starts (answer 0).
uint32_t rtBeginCounter(QueryObject* query, BackendContext* ctx);
// End: the query stops being the context's active query of its type and ends.
void rtEndCounter(QueryObject* query, BackendContext* ctx);

// Every selector -1 (what a private counter starts with).
void rtClearCounterSelectors(int32_t* selectors);
// Clears, then sets the selectors of a counter of `type` on `target`; types without a row set none.
void rtSetCounterSelectors(int32_t* selectors, uint32_t type, uint32_t target);
// A private counter's selector (block `index`, counter `subIndex`) = value; out-of-range positions are
// ignored.
void rtConfigCounterSelector(int32_t* selectors, uint32_t index, uint32_t subIndex, int32_t value);
// Number of counts the query returns for these selectors (one per selector that is not -1).
uint32_t rtCounterResultCount(const int32_t* selectors);

// The counter's float from the query's counts (A, B, C, D = counts[0..3]; missing counts read 0).
// Types without a formula leave *out unwritten. Always true.
bool rtCounterValue(const uint64_t* counts, uint32_t countCount, uint32_t type, uint32_t target, float* out);

#endif
