// IL declarations: constant registers, ranges, texture stages and resources, geometry and compute
// values, and the fields that would index a table past its end.
#include "il/il_opcode_table.h"
#include "il_ops_fixture.h"
#include "sc/support/grow_array.h"
#include "sc/sc_client.h"

namespace {

TEST_F(IlOpsTest, ConstantDefinitionsFillValueRecords) {
    const Result r = Translate("defb b1, 1\ndef c2, 1.5, 2.0, -1.0, 0.0\ndcl_literal l3, 7, 8, 9, 10\n");
    EXPECT_EQ(r.failCode, 0);
    // A boolean: all four channels {4, 1}. A float: {2, bits}; a literal: {3, value}.
    const IRInst* b1 = cfg->registerTable->Find(RK_B, 1)->FirstDef();
    ASSERT_NE(b1, nullptr);
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(b1->LiteralType(c), 4u) << c;
        EXPECT_EQ(b1->LiteralValue(c), 1u) << c;
        EXPECT_TRUE(b1->LiteralChannelDefined(c)) << c;
    }
    EXPECT_NE(r.literals.find("C2.xyzw [x=f:0x3fc00000, y=f:0x40000000, z=f:0xbf800000, w=f:0x0]"),
              std::string::npos)
        << r.literals;
    EXPECT_NE(r.literals.find("K3.xyzw [x=i:0x7, y=i:0x8, z=i:0x9, w=i:0xa]"), std::string::npos) << r.literals;

    // Without the create flag a register the shader never made is left alone; with it, made.
    const uint32_t v[4] = {5, 6, 7, 8};
    EXPECT_FALSE(cfg->DefineConstant(2, 9, 4, v, false));
    EXPECT_EQ(cfg->registerTable->Find(RK_I, 9), nullptr);
    EXPECT_TRUE(cfg->DefineConstant(2, 9, 4, v, true));
    ASSERT_NE(cfg->registerTable->Find(RK_I, 9), nullptr);
    // A different value for a listed register is a conflict without the create flag.
    const uint32_t w[4] = {5, 6, 7, 9};
    EXPECT_FALSE(cfg->DefineConstant(2, 9, 4, w, false));
    EXPECT_TRUE(cfg->DefineConstant(2, 9, 4, v, false));
}

