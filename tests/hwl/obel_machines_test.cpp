// Every OBEL-class chip type opened on the simulated machine of its machine file (tests/machines/):
// the configuration registers its list names are read, the adaptor and a context open and close
// cleanly; on chip type 0 a state change and a draw go through the command processor.
#include <cstring>
#include <string>

#include "gsl/gsl_fixture.h"
#include "hwl/counter_block.h"
#include "hwl/obel/fb_bind.h"
#include "hwl/obel/reg_shadow.h"
#include "platform/driver_private.h"

namespace {

// Runs the driver from adaptor open to draw on a simulated machine and checks the result in the
// simulator's logs. Load must come first, because it installs the machine that gsAdaptor::Open
// then finds. One group of tests counts the register reads of the open and compares the identity
// record; the last one sends state and a draw through the context's function table, flushes, and
// reads back the draw record and the submitted words.
class ObelMachine : public GslTest {
protected:
    void Load(uint32_t chip) {
        const std::string path = std::string(KIV_SOURCE_DIR) + "/tests/machines/obel" + std::to_string(chip) + ".machine";
        std::string error;
        // A fatal gtest assertion returns from the enclosing function, so Load has to return void.
        ASSERT_TRUE(plat::LoadMachineFile(path.c_str(), &machine, &error)) << path << ": " << error;
        plat::SetMachine(machine);
    }
    // Counts over the whole escape log, so the result covers whatever was logged up to the call.
    // The test therefore reads it right after the open, before it creates a context.
    static uint32_t RegisterReads() {
        uint32_t n = 0;
        for (const sim::EscapeEntry& e : sim::EscapeLog()) {
            uint32_t code = 0;
            // The code is the 4 bytes at offset 8, so a request must hold at least 12 bytes. A
            // shorter one leaves code at 0 instead of reading past its end.
            if (e.request.size() >= 12) std::memcpy(&code, e.request.data() + 8, 4);
            n += code == plat::OS_ESC_READ_REGISTER || code == plat::OS_ESC_READ_REGISTER_INDEXED;
        }
        return n;
    }
};

struct MachineCase {
    uint32_t chipType;
    uint32_t registers;  // configuration registers the list reads
};

class EachObelChip : public ObelMachine, public ::testing::WithParamInterface<MachineCase> {};

TEST_P(EachObelChip, OpensReadsItsConfigurationAndCloses) {
    const MachineCase mc = GetParam();
    Load(mc.chipType);
    adaptor = gsAdaptor::Open(nullptr, nullptr, nullptr);
    ASSERT_NE(adaptor, nullptr);
    EXPECT_EQ(adaptor->ChipType(), mc.chipType);
    EXPECT_EQ(RegisterReads(), mc.registers);
    const HwlChipIdentity& id = adaptor->record.identity;
    EXPECT_EQ(id.configRegisters[0], 0x6u) << "0x1006";
    EXPECT_EQ(id.configRegisters[4], 0x22u) << "0xCF";
    if (mc.chipType == 11) {
        EXPECT_EQ(id.configRegisters[5], 0x3u);
    }
    // Chip type 14 makes five reads, yet its value is expected in slot 6: a slot number is not the
    // position of the read in the list.
    if (mc.chipType == 14) {
        EXPECT_EQ(id.configRegisters[6], 0x40u);
    }
    // The selection's fill gives the adaptor's record the 12 counter blocks (freed at its close).
    ASSERT_NE(adaptor->caps.counterBlocks, nullptr);
    EXPECT_EQ(hwlCountedArrayCount(adaptor->caps.counterBlocks), 12u);
    gsCtx* c = NewContext();
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->hwlContext, nullptr);
    // The fixture's close checks that nothing stays open.
}

INSTANTIATE_TEST_SUITE_P(ObelChipTypes, EachObelChip,
                         ::testing::Values(MachineCase{0, 4}, MachineCase{1, 4}, MachineCase{4, 4}, MachineCase{9, 5},
                                           MachineCase{10, 5}, MachineCase{11, 6}, MachineCase{12, 5},
                                           MachineCase{14, 5}, MachineCase{15, 4}),
                         [](const ::testing::TestParamInfo<MachineCase>& i) {
                             // gtest needs a unique name of letters, digits or underscores for
                             // each case; chip type 11 becomes "chip11".
                             return "chip" + std::to_string(i.param.chipType);
                         });

