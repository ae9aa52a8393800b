// A compute function in machine code runs through the C interface on the simulated device and
// changes the buffers an application bound: module load, names bound with kivCtxSetMem, a grid
// run, its event and the read-back, with the runtime's own global-buffer and constant-buffer
// bindings and their relocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/kiv.h"
#include "kmd/program_image.h"
#include "platform/machine.h"
#include "sim/command_processor.h"
#include "sim/driver.h"
#include "support/demo_program.h"
#include "support/il_asm.h"
#include "tests/sim/gpu_program.h"

namespace {

// The bytes of a program image holding one compute encoding for the machine (empty on failure).
std::vector<uint8_t> ComputeImage(uint32_t machine, const ImageEncoding& e) {
    std::vector<uint8_t> bytes;
    ImageEncodingList* list = rtImageNewList();
    uint32_t size = 0;
    void* block = nullptr;
    if (list && rtImageAddEncoding(list, machine, PROGRAM_COMPUTE, e) == 1 && rtImageWrite(&size, &block, list) == 1)
        bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    rtImageDestroy(list);
    return bytes;
}

constexpr uint32_t kThreads = 64, kGroups = 3, kElements = kThreads * kGroups, kFormatFloat32 = 11;

// Thread t adds line 0 of constant buffer 0 to element t of the global buffer (four integers):
// R3.x = 4t (the element's dword), R4 := the element (ring read), R5 := cb0 line 0 (a vertex fetch
// from buffer 128 indexed by R0.z, which is 0), R4 += R5 channel by channel, and R4.x += channel y
// of the same line read through the constant cache (bank 0 locked on buffer 0), written back.
std::vector<uint8_t> ImageOf(const gputest::Program& p);

std::vector<uint8_t> AddImage() {
    gputest::Program p(ISA_FIELDS_GEN1B);
    p.Clause(8);
    p.Op2(52, 3, 0, gputest::R(0, 1), gputest::R(0, 1), true);  // ADD_INT: 2t
    p.Op2(52, 3, 0, gputest::PV(0), gputest::PV(0), true);      // 4t
    p.EndClause();
    const uint32_t all[4] = {0, 1, 2, 3};
    p.FetchClause(2, {p.MemRead(4, all, 0, true, 3, 0), p.VFetch(5, 128, 0, 2, 0)});
    p.Clause(8);
    for (uint32_t c = 0; c < 4; ++c) p.Op2(52, 4, c, gputest::R(4, c), gputest::R(5, c), c == 3);
    p.Op2(52, 4, 0, gputest::R(4, 0), gputest::Src{128, 1}, true);
    p.Kcache(0, 0, 1, 0);
    p.EndClause();
    p.MemRingWrite(1, 4, 3, 0xF, 1, 0);
    p.EndOfProgram();
    return ImageOf(p);
}

// A program that never ends: word 0 jumps to itself while boolean constant 0 is false (condition 2
// takes the jump when the constant is not true), which the runtime leaves at 0.
std::vector<uint8_t> EndlessImage() {
    gputest::Program p(ISA_FIELDS_GEN1B);
    p.CfCond(10, 0, 2, 0);
    p.EndOfProgram();
    return ImageOf(p);
}

// The image of a compute function "main" with the global buffer "g" and constant buffer "cb0",
// groups of kThreads threads.
std::vector<uint8_t> ImageOf(const gputest::Program& p) {
    static const uint32_t kGlobals[] = {0};
    static const uint32_t kConstBuffers[] = {0, 256};
    static const uint32_t kInfo[] = {0x80000003, 0, 0x80000004, 0, 0x80000006, kThreads, 0x8000000A, 1};
    static const ImageSymbol kSymbols[] = {{"g", 0, NOTE_GLOBAL_BUFFERS}, {"cb0", 0, NOTE_CONST_BUFFERS}};
    ImageEncoding e{};
    e.globalBuffers = ImageWords{1, kGlobals};
    e.constBuffers = ImagePairs{1, kConstBuffers};
    e.programInfo = ImagePairs{4, kInfo};
    e.text = reinterpret_cast<const uint8_t*>(p.Image().data());
    e.textSize = static_cast<uint32_t>(p.Image().size() * 4);
    e.symbolCount = 2;
    e.symbols = kSymbols;
    return ComputeImage(MACHINE_IXAR_2A, e);
}

KIVResultCode Wait(KIVContextHandle ctx, KIVEventHandle event) {
    KIVResultCode r;
    do r = kivCtxIsEventDone(ctx, event);
    while (r == KIV_RESULT_STILL_PENDING);
    return r;
}

// Loads the image's module, binds `data` (kElements elements of four words) to "g" and the 64
// words of `params` to "cb0", runs `groups` groups of kThreads threads and leaves in `data` what
// the run wrote back.
// An input resource i0 of one 32-bit float per element: a buffer (height 0) or a 2D resource.
struct InputResource {
    uint32_t width, height;
    std::vector<uint32_t> words;  // row by row
    // A 2D input in device-local memory, filled by kivMemCopy from a remote one.
    bool local = false;
};

// With `scratchWords`, at least that many words of remote memory are bound to the scratch buffer "s".
void RunModule(const std::vector<uint8_t>& bytes, uint32_t groups, std::vector<uint32_t>& data,
               const uint32_t (&params)[64], const InputResource* input = nullptr, uint32_t scratchWords = 0) {
    plat::Machine m;
    m.realSleep = false;
    plat::SetMachine(m);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
    KIVDeviceHandle device = 0;
    KIVContextHandle ctx = 0;
    KIVResourceHandle dataRes = 0, paramsRes = 0;
    KIVMemHandle dataMem = 0, paramsMem = 0;
    KIVImageHandle image = nullptr;
    KIVModuleHandle module = 0;
    KIVFuncHandle func = 0;
    KIVNameHandle g = 0, cb0 = 0;
    KIVuint pitch = 0;
    ASSERT_EQ(kivDeviceOpen(&device, 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxCreate(&ctx, device), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivResAllocRemote1D(&dataRes, &device, 1, 4 * kElements, kFormatFloat32, 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivResAllocRemote1D(&paramsRes, &device, 1, 64, kFormatFloat32, 0), KIV_RESULT_NO_ERROR);
    uint32_t* words = nullptr;
    ASSERT_EQ(kivResMap(reinterpret_cast<void**>(&words), &pitch, dataRes, 0), KIV_RESULT_NO_ERROR);
    std::memcpy(words, data.data(), 16 * kElements);
    ASSERT_EQ(kivResUnmap(dataRes), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivResMap(reinterpret_cast<void**>(&words), &pitch, paramsRes, 0), KIV_RESULT_NO_ERROR);
    std::memcpy(words, params, sizeof params);
    ASSERT_EQ(kivResUnmap(paramsRes), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxGetMem(&dataMem, ctx, dataRes), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxGetMem(&paramsMem, ctx, paramsRes), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivImageRead(&image, bytes.data(), static_cast<KIVuint>(bytes.size())), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivModuleLoad(&module, ctx, image), KIV_RESULT_NO_ERROR) << kivGetErrorString();
    ASSERT_EQ(kivModuleGetEntry(&func, ctx, module, "main"), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivModuleGetName(&g, ctx, module, "g"), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivModuleGetName(&cb0, ctx, module, "cb0"), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxSetMem(ctx, g, dataMem), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxSetMem(ctx, cb0, paramsMem), KIV_RESULT_NO_ERROR);
    if (input) {
        // Input 0, "i0": one 32-bit float per element.
        KIVResourceHandle inputRes = 0;
        KIVMemHandle inputMem = 0;
        KIVNameHandle i0 = 0;
        if (input->height == 0) {
            ASSERT_EQ(kivResAllocRemote1D(&inputRes, &device, 1, input->width, kFormatFloat32, 0), KIV_RESULT_NO_ERROR);
        } else {
            ASSERT_EQ(kivResAllocRemote2D(&inputRes, &device, 1, input->width, input->height, kFormatFloat32, 0),
                      KIV_RESULT_NO_ERROR);
        }
        ASSERT_EQ(kivResMap(reinterpret_cast<void**>(&words), &pitch, inputRes, 0), KIV_RESULT_NO_ERROR);
        for (uint32_t y = 0; y < std::max(input->height, 1u); ++y)
            std::memcpy(words + y * pitch, input->words.data() + y * input->width, 4 * input->width);
        ASSERT_EQ(kivResUnmap(inputRes), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxGetMem(&inputMem, ctx, inputRes), KIV_RESULT_NO_ERROR);
        if (input->local) {
            KIVResourceHandle localRes = 0;
            KIVMemHandle localMem = 0;
            KIVEventHandle copied = 0;
            ASSERT_EQ(kivResAllocLocal2D(&localRes, device, input->width, input->height, kFormatFloat32, 0),
                      KIV_RESULT_NO_ERROR);
            ASSERT_EQ(kivCtxGetMem(&localMem, ctx, localRes), KIV_RESULT_NO_ERROR);
            ASSERT_EQ(kivMemCopy(&copied, ctx, inputMem, localMem, 0), KIV_RESULT_NO_ERROR) << kivGetErrorString();
            ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
            ASSERT_EQ(Wait(ctx, copied), KIV_RESULT_NO_ERROR);
            inputMem = localMem;
        }
        ASSERT_EQ(kivModuleGetName(&i0, ctx, module, "i0"), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxSetMem(ctx, i0, inputMem), KIV_RESULT_NO_ERROR) << kivGetErrorString();
    }
    if (scratchWords) {
        KIVResourceHandle scratchRes = 0;
        KIVMemHandle scratchMem = 0;
        KIVNameHandle scratch = 0;
        // Rows of 4096 words: more than a one-dimensional resource holds.
        ASSERT_EQ(kivResAllocRemote2D(&scratchRes, &device, 1, 4096, (scratchWords + 4095) / 4096, kFormatFloat32, 0),
                  KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxGetMem(&scratchMem, ctx, scratchRes), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivModuleGetName(&scratch, ctx, module, "s"), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxSetMem(ctx, scratch, scratchMem), KIV_RESULT_NO_ERROR) << kivGetErrorString();
    }
    KIVGridRun grid{};
    grid.function = func;
    grid.gridBlock = {kThreads, 1, 1};
    grid.gridSize = {groups, 1, 1};
    KIVEventHandle event = 0;
    ASSERT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), KIV_RESULT_NO_ERROR) << kivGetErrorString();
    ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(Wait(ctx, event), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivResMap(reinterpret_cast<void**>(&words), &pitch, dataRes, 0), KIV_RESULT_NO_ERROR);
    std::memcpy(data.data(), words, 16 * kElements);
    ASSERT_EQ(kivResUnmap(dataRes), KIV_RESULT_NO_ERROR);
    kivImageFree(image);
    EXPECT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
}

TEST(GpuCInterface, AComputeRunChangesTheBoundGlobalBufferByTheBoundConstants) {
    std::vector<uint32_t> words(4 * kElements);
    for (uint32_t i = 0; i < 4 * kElements; ++i) words[i] = 1000 * i;
    const uint32_t line0[4] = {1, 2, 3, 0x80000000u};
    uint32_t params[64] = {};
    std::memcpy(params, line0, sizeof line0);
    ASSERT_NO_FATAL_FAILURE(RunModule(AddImage(), kGroups, words, params));
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < 4 * kElements; ++i) {
        const uint32_t want = 1000 * i + line0[i % 4] + (i % 4 == 0 ? line0[1] : 0);
        if (words[i] != want && wrong++ < 4) ADD_FAILURE() << "word " << i << ": " << words[i] << ", expected " << want;
    }
    EXPECT_EQ(wrong, 0u);
}

