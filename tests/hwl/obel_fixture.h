// A hardware context of a chosen OBEL-class chip type with a bound and attached command buffer, for
// tests of the variant's emitting entries. Submissions keep the submitted words and relocation count
// and bind and attach fresh storage, as the graphics-service layer's callback does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hwl/chip_identity.h"
#include "hwl/obel/cmd_buf_entries.h"
#include "hwl/obel/context.h"
#include "hwl/obel/reg_shadow.h"
#include "hwl/obel/startup.h"
#include "hwl/runtime_config.h"
#include "support/pm4_decoder.h"

class ObelEntryTest : public ::testing::Test {
protected:
    using Words = std::vector<uint32_t>;

    void TearDown() override {
        // Whatever an entry wrote must decode as whole OBEL-class packets with attached relocations.
        if (buf_ && buf_->begin && decodeAtEnd_) pm4DecodeObelBuffer(*buf_);
        if (buf_) hwlCmdBufDestroy(buf_);
        buf_ = nullptr;
        if (context_) hwlObelDestroyContext(context_);
        context_ = nullptr;
        hwlObelStartupReset();
    }

    // Chip type, usable bytes and relocations of each bound buffer.
    void Open(uint32_t chipType, uint32_t usableBytes = 4096, uint32_t usableRelocs = 64) {
        usableBytes_ = usableBytes;
        usableRelocs_ = usableRelocs;
        // A test may open another chip type: the previous context and buffer go first.
        if (buf_) hwlCmdBufDestroy(buf_);
        if (context_) hwlObelDestroyContext(context_);
        hwlObelStartupReset();
        std::memset(&gslActiveConfig, 0, sizeof gslActiveConfig);
        id_.configRegisters[OBEL_CONFIG_MEMORY_BASE] = 0x100000;
        hwlObelStartUp(chipType, &id_);
        context_ = hwlObelCreateContext(chipType, &id_, 1, 0);
        c_ = hwlObelContext(context_);
        buf_ = hwlCmdBufCreate();
        BindAndAttach();
        hwlCmdBufSetAutoFlush(buf_, 1);
    }

    void BindAndAttach() {
        const uint32_t bytes = usableBytes_ + OBEL_CMDBUF_RESERVE_BYTES;
        storage_.push_back(std::make_unique<uint32_t[]>(bytes / 4));
        relocs_.push_back(std::make_unique<HwlReloc[]>(usableRelocs_ + OBEL_CMDBUF_RESERVE_RELOCS));
        hwlObelCmdBufBind(buf_, storage_.back().get(), bytes, relocs_.back().get(),
                          usableRelocs_ + OBEL_CMDBUF_RESERVE_RELOCS);
        buf_->submitCallback = &ObelEntryTest::Submit;
        buf_->submitArg = this;
        buf_->state = HWL_CMDBUF_ATTACHED;
        c_->cmdBuf = buf_;
        mark_ = buf_->write;
        relocMark_ = buf_->relocWrite;
    }

    static void Submit(void* arg) {
        auto* self = static_cast<ObelEntryTest*>(arg);
        HwlCmdBuf* b = self->buf_;
        hwlCmdBufSetAutoFlush(b, 0);
        uint32_t bytes = 0, relocs = 0;
        hwlCmdBufFinish(b, &bytes, &relocs);
        // Every buffer must end inside its storage.
        EXPECT_LE(bytes, b->size);
        self->submitted_.emplace_back(self->mark_, b->begin + bytes / 4);
        self->BindAndAttach();
        hwlCmdBufSetAutoFlush(b, 1);
    }

    // Words and relocation entries written since the bind and attach of the current storage.
    Words Emitted() const { return Words(mark_, buf_->write); }
    // The words from the `from`th emitted word on.
    Words EmittedFrom(size_t from) const { return Words(mark_ + from, buf_->write); }
    std::vector<HwlReloc> Relocs() const { return std::vector<HwlReloc>(relocMark_, buf_->relocWrite); }
    uint32_t PatchOffsetOf(size_t emittedIndex) const {
        return static_cast<uint32_t>((mark_ + emittedIndex - buf_->begin) * 4);
    }

    bool decodeAtEnd_ = true;  // off for tests that write damaged streams on purpose
    HwlChipIdentity id_{};
    HwlContext* context_ = nullptr;
    ObelContext* c_ = nullptr;
    HwlCmdBuf* buf_ = nullptr;
    uint32_t* mark_ = nullptr;
    HwlReloc* relocMark_ = nullptr;
    uint32_t usableBytes_ = 0, usableRelocs_ = 0;
    std::vector<Words> submitted_;
    std::vector<std::unique_ptr<uint32_t[]>> storage_;
    std::vector<std::unique_ptr<HwlReloc[]>> relocs_;
};

inline HwlMemRef obelRef(uint32_t allocation, uint64_t base, uint64_t offset) {
    HwlMemRef r{};
    r.allocation = allocation;
    r.base = base;
    r.offset = offset;
    return r;
}