TEST_F(IlOpsTest, ArraysWidenTheDeclaredRanges) {
    regTypes[23].kind = 23;  // IN
    regTypes[41].kind = 41;  // PIVO
    // Vertex stage: inputs 2-5 and 0-3 give 0-5, one register each.
    Result r = Translate("dclarray t23:2, t23:5\ndclarray t23:0, t23:3\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(cfg->declaredInputRange[0], 0);
    EXPECT_EQ(cfg->declaredInputRange[1], 5);
    EXPECT_EQ(cfg->rangeFlags, 2u);
    for (int32_t n = 0; n <= 5; ++n) EXPECT_NE(cfg->registerTable->Find(23, n), nullptr) << n;
    EXPECT_EQ(cfg->registerTable->Find(23, 6), nullptr);

    // Outputs in the vertex stage: the indexed interface range, its kind, registers of the range.
    Fresh();
    regTypes[41].kind = 41;
    r = Translate("dclarray t41:1, t41:2\ndclarray t41:4, t41:4\n");
    EXPECT_EQ(cfg->ioRange[0], 1);
    EXPECT_EQ(cfg->ioRange[1], 4);
    EXPECT_EQ(cfg->indexedIoKind, 41);
    EXPECT_EQ(cfg->rangeFlags, 1u);
    EXPECT_NE(cfg->registerTable->Find(41, 3), nullptr);

    // Inputs of a pixel program: the indexed range, no registers.
    Fresh();
    regTypes[23].kind = 23;
    r = Translate("dclarray t23:2, t23:3\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(cfg->ioRange[1], 3);
    EXPECT_EQ(cfg->declaredInputRange[1], -1);
    EXPECT_EQ(cfg->registerTable->Find(23, 2), nullptr);
}

TEST_F(IlOpsTest, TextureStagesAndResources) {
    tc->ownTarget.registerBanks = 32;
    // Stage 3: type (bits 27-28) 1, dimension (bits 24-26) 2, flag (bit 29) set.
    Result r = Translate("dclpt[ctrl=3 bits=0x2a000000]\ndcl_resource[ctrl=5 bits=0x87000000] 0\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_TRUE(translator_->IsStageDeclared(3));
    EXPECT_TRUE(translator_->IsStageDeclared(5));
    EXPECT_FALSE(translator_->IsStageDeclared(4));
    EXPECT_EQ(cfg->resourceInfo[3].type, 1);
    EXPECT_EQ(cfg->resourceInfo[3].dimension, 2);
    EXPECT_EQ(cfg->resourceInfo[3].flag, 1);
    // A resource: type 2 with bit 31, dimension 7 from bits 24-27.
    EXPECT_EQ(cfg->resourceInfo[5].type, 2);
    EXPECT_EQ(cfg->resourceInfo[5].dimension, 7);
    // Past the declared vector, and negative: undeclared, never a read outside it.
    EXPECT_FALSE(translator_->IsStageDeclared(32));
    EXPECT_FALSE(translator_->IsStageDeclared(4000));
    EXPECT_FALSE(translator_->IsStageDeclared(-1));

    // Stage 32 on a target with 32 stages.
    Fresh();
    tc->ownTarget.registerBanks = 32;
    EXPECT_EQ(Translate("dclpt[ctrl=32]\n").failCode, kILStageOutOfRange);
    EXPECT_EQ(Translate("dcl_resource[ctrl=40] 0\n").failCode, kILStageOutOfRange);
    EXPECT_EQ(Translate("dclpt[ctrl=31]\n").failCode, 0);
}

TEST_F(IlOpsTest, FieldsPastTheirTablesAreErrors) {
    regTypes[23].kind = 23;
    regTypes[30].kind = 23;
    regTypes[31].kind = 66;  // cb
    const struct {
        const char* program;
        const char* stage;
        uint32_t flags;
        int32_t failCode;
    } cases[] = {
        // Usage codes 0-21 of the 5-bit field; register types 0-29 of the export usage table.
        {"dclpin[ctrl=22] t23:0\n", "pixel", CFG_PIXEL, 13},
        {"dclpin[ctrl=31] t23:0\n", "pixel", CFG_PIXEL, 13},
        {"dclpi t30:0\n", "pixel", CFG_PIXEL, 13},
        // Input primitive codes 0-4 (1 to 6 vertices).
        {"dcl_input_primitive[ctrl=5]\n", "geometry", CFG_GEOMETRY, 13},
        {"dcl_input_primitive[ctrl=4]\n", "geometry", CFG_GEOMETRY, 0},
        // Array and buffer numbers below 1024.
        {"dcl_indexed_temp_array r1024\n", "vertex", CFG_VERTEX, 13},
        {"dcl_indexed_temp_array r1023\n", "vertex", CFG_VERTEX, 0},
        {"dcl_const_buffer cb1024\n", "vertex", CFG_VERTEX, 13},
        {"dcl_const_buffer t31:0[hi=1]\n", "vertex", CFG_VERTEX, 13},
    };
    for (const auto& k : cases) {
        Fresh();
        regTypes[23].kind = 23;
        regTypes[30].kind = 23;
        regTypes[31].kind = 66;
        EXPECT_EQ(Translate(k.program, k.stage, k.flags).failCode, k.failCode) << k.program;
    }
    EXPECT_EQ(cfg->inputPrimitive, 0);
}

TEST_F(IlOpsTest, GeometryAndComputeValues) {
    Result r = Translate("dcl_max_output_vertex_count[ctrl=12]\ndcl_output_topology[ctrl=3]\n"
                         "dcl_input_primitive[ctrl=2]\n",
                         "geometry", CFG_GEOMETRY);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(cfg->maxOutputVertexCount, 12);
    EXPECT_EQ(cfg->emitThreshold, 12);
    EXPECT_EQ(cfg->outputTopology, 3);
    EXPECT_EQ(cfg->inputPrimitive, 2);

    // Three literals: the first is the group size.
    Fresh();
    r = Translate("dcl_num_thread_per_group[ctrl=3] 64, 2, 1\ndcl_total_num_thread_group 6\n"
                  "dcl_lds_sharing_mode[ctrl=1]\n",
                  "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(cfg->threadGroupSize, 64);
    EXPECT_EQ(cfg->totalGroupCount, 6);
    EXPECT_EQ(cfg->localMemorySharing, 1);
    EXPECT_EQ(cfg->threadIdSetup, nullptr) << "no local memory declared";

    // Local memory and a group size build the thread-id set-up once, in the entry block.
    Fresh();
    tc->options.set(18);  // the ids taken apart by the division rules
    r = Translate("dcl_lds_size_per_thread[ctrl=4]\ndcl_num_thread_per_group[ctrl=1] 128\n", "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(cfg->localMemoryPerThread, 4);
    ASSERT_NE(cfg->threadIdSetup, nullptr);
    const std::string entry = scDumpBlock(cfg->entryBlock);
    EXPECT_NE(entry.find("MEM_INIT LDS0"), std::string::npos) << entry;
    // t.y = group id & the open group mask; t.z = thread id & 63 (0x3f); SBI = t.y; t.x = SBI.
    EXPECT_NE(entry.find("ANDi R1._y__ <- T_BID2.xyzw, K-1.xyzw"), std::string::npos) << entry;
    EXPECT_NE(entry.find("IR_LOAD_CONST K-1.xyzw uses=0 flags=0x18101"), std::string::npos) << entry;
    EXPECT_NE(entry.find("ANDi R1.__z_ <- TID3.xyzw, K-3.xxxx"), std::string::npos) << entry;
    EXPECT_NE(entry.find("K-3.xyzw [x=i:0x3f]"), std::string::npos) << entry;
    EXPECT_NE(entry.find("IR_PROJECTION SBI0.x___ <- R1.yyyy"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MOV_V R1.x___ <- SBI0.xxxx"), std::string::npos) << entry;
}

TEST_F(IlOpsTest, ChannelDefaults) {
    // x from the control field, y z w from token bits 18-23: modes 1, 2, 0, 1.
    Translate("dcldef[ctrl=0x1 bits=0x00480000] r0\ndcldef[ctrl=0x2] b0\n");
    EXPECT_EQ(cfg->undefinedChannelDefaults[0], 1);
    EXPECT_EQ(cfg->undefinedChannelDefaults[1], 2);
    EXPECT_EQ(cfg->undefinedChannelDefaults[2], 0);
    EXPECT_EQ(cfg->undefinedChannelDefaults[3], 1);
    EXPECT_EQ(cfg->boolChannelDefaults[0], 2);
    EXPECT_EQ(cfg->boolChannelDefaults[1], 0);
}

}  // namespace

namespace {

TEST_F(IlOpsTest, ClientConstantsFillTheRegistersTheShaderUses) {
    // The shader uses b1, i0 and c2; the client gives booleans 0-1, integers 0-1 and floats 0-2 of
    // the pixel side, and something else on the vertex side. The translation's epilogue loads them;
    // the reader knows the booleans from the start, so an IFNZ on b0 (false) loses its then-part.
    const uint32_t bools[2] = {0, 1};
    const uint32_t ints[8] = {10, 11, 12, 13, 20, 21, 22, 23};
    const uint32_t floats[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000u, 0x40000000u, 0x40400000u, 0x40800000u};
    const uint32_t other[4] = {99, 99, 99, 99};
    CompileRequest request{};
    request.flagWordList[1] = bools;
    request.flagWordListCount[1] = 2;
    request.recordListB[1] = ints;
    request.recordListBCount[1] = 2;
    request.recordListA[1] = floats;
    request.recordListACount[1] = 3;
    request.recordListB[0] = other;
    request.recordListBCount[0] = 1;
    tc->clientRequest = &request;
    Translate("mov r0, b1\nmov r1, i0\nmov r2, c2\nifnz b0\nmov r5, r6\nendif\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(cfg->registerTable->Find(RK_R, 5), nullptr) << "the folded then-part is not translated";
    const IRInst* b1 = cfg->registerTable->Find(RK_B, 1)->FirstDef();
    const IRInst* i0 = cfg->registerTable->Find(RK_I, 0)->FirstDef();
    const IRInst* c2 = cfg->registerTable->Find(RK_C, 2)->FirstDef();
    ASSERT_TRUE(b1 && i0 && c2);
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(b1->LiteralType(c), 4u);
        EXPECT_EQ(b1->LiteralValue(c), bools[1]);
        EXPECT_EQ(i0->LiteralType(c), 3u);
        EXPECT_EQ(i0->LiteralValue(c), ints[c]);
        EXPECT_EQ(c2->LiteralType(c), 2u);
        EXPECT_EQ(c2->LiteralValue(c), floats[8 + c]);
    }
    // Registers the shader never read are not made.
    EXPECT_EQ(cfg->registerTable->Find(RK_I, 1), nullptr);
    EXPECT_EQ(cfg->registerTable->Find(RK_C, 0), nullptr);
    EXPECT_EQ(cfg->registerTable->Find(RK_B, 0), nullptr);
}

}  // namespace

namespace {

TEST_F(IlOpsTest, BuffersArraysAndSharedTemporaries) {
    regTypes[31].kind = 66;  // cb
    regTypes[0x1c].kind = 81;  // SR
    // Sizes are the operands' immediate words; on targets with flag 8 each gets a MEM_INIT.
    tc->ownTarget.flags |= 0x8;
    Result r = Translate("dcl_const_buffer cb3[imm=12]\ndcl_indexed_temp_array r2[imm=40]\n"
                         "dcl_shared_temp t28:3\n",
                         "compute", CFG_COMPUTE);
    ASSERT_NE(cfg->constBufferSizes, nullptr);
    EXPECT_EQ(cfg->constBufferSizes->At(3), 12u);
    ASSERT_NE(cfg->indexedArraySizes, nullptr);
    EXPECT_EQ(cfg->indexedArraySizes->At(2), 40u);
    // The array claims its slot, so scratch memory claimed later takes another.
    EXPECT_TRUE(cfg->arraySlots->TestBit(2));
    EXPECT_EQ(cfg->sharedTempCount, 3);
    const std::string entry = scDumpBlock(cfg->entryBlock);
    EXPECT_NE(entry.find("MEM_INIT cb3"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MEM_INIT R"), std::string::npos) << entry;
    for (const char* sr : {"MEM_INIT SR0", "MEM_INIT SR1", "MEM_INIT SR2"}) {
        EXPECT_NE(entry.find(sr), std::string::npos) << sr << "\n" << entry;
    }
    EXPECT_EQ(entry.find("MEM_INIT SR3"), std::string::npos) << entry;

    // An immediate constant buffer keeps its data in the stream and records no size.
    Fresh();
    r = Translate("dcl_const_buffer[data=0x1:0x2:0x3]\n", "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    ASSERT_NE(cfg->immConstBuffer, nullptr);
    EXPECT_EQ(cfg->constBufferSizes, nullptr);
    const auto* icb = static_cast<const IRInst*>(cfg->immConstBuffer);
    EXPECT_EQ(icb->Opcode(), OP_IMMED_CONST_BUFFER);
    EXPECT_EQ(icb->payload[0], 3u) << "the data words follow the instruction token at word 2 of the stream";

    // A row read at a constant index starts from the row's four words; a row past the data is an
    // IL field naming nothing.
    Fresh();
    regTypes[35].kind = 72;  // icb
    r = Translate("dcl_const_buffer[data=1:2:3:4:5:6:7:8]\nmov r1, t35:1\nmov r2, t35:2\n", "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    VReg* row1 = cfg->registerTable->Find(72, 1);
    VReg* row2 = cfg->registerTable->Find(72, 2);
    ASSERT_TRUE(row1 && row2);
    EXPECT_EQ(Recover([&] { row1->MakeInitialDef(tc->compiler()); }), 0);
    const IRInst* load = row1->FirstDef();
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->Opcode(), OP_IR_LOAD_CONST);
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(load->LiteralValue(c), static_cast<uint32_t>(5 + c)) << c;
    EXPECT_EQ(Recover([&] { row2->MakeInitialDef(tc->compiler()); }), 13);
}

}  // namespace