// One context with the global buffer and constant buffer of ImageOf's functions bound, in which
// modules are loaded and run.
struct Session {
    KIVDeviceHandle device = 0;
    KIVContextHandle ctx = 0;
    KIVResourceHandle dataRes = 0, paramsRes = 0;
    KIVMemHandle dataMem = 0, paramsMem = 0;

    void Open() {
        plat::Machine m;
        m.realSleep = false;
        plat::SetMachine(m);
        ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivDeviceOpen(&device, 0), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxCreate(&ctx, device), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivResAllocRemote1D(&dataRes, &device, 1, 4 * kElements, kFormatFloat32, 0), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivResAllocRemote1D(&paramsRes, &device, 1, 64, kFormatFloat32, 0), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxGetMem(&dataMem, ctx, dataRes), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxGetMem(&paramsMem, ctx, paramsRes), KIV_RESULT_NO_ERROR);
    }
    // Fills a mapped resource with `words`, or reads it back into them.
    void Access(KIVResourceHandle res, uint32_t* words, uint32_t count, bool write) {
        uint32_t* p = nullptr;
        KIVuint pitch = 0;
        ASSERT_EQ(kivResMap(reinterpret_cast<void**>(&p), &pitch, res, 0), KIV_RESULT_NO_ERROR);
        if (write) std::memcpy(p, words, 4ull * count);
        else std::memcpy(words, p, 4ull * count);
        ASSERT_EQ(kivResUnmap(res), KIV_RESULT_NO_ERROR);
    }
    // Loads the image's module, binds both buffers and runs `groups` groups; flushed.
    void Run(const std::vector<uint8_t>& bytes, uint32_t groups, KIVEventHandle* event) {
        KIVImageHandle image = nullptr;
        KIVModuleHandle module = 0;
        KIVFuncHandle func = 0;
        KIVNameHandle g = 0, cb0 = 0;
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(kivImageRead(&image, bytes.data(), static_cast<KIVuint>(bytes.size())), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivModuleLoad(&module, ctx, image), KIV_RESULT_NO_ERROR) << kivGetErrorString();
        kivImageFree(image);
        ASSERT_EQ(kivModuleGetEntry(&func, ctx, module, "main"), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivModuleGetName(&g, ctx, module, "g"), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivModuleGetName(&cb0, ctx, module, "cb0"), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxSetMem(ctx, g, dataMem), KIV_RESULT_NO_ERROR);
        ASSERT_EQ(kivCtxSetMem(ctx, cb0, paramsMem), KIV_RESULT_NO_ERROR);
        KIVGridRun grid{};
        grid.function = func;
        grid.gridBlock = {kThreads, 1, 1};
        grid.gridSize = {groups, 1, 1};
        ASSERT_EQ(kivCtxRunProgramGrid(event, ctx, &grid), KIV_RESULT_NO_ERROR) << kivGetErrorString();
        ASSERT_EQ(kivCtxFlush(ctx), KIV_RESULT_NO_ERROR);
    }
};

