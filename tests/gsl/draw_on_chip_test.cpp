// Validated draws on chip 19 through the simulated command processor: what validation and the draw
// write, read back with the test decoder, and what the simulation records.
#include <cstring>
#include <string>

#include "gsl/const_store.h"
#include "gsl/frame_buffer_object.h"
#include "gsl/mem_object.h"
#include "gsl/program_object.h"
#include "gsl/query_object.h"
#include "gsl/render_state.h"
#include "gsl_fixture.h"
#include "kmd/os_device.h"
#include "hwl/ixar12_fixture.h"
#include "hwl/ixar/pm4.h"
#include "support/empty_program.h"
#include "support/pm4_decoder.h"
#include "rt/program_image.h"

namespace {

// One encoding of `kind` for `machine` written as a program image.
struct ImageLists {
    std::vector<uint32_t> info, inputs, outputs;
    std::vector<uint8_t> text = EmptyProgramCode(64);  // a dispatch of it runs and ends at once
};

std::vector<uint8_t> Image(uint32_t machine, uint32_t kind, ImageLists l) {
    std::vector<uint32_t>& info = l.info;
    std::vector<uint8_t>& text = l.text;
    std::vector<uint8_t> bytes;
    ImageEncodingList* list = rtImageNewList();
    ImageEncoding e{};
    e.inputs = ImageWords{static_cast<uint32_t>(l.inputs.size()), l.inputs.data()};
    e.outputs = ImageWords{static_cast<uint32_t>(l.outputs.size()), l.outputs.data()};
    e.programInfo = ImagePairs{static_cast<uint32_t>(info.size() / 2), info.data()};
    e.textSize = static_cast<uint32_t>(text.size());
    e.text = text.data();
    uint32_t size = 0;
    void* block = nullptr;
    if (rtImageAddEncoding(list, machine, kind, e) == 1 && rtImageWrite(&size, &block, list) == 1)
        bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    rtImageDestroy(list);
    return bytes;
}

// Where the simulated driver placed a memory object's allocation.
uint32_t GpuAddressOf(const gsl::MemObject& m) {
    const auto* a = reinterpret_cast<const OsAllocation*>(static_cast<uintptr_t>(m.surface.memory.allocation));
    return static_cast<uint32_t>(sim::FindAllocation(a->handle).gpuAddress);
}

class DrawOnChip : public GslTest {
protected:
    void SetUp() override {
        GslTest::SetUp();
        ixar12ProcessReset();
    }
    void TearDown() override {
        if (ctx) ctx->SetRenderState(nullptr);
        if (fb) {
            state->frameBuffer = nullptr;
            fb->DetachAll(ctx);
            FrameBufferObject::Destroy(fb, ctx);
        }
        if (target) ctx->DestroyMemObject(target);
        for (gsProgramBinding* b : bindings) gsProgramBinding::Destroy(b, ctx);
        if (state) RenderStateObject::Destroy(state, ctx);
        GslTest::TearDown();
        ixar12ProcessReset();
    }
    bool Open() {
        const std::string path = std::string(KIV_SOURCE_DIR) + "/tests/machines/chip19.machine";
        std::string error;
        if (!plat::LoadMachineFile(path.c_str(), &machine, &error)) return false;
        plat::SetMachine(machine);
        adaptor = gsAdaptor::Open(nullptr, nullptr, nullptr);
        if (!adaptor || !(ctx = NewContext()) || !(state = RenderStateObject::Create(ctx))) return false;
        ctx->SetRenderState(state);
        return true;
    }
    gsProgramBinding* Load(uint32_t stage, uint32_t machineCode, uint32_t kind, ImageLists info) {
        gsProgramBinding* b = gsProgramBinding::Create(stage, ctx);
        EXPECT_NE(b, nullptr);
        if (!b) return nullptr;
        bindings.push_back(b);
        const std::vector<uint8_t> img = Image(machineCode, kind, std::move(info));
        EXPECT_EQ(gsProgramBinding::Load(b, ctx, img.data(), static_cast<uint32_t>(img.size()), stage), 1u);
        return b;
    }

