// Declarations of inputs and outputs: the usage words they leave on the register's load or output
// instruction, the ranges they widen, the outputs they name, and the vertex-input loads the unit
// builds for them.
#include "il_ops_fixture.h"
#include "sc/ir/vreg_classes.h"

namespace {

class IlIoDeclarationsTest : public IlOpsTest {
protected:
    void MapInputs() {
        regTypes[5].kind = RK_V;
        regTypes[20].kind = RK_PIVO;
        regTypes[34].kind = RK_PIVO;
    }
    const IRInst* LoadOf(int32_t kind, int32_t number) {
        VReg* reg = cfg->registerTable->Find(kind, number);
        return reg ? reg->LinkedInstr() : nullptr;
    }
    // Channel c's input word: flags << 24 | usage << 16 | index.
    static uint32_t Word(uint32_t flags, uint32_t usage, uint32_t index) { return flags << 24 | usage << 16 | index; }
};

TEST_F(IlIoDeclarationsTest, PixelInputModesAndUsages) {
    MapInputs();
    // DCLPI of type 20 register 3: modes x 1 (control), y 2, z 3, w 0 (token bits 18-23); bits 24
    // and 26 set flags 0x1 and 0x20. The usage is the export usage code of type 20: 10.
    Result r = Translate("dclpi[ctrl=1 bits=0x05380000] t20:3\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    const IRInst* load = LoadOf(RK_PIVO, 3);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->Opcode(), OP_IR_LOAD_INTERP);
    const uint32_t words[4] = {Word(1, 10, 3), Word(2, 10, 3), Word(3, 10, 3), Word(0, 10, 3)};
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(load->payload[c], words[c]) << c;
    EXPECT_EQ(load->payload[PW_INPUT_MODE], 0x21u);
    // Outside the pixel stage nothing is recorded.
    Fresh();
    MapInputs();
    EXPECT_EQ(Translate("dclpi[ctrl=1] t20:3\n", "vertex", CFG_VERTEX).failCode, 0);
    EXPECT_EQ(cfg->registerTable->Find(RK_PIVO, 3), nullptr);

    // DCLPIN usage 7 (declaration usage code 14), index 2 (bits 21-28); without the extra word every
    // channel has mode 3 and the input flag 0x1.
    Fresh();
    MapInputs();
    r = Translate("dclpin[ctrl=7 bits=0x00400000] t20:4\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    load = LoadOf(RK_PIVO, 4);
    ASSERT_NE(load, nullptr);
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(load->payload[c], Word(3, 14, 2)) << c;
    EXPECT_EQ(load->payload[PW_INPUT_MODE], 0x1u);
    EXPECT_EQ(cfg->declaredIoRange[0], 4);
    EXPECT_EQ(cfg->declaredIoRange[1], 4);

    // DCL_INPUT in the pixel stage, mode 1 (bits 21-23): attributes 0x1 and 0x4; usage 5 written
    // channels x and w get {1, 5, 6}.
    Fresh();
    MapInputs();
    r = Translate("dcl_input[ctrl=5 bits=0x00200000] t20:6.x__w\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    load = LoadOf(RK_PIVO, 6);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->payload[PW_INPUT_MODE], 0x5u);
    EXPECT_EQ(load->payload[0], Word(1, 5, 6));
    EXPECT_EQ(load->payload[3], Word(1, 5, 6));
    EXPECT_EQ(load->payload[1] >> 24, 0u) << "an unwritten channel carries no input";
}

TEST_F(IlIoDeclarationsTest, VertexInputsAndOutputs) {
    MapInputs();
    // DCLV writing x and z: y and w select the constants 0.0 (4) and 1.0 (5) in turn; the unit's
    // load lands in the current block.
    Result r = Translate("dclv t5:2.x_z_\n", "vertex", CFG_VERTEX);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(tc->ownTarget.vertexInputCalls, 1);
    EXPECT_EQ(tc->ownTarget.vertexInputSelects, 0x05020400u);
    EXPECT_NE(r.code.find("IR_LOAD_VERTEX V"), std::string::npos) << r.code;

    // DCLVOUT usage 0 names the position output; DCL_OUTPUT usage 1 the point-size output, whose
    // output instruction gets {usage 1, number 4} in the written channels.
    Fresh();
    MapInputs();
    r = Translate("dclvout[ctrl=0] t34:2\ndcl_output[ctrl=1] t34:4.x___\n", "vertex", CFG_VERTEX);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(cfg->registerTable->positionOutput, 2);
    EXPECT_EQ(cfg->registerTable->pointSizeOutput, 4);
    EXPECT_EQ(cfg->declaredIoRange[0], 2);
    EXPECT_EQ(cfg->declaredIoRange[1], 4);

    // Outside the vertex and pixel stages, usage 11 names the register and its highest plain channel.
    Fresh();
    MapInputs();
    r = Translate("dcl_input[ctrl=11] t5:7.xy__\n", "geometry", CFG_GEOMETRY);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(cfg->usage11Register, 7);
    EXPECT_EQ(cfg->usage11Channel, 1);
}

TEST_F(IlIoDeclarationsTest, UsageFieldsPastTheirTablesAreErrors) {
    MapInputs();
    const char* programs[] = {
        "dclpin[ctrl=22] t20:1\n",       // 22 declaration usage codes
        "dclvout[ctrl=31] t34:1\n",
        "dcl_output[ctrl=22] t34:1\n",
        "dcl_input[ctrl=22] t20:1\n",
    };
    for (const char* p : programs) {
        Fresh();
        MapInputs();
        EXPECT_EQ(Translate(p, "pixel", CFG_PIXEL).failCode, kILBadField) << p;
    }
    // A pixel input type past the 30 export usage codes.
    Fresh();
    MapInputs();
    regTypes[33].kind = RK_PIVO;
    EXPECT_EQ(Translate("dclpi t33:1\n", "pixel", CFG_PIXEL).failCode, kILBadField);
}

TEST_F(IlIoDeclarationsTest, DeclaredOutputsWriteTheirSystemValues) {
    MapInputs();
    tc->ownTarget.allowsSystemValues = true;
    // Clip usages 14 and 15: CLD 0 for the first output declared with one, CLD 1 for another; usage
    // 12 the render-target index. Units with system values write only the declared channels.
    Result r = Translate("dcl_output[ctrl=14] t34:3.xy__\ndcl_output[ctrl=15] t34:5.x___\ndcl_output[ctrl=12] t34:6\n",
                         "vertex", CFG_VERTEX);
    EXPECT_EQ(r.failCode, 0);
    const struct {
        int32_t output, kind, number;
        uint32_t mask;
    } rows[] = {{3, RK_CLD, 0, 0x01010000u}, {5, RK_CLD, 1, SC_MASK_X}, {6, RK_RTA, 0, SC_MASK_ALL}};
    for (const auto& row : rows) {
        auto* reg = static_cast<InputReg*>(cfg->registerTable->Find(RK_PIVO, row.output));
        ASSERT_NE(reg, nullptr) << row.output;
        EXPECT_EQ(reg->systemValueKind, row.kind) << row.output;
        EXPECT_EQ(reg->systemValueNumber, row.number) << row.output;
        const IRInst* sv = reg->SystemValueInstr(tc->compiler());
        ASSERT_NE(sv, nullptr) << row.output;
        EXPECT_EQ(sv->Operand(0).select, row.mask) << row.output;
        EXPECT_EQ(reg->LinkedInstr()->Operand(0).select, row.mask) << row.output;
    }
    EXPECT_NE(cfg->renderTargetArrayInstr, nullptr);
    // Without system values the output's instruction writes every channel.
    Fresh();
    MapInputs();
    r = Translate("dcl_output[ctrl=14] t34:3.xy__\n", "vertex", CFG_VERTEX);
    EXPECT_EQ(LoadOf(RK_PIVO, 3)->Operand(0).select, SC_MASK_ALL);
}

}  // namespace