// A dispatch that cannot run to its end (here one that never ends, which the simulated GPU stops)
// has done nothing the caller asked for: its event answers failure rather than done, and keeps
// answering so. The fault stays with that work: the device takes the next run, writes its fence
// and the run's results as ever.
TEST(GpuCInterface, AnEventWhoseDispatchFaultedAnswersFailureAndLaterWorkRuns) {
    sim::TakeCommandErrors();
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    std::vector<uint32_t> words(4 * kElements, 7);
    const uint32_t line0[4] = {1, 2, 3, 4};
    uint32_t params[64] = {};
    std::memcpy(params, line0, sizeof line0);
    ASSERT_NO_FATAL_FAILURE(s.Access(s.dataRes, words.data(), 4 * kElements, true));
    ASSERT_NO_FATAL_FAILURE(s.Access(s.paramsRes, params, 64, true));

    KIVEventHandle endless = 0, add = 0;
    ASSERT_NO_FATAL_FAILURE(s.Run(EndlessImage(), 1, &endless));
    EXPECT_EQ(Wait(s.ctx, endless), KIV_RESULT_OPERATIONAL_ERROR);
    EXPECT_EQ(kivCtxIsEventDone(s.ctx, endless), KIV_RESULT_OPERATIONAL_ERROR);
    const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("runs past"), std::string::npos) << errors[0].message;

    ASSERT_NO_FATAL_FAILURE(s.Run(AddImage(), kGroups, &add));
    EXPECT_EQ(Wait(s.ctx, add), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(kivCtxIsEventDone(s.ctx, endless), KIV_RESULT_OPERATIONAL_ERROR);
    ASSERT_NO_FATAL_FAILURE(s.Access(s.dataRes, words.data(), 4 * kElements, false));
    // Each element is 7 + its line-0 channel, and x also gains line 0's y through the constant cache.
    const uint32_t want[4] = {7 + 1 + 2, 7 + 2, 7 + 3, 7 + 4};
    for (uint32_t i = 0; i < 4 * kElements; ++i) ASSERT_EQ(words[i], want[i % 4]) << "word " << i;
    EXPECT_TRUE(sim::CommandErrors().empty());
    EXPECT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
}