    // A 64 x 64 colour target as draw buffer 0 and programs on the fragment, vertex, fetch and compute
    // stages; `pixel` lists the pixel program's inputs.
    bool LoadGraphics(ImageLists pixel) {
        gsl::gsMemDesc d;
        d.type = 15;
        d.sampleMode = 1;
        target = gsl::MemObject::Create(d, ctx, static_cast<gslSurfaceFormat>(4), 64, 64);
        if (!target || !(fb = FrameBufferObject::Create(ctx))) return false;
        if (fb->Attach(0, target, ctx) != 1) return false;
        const uint32_t drawBuffers[GS_FB_TARGETS] = {1};  // draw buffer 0 is attachment 0
        fb->SetDrawBuffers(drawBuffers);
        state->frameBuffer = fb;
        state->dirty |= GSL_DIRTY_FRAME_BUFFER;
        ImageLists fetchText;
        const uint32_t header[5] = {0, 1, 0, 2, 0};  // no slots; registers in unit 1, no code past unit 2
        std::memcpy(fetchText.text.data(), header, sizeof header);
        const struct {
            uint32_t stage, kind;
            ImageLists lists;
        } programs[] = {{GS_PROGRAM_FRAGMENT, PROGRAM_PIXEL, std::move(pixel)},
                        {GS_PROGRAM_VERTEX, PROGRAM_VERTEX, {}},
                        {GS_PROGRAM_FETCH, PROGRAM_FETCH, fetchText},
                        {GS_PROGRAM_COMPUTE, PROGRAM_COMPUTE, {}}};
        for (const auto& p : programs) {
            gsProgramBinding* b = Load(p.stage, 4, p.kind, p.lists);
            if (!b) return false;
            ctx->SetProgram(p.stage, b);
        }
        return true;
    }

    gsCtx* ctx = nullptr;
    RenderStateObject* state = nullptr;
    std::vector<gsProgramBinding*> bindings;
    gsl::MemObject* target = nullptr;
    FrameBufferObject* fb = nullptr;
};

TEST_F(DrawOnChip, ComputeRunIsADispatch) {
    ASSERT_TRUE(Open());
    gsProgramBinding* cs = Load(GS_PROGRAM_COMPUTE, 4, PROGRAM_COMPUTE, {{0x80000003, 120, 0x80000004, 120, 0x80000009, 7}, {}, {}});
    ASSERT_NE(cs, nullptr);
    ctx->SetProgram(GS_PROGRAM_COMPUTE, cs);
    ctx->SetState(GSL_STATE_RESOURCE_SPLIT, 1);
    ctx->Draw(0, 64, 8);
    const Pm4Stream s = pm4DecodeBuffer(*ctx->mainStream.hwl);
    uint32_t v = 0;
    // NumSharedGprUser = NumSharedGprTotal = 120: (248 - 120) << 16; 7 waves: 244 / 7 = 34, 34 x 7 = 238.
    ASSERT_TRUE(s.lastValue(0x2302, &v));
    EXPECT_EQ(v, 0x800000u);
    ASSERT_TRUE(s.lastValue(0x2303, &v));
    EXPECT_EQ(v, 0xEE010101u);
    ASSERT_TRUE(s.lastValue(0x2300, &v));
    EXPECT_EQ(v >> 24, 0xE4u) << "the resource split turns the dispatch mode on";
    EXPECT_TRUE(s.lastValue(0xA220, &v)) << "the program's code start";
    // The code start is patched at submission: a read relocation of kind 0x21 on the code memory.
    const Pm4Packet* start = nullptr;
    for (const Pm4Packet& p : s.packets)
        if (p.writesRegs && p.regAt(0) == 0xA220) start = &p;
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(start->relocs.size(), 1u);
    EXPECT_EQ(start->relocs[0].word, start->firstValue);
    EXPECT_EQ(hwlRelocKind(start->relocs[0].entry.kindWord), 0x21u);
    EXPECT_EQ(start->relocs[0].entry.kindWord & RELOC_ACCESS_BITS, RELOC_READ);
    ASSERT_NE(cs->codeMemory, nullptr) << "program code has memory of its own";
    EXPECT_EQ(start->relocs[0].entry.allocation, cs->codeMemory->surface.memory.allocation);
    const Pm4Packet* n = s.find(PM4_NUM_INSTANCES);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->body[0], 8u);
    ASSERT_NE(s.find(PM4_DRAW_INDEX_AUTO), nullptr);
    EXPECT_EQ(s.find(PM4_DRAW_INDEX_AUTO)->body[0], 64u);
    EXPECT_EQ(s.find(PM4_DRAW_INDEX_AUTO, 1), nullptr) << "one draw";
    const size_t before = sim::Draws().size();
    ctx->FlushAndWait();
    ASSERT_EQ(sim::Draws().size(), before + 1);
    EXPECT_TRUE(sim::Draws().back().dispatch);
    EXPECT_EQ(sim::Draws().back().count, 64u);
    ASSERT_TRUE(sim::DrawRegister(sim::Draws().back(), 0xA220, &v));
    EXPECT_NE(v, 0u);
    EXPECT_EQ(v, GpuAddressOf(*cs->codeMemory) >> 8) << "the code's address, patched at submission";
}

