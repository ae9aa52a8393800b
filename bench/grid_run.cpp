// One compute grid run through the C interface on the default simulated device: kivCtxRunProgramGrid,
// kivCtxFlush and kivCtxIsEventDone polled to done. The time spent inside the kernel thunks (the
// simulated driver) and the wait for the simulated GPU, which runs its work on a thread of its own,
// are counted apart and taken out of the host time. The figure is the host
// time per run as a ratio to copying the run's command dwords into a plain buffer in the same
// process, the floor for writing a run's commands.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "kiv/kiv.h"
#include "kmd/kmt_entries.h"
#include "platform/d3dkmt_args.h"
#include "platform/machine.h"
#include "sim/driver.h"
#include "support/demo_program.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t gSimNanos = 0;
uint64_t gWaitNanos = 0;  // waiting for the simulated GPU, which runs beside the host
uint64_t gSubmittedBytes = 0;
uint64_t gThunkCalls = 0;
uint64_t gPhaseNanos[3] = {};  // the run, the flush, the polls: wall time of each call, thunks included
uint64_t gPhaseSimNanos[3] = {};  // the kernel thunks' part of each
uint32_t gPhase = 0;
plat::KmtEntryPoint gOriginal[plat::KMT_ENTRY_COUNT];

uint64_t Nanos(Clock::duration d) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Every kernel thunk, timed: what the simulated driver and GPU spend is theirs, not the runtime's.
template <uint32_t I>
plat::NTSTATUS Timed(void* args) {
    const Clock::time_point start = Clock::now();
    const plat::NTSTATUS status = gOriginal[I](args);
    const uint64_t inside = Nanos(Clock::now() - start);
    gSimNanos += inside;
    gPhaseSimNanos[gPhase] += inside;
    ++gThunkCalls;
    if (I == plat::KMT_Render && status >= 0)
        gSubmittedBytes += static_cast<const plat::D3DKMT_RENDER*>(args)->CommandLength;
    return status;
}

template <uint32_t... I>
void TimeThunks(std::integer_sequence<uint32_t, I...>) {
    ((gOriginal[I] = kmtEntries.entries[I], kmtEntries.entries[I] = gOriginal[I] ? Timed<I> : nullptr), ...);
}

template <uint32_t... I>
void RestoreThunks(std::integer_sequence<uint32_t, I...>) {
    ((kmtEntries.entries[I] = gOriginal[I]), ...);
}

constexpr uint32_t kElements = 640;
constexpr uint32_t kThreads = 64;

struct Setup {
    KIVContextHandle ctx = 0;
    KIVGridRun grid{};
    bool ready = false;

    Setup() {
        plat::Machine m;
        m.realSleep = false;
        plat::SetMachine(m);
        KIVDeviceHandle device = 0;
        KIVResourceHandle buffer = 0;
        KIVMemHandle mem = 0;
        KIVImageHandle image = nullptr;
        KIVModuleHandle module = 0;
        KIVNameHandle name = 0;
        const std::vector<uint8_t> bytes = DemoProgramImage();
        ready = kivInit() == 0 && kivDeviceOpen(&device, 0) == 0 && kivCtxCreate(&ctx, device) == 0 &&
                kivResAllocLocal1D(&buffer, device, kElements, 11, 0) == 0 && kivCtxGetMem(&mem, ctx, buffer) == 0 &&
                kivImageRead(&image, bytes.data(), static_cast<KIVuint>(bytes.size())) == 0 &&
                kivModuleLoad(&module, ctx, image) == 0 && kivModuleGetEntry(&grid.function, ctx, module, "main") == 0 &&
                kivModuleGetName(&name, ctx, module, "g") == 0 && kivCtxSetMem(ctx, name, mem) == 0;
        if (image) kivImageFree(image);
        grid.gridBlock = {kThreads, 1, 1};
        grid.gridSize = {kElements / kThreads, 1, 1};
    }
    ~Setup() { kivShutdown(); }

    bool Run() {
        KIVEventHandle event = 0;
        gPhase = 0;
        const Clock::time_point t0 = Clock::now();
        if (kivCtxRunProgramGrid(&event, ctx, &grid) != 0) return false;
        const Clock::time_point t1 = Clock::now();
        gPhase = 1;
        if (kivCtxFlush(ctx) != 0) return false;
        gPhase = 2;
        const Clock::time_point t2 = Clock::now();
        sim::WaitIdle();
        const Clock::time_point t3 = Clock::now();
        KIVResultCode r;
        do r = kivCtxIsEventDone(ctx, event);
        while (r == KIV_RESULT_STILL_PENDING);
        const Clock::time_point t4 = Clock::now();
        gWaitNanos += Nanos(t3 - t2);
        gPhaseNanos[0] += Nanos(t1 - t0);
        gPhaseNanos[1] += Nanos(t2 - t1);
        gPhaseNanos[2] += Nanos(t4 - t3);
        return r == KIV_RESULT_NO_ERROR;
    }
};

