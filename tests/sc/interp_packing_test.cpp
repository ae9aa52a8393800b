// Packing of partial interpolated inputs into shared four-channel loads.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/channel_words.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

constexpr int32_t kPIVO = 41;

class InterpPackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginShader(CFG_SSA | CFG_PIXEL);
        body = tc.NewBlock();
        scLinkBlocks(cfg->entryBlock, body);
        scLinkBlocks(body, cfg->exitBlock);
    }
    // An input of `channels` channels from x on (input index `index`, usage 5), read by a MOV_V.
    IRInst* Input(int32_t index, int32_t channels, uint32_t mode = 0x1) {
        IRInst* load = tc.NewInst(OP_IR_LOAD_INTERP);
        load->SetOperandRegNumber(0, index, kPIVO);
        load->ops[0].select = SC_MASK_NONE;
        for (int32_t c = 0; c < channels; ++c) {
            load->ops[0].select &= ~(0xffu << (8 * c));
            load->SetInputChannel(c, 5, static_cast<uint32_t>(index));
        }
        load->payload[PW_INPUT_MODE] = mode;
        cfg->entryBlock->AddInitialDef(load);
        IRInst* reader = tc.NewInst(OP_MOV_V);
        reader->SetOperandRegNumber(0, reader->id, RK_R);
        body->Append(reader);
        reader->SetSourceFromInst(1, load, cfg, tc.compiler());
        return load;
    }
    std::vector<IRInst*> Loads() const {
        std::vector<IRInst*> out;
        for (IRInst* i = cfg->entryBlock->FirstInst(); i && i != cfg->entryBlock->exitMarker; i = i->NextInst()) {
            if (i->Opcode() == OP_IR_LOAD_INTERP) out.push_back(i);
        }
        return out;
    }
    void ExpectSound() { EXPECT_EQ(scJoinMessages(scVerifyIR(cfg)), "") << scDumpCFG(cfg); }
    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
};

TEST_F(InterpPackingTest, TwoTwoChannelInputsShareOneLoad) {
    IRInst* a = Input(3, 2);
    IRInst* b = Input(4, 2);
    cfg->PackInterpolatedInputs();
    SCOPED_TRACE(scDumpCFG(cfg));
    std::vector<IRInst*> loads = Loads();
    ASSERT_EQ(loads.size(), 1u);
    IRInst* n = loads[0];
    EXPECT_EQ(n->DestKind(), kPIVO);
    EXPECT_EQ(n->Operand(0).number, 3);
    EXPECT_EQ(n->ops[0].select, SC_MASK_ALL);
    // Channels x, y of input 3, then x, y of input 4.
    const uint32_t index[4] = {3, 3, 4, 4};
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(n->InputChannelIndex(c), index[c]) << c;
        EXPECT_EQ(n->InputChannelUsage(c), 5u) << c;
        EXPECT_EQ(n->InputChannelFlags(c), 3u) << c;
    }
    EXPECT_EQ(n->Swizzle(1), 0x01000100u);
    // The former loads read it: xy, and zw into their own x and y.
    for (IRInst* m : {a, b}) {
        EXPECT_EQ(m->Opcode(), OP_MOV_V);
        EXPECT_EQ(m->SourceDef(1), n);
        EXPECT_EQ(m->DestKind(), RK_R);
        EXPECT_EQ(m->ops[0].select, 0x01010000u);
        EXPECT_EQ(m->UseCount(cfg->useEpoch), 1);
    }
    EXPECT_EQ(a->Swizzle(1), 0x04040100u);
    EXPECT_EQ(b->Swizzle(1), 0x04040302u);
    EXPECT_EQ(n->UseCount(cfg->useEpoch), 2);
    ExpectSound();
}

