// A stand-in for the graphics-service side of a command buffer: it owns the storage and relocation lists,
// lends them with a bind, attaches the buffer to a hardware context with a small state preamble, and
// answers the submit callback as the graphics-service layer does (auto-flush off, finish, keep what was
// submitted, bind fresh storage, attach again, auto-flush on).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "hwl/cmd_buf.h"
#include "hwl/ixar/hw_context.h"
#include "hwl/ixar/ixar_cmd_buf.h"
#include "hwl/ixar/pm4.h"

struct Submission {
    std::vector<uint32_t> words;
    std::vector<HwlReloc> relocs;
};

enum class BindForm { kY, kWide };

class FakeGsl {
public:
    // Usable room after the reserve: `usableBytes` of commands and `usableRelocs` relocation entries.
    FakeGsl(BindForm form, uint32_t usableBytes, uint32_t usableRelocs)
        : form_(form),
          bytes_(HWL_CMDBUF_RESERVE_BYTES + usableBytes),
          relocCapacity_(HWL_CMDBUF_RESERVE_RELOCS + usableRelocs) {
        buf = hwlCmdBufCreate();
        context.shadowList = &shadowList_;
        context.familyKey = kFamilyKey;
        bindFresh();
        attach();
        hwlCmdBufSetAutoFlush(buf, 1);
    }
    ~FakeGsl() { hwlCmdBufDestroy(buf); }
    FakeGsl(const FakeGsl&) = delete;
    FakeGsl& operator=(const FakeGsl&) = delete;

    // The state preamble an attach copies: the first L - 1 words of the family's stream.
    static constexpr uint32_t kStreamLength = 4;
    static constexpr uint32_t kPreamble[kStreamLength - 1] = {pm4Type3Header(PM4_SET_CONTEXT_REG, 2), 0x203, 0x7};
    static constexpr uint32_t kFamilyKey = 21;

    HwlCmdBuf* buf = nullptr;
    HwlContext context{};
    std::vector<Submission> submitted;
    // What the buffer looked like inside each submit callback.
    std::vector<uint32_t> nestingAtSubmit;
    std::vector<uint32_t> handedAtSubmit;

    // Words written to the bound storage so far.
    size_t used() const { return static_cast<size_t>(buf->write - buf->begin); }

    void bindFresh() {
        storage_.push_back(std::make_unique<uint32_t[]>(bytes_ / 4));
        relocs_.push_back(std::make_unique<HwlReloc[]>(relocCapacity_));
        if (form_ == BindForm::kY)
            hwlCmdBufBind(buf, storage_.back().get(), bytes_, relocs_.back().get(), relocCapacity_);
        else
            hwlIxarBindWide(buf, storage_.back().get(), bytes_, relocs_.back().get(), relocCapacity_);
    }

    // What the attach entry does to the record and the buffer: callback, state, room, preamble.
    void attach() {
        buf->submitCallback = &FakeGsl::submit;
        buf->submitArg = this;
        buf->state = HWL_CMDBUF_ATTACHED;
        context.cmdBuf = buf;
        hwlCmdBufOpenGroup(buf);
        hwlCmdBufReserve(buf, 2560);
        for (uint32_t w : kPreamble) *buf->write++ = w;
        hwlCmdBufCloseGroup(buf);
    }

private:
    static void submit(void* arg) {
        auto* self = static_cast<FakeGsl*>(arg);
        HwlCmdBuf* b = self->buf;
        self->nestingAtSubmit.push_back(static_cast<uint32_t>(b->nesting));
        self->handedAtSubmit.push_back(b->captureHanded);
        hwlCmdBufSetAutoFlush(b, 0);
        uint32_t bytes = 0, relocCount = 0;
        hwlCmdBufFinish(b, &bytes, &relocCount);
        self->submitted.push_back({std::vector<uint32_t>(b->begin, b->begin + bytes / 4),
                                   std::vector<HwlReloc>(b->relocBegin, b->relocBegin + relocCount)});
        self->bindFresh();
        self->attach();
        hwlCmdBufSetAutoFlush(b, 1);
    }

    BindForm form_;
    uint32_t bytes_;
    uint32_t relocCapacity_;
    HwlRegShadow shadow_{kStreamLength, nullptr, kFamilyKey};
    HwlRegShadow* shadowList_ = &shadow_;
    std::vector<std::unique_ptr<uint32_t[]>> storage_;
    std::vector<std::unique_ptr<HwlReloc[]>> relocs_;
};