// Nanoseconds of one clock read, the fastest of many batches. On a virtual machine a read costs tens
// of nanoseconds, and the benchmark's own reads would otherwise count as the runtime's time.
double ClockReadNanos() {
    constexpr int kReads = 1000, kBatches = 40;
    double best = 0;
    for (int b = 0; b < kBatches; ++b) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(Clock::now());
        const double batch = static_cast<double>(Nanos(Clock::now() - start)) / kReads;
        if (b == 0 || batch < best) best = batch;
    }
    return best;
}

// The floor's copy, out of line on a cache line of its own: inlined, its loop fell wherever the
// surrounding code put it, and the floor moved from 118 to 200 ns between builds of unchanged code.
// A plain loop of word copies as before, not turned into a call of the library's block copy.
__attribute__((noinline, aligned(64), optimize("no-tree-loop-distribute-patterns"))) void CopyWords(uint32_t* __restrict destination,
                                                      const uint32_t* __restrict source, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) destination[k] = source[k];
}

// Nanoseconds per copy of `dwords` words into a plain buffer: the fastest of many short batches of
// copies, so that a neighbour's burst on a shared machine does not raise the floor (one long batch
// varied by a factor of two from run to run). The two buffers sit half a page apart modulo the
// page, so that the copy's loads never wait on its stores to the same page offset.
double FloorNanos(uint32_t dwords) {
    constexpr uint32_t kPageWords = 1024;
    const uint32_t apart = (dwords + kPageWords - 1) / kPageWords * kPageWords + kPageWords / 2;
    // Both buffers start on a cache line, as a command buffer does: where the heap happened to place
    // an unaligned vector, the copy crossed lines and the floor changed by half from build to build.
    std::vector<uint32_t> words(apart + dwords + 16, 0xC0DE0000u);
    uint32_t* source = words.data() + (16 - (reinterpret_cast<uintptr_t>(words.data()) / 4 & 15)) % 16;
    uint32_t* destination = source + apart;
    constexpr int kCopies = 1024, kBatches = 40;
    double best = 0;
    for (int b = 0; b < kBatches; ++b) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kCopies; ++i) {
            source[i % dwords] = static_cast<uint32_t>(i);
            benchmark::DoNotOptimize(source);
            CopyWords(destination, source, dwords);
            benchmark::DoNotOptimize(destination);
            benchmark::ClobberMemory();
        }
        const double batch = static_cast<double>(Nanos(Clock::now() - start)) / kCopies;
        if (b == 0 || batch < best) best = batch;
    }
    return best;
}

void GridRun(benchmark::State& st) {
    static Setup s;
    if (!s.ready || !s.Run()) {
        st.SkipWithError("no grid run on the default simulated device");
        return;
    }
    constexpr auto kThunks = std::make_integer_sequence<uint32_t, plat::KMT_ENTRY_COUNT>{};
    TimeThunks(kThunks);
    gSimNanos = 0;
    gWaitNanos = 0;
    gSubmittedBytes = 0;
    gThunkCalls = 0;
    for (uint64_t& p : gPhaseNanos) p = 0;
    for (uint64_t& p : gPhaseSimNanos) p = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : st)
        if (!s.Run()) {
            st.SkipWithError("a run failed");
            break;
        }
    const uint64_t total = Nanos(Clock::now() - start);
    RestoreThunks(kThunks);
    const double runs = static_cast<double>(st.iterations());
    // The clock reads that fall in host time: four of Run's five (the tail of its third read and the
    // head of its fourth lie in the wait, which is taken out) and one per timed kernel call (half of
    // each of its two reads lies inside the call's own interval).
    const double clockRead = ClockReadNanos();
    const double clockReadsPerRun = 4 + static_cast<double>(gThunkCalls) / runs;
    const double wall = (static_cast<double>(total) - static_cast<double>(gSimNanos + gWaitNanos)) / runs;
    const double host = wall - clockReadsPerRun * clockRead;
    const uint32_t dwords = static_cast<uint32_t>(static_cast<double>(gSubmittedBytes) / 4 / runs + 0.5);
    const double floor = FloorNanos(dwords ? dwords : 1);
    st.counters["host_ns_per_run"] = host;
    st.counters["clock_reads_ns_per_run"] = clockReadsPerRun * clockRead;  // taken out of host_ns_per_run
    st.counters["sim_ns_per_run"] = static_cast<double>(gSimNanos + gWaitNanos) / runs;
    st.counters["dwords_per_run"] = dwords;
    st.counters["floor_ns"] = floor;
    st.counters["run_ns"] = static_cast<double>(gPhaseNanos[0]) / runs;
    st.counters["flush_ns"] = static_cast<double>(gPhaseNanos[1]) / runs;
    st.counters["poll_ns"] = static_cast<double>(gPhaseNanos[2]) / runs;
    // Each phase without its kernel thunks (their clock reads still in): where the host time lies.
    st.counters["run_host_ns"] = static_cast<double>(gPhaseNanos[0] - gPhaseSimNanos[0]) / runs;
    st.counters["flush_host_ns"] = static_cast<double>(gPhaseNanos[1] - gPhaseSimNanos[1]) / runs;
    st.counters["poll_host_ns"] = static_cast<double>(gPhaseNanos[2] - gPhaseSimNanos[2]) / runs;
    st.counters["host_to_floor"] = host / floor;  // to beat: at most 20
}

BENCHMARK(GridRun)->MinTime(0.5);

}  // namespace
