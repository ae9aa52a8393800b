// SubmitTest on an OBEL-class adapter: the simulated command processor speaks that dialect, and the
// buffer is bound with the OBEL-class bind (its three singles, no start-up stream unless one is built).
#ifndef KIV_TESTS_SIM_OBEL_SUBMIT_FIXTURE_H
#define KIV_TESTS_SIM_OBEL_SUBMIT_FIXTURE_H

#include "hwl/obel/cmd_buf_entries.h"
#include "kmd/submit_fixture.h"

class ObelSubmitTest : public SubmitTest {
protected:
    // Family 44 revision 0 is chip type 0; family 62 revision 11 chip type 9.
    virtual uint32_t Family() const { return 44; }
    virtual uint32_t Revision() const { return 0; }
    plat::Machine TestMachine() const override {
        plat::Machine m = SubmitTest::TestMachine();
        m.adapters[0].chipFamily = Family();
        m.adapters[0].chipRevision = Revision();
        return m;
    }
    void Bind() override { hwlObelCmdBufBind(&buf, storage, storageSize, relocs, room); }

    uint32_t Reg(uint32_t reg) {
        uint32_t v = 0xBAD;
        EXPECT_TRUE(sim::ReadContextRegister(ctx->gpus[0].kernelContext, reg, &v)) << std::hex << reg;
        return v;
    }
    uint32_t Gpu(OsAllocation* a) { return static_cast<uint32_t>(sim::FindAllocation(a->handle).gpuAddress); }
    // Takes the engine errors the test provoked; each must mention `what`.
    void ExpectErrors(size_t n, const std::string& what) {
        const std::vector<sim::CommandError> errors = sim::TakeCommandErrors();
        ASSERT_EQ(errors.size(), n);
        for (const sim::CommandError& e : errors) EXPECT_NE(e.message.find(what), std::string::npos) << e.message;
    }
};

#endif
