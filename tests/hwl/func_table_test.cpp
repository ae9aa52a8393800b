// The hardware function table's layout: entries sit at their table numbers, the sub-tables in their
// order, the command-buffer entries fit their slots; the shared stubs; the capability record's words.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "func_table_entries_gen.h"
#include "hwl/cmd_buf.h"
#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/ixar/ixar_cmd_buf.h"

namespace {

// Pins the binary layout of the hardware function table, then assigns real functions and shared
// stubs to its slots and calls some through them, and last checks the word numbering of the
// capability record. Entry numbers are tested as byte offsets and against the generated name list,
// so moving an entry in one sub-table shows up in those behind it. Some checks happen at compile
// time: an assignment to a slot builds only if the signatures agree. The tests use local tables
// and records and share no state.
TEST(FuncTable, EntriesSitAtTheirTableNumbers) {
    const struct {
        size_t offset;
        uint32_t number;
        const char* name;
    } cases[] = {
        {offsetof(HwlFuncTable, device.hwlCreateContext), 0, "hwlCreateContext"},
        {offsetof(HwlFuncTable, device.hwlGetContextFlag), 5, "hwlGetContextFlag"},
        {offsetof(HwlFuncTable, cmdBuf.hwlCmdBufRoom), 6, "hwlCmdBufRoom"},
        {offsetof(HwlFuncTable, cmdBuf.hwlEmitReg821), 33, "hwlEmitReg821"},
        {offsetof(HwlFuncTable, cmdBuf.hwlCmdBufReserved36), 42, "hwlCmdBufReserved36"},
        {offsetof(HwlFuncTable, pixelProgram.hwlPsCreate), 43, "hwlPsCreate"},
        {offsetof(HwlFuncTable, draw.hwlDrawAuto), 63, "hwlDrawAuto"},
        {offsetof(HwlFuncTable, surface.hwlSurface15), 85, "hwlSurface15"},
        {offsetof(HwlFuncTable, renderState.hwlSetAlphaFunc), 86, "hwlSetAlphaFunc"},
        {offsetof(HwlFuncTable, renderState.hwlSetCullFace), 94, "hwlSetCullFace"},
        {offsetof(HwlFuncTable, renderState.hwlStatQueryGetResult), 153, "hwlStatQueryGetResult"},
        {offsetof(HwlFuncTable, texture.hwlTextureReserved11), 165, "hwlTextureReserved11"},
        {offsetof(HwlFuncTable, vertexProgram.hwlVsCreate), 167, "hwlVsCreate"},
        {offsetof(HwlFuncTable, counter.hwlCounterGetInfo), 187, "hwlCounterGetInfo"},
        {offsetof(HwlFuncTable, copyTiledCpu.hwlCopyTiledCpu), 188, "hwlCopyTiledCpu"},
        {offsetof(HwlFuncTable, frameBuffer.hwlFbCreate), 189, "hwlFbCreate"},
        {offsetof(HwlFuncTable, frameBuffer.hwlFbDescribeMemory), 221, "hwlFbDescribeMemory"},
        {offsetof(HwlFuncTable, computeProgram.hwlCsCreate), 222, "hwlCsCreate"},
        {offsetof(HwlFuncTable, computeProgram.hwlCsSpare21), 243, "hwlCsSpare21"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.offset, c.number * 4u) << c.name;
        EXPECT_STREQ(kHwlFuncEntries[c.number].name, c.name);
    }
    const uint32_t firsts[] = {HWL_DEVICE_FUNCS_FIRST,         HWL_CMD_BUF_FUNCS_FIRST,      HWL_PIXEL_PROGRAM_FUNCS_FIRST,
                               HWL_DRAW_FUNCS_FIRST,           HWL_SURFACE_FUNCS_FIRST,      HWL_RENDER_STATE_FUNCS_FIRST,
                               HWL_TEXTURE_FUNCS_FIRST,        HWL_VERTEX_PROGRAM_FUNCS_FIRST, HWL_COUNTER_FUNCS_FIRST,
                               HWL_COPY_TILED_CPU_FUNCS_FIRST, HWL_FRAME_BUFFER_FUNCS_FIRST, HWL_COMPUTE_PROGRAM_FUNCS_FIRST};
    const uint32_t want[] = {0, 6, 43, 57, 70, 86, 154, 166, 180, 188, 189, 222};
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(firsts[i], want[i]);
    EXPECT_EQ(sizeof(HwlFuncTable), 244u * 4);
}

TEST(FuncTable, CommandBufferEntriesFitTheirSlots) {
    // Compiles only while the implementations keep the signatures of their slots.
    HwlFuncTable t{};
    // Function pointers of different signatures don't convert to each other, so changing a
    // parameter in an implementation or in its slot stops the build at the matching line here.
    t.cmdBuf.hwlCmdBufRoom = hwlCmdBufRoom;
    t.cmdBuf.hwlCmdBufHasContent = hwlCmdBufHasContent;
    t.cmdBuf.hwlCmdBufClearPending = hwlCmdBufClearPending;
    t.cmdBuf.hwlCmdBufCreate = hwlCmdBufCreate;
    t.cmdBuf.hwlCmdBufDestroy = hwlCmdBufDestroy;
    t.cmdBuf.hwlCmdBufSetAutoFlush = hwlCmdBufSetAutoFlush;
    t.cmdBuf.hwlCmdBufBind = hwlCmdBufBind;
    t.cmdBuf.hwlCmdBufFinish = hwlCmdBufFinish;
    t.cmdBuf.hwlCmdBufBeginCapture = hwlCmdBufBeginCapture;
    t.cmdBuf.hwlCmdBufEndCapture = hwlCmdBufEndCapture;
    t.cmdBuf.hwlCmdBufEnsureRoom = hwlCmdBufEnsureRoom;
    t.cmdBuf.hwlFillPadding = hwlFillPadding;
    t.cmdBuf.hwlDmaBufBind = hwlDmaBufBind;
    t.cmdBuf.hwlDmaBufFinish = hwlDmaBufFinish;
    // Creates and destroys through the table, so these two slots are also run and not just
    // compiled. A new buffer starts with all bits of its mask set.
    HwlCmdBuf* buf = t.cmdBuf.hwlCmdBufCreate();
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->gpuMask, 0xFFFFFFFFu);
    t.cmdBuf.hwlCmdBufDestroy(buf);
}

