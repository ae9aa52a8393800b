// The validated draw with nothing dirty against the bare draw entry on the same context and chip, in
// one run. Both rewind the command buffer between batches so neither pays for submissions; the figure
// is the ratio of the two times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gsl/adaptor.h"
#include "gsl/gs_ctx.h"
#include "gsl/render_state.h"
#include "platform/machine.h"
#include "sim/driver.h"

namespace {

struct Setup {
    plat::Machine machine;
    gsAdaptor* adaptor = nullptr;
    gsCtx* ctx = nullptr;
    RenderStateObject* state = nullptr;

    Setup() {
        // The source tree: $KIV_SOURCE_DIR, else the one this was built from (__FILE__ may be relative
        // to the build folder, so it does not serve).
        const char* env = std::getenv("KIV_SOURCE_DIR");
        const std::string root = env ? env : KIV_SOURCE_DIR;
        const std::string path = root + "/tests/machines/chip19.machine";
        std::string error;
        if (!plat::LoadMachineFile(path.c_str(), &machine, &error)) return;
        machine.realSleep = false;
        plat::SetMachine(machine);
        sim::Reset();
        adaptor = gsAdaptor::Open(nullptr, nullptr, nullptr);
        if (adaptor) ctx = gsCtx::Create(adaptor);
        if (ctx) state = RenderStateObject::Create(ctx);
        if (state) {
            ctx->SetRenderState(state);
            ctx->Draw(4, 3, 1);  // leaves nothing dirty
        }
    }
    ~Setup() {
        if (ctx) ctx->SetRenderState(nullptr);
        if (state) RenderStateObject::Destroy(state, ctx);
        if (ctx) gsCtx::Destroy(ctx);
        if (adaptor) gsAdaptor::Close(adaptor);
    }
    // Drops what the batch wrote; the stream is never submitted.
    void Rewind() {
        HwlCmdBuf* b = ctx->mainStream.hwl;
        b->write = b->begin;
        b->relocWrite = b->relocBegin;
    }
};

Setup& Shared() {
    static Setup s;
    return s;
}

constexpr int kBatch = 64;

void BareDrawAuto(benchmark::State& st) {
    Setup& s = Shared();
    if (!s.state) {
        st.SkipWithError("no chip-19 context");
        return;
    }
    for (auto _ : st) {
        for (int i = 0; i < kBatch; ++i) s.ctx->funcs.draw.hwlDrawAuto(s.state->hwl, 4, 3, 0, 1);
        st.PauseTiming();
        s.Rewind();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * kBatch);
}

void ValidatedDraw(benchmark::State& st) {
    Setup& s = Shared();
    if (!s.state) {
        st.SkipWithError("no chip-19 context");
        return;
    }
    for (auto _ : st) {
        for (int i = 0; i < kBatch; ++i) s.ctx->Draw(4, 3, 1);
        st.PauseTiming();
        s.Rewind();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * kBatch);
}

BENCHMARK(BareDrawAuto);
BENCHMARK(ValidatedDraw);

}  // namespace