TEST_F(DrawOnChip, UnchangedStateIsNotEmittedAgainAndSurvivesAFlush) {
    ASSERT_TRUE(Open());
    gsProgramBinding* cs = Load(GS_PROGRAM_COMPUTE, 4, PROGRAM_COMPUTE, {{0x80000003, 120, 0x80000004, 120, 0x80000009, 7}, {}, {}});
    ASSERT_NE(cs, nullptr);
    ctx->SetProgram(GS_PROGRAM_COMPUTE, cs);
    ctx->Draw(0, 64, 8);
    // A second draw with nothing changed writes the draw (with its own events) and nothing else.
    HwlCmdBuf* buf = ctx->mainStream.hwl;
    const uint32_t* from = buf->write;
    ctx->Draw(0, 64, 8);
    Pm4Stream s = pm4DecodeWords(std::vector<uint32_t>(from, static_cast<const uint32_t*>(buf->write)));
    for (const Pm4Packet& p : s.packets)
        EXPECT_TRUE(p.opcode == PM4_DRAW_INDEX_AUTO || p.opcode == PM4_NUM_INSTANCES || p.opcode == PM4_INDEX_TYPE ||
                    p.opcode == PM4_EVENT_WRITE ||
                    (p.writesRegs && p.regAt(0) == 0x2256) || p.opcode == PM4_PRED_EXEC)
            << p.text();
    // State set before a flush is seen by the draw after it: the new buffer re-emits the program.
    ctx->SetState(GSL_STATE_RESOURCE_SPLIT, 1);
    ctx->FlushAny();
    ctx->Draw(0, 64, 8);
    s = pm4DecodeBuffer(*ctx->mainStream.hwl);
    uint32_t v = 0;
    ASSERT_TRUE(s.lastValue(0x2303, &v)) << "the program is bound again in the new buffer";
    EXPECT_EQ(v, 0xEE010101u);
    ctx->FlushAndWait();
    ASSERT_FALSE(sim::Draws().empty());
    EXPECT_TRUE(sim::Draws().back().dispatch) << "the split set before the flush holds after it";
}

// A surface of a given size without an allocation.
struct SizedSurface : gsl::MemObject {
    SizedSurface(uint32_t w, uint32_t h) : MemObject(gsl::gsMemDesc{}, 1) {
        surface.width = w;
        surface.height = h;
    }
    void UpdateGpuAddress(gsCtx*) override {}
    uint32_t CopyFrom(gsCtx*, gsl::MemObject*, uint64_t, uint64_t, uint64_t, uint32_t) override { return 0; }
    uint32_t Upload(gsCtx*, uint32_t, uint32_t, const void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                    uint32_t) override {
        return 0;
    }
};