// The simulated GPU runs beside the host: a grid of 2^25 groups of 64 (minutes of simulated work)
// leaves the flush at once and its event pending while the GPU works on it; shutting down with
// the work still running abandons it rather than waiting for it.
TEST(GpuCInterface, AHugeGridLeavesTheFlushAtOnceAndItsEventPending) {
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    gputest::Program p(ISA_FIELDS_GEN1B);
    p.EndOfProgram();
    const auto start = std::chrono::steady_clock::now();
    KIVEventHandle event = 0;
    ASSERT_NO_FATAL_FAILURE(s.Run(ImageOf(p), 1u << 25, &event));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0) << "the run and flush did the grid's work on the calling thread";
    EXPECT_EQ(kivCtxIsEventDone(s.ctx, event), KIV_RESULT_STILL_PENDING);
    EXPECT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
    EXPECT_EQ(sim::ContextCount(), 0u);
    EXPECT_TRUE(sim::CommandErrors().empty());
}

// The demo's IL program, compiled for the device when its module loads: for k = 0 to 3, element
// cb0[1].k := element cb0[0].k squared plus cb0[2], four floats each; every other element stays.
TEST(GpuCInterface, AComputeProgramCompiledFromIlLoadsAndRuns) {
    std::vector<uint32_t> words(4 * kElements);
    for (uint32_t i = 0; i < 4 * kElements; ++i) {
        const float f = static_cast<float>(i);
        std::memcpy(&words[i], &f, 4);
    }
    // Read elements 3-6, write elements 100-103, add 2.5.
    const float addend = 2.5f;
    uint32_t params[64] = {};
    for (uint32_t k = 0; k < 4; ++k) {
        params[k] = 3 + k;
        params[4 + k] = 100 + k;
        std::memcpy(&params[8 + k], &addend, 4);
    }
    ASSERT_NO_FATAL_FAILURE(RunModule(DemoIlProgramImage(), 1, words, params));
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < 4 * kElements; ++i) {
        const uint32_t element = i / 4;
        // Element 100 + k channel c: (4 (3 + k) + c)^2 + 2.5, e.g. float 400 = 12^2 + 2.5 = 146.5.
        float want = static_cast<float>(i);
        if (element >= 100 && element < 104) {
            const float x = static_cast<float>(4 * (element - 100 + 3) + i % 4);
            want = x * x + addend;
        }
        float got;
        std::memcpy(&got, &words[i], 4);
        if (got != want && wrong++ < 4) ADD_FAILURE() << "float " << i << ": " << got << ", expected " << want;
    }
    EXPECT_EQ(wrong, 0u);
    float at400;
    std::memcpy(&at400, &words[400], 4);
    EXPECT_EQ(at400, 146.5f);
}

