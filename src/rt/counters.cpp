/*
 * Programs performance queries from a counter type and target, and reduces the counts they return
 * to one float. The formulas take the counts by position, so a selector row and its formula have
 * to be changed together. Begin and end also keep the context's record of the active query in step
 * with the query itself.
 */
#include "rt/counters.h"

#include "gsl/query_object.h"
#include "gsl/render_state.h"
#include "rt/backend_context.h"

namespace {

// One block's events for a counter type. Only the first count entries are meant: the rest are
// zero-filled, and 0 is itself an event that kType0 uses.
struct SelectorRow {
    uint32_t block;
    uint32_t count;
    int32_t events[4];
};

constexpr SelectorRow kType0 = {1, 2, {0, 1}};
constexpr SelectorRow kType1High = {22, 2, {7, 6}};           // targets 4-7
constexpr SelectorRow kType1Low = {21, 4, {27, 28, 29, 31}};  // targets 0-3

bool HighTarget(uint32_t target) { return target >= 4 && target <= 7; }

// The divisions guard every divisor: an idle stretch reads 0.0, never NaN or infinity.
double Ratio(double numerator, double divisor) { return divisor == 0.0 ? 0.0 : numerator / divisor; }

}  // namespace

void rtClearCounterSelectors(int32_t* selectors) {
    for (uint32_t i = 0; i < kCounterSelectors; ++i) selectors[i] = kNoCounter;
}

void rtSetCounterSelectors(int32_t* selectors, uint32_t type, uint32_t target) {
    rtClearCounterSelectors(selectors);
    const SelectorRow* row = nullptr;
    if (type == 0)
        row = &kType0;
    else if (type == 1)
        row = HighTarget(target) ? &kType1High : &kType1Low;
    if (!row) return;
    // Type 1 on target 5 uses block 22, so selectors[176] becomes 7 and selectors[177] becomes 6;
    // on target 1 it uses block 21 and fills 168 to 171.
    for (uint32_t c = 0; c < row->count; ++c) selectors[row->block * kCountersPerBlock + c] = row->events[c];
}

void rtConfigCounterSelector(int32_t* selectors, uint32_t index, uint32_t subIndex, int32_t value) {
    // Both parts are checked separately because a subIndex of 8 would otherwise land on counter 0
    // of the next block.
    if (index >= kCounterBlocks || subIndex >= kCountersPerBlock) return;
    selectors[index * kCountersPerBlock + subIndex] = value;
}

uint32_t rtCounterResultCount(const int32_t* selectors) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < kCounterSelectors; ++i)
        if (selectors[i] != kNoCounter) ++n;
    return n;
}

bool rtCounterValue(const uint64_t* counts, uint32_t countCount, uint32_t type, uint32_t target, float* out) {
    uint64_t v[4] = {};
    for (uint32_t i = 0; i < 4 && i < countCount; ++i) v[i] = counts[i];
    const uint64_t a = v[0], b = v[1], c = v[2], d = v[3];
    double value;
    if (type == 0) {
        // With a = 100 and b = 25 this gives 0.75.
        value = Ratio(static_cast<double>(a - b), static_cast<double>(a));
    } else if (type == 1 && HighTarget(target)) {
        value = Ratio(static_cast<double>(a), static_cast<double>(b));
    } else if (type == 1 && target == 1) {
        // With d = 400 the divisor is 100, so a = 25 gives 0.75.
        const double divisor = static_cast<double>(d) * 0.25;
        value = divisor == 0.0 ? 0.0 : 1.0 - static_cast<double>(a) / divisor;
    } else if (type == 1 && target == 2) {
        const double divisor = static_cast<double>(d) * 0.5;
        value = divisor == 0.0 ? 0.0 : 1.0 - static_cast<double>(a + b) / divisor;
    } else if (type == 1 && (target == 0 || target == 3)) {
        // With d = 800 and a + b + c = 300, the sum scales to 400 and the result is 0.5.
        value = d == 0 ? 0.0 : 1.0 - (static_cast<double>(a + b + c) * 4.0 / 3.0) / static_cast<double>(d);
    } else {
        return true;
    }
    *out = static_cast<float>(value);
    return true;
}

namespace {

PerformanceQueryObject* NewPerformanceQuery(BackendContext* c) {
    if (!c || !c->ctx) return nullptr;
    // The downcast relies on the type passed to Create. A null answer stays null through it, so
    // callers need one test.
    return static_cast<PerformanceQueryObject*>(QueryObject::Create(c->ctx, GS_QUERY_PERFORMANCE));
}

}  // namespace

QueryObject* rtCreateCounter(BackendContext* c, uint32_t type) {
    PerformanceQueryObject* q = NewPerformanceQuery(c);
    if (q) rtSetCounterSelectors(q->request, type, c->target);
    return q;
}

QueryObject* rtCreatePrivateCounter(BackendContext* c) {
    PerformanceQueryObject* q = NewPerformanceQuery(c);
    if (q) rtClearCounterSelectors(q->request);
    return q;
}

bool rtGetCounterValue(QueryObject* query, BackendContext* c, float* out, uint32_t type) {
    auto* q = static_cast<PerformanceQueryObject*>(query);
    // One entry for each selector, so the results fit even when a private counter has set them
    // all.
    uint64_t counts[kCounterSelectors] = {};
    q->GetResult64(c->ctx, counts);
    return rtCounterValue(counts, rtCounterResultCount(q->request), type, c->target, out);
}

void rtEndCounter(QueryObject* query, BackendContext* c) {
    gsCtx* ctx = c->ctx;
    // The performance query is recorded in the context, the other types in the render state's
    // slots.
    if (query->type == GS_QUERY_PERFORMANCE)
        ctx->perfQuery = nullptr;
    else if (ctx->renderState && query->type < GS_QUERY_SLOTS)
        ctx->renderState->queries[query->type] = nullptr;
    ctx->EndQuery(query);
}

uint32_t rtBeginCounter(QueryObject* query, BackendContext* c) {
    const uint32_t r = query->Begin(c->ctx);
    // A query that did not start leaves the current one in place.
    if (r == 0) c->ctx->perfQuery = query;
    return r;
}