TEST_F(DrawOnChip, ScissorReachesTheRegisters) {
    ASSERT_TRUE(Open());
    SizedSurface colour(64, 64);
    FrameBufferObject fb(nullptr);
    fb.colors[0].surface = &colour;
    fb.firstDrawTarget = 0;
    state->frameBuffer = &fb;
    state->softwareVertex = 0;
    ctx->SetState(GSL_STATE_SCISSOR_TEST, 1);
    HwlCmdBuf* buf = ctx->mainStream.hwl;
    const uint32_t* from = buf->write;
    ctx->SetScissor(-5, 0, 10, 10);
    const Pm4Stream s = pm4DecodeWords(std::vector<uint32_t>(from, static_cast<const uint32_t*>(buf->write)));
    // x = -5, w = 10 -> (0, 5): left 0, top 0, right 5, bottom 10; word 0 = 0x80000000 | 0 << 16 | 0,
    // word 1 = 10 << 16 | 5.
    uint32_t v = 0;
    ASSERT_TRUE(s.lastValue(0xA090, &v)) << s.text();
    EXPECT_EQ(v, 0x80000000u);
    ASSERT_TRUE(s.lastValue(0xA091, &v));
    EXPECT_EQ(v, 0xA0005u);
    state->frameBuffer = nullptr;
}

TEST_F(DrawOnChip, GraphicsDrawOnAllFourStages) {
    // The stand-in programs export no position: the draws are checked as recorded, not run.
    sim::RunDraws(false);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(LoadGraphics({}));
    ctx->Draw(4, 3, 1);
    const Pm4Stream s = pm4DecodeBuffer(*ctx->mainStream.hwl);
    ASSERT_FALSE(s.packets.empty());
    uint32_t v = 0;
    // The frame-buffer block and the binds: target base 0x10, pixel code start 0x210, vertex 0x216,
    // compute 0x220, each with its relocation.
    for (uint32_t reg : {0xA010u, 0xA210u, 0xA216u, 0xA220u}) {
        bool relocated = false;
        for (const Pm4Packet& p : s.packets)
            if (p.writesRegs && p.regAt(0) == reg) relocated = !p.relocs.empty();
        EXPECT_TRUE(relocated) << std::hex << reg << "\n" << s.text();
    }
    ASSERT_TRUE(s.lastValue(0x2256, &v));
    EXPECT_EQ(v, 0x4u) << "primitive 4 is written as its own code";
    EXPECT_NE(s.find(PM4_DRAW_INDEX_AUTO), nullptr);
    EXPECT_EQ(s.find(PM4_DRAW_INDEX_AUTO, 1), nullptr) << "one draw";
    for (const Pm4Packet& p : s.packets) EXPECT_FALSE(p.writesRegs && p.regCount() == 0) << p.text();
    const size_t before = sim::Draws().size();
    ctx->FlushAndWait();
    ASSERT_EQ(sim::Draws().size(), before + 1);
    const sim::DrawRecord& draw = sim::Draws().back();
    EXPECT_FALSE(draw.dispatch);
    EXPECT_EQ(draw.count, 3u);
    ASSERT_TRUE(sim::DrawRegister(draw, 0xA010, &v));
    EXPECT_NE(v, 0u);
    EXPECT_EQ(v, GpuAddressOf(*target) >> 8) << "the target's address";
}

TEST_F(DrawOnChip, ASlotReadWithNothingBoundIsLeftOut) {
    // The stand-in programs export no position: the draws are checked as recorded, not run.
    sim::RunDraws(false);
    // The pixel program reads texture 0 through sampler 0; neither is bound.
    ASSERT_TRUE(Open());
    ASSERT_TRUE(LoadGraphics({{}, {0}, {}}));
    ctx->Draw(4, 3, 1);
    const Pm4Stream s = pm4DecodeBuffer(*ctx->mainStream.hwl);
    EXPECT_EQ(s.find(PM4_SET_SAMPLER), nullptr) << s.text();
    EXPECT_EQ(s.find(PM4_SET_RESOURCE), nullptr);
    const size_t before = sim::Draws().size();
    ctx->FlushAndWait();
    EXPECT_EQ(sim::Draws().size(), before + 1);
}

