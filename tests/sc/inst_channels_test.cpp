// The channel words and the channel-use rule asked of IR instructions: what the instruction's own
// descriptor, operands, payload, flow graph and target put into the rule.
#include <gtest/gtest.h>

#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/target.h"
#include "support/ir_test_compiler.h"

namespace {

constexpr Swizzle Sw(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 8 | z << 16 | w << 24; }
constexpr ChannelFlags F(bool x, bool y, bool z, bool w) { return scFlags(x, y, z, w); }

class InstChannelsTest : public ::testing::Test {
protected:
    void SetUp() override { cfg = tc.BeginShader(); }
    // An instruction whose destination writes register kind `kind`, as a source definition.
    IRInst* Def(int32_t kind, WriteMask mask = SC_MASK_ALL) {
        IRInst* d = tc.NewInst(OP_MOV_V);
        d->SetOperandRegNumber(0, 1, kind);
        d->ops[0].select = mask;
        return d;
    }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
};

TEST_F(InstChannelsTest, DestinationAndSourceWordQueries) {
    IRInst* a = tc.NewInst(OP_ADD_V);
    const struct {
        WriteMask mask;
        uint32_t count;
        bool writesY, single, writesW, masked;
    } masks[] = {
        {SC_MASK_ALL, 4, true, false, true, false},
        {SC_MASK_Z, 1, false, true, false, true},
        {0x00010301, 2, true, false, true, true},  // y special (3) counts as written, not as w
        {SC_MASK_NONE, 0, false, false, false, true},
    };
    for (const auto& m : masks) {
        a->ops[0].select = m.mask;
        EXPECT_EQ(a->WrittenChannelCount(), m.count) << std::hex << m.mask;
        EXPECT_EQ(a->WritesChannel(1), m.writesY) << std::hex << m.mask;
        EXPECT_EQ(a->WritesSingleChannel(), m.single) << std::hex << m.mask;
        EXPECT_EQ(a->WritesW(), m.writesW) << std::hex << m.mask;
        EXPECT_EQ(a->HasMaskedChannel(), m.masked) << std::hex << m.mask;
    }
    a->SetSwizzle(1, Sw(3, 4, 3, 4));
    EXPECT_TRUE(a->SourceReadsW(1));
    EXPECT_FALSE(a->SourceReadsXyz(1));
    a->SetSwizzle(1, Sw(0, 1, 4, 4));
    EXPECT_TRUE(a->SourceIsIdentity(1)) << "unused channels do not spoil an identity";
    EXPECT_TRUE(a->SourceReadsXyz(1));
    EXPECT_FALSE(a->SourceReadsW(1));
    a->SetSwizzle(1, Sw(1, 1, 4, 4));
    EXPECT_FALSE(a->SourceIsIdentity(1));
}

TEST_F(InstChannelsTest, SourceAgainstItsDefinitionAndMaskEditing) {
    IRInst* user = tc.NewInst(OP_ADD_V);
    user->StoreSourceDef(1, Def(RK_R, 0x01000100), tc.compiler());  // writes x and z
    user->SetSwizzle(1, Sw(0, 2, 4, 0));
    EXPECT_TRUE(scSourceChannelsAllWritten(user, 1));
    EXPECT_FALSE(scSourceChannelsUnwritten(user, 1));
    user->SetSwizzle(1, Sw(1, 3, 4, 4));
    EXPECT_TRUE(scSourceChannelsUnwritten(user, 1));
    EXPECT_FALSE(scSourceChannelsAllWritten(user, 1));

    // Destination x only: every source selects nothing in y, z and w.
    user->ops[0].select = SC_MASK_X;
    user->SetSwizzle(1, Sw(2, 1, 0, 3));
    user->SetSwizzle(2, SC_SWIZZLE_IDENTITY);
    scClearSelectsOfMaskedChannels(user);
    EXPECT_EQ(user->Swizzle(1), Sw(2, 4, 4, 4));
    EXPECT_EQ(user->Swizzle(2), Sw(0, 4, 4, 4));

    IRInst* b = Def(RK_R, 0x03010100);
    IRInst* c = Def(RK_R, SC_MASK_Y);
    scMergeMasksInto(user, b, c);
    EXPECT_EQ(user->ops[0].select, 0x03010000u);

    // a writes x: it provides a channel b leaves in place when b does not write x; against an
    // output-index projection, when both write x.
    IRInst* x = Def(RK_R, SC_MASK_X);
    EXPECT_TRUE(scWritesOverlap(x, Def(RK_R, 0x00000001)));
    EXPECT_FALSE(scWritesOverlap(x, Def(RK_R, SC_MASK_X)));
    IRInst* projection = tc.NewInst(OP_IR_PROJECTION);
    projection->Operand(1).kind = RK_OLI;
    projection->ops[0].select = SC_MASK_X;
    ASSERT_TRUE(projection->IsOutputIndexProjection());
    EXPECT_TRUE(scWritesOverlap(x, projection));
    projection->ops[0].select = SC_MASK_Y;
    EXPECT_FALSE(scWritesOverlap(x, projection));
}

TEST_F(InstChannelsTest, ChannelUseOfAnInstructionsSources) {
    // Component-wise ADD_V writing x and z: x and z of each source; through .yyww, y and w.
    IRInst* add = tc.NewInst(OP_ADD_V);
    add->ops[0].select = 0x01000100;
    add->StoreSourceDef(1, Def(RK_R), tc.compiler());
    add->SetSwizzle(1, Sw(1, 1, 3, 3));
    EXPECT_EQ(scSourceChannelsNeeded(add, 1, cfg, add->ops[0].select), F(1, 0, 1, 0));
    EXPECT_EQ(scSourceReadFlags(add, 1, SC_FLAGS_ALL, cfg), F(0, 1, 0, 1));
    EXPECT_EQ(scSourceReadFlags(add, 1, F(1, 0, 0, 0), cfg), F(0, 1, 0, 0)) << "only x of interest";
    EXPECT_TRUE(scSourceReadsOnlyWritten(add, 1, Def(RK_R, 0x00010001), cfg)) << "def writes y and w";
    EXPECT_FALSE(scSourceReadsOnlyWritten(add, 1, Def(RK_R, SC_MASK_Y), cfg));
    IROperand& trimmed = scTrimSourceSwizzle(add, 1, cfg);
    EXPECT_EQ(&trimmed, &add->Operand(1));
    EXPECT_EQ(add->Swizzle(1), Sw(1, 4, 3, 4));

    // The register kind is the definition's destination kind, else the operand's own.
    add->StoreSourceDef(2, Def(RK_SMB), tc.compiler());
    EXPECT_EQ(scSourceChannelsNeeded(add, 2, cfg, SC_MASK_ALL), F(1, 0, 0, 0));
    add->StoreSourceDef(2, nullptr, tc.compiler());
    add->Operand(2).kind = SC_REGKIND_TPL;
    EXPECT_EQ(scSourceChannelsNeeded(add, 2, cfg, SC_MASK_ALL), F(1, 0, 0, 0));

    // The scalar test reads the current target's table: EXP's source 1 is read in w on the unified
    // unit, component-wise past the end of an older unit's table.
    IRInst* exp = tc.NewInst(OP_FLT_TO_INT);
    EXPECT_EQ(scSourceChannelsNeeded(exp, 1, cfg, SC_MASK_ALL), F(0, 0, 0, 1));
    tc.opcodeTable = scOpcodeTable(OpcodeUnit::Pixel);
    EXPECT_EQ(scSourceChannelsNeeded(exp, 1, cfg, SC_MASK_X), F(1, 0, 0, 0));
}

TEST_F(InstChannelsTest, FetchesReadTheDimensionOfTheirDeclaredResource) {
    ResourceInfo slots[3] = {{1, 8, 0}, {1, 2, 0}, {1, 0, 0}};
    IRInst* fetch = tc.NewInst(OP_FETCHTEXTUREMAP);
    fetch->ops[0].select = SC_MASK_ALL;
    ASSERT_EQ(fetch->payload[PW_RESOURCE_INDEX], 0xFFFFFFFFu);
    EXPECT_EQ(scSourceChannelsNeeded(fetch, 1, cfg, SC_MASK_ALL), F(1, 1, 1, 0)) << "no table yet";
    cfg->resourceInfo = slots;
    cfg->resourceSlotCount = 3;
    const struct {
        uint32_t index;
        bool readsW;
        ChannelFlags needed;
    } cases[] = {
        {0, false, F(1, 0, 1, 0)},           // dimension 8
        {1, false, F(1, 1, 0, 0)},           // dimension 2
        {0xFFFFFFFFu, false, F(1, 1, 1, 0)},  // no resource
        {0xFFFFFFFFu, true, SC_FLAGS_ALL},    // ... on a target whose operation 65 adds w
        {3, false, F(1, 1, 1, 0)},           // past the slots: read as undeclared
        {1000000, true, SC_FLAGS_ALL},
        {1, true, F(1, 1, 0, 0)},            // a declared resource: operation 65 not asked
    };
    for (const auto& c : cases) {
        fetch->payload[PW_RESOURCE_INDEX] = c.index;
        tc.fetchReadsW = c.readsW;
        EXPECT_EQ(scSourceChannelsNeeded(fetch, 1, cfg, SC_MASK_X), c.needed) << c.index << " " << c.readsW;
    }
    // An ALU instruction's P1 is no resource index, however large.
    tc.fetchReadsW = false;
    IRInst* add = tc.NewInst(OP_ADD_V);
    add->payload[PW_RESOURCE_INDEX] = 0x7FFFFFFF;
    EXPECT_EQ(scSourceChannelsNeeded(add, 1, cfg, SC_MASK_Y), F(0, 1, 0, 0));
    cfg->resourceInfo = nullptr;
    cfg->resourceSlotCount = 0;
}

}  // namespace