TEST_F(InterpPackingTest, OnlyInputsThatFitAndShareTheirModeAreMerged) {
    const struct {
        const char* name;
        int32_t first, second;
        uint32_t secondMode;
        size_t loads;  // afterwards
    } cases[] = {
        {"3 + 1 fit", 3, 1, 0x1, 1},
        {"3 + 2 do not", 3, 2, 0x1, 2},
        {"another mode", 2, 2, 0x9, 2},
        {"full inputs stay", 4, 1, 0x1, 2},
    };
    for (const auto& c : cases) {
        SetUp();
        Input(1, c.first);
        Input(2, c.second, c.secondMode);
        cfg->PackInterpolatedInputs();
        EXPECT_EQ(Loads().size(), c.loads) << c.name;
        ExpectSound();
    }
}

TEST_F(InterpPackingTest, TheWidestInputGathersFirst) {
    // 1, 2, 3 channels: the 3-channel input takes the 1-channel one; the 2-channel input stays.
    IRInst* one = Input(1, 1);
    IRInst* two = Input(2, 2);
    IRInst* three = Input(3, 3);
    cfg->PackInterpolatedInputs();
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_EQ(Loads().size(), 2u);
    EXPECT_EQ(two->Opcode(), OP_IR_LOAD_INTERP);
    ASSERT_EQ(one->Opcode(), OP_MOV_V);
    ASSERT_EQ(three->Opcode(), OP_MOV_V);
    EXPECT_EQ(one->SourceDef(1), three->SourceDef(1));
    EXPECT_EQ(one->Swizzle(1), 0x04040403u);
}

TEST_F(InterpPackingTest, InputsTakeRegistersInTheirOrderAroundTakenAndPreassignedOnes) {
    // Block order: AP, a, fixed (the client's R5), b, INFOG. Register 0 is taken already.
    tc.ownTarget.tempRegs = 8;
    cfg->PrepareBuild();
    IRInst* ap = Input(0, 4);
    ap->ops[0].kind = 20;
    IRInst* a = Input(1, 4);
    IRInst* fixed = Input(2, 4);
    fixed->SetOperandRegNumber(0, 5, RK_R);
    fixed->SetFlag(IRF_PHYSICAL_DEST);
    IRInst* b = Input(3, 2);
    IRInst* fog = Input(4, 1);
    fog->ops[0].kind = RK_INFOG;
    cfg->registerSets.TakeReg(0);
    cfg->registerSets.TakeReg(5);  // as its placement took it
    EXPECT_EQ(cfg->AssignInputRegisters(), 5);
    SCOPED_TRACE(scDumpCFG(cfg));
    // The cursor moves past what it gave, not past the fixed register: ordinary inputs first, then
    // INFOG, then AP.
    const struct {
        IRInst* input;
        int32_t reg;
    } expect[] = {{a, 1}, {fixed, 5}, {b, 2}, {fog, 3}, {ap, 4}};
    for (const auto& e : expect) {
        EXPECT_EQ(e.input->DestKind(), RK_R) << e.reg;
        EXPECT_EQ(e.input->ops[0].number, e.reg);
        EXPECT_TRUE(e.input->TestFlag(IRF_PHYSICAL_DEST)) << e.reg;
        EXPECT_FALSE(cfg->registerSets.IsRegFree(static_cast<uint32_t>(e.reg))) << e.reg;
    }
    EXPECT_EQ(cfg->highestInputReg, 4);
    EXPECT_EQ(cfg->inputRegMask, 0x1Eu) << "the fixed register is the client's";
}