TEST_F(DrawOnChip, BoundConstantStoresAreUploadedByTheDraw) {
    // The stand-in programs export no position: the draws are checked as recorded, not run.
    sim::RunDraws(false);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(LoadGraphics({}));
    gsl::gsMemDesc d;
    d.type = 13;
    auto* first = static_cast<gsl::ConstStoreObject*>(gsl::MemObject::Create(d, ctx, gsl::GS_CONST_FORMAT_FLOAT, 4, 1));
    auto* second = static_cast<gsl::ConstStoreObject*>(gsl::MemObject::Create(d, ctx, gsl::GS_CONST_FORMAT_FLOAT, 2, 1));
    ASSERT_TRUE(first && second);
    const float a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const float b[4] = {-1, -2, -3, -4};
    ASSERT_EQ(first->Upload(ctx, 2, 1, a, 0, 0, 2, 0, 0, 0), 0u);   // constants 2 and 3 of the first
    ASSERT_EQ(second->Upload(ctx, 1, 1, b, 0, 0, 1, 0, 0, 0), 0u);  // constant 1 of the second
    state->constantStores[GS_PROGRAM_FRAGMENT] = first;
    state->constantStores[GS_STAGES + GS_PROGRAM_FRAGMENT] = second;
    state->dirty |= GSL_DIRTY_FRAGMENT_CONSTANTS;
    ctx->Draw(4, 3, 1);
    HwlCmdBuf* buf = ctx->mainStream.hwl;
    const uint32_t* from = buf->write;
    ctx->Draw(4, 3, 1);
    const Pm4Stream again = pm4DecodeWords(std::vector<uint32_t>(from, static_cast<const uint32_t*>(buf->write)));
    for (const Pm4Packet& p : again.packets) EXPECT_FALSE(p.writesRegs && p.regAt(0) >= 0xC000) << p.text();
    ctx->FlushAndWait();
    // Pixel constant c is ALU-constant register 0xC000 + 4c: the first store fills constants 0-3,
    // the second, uploaded after it, constants 0 and 1.
    auto alu = [&](uint32_t reg) {
        uint32_t v = 0xBAD;
        EXPECT_TRUE(sim::ReadContextRegister(ctx->queue->context->gpus[0].kernelContext, reg, &v));
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    };
    EXPECT_EQ(alu(0xC000 + 4 * 2 + 0), 1.0f);
    EXPECT_EQ(alu(0xC000 + 4 * 3 + 3), 8.0f);
    EXPECT_EQ(alu(0xC000 + 4 * 1 + 1), -2.0f) << "the second store is uploaded after the first";
    state->constantStores[GS_PROGRAM_FRAGMENT] = state->constantStores[GS_STAGES + GS_PROGRAM_FRAGMENT] = nullptr;
    ctx->DestroyMemObject(first);
    ctx->DestroyMemObject(second);
}

TEST_F(DrawOnChip, BoundOcclusionQueryCountsEachStateBlockApart) {
    // The stand-in programs export no position: the draws are checked as recorded, not run.
    sim::RunDraws(false);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(LoadGraphics({}));
    sim::SetSamplesPerDraw(100);
    QueryObject* q = QueryObject::Create(ctx, GS_QUERY_OCCLUSION);
    ASSERT_NE(q, nullptr);
    auto* occlusion = static_cast<OcclusionQueryObject*>(q);
    ctx->Draw(4, 3, 1);  // the first draw on the target flushes once: the primary surface changed
    ctx->FlushAndWait();
    ASSERT_EQ(q->Begin(ctx), 0u);
    state->queries[GS_QUERY_OCCLUSION] = q;
    const uint32_t first = occlusion->slot;
    ctx->Draw(4, 3, 1);
    ctx->FlushAny();
    // The flush closed the block's sub-count and the next block opened its own.
    EXPECT_EQ(occlusion->slot, (first + 1) % GS_OCCLUSION_SLOTS);
    ctx->Draw(4, 3, 1);
    ctx->Draw(4, 3, 1);
    ctx->EndQuery(q);
    EXPECT_EQ(state->queries[GS_QUERY_OCCLUSION], nullptr) << "an ended query is unbound";
    ctx->FlushAny();
    EXPECT_EQ(occlusion->slot, (first + 1) % GS_OCCLUSION_SLOTS) << "no sub-count after the end";
    uint32_t total = 0;
    q->GetResult(ctx, &total);
    EXPECT_EQ(total, 1200u) << "4 back ends x 100 samples x 3 draws, over two blocks";
    q->ReleaseMemory(ctx);
    gslDeleteObject(q);
}

