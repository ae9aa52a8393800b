// OBEL-class finish, attach, synchronisation and the later chips' display updates, decoded as packets.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "hwl/obel/cmd_buf_finish.h"
#include "obel_fixture.h"

namespace {

using RegList = std::vector<std::pair<uint32_t, uint32_t>>;

RegList regsOf(const std::vector<uint32_t>& words) {
    RegList out;
    for (const Pm4RegWrite& r : pm4DecodeObelWords(words).regWrites()) out.emplace_back(r.reg, r.value);
    return out;
}

class ObelFinish : public ObelEntryTest {};

TEST_F(ObelFinish, FinishWritesTheClosingSequenceAndCountsIt) {
    for (bool b : {false, true}) {
        Open(b ? 9 : 0);
        uint32_t bytes = 0, relocs = 0;
        uint32_t* before = buf_->write;
        (b ? hwlObelCmdBufFinishB : hwlObelCmdBufFinish)(buf_, &bytes, &relocs);
        const RegList expect = {{0x13C6, 1}, {0x1393, 2},       {0x13A2, 0}, {0x5C8, 0x20000},
                                b ? std::pair<uint32_t, uint32_t>{0x5C5, 0} : std::pair<uint32_t, uint32_t>{0xD0B, 1},
                                {0x5C8, 0x10000}, {0x1180, 0}, {0x12F9, 0}, {0x1380, 0}};
        EXPECT_EQ(regsOf(std::vector<uint32_t>(before, buf_->write)), expect) << b;
        EXPECT_EQ(bytes, static_cast<uint32_t>((buf_->write - buf_->begin) * 4));
        EXPECT_EQ(relocs, 0u);
        EXPECT_EQ(buf_->finishCount, 1u);
        EXPECT_EQ(buf_->state, HWL_CMDBUF_FINISHED);
    }
}

TEST_F(ObelFinish, SyncFlagTable) {
    Open(0);
    c_->storedWords[0] = 100;  // first scanline
    c_->storedWords[1] = 20;   // scanline count
    c_->storedWords[2] = 1;    // first display
    struct Case {
        uint32_t flags;
        bool b;
        RegList regs;
    };
    const Case cases[] = {
        {0, false, {}},
        // (100 + 20) << 16 | 100 | 0x8000 = 0x788064
        {0x181, false, {{0x1393, 2}, {0x5C8, 0x30000}, {0x86, 0x788064}, {0x5C8, 2}}},
        {0x181, true, {{0x1393, 2}, {0x5C8, 0x30000}, {0x194E, 0x80780064}, {0x5C8, 2}}},
        {0x3, false, {{0x1393, 10}}},
        {0xC | 0x10, false, {{0x13C6, 3}, {0x1040, 0}}},
        {0x20, false, {{0xD0B, 5}}},
        {0x20, true, {{0x5C5, 0}}},
        // bit 8 with 5 and 10: 0x10000 | 0x200; bit 16 adds 0x5C8 = 1
        {0x10520, false, {{0xD0B, 5}, {0x5C8, 0x10200}, {0x5C8, 1}}},
    };
    for (const Case& k : cases) {
        const size_t from = Emitted().size();
        (k.b ? hwlObelEmitSyncB : hwlObelEmitSync)(context_, k.flags);
        EXPECT_EQ(regsOf(EmittedFrom(from)), k.regs) << std::hex << k.flags << " " << k.b;
    }
    // The second display: its register and the wait's end value.
    c_->storedWords[2] = 0;
    size_t from = Emitted().size();
    hwlObelEmitSync(context_, 0x181);
    EXPECT_EQ(regsOf(EmittedFrom(from)),
              (RegList{{0x1393, 2}, {0x5C8, 0x30000}, {0xC6, 0x788064}, {0x5C8, 0x80000002u}}));
    // Bit 6: one packet of 72 zeros all to 0x5C0.
    from = Emitted().size();
    hwlObelEmitSync(context_, 0x40);
    const Pm4Stream s = pm4DecodeObelWords(EmittedFrom(from));
    ASSERT_EQ(s.packets.size(), 1u);
    EXPECT_EQ(s.packets[0].header, 0x4785C0u);
    EXPECT_EQ(s.packets[0].regCount(), 72u);
}

TEST_F(ObelFinish, AttachCopiesTheShadowAndSubmitsFirstWhenShort) {
    Open(0, 16384);
    hwlObelDetachCmdBuf(context_);
    // Pad the buffer so that 4000 bytes are left before the limit, then attach again.
    const uint32_t left = 4000;
    while (static_cast<uint32_t>((buf_->limit - buf_->write) * 4) > left) *buf_->write++ = 0x80000000u;
    c_->savedRegs[0] = c_->savedRegs[1] = 0;
    buf_->obelSaved[0] = 0x1234;
    buf_->obelSaved[1] = 0x5;
    ASSERT_TRUE(submitted_.empty());
    hwlObelAttachCmdBuf(context_, buf_, &ObelEntryTest::Submit, this, nullptr);
    EXPECT_EQ(submitted_.size(), 1u) << "too little room: the full buffer went first";
    EXPECT_EQ(c_->cmdBuf, buf_);
    EXPECT_EQ(buf_->state, HWL_CMDBUF_ATTACHED);
    // The fresh buffer ends with the whole shadow stream (without its dummy word).
    const uint32_t n = hwlObelRegShadow.length;
    ASSERT_EQ(n, 111u);
    EXPECT_EQ(std::vector<uint32_t>(buf_->write - n, buf_->write), std::vector<uint32_t>(c_->shadowCopy, c_->shadowCopy + n));

    // With room to spare the attach submits nothing and takes the carried words.
    Open(0, 16384);
    hwlObelDetachCmdBuf(context_);
    buf_->obelSaved[0] = 0x1234;
    buf_->obelSaved[1] = 0x5;
    uint32_t* before = buf_->write;
    const size_t submissions = submitted_.size();
    hwlObelAttachCmdBuf(context_, buf_, &ObelEntryTest::Submit, this, nullptr);
    EXPECT_EQ(submitted_.size(), submissions);
    EXPECT_EQ(buf_->write - before, static_cast<ptrdiff_t>(n));
    EXPECT_EQ(c_->savedRegs[0], 0x1234u);
    EXPECT_EQ(c_->savedRegs[1], 0x5u);
}

TEST_F(ObelFinish, DisplayUpdatesOfTheLaterChips) {
    Open(9);
    const HwlMemRef surface = obelRef(7, 0x100000, 0x4000);  // context memory base 0x100000
    const size_t from = Emitted().size();
    hwlObelEmitDisplayUpdateA2(context_, &surface, 0, 1, 0);
    const Pm4Stream s = pm4DecodeObelWords(EmittedFrom(from), Relocs(), PatchOffsetOf(from));
    RegList regs;
    for (const Pm4RegWrite& r : s.regWrites()) regs.emplace_back(r.reg, r.value);
    // flags 0x121: bits 0, 5, 8 -> 0x1393 = 2, 0x5C5 = 0, 0x5C8 = bit 17 | bit 16
    EXPECT_EQ(regs, (RegList{{0x1393, 2}, {0x5C5, 0}, {0x5C8, 0x30000}, {0x1852, 1}, {0x1844, 0x4000}}));
    ASSERT_EQ(Relocs().size(), 1u);
    EXPECT_EQ(Relocs()[0].kindWord, OBEL_RELOC_DISPLAY);

    // B2: the same synchronisation, then the second display update's groups; mode 1 of A2 writes 0.
    const size_t from2 = Emitted().size();
    hwlObelEmitDisplayUpdateB2(context_, &surface, 0, 2, 0);
    hwlObelEmitDisplayUpdateA2(context_, nullptr, 0, 2, 1);
    EXPECT_EQ(regsOf(EmittedFrom(from2)), (RegList{{0x1393, 2}, {0x5C5, 0}, {0x5C8, 0x30000}, {0x1A64, 0x4000},
                                                   {0x1393, 2}, {0x5C5, 0}, {0x5C8, 0x30000}, {0x1A52, 0}}));
}

}  // namespace