// Puts the stubs into slots of quite different shapes, then calls them with null contexts and a
// word they must leave alone. A stub that read its context or wrote through a pointer would crash
// or change that word.
TEST(FuncTable, SharedStubsDoNothingAndAnswerZero) {
    HwlFuncTable t{};
    t.renderState.hwlRenderState55 = hwlNop1;
    t.renderState.hwlRenderState13 = hwlNop2;
    t.cmdBuf.hwlCmdBufReserved13 = hwlNop3;
    t.cmdBuf.hwlCmdBufReserved34 = hwlNop4;
    t.renderState.hwlRenderState28 = hwlNop5;
    t.cmdBuf.hwlCmdBufReserved36 = hwlNop6;
    // Spelled out as a local pointer, so the full list of thirteen parameters is fixed here
    // without a table slot.
    void (*nop13)(HwlContext*, void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const void*, uint32_t,
                  uint32_t, uint32_t, uint32_t) = hwlNop13;
    t.frameBuffer.hwlFbCreateRecordD = hwlReturnZero;
    // The same name as on the line above, though that slot takes no arguments and this one takes
    // three pointers: the pointer type assigned to picks the fitting form.
    t.computeProgram.hwlCsCreate = hwlReturnZero;
    t.pixelProgram.hwlPsReserved9 = hwlReturnZero1;
    t.surface.hwlSurface10 = hwlReturnZero3;
    t.surface.hwlSurface9 = hwlReturnZero64;
    t.pixelProgram.hwlPsDestroy = hwlFreeBlock;

    // Passed by address to several stubs, both as an output and as a source. Any value but zero
    // will do, since a stub that cleared its output would otherwise go unnoticed.
    uint32_t word = 0x1234;
    t.renderState.hwlRenderState55(nullptr);
    t.renderState.hwlRenderState13(nullptr, 1);
    t.cmdBuf.hwlCmdBufReserved13(nullptr, 1, 2);
    t.cmdBuf.hwlCmdBufReserved34(nullptr, 1, 2, 3);
    t.renderState.hwlRenderState28(nullptr, 1.f, 2.f, 3.f, 4.f);
    t.cmdBuf.hwlCmdBufReserved36(&word, 1, 2, 3, 4, 5);
    nop13(nullptr, &word, 0, 0, 0, 0, 8, 8, &word, 4, 0, 0, 0);
    EXPECT_EQ(word, 0x1234u);
    EXPECT_EQ(t.frameBuffer.hwlFbCreateRecordD(), nullptr);
    EXPECT_EQ(t.computeProgram.hwlCsCreate(&word, &word, &word), nullptr);
    EXPECT_EQ(t.pixelProgram.hwlPsReserved9(nullptr), 0u);
    EXPECT_EQ(t.surface.hwlSurface10(nullptr, &word, 3), 0u);
    EXPECT_EQ(t.surface.hwlSurface9(nullptr, &word, 1, 2, 3), 0u);

    // The free stub frees heap records and leaves null and the marker value 1 alone.
    t.pixelProgram.hwlPsDestroy(std::malloc(64));
    // No result is checked for these calls: returning without a crash is the test.
    t.pixelProgram.hwlPsDestroy(nullptr);
    // The value 1 never came from the allocator, and handing it to free would be undefined
    // behaviour, so the stub has to test for it before freeing.
    t.pixelProgram.hwlPsDestroy(reinterpret_cast<void*>(1));
}

TEST(HwlCapsRecord, FieldsAreNamedByTheirWordNumbers) {
    HwlCaps caps{};
    // Word 209 is texture[1], so the texture group begins at word 208. In the same way
    // vertexProgram begins at 239 - 10 = 229 and computeProgram at 256 - 9 = 247. Resizing an
    // earlier group would move these.
    caps.texture[1] = 8192;
    caps.vertexProgram[10] = 0x39;
    // The surface group begins at word 54 and its format field 15 words in, so entry 87 is word 54
    // + 15 + 87 = 156.
    caps.surface[HWL_CAPS_SURFACE_FORMAT_FIELD + 87] = 0x87;
    // The stored value is hexadecimal and only resembles the decimal word number 256 it is read
    // back from.
    caps.computeProgram[9] = 0x256;
    EXPECT_EQ(caps.word(209), 8192u);
    EXPECT_EQ(caps.word(239), 0x39u);
    EXPECT_EQ(caps.word(54 + 15 + 87), 0x87u);
    EXPECT_EQ(caps.word(256), 0x256u);
}

}  // namespace