TEST_F(DrawOnChip, CopySyncMarksLiveInTheRenderStateForOneBlock) {
    ASSERT_TRUE(Open());
    ctx->CopySyncMarks() |= GSL_DIRTY_COPY_SYNC | GSL_DIRTY_DMA_PENDING | GSL_DIRTY_DMA_COPY_SYNC;
    EXPECT_EQ(state->dirty & GSL_DIRTY_COPY_SYNC, GSL_DIRTY_COPY_SYNC) << "the marks are the render state's";
    EXPECT_EQ(ctx->copySync, 0u);
    ctx->FlushAny();
    // The next block syncs copies again; DMA work still pending stays marked.
    EXPECT_EQ(state->dirty & (GSL_DIRTY_COPY_SYNC | GSL_DIRTY_DMA_COPY_SYNC), 0u);
    EXPECT_NE(state->dirty & GSL_DIRTY_DMA_PENDING, 0u);
    ctx->SetRenderState(nullptr);
    ctx->CopySyncMarks() |= GSL_DIRTY_COPY_SYNC;
    EXPECT_EQ(ctx->copySync, GSL_DIRTY_COPY_SYNC) << "without a render state, the context's word";
    ctx->copySync = 0;
}

}  // namespace

namespace {

// A compiled fetch program of two streams: the first word, the slot count, is what the kind query
// answers, while the create copies the header's code bytes; the code buffer and memory take the
// code's size, and the upload puts the code part there, not the header.
TEST_F(DrawOnChip, FetchProgramCodeTakesTheHeadersCodeSize) {
    ASSERT_TRUE(Open());
    ImageLists l;
    l.inputs = {0, 1};
    l.text.assign(5 * 28 + 12, 0);
    const uint32_t header[5] = {2, 1, 2, 5, 12};  // slots in units 2-3, 12 code bytes from unit 5 (byte 140)
    const uint32_t code[3] = {0xC0DE0001, 0xC0DE0002, 0xC0DE0003};
    std::memcpy(l.text.data(), header, sizeof header);
    std::memcpy(l.text.data() + 5 * 28, code, sizeof code);
    gsProgramBinding* b = Load(GS_PROGRAM_FETCH, 4, PROGRAM_FETCH, l);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->program->hwRecord, nullptr);
    EXPECT_EQ(b->codeSize, 12u);
    EXPECT_EQ(std::memcmp(b->hostCode, code, sizeof code), 0);
    ASSERT_NE(b->program->codeMemory, nullptr);
    ctx->FlushAndWait();
    const auto* a = reinterpret_cast<const OsAllocation*>(
        static_cast<uintptr_t>(b->program->codeMemory->surface.memory.allocation));
    const sim::AllocationView v = sim::FindAllocation(a->handle);
    ASSERT_TRUE(v.found);
    EXPECT_EQ(std::memcmp(v.cpuAddress, code, sizeof code), 0);

    // Code bytes that run past the image: nothing is copied and the load is refused.
    const uint32_t past[5] = {2, 1, 2, 5, 16};
    std::memcpy(l.text.data(), past, sizeof past);
    gsProgramBinding* refused = gsProgramBinding::Create(GS_PROGRAM_FETCH, ctx);
    ASSERT_NE(refused, nullptr);
    bindings.push_back(refused);
    const std::vector<uint8_t> img = Image(4, PROGRAM_FETCH, l);
    gsProgramBinding::Load(refused, ctx, img.data(), static_cast<uint32_t>(img.size()), GS_PROGRAM_FETCH);
    EXPECT_EQ(refused->program->hwRecord, nullptr);
    EXPECT_EQ(refused->codeSize, 0u);
}

}  // namespace