// An IL compute image reading the global buffer "g", constant buffer "cb0" and, when it has one,
// input "i0".
std::vector<uint8_t> InputImage(const char* text, bool withInput = true) {
    const std::vector<uint32_t> il = ilAsm(text);
    static const uint32_t kGlobals[] = {0}, kInputs[] = {0};
    static const uint32_t kConstBuffers[] = {0, 256};
    static const ImageSymbol kSymbols[] = {
        {"g", 0, NOTE_GLOBAL_BUFFERS}, {"cb0", 0, NOTE_CONST_BUFFERS}, {"i0", 0, NOTE_INPUTS}};
    ImageEncoding e{};
    e.text = reinterpret_cast<const uint8_t*>(il.data());
    e.textSize = static_cast<uint32_t>(il.size() * 4);
    e.globalBuffers = ImageWords{1, kGlobals};
    if (withInput) e.inputs = ImageWords{1, kInputs};
    e.constBuffers = ImagePairs{1, kConstBuffers};
    e.symbolCount = withInput ? 3 : 2;
    e.symbols = kSymbols;
    return ComputeImage(MACHINE_IL_2, e);
}

// A compute program compiled from IL whose indexed temporary array of 160 rows is larger than the
// register file keeps it in the scratch buffer "s" bound to it: two groups of 64, each thread
// writes x[A_TID] := A_TID and x[150] := cb0[0], then element A_TID of "g" := x[A_TID] + x[150],
// integer by integer: element 100 holds (100 + 7, 100 + 8, 100 + 9, 100 + 10). Each thread has 160
// rows of 16 bytes of its own: 128 threads need 128 x 160 x 4 words.
TEST(GpuCInterface, AComputeProgramKeepsALargeArrayInTheBoundScratchBuffer) {
    const std::vector<uint32_t> il = ilAsm(
        "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\ndcl_indexed_temp_array r0[imm=160]\n"
        "mov r5, t41:0.xxxx\nmov t30:0[idx=r5.x], r5\nmov t30:0[imm=150], cb0[imm=0]\n"
        "mov r6, t30:0[idx=r5.x]\ni_add r6, r6, t30:0[imm=150]\nmov t38:0[idx=r5.x], r6\nend\n");
    static const uint32_t kGlobals[] = {0}, kScratch[] = {0};
    static const uint32_t kConstBuffers[] = {0, 256};
    static const ImageSymbol kSymbols[] = {
        {"g", 0, NOTE_GLOBAL_BUFFERS}, {"cb0", 0, NOTE_CONST_BUFFERS}, {"s", 0, NOTE_SCRATCH_BUFFERS}};
    ImageEncoding e{};
    e.text = reinterpret_cast<const uint8_t*>(il.data());
    e.textSize = static_cast<uint32_t>(il.size() * 4);
    e.globalBuffers = ImageWords{1, kGlobals};
    e.scratchBuffers = ImageWords{1, kScratch};
    e.constBuffers = ImagePairs{1, kConstBuffers};
    e.symbolCount = 3;
    e.symbols = kSymbols;
    const std::vector<uint8_t> bytes = ComputeImage(MACHINE_IL_2, e);
    std::vector<uint32_t> words(4 * kElements, 0xEEEEEEEEu);
    uint32_t params[64] = {};
    for (uint32_t c = 0; c < 4; ++c) params[c] = 7 + c;
    ASSERT_NO_FATAL_FAILURE(RunModule(bytes, 2, words, params, nullptr, 2 * kThreads * 160 * 4));
    for (const auto& err : sim::TakeCommandErrors()) ADD_FAILURE() << err.message;
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kElements; ++i) {
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t want = i < 2 * kThreads ? i + 7 + c : 0xEEEEEEEEu;
            if (words[4 * i + c] != want && wrong++ < 4)
                ADD_FAILURE() << "element " << i << "." << "xyzw"[c] << ": " << words[4 * i + c] << ", expected " << want;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// A compute program compiled from IL stores its thread ids where its absolute id points: element
// A_TID of "g" := (TID, A_TID, T_BID, cb0[0].w). The compiler takes the ids apart from the packed
// form that the runtime's set-up register asks for; three groups of 64: element 130 holds
// (130 - 128, 130, 2, w).
TEST(GpuCInterface, AComputeProgramCompiledFromIlStoresItsThreadIds) {
    const std::vector<uint8_t> bytes = InputImage(
        "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\nmov r3, cb0[imm=0]\nmov r3.x, t40:0.x\n"
        "mov r3.y, t41:0.x\nmov r3.z, t42:0.x\nmov t38:0[idx=t41:0.x], r3\nend\n", false);
    std::vector<uint32_t> words(4 * kElements, 0xEEEEEEEEu);
    uint32_t params[64] = {};
    params[3] = 0x5A5A;
    ASSERT_NO_FATAL_FAILURE(RunModule(bytes, kGroups, words, params));
    for (const auto& e : sim::TakeCommandErrors()) ADD_FAILURE() << e.message;
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kElements; ++i) {
        const uint32_t want[4] = {i % kThreads, i, i / kThreads, 0x5A5A};
        for (uint32_t c = 0; c < 4; ++c) {
            if (words[4 * i + c] != want[c] && wrong++ < 4)
                ADD_FAILURE() << "element " << i << "." << "xyzw"[c] << ": " << words[4 * i + c] << ", expected " << want[c];
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// A compute program from IL that loads from its input resource i0 declared as a buffer (dimension
// 7) reads it with a vertex fetch, which needs the buffer form of the resource words, while every
// input of a program image is bound in the texture form (an image input becomes a kind-4 input
// entry, which never sets the buffer flag of its slot). The module loads; a run of the function is
// refused with 1 and a detail naming the input, instead of running reading the wrong form.
TEST(GpuCInterface, ARunOfAComputeFunctionReadingItsInputAsABufferIsRefused) {
    const std::vector<uint8_t> bytes = InputImage(
        "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\ndcl_resource[ctrl=0 bits=0x07000000] 0\n"
        "mov r0, cb0[imm=0]\nmov r1, cb0[imm=1]\nload[ctrl=0] r2, r0.x\nmov t38:0[idx=r1.x], r2\nend\n");
    plat::Machine m;
    m.realSleep = false;
    plat::SetMachine(m);
    ASSERT_EQ(kivInit(), KIV_RESULT_NO_ERROR);
    KIVDeviceHandle device = 0;
    KIVContextHandle ctx = 0;
    KIVImageHandle image = nullptr;
    KIVModuleHandle module = 0;
    KIVFuncHandle func = 0;
    ASSERT_EQ(kivDeviceOpen(&device, 0), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivCtxCreate(&ctx, device), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivImageRead(&image, bytes.data(), static_cast<KIVuint>(bytes.size())), KIV_RESULT_NO_ERROR);
    ASSERT_EQ(kivModuleLoad(&module, ctx, image), KIV_RESULT_NO_ERROR) << kivGetErrorString();
    ASSERT_EQ(kivModuleGetEntry(&func, ctx, module, "main"), KIV_RESULT_NO_ERROR);
    KIVGridRun grid{};
    grid.function = func;
    grid.gridBlock = {kThreads, 1, 1};
    grid.gridSize = {1, 1, 1};
    KIVEventHandle event = 5;
    const size_t draws = sim::Draws().size();
    EXPECT_EQ(kivCtxRunProgramGrid(&event, ctx, &grid), KIV_RESULT_OPERATIONAL_ERROR);
    const std::string detail = kivGetErrorString();
    EXPECT_NE(detail.find("input i0 is declared as a buffer"), std::string::npos) << detail;
    EXPECT_EQ(event, 0u);
    EXPECT_EQ(sim::Draws().size(), draws) << "nothing ran";
    kivImageFree(image);
    EXPECT_EQ(kivShutdown(), KIV_RESULT_NO_ERROR);
}

// The same one-dimensional input read the way every input is bound, as a texture: a 1D resource is
// described as a two-dimensional texture one texel high, so the program declares it 2D and loads
// texel (cb0[0].x, cb0[0].y) = (7, 0); element 7 holds 0x5000 + 7.
TEST(GpuCInterface, AComputeProgramLoadsAnElementOfItsOneDimensionalInputAsATexel) {
    const std::vector<uint8_t> bytes = InputImage(
        "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\ndcl_resource[ctrl=0 bits=0x02000000] 0\n"
        "mov r0, cb0[imm=0]\nmov r1, cb0[imm=1]\nload[ctrl=0] r2, r0\nmov t38:0[idx=r1.x], r2\nend\n");
    std::vector<uint32_t> words(4 * kElements, 0xEEEEEEEEu);
    InputResource input{64, 0, std::vector<uint32_t>(64)};
    for (uint32_t i = 0; i < 64; ++i) input.words[i] = 0x5000 + i;
    uint32_t params[64] = {};
    params[0] = 7;   // x; y, z and the level stay 0
    params[4] = 20;  // the element of g written
    ASSERT_NO_FATAL_FAILURE(RunModule(bytes, 1, words, params, &input));
    for (const auto& e : sim::TakeCommandErrors()) ADD_FAILURE() << e.message;
    EXPECT_EQ(words[80], 0x5007u);
    EXPECT_EQ(words[81], 0u);
    EXPECT_EQ(words[82], 0u);
    EXPECT_EQ(words[83], 0x3F800000u);
    EXPECT_EQ(words[79], 0xEEEEEEEEu) << "only element 20 is written";
    EXPECT_EQ(words[84], 0xEEEEEEEEu) << "only element 20 is written";
}

// The same from a 2D input: texel (cb0[0].x, cb0[0].y) of a 64 x 8 resource whose texel (x, y) holds
// 0x6000 + 64y + x lands in element cb0[1].x as (texel, 0, 0, 1.0), through the runtime's texture
// resource words. The input is remote (laid out linearly) or device-local, copied there by
// kivMemCopy.
class GpuCInterfaceTexel : public ::testing::TestWithParam<bool> {};

TEST_P(GpuCInterfaceTexel, AComputeProgramLoadsATexelOfItsInputResource) {
    const std::vector<uint8_t> bytes = InputImage(
        "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\ndcl_resource[ctrl=0 bits=0x02000000] 0\n"
        "mov r0, cb0[imm=0]\nmov r1, cb0[imm=1]\nload[ctrl=0] r2, r0\nmov t38:0[idx=r1.x], r2\nend\n");
    std::vector<uint32_t> words(4 * kElements, 0xEEEEEEEEu);
    InputResource input{64, 8, std::vector<uint32_t>(64 * 8), GetParam()};
    for (uint32_t i = 0; i < input.words.size(); ++i) input.words[i] = 0x6000 + i;
    uint32_t params[64] = {};
    params[0] = 5;   // x
    params[1] = 3;   // y
    params[4] = 20;  // the element of g written
    ASSERT_NO_FATAL_FAILURE(RunModule(bytes, 1, words, params, &input));
    for (const auto& e : sim::TakeCommandErrors()) ADD_FAILURE() << e.message;
    EXPECT_EQ(words[80], 0x6000u + 64 * 3 + 5);
    EXPECT_EQ(words[81], 0u);
    EXPECT_EQ(words[82], 0u);
    EXPECT_EQ(words[83], 0x3F800000u);
    EXPECT_EQ(words[84], 0xEEEEEEEEu) << "only element 20 is written";
}

INSTANTIATE_TEST_SUITE_P(RemoteAndLocal, GpuCInterfaceTexel, ::testing::Bool());

}  // namespace