TEST_F(InterpPackingTest, PlacedInputsAreDeclaredPerChannelGroupExceptTheUndeclaredKinds) {
    tc.ownTarget.tempRegs = 8;
    cfg->PrepareBuild();
    // A PIVO input 3: x and y are usage 5 index 3 (channel flags 1), z usage 12 index 0 (flags 2), w
    // unflagged; mode bits 0, 1 and 3 set.
    IRInst* pivo = Input(3, 4, 0xB);
    pivo->SetInputChannelFull(0, 1, 5, 3);
    pivo->SetInputChannelFull(1, 1, 5, 3);
    pivo->SetInputChannelFull(2, 2, 12, 0);
    pivo->SetSwizzle(1, 0x03020100u);
    // INC1 index 1 with a colour usage: its usage index comes from the kind and index.
    IRInst* color = Input(1, 1);
    color->ops[0].kind = 26;
    color->SetInputChannelFull(0, 1, 7, 9);
    // FACE and AP take registers without a declaration; BARY_COORD takes none and goes to slot 10.
    IRInst* face = Input(0, 1);
    face->ops[0].kind = 30;
    face->SetInputChannelFull(0, 1, 5, 0);
    IRInst* ap = Input(0, 1);
    ap->ops[0].kind = 20;
    ap->SetInputChannelFull(0, 1, 5, 0);
    IRInst* bary = Input(2, 2);
    bary->ops[0].kind = 89;
    EXPECT_EQ(cfg->AssignInputRegisters(), 4);
    SCOPED_TRACE(scDumpCFG(cfg));
    EXPECT_EQ(pivo->ops[0].number, 0);
    EXPECT_EQ(color->ops[0].number, 1);
    EXPECT_EQ(face->ops[0].number, 2);
    EXPECT_EQ(ap->ops[0].number, 3);
    EXPECT_EQ(bary->DestKind(), 89) << "no register for a barycentric input";
    ASSERT_EQ(tc.ownTarget.barycentricInputs.size(), 1u);
    EXPECT_EQ(tc.ownTarget.barycentricInputs[0], bary);

    const struct {
        int32_t kind, value, value2;
        uint32_t mask;
        uint8_t semantic;
        int32_t modeBits[4];  // mode-word bits 0 (negated), 3, 2, 1
        uint8_t flagBytes[4];
    } expect[] = {
        // Usage 5 maps to code 5, 12 to 17; the PIVO input's index is its register. Channel flags
        // 1, 1, 2, 0 read as bytes 5, 5, 6, 4.
        {5, 0, 0, 0x3, 3, {0, 1, 0, 1}, {5, 5, 6, 4}},
        {17, 0, 0, 0x4, 0, {0, 1, 0, 1}, {5, 5, 6, 4}},
        // Usage 7 maps to code 2; INC1 index 1 is colour 3. Input() gave mode 0x1.
        {2, 1, 1, 0x1, 3, {0, 0, 0, 0}, {5, 4, 4, 4}},
    };
    ASSERT_EQ(tc.ownTarget.ioRecords.size(), std::size(expect));
    for (size_t k = 0; k < std::size(expect); ++k) {
        const TargetIoRecord& r = tc.ownTarget.ioRecords[k];
        const auto& e = expect[k];
        EXPECT_EQ(r.kind, e.kind) << k;
        EXPECT_EQ(r.value, e.value) << k;
        EXPECT_EQ(r.value2, e.value2) << k;
        EXPECT_EQ(r.mask, e.mask) << k;
        EXPECT_EQ(r.semantic[0], e.semantic) << k;
        EXPECT_EQ(r.semantic[3], e.semantic) << k;
        EXPECT_EQ(r.notFlag, e.modeBits[0]) << k;
        EXPECT_EQ(r.extra, e.modeBits[1]) << k;
        EXPECT_EQ(r.extra2, e.modeBits[2]) << k;
        EXPECT_EQ(r.extra3, e.modeBits[3]) << k;
        for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(r.selects[c], e.flagBytes[c]) << k << " channel " << c;
    }
    // The load's source swizzle travels in word 3.
    EXPECT_EQ(static_cast<uint32_t>(tc.ownTarget.ioRecords[0].word3), 0x03020100u);
}

TEST_F(InterpPackingTest, AnInputWithoutAFreeRegisterFailsWithCode20) {
    tc.ownTarget.tempRegs = 8;
    cfg->PrepareBuild();
    Input(0, 4);
    for (uint32_t r = 0; r < cfg->registerSets.Count(); ++r) cfg->registerSets.TakeReg(r);
    EXPECT_EQ(tc.UnderRecovery([&] { cfg->AssignInputRegisters(); }), 20);
}

}  // namespace