TEST_F(ObelMachine, DepthFunctionAndDrawReachTheCommandProcessor) {
    Load(0);
    adaptor = gsAdaptor::Open(nullptr, nullptr, nullptr);
    ASSERT_NE(adaptor, nullptr);
    gsCtx* c = NewContext();
    ASSERT_NE(c, nullptr);
    HwlContext* hw = c->hwlContext;
    const HwlFuncTable& t = c->funcs;
    // The attach comes before the state calls, since they write their packets into the attached
    // buffer; the callback gives them a way to flush when it fills.
    t.cmdBuf.hwlAttachCmdBuf(hw, c->mainStream.hwl, gsCtx::FlushCallback, c, &c->reservedDesc);
    t.renderState.hwlSetDepthFunc(hw, 3);
    // Two attachment blocks: the command processor applies block 0 and skips block 1 whole.
    void* records[2][3];
    ObelFbBlock blocks[2];
    for (uint32_t i = 0; i < 2; ++i) {
        records[i][0] = t.frameBuffer.hwlFbCreateRecordB();
        records[i][1] = t.frameBuffer.hwlFbCreate();
        records[i][2] = t.frameBuffer.hwlFbCreateRecordC();
        blocks[i] = ObelFbBlock{static_cast<ObelDepthRecord*>(records[i][0]), static_cast<ObelColorRecord*>(records[i][1]),
                                static_cast<ObelThirdTargetRecord*>(records[i][2]), {nullptr, nullptr}};
        // The two blocks get different control values so that the value seen by the draw, 0x800 or
        // 0x40, tells which block was applied.
        blocks[i].color->control = i == 0 ? 0x800u : 0x40u;
    }
    t.frameBuffer.hwlFbSetTargetIndices(hw, 2, blocks);
    t.frameBuffer.hwlFbBind(hw, 2, blocks, 0);
    const size_t drawsBefore = sim::Draws().size();
    const size_t submissionsBefore = sim::Submissions().size();
    t.draw.hwlDrawAuto(hw, 4, 3, 0, 1);
    t.cmdBuf.hwlDetachCmdBuf(hw);
    // The logs are read only after this wait, when the simulated processor has run the submission
    // and recorded the draw.
    c->FlushAndWait();

    for (const sim::CommandError& e : sim::TakeCommandErrors()) ADD_FAILURE() << "engine error: " << e.message;
    const std::vector<sim::DrawRecord>& draws = sim::Draws();
    ASSERT_EQ(draws.size(), drawsBefore + 1);
    const sim::DrawRecord& d = draws.back();
    EXPECT_TRUE(d.obel);
    EXPECT_EQ(d.count, 3u);
    EXPECT_EQ(d.primitiveType, 4u);
    uint32_t depth = 0;
    // The register does not hold the API number: function 3 arrives as 2.
    ASSERT_TRUE(sim::DrawRegister(d, 0x13C1, &depth));
    EXPECT_EQ(depth, 2u) << "depth function 3 as the draw saw it";
    uint32_t control = 0;
    ASSERT_TRUE(sim::DrawRegister(d, 0x1380, &control));
    EXPECT_EQ(control, 0x800u) << "block 0 is live, block 1 is covered by its NOP";
    // The records are freed after the flush, each with the call for its kind: element 1 is the
    // colour record (A), element 0 the depth record (B), element 2 the third target (C).
    for (auto& r : records) {
        t.frameBuffer.hwlFbFreeRecordA(r[1]);
        t.frameBuffer.hwlFbFreeRecordB(r[0]);
        t.frameBuffer.hwlFbFreeRecordC(r[2]);
    }

    // The submitted buffer opens with the start-up stream, the bind's three singles, then the shadow.
    ASSERT_GT(sim::Submissions().size(), submissionsBefore);
    const std::vector<uint32_t>& w = sim::Submissions()[d.submission].words;
    // The indices below rest on these two lengths: 58 start-up words, then three register and
    // value pairs (6 words), so the shadow starts at word 64 and ends before word 175. If a stream
    // changes length, the offsets must change with it.
    ASSERT_EQ(hwlObelStartupStream.words, 58u);
    ASSERT_EQ(hwlObelRegShadow.length, 111u);
    ASSERT_GT(w.size(), 58u + 6 + 111);
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 58),
              std::vector<uint32_t>(hwlObelStartupStream.stream, hwlObelStartupStream.stream + 58));
    EXPECT_EQ(w[58], 0x13C6u);
    EXPECT_EQ(w[60], 0x13C7u);
    EXPECT_EQ(w[62], 0x13C4u);
    EXPECT_EQ(w[64], hwlObelRegShadow.stream[0]) << "the shadow stream follows";
    // Word 173 of the submission against word 109 of the shadow. The final word, that packet's
    // value, is not compared.
    EXPECT_EQ(w[64 + 111 - 2], hwlObelRegShadow.stream[111 - 2]) << "whole: its last packet's header";
}

}  // namespace
