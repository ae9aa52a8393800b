// Texture sampling, fences and the compute barrier.
#include "il/il_opcode_table.h"
#include "il_ops_fixture.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/ir_opcodes.h"

namespace {

class IlTextureTest : public IlOpsTest {
protected:
    // Translates the program (its texture instruction through macro word 45); the blocks after
    // ENTRY.
    std::string Sample(const std::string& program, const char* stage = "pixel", uint32_t flags = CFG_PIXEL) {
        tc->ownTarget.registerBanks = 16;
        const Result r = Translate(program, stage, flags);
        failCode = r.failCode;
        EXPECT_EQ(r.verifier, "") << program;
        return r.code;
    }
    int32_t failCode = 0;
};

TEST_F(IlTextureTest, BufferLoadAndForcedZero) {
    // LOAD on a dimension-7 resource reads the buffer: coordinates moved, LD_BUFFER, the IL mask.
    std::string code = Sample("dcl_resource[ctrl=2 bits=0x07000000] 0\nload[ctrl=2] r1.xy, r2.yxzw\n");
    EXPECT_EQ(failCode, 0);
    EXPECT_EQ(code,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  7 MOV_V R1.xyzw <- R2.yxzw uses=0 flags=0x1\n"
              "  8 LD_BUFFER R3.xyzw <- R1.xyzw uses=0 flags=0x1\n"
              "  9 MOV_V R4.xy__ <- R3.xyzw uses=0 flags=0x1\n");
    EXPECT_TRUE(tc->ownTarget.usedStages.test(2));

    // The same load on a two-dimensional resource is a fetch with its sampler record.
    Fresh();
    code = Sample("dcl_resource[ctrl=2 bits=0x02000000] 0\nload[ctrl=2] r1, r2\n");
    EXPECT_NE(code.find("FETCH_TEX_LOAD R3.xyzw <- R1.xyzw"), std::string::npos) << code;

    // A resource the client forces to zero: one MOV_V of 0.0, nothing marked used.
    Fresh();
    tc->ownTarget.zeroResource = 3;
    code = Sample("dcl_resource[ctrl=3 bits=0x02000000] 0\nsample[ctrl=3] r1.xz, r2\n");
    EXPECT_EQ(failCode, 0);
    EXPECT_EQ(code,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  7 MOV_V R1.x_z_ <- K-1.xxxx uses=0 flags=0x1\n");
    EXPECT_NE(scDumpBlock(cfg->entryBlock).find("K-1.xyzw [x=f:0x0]"), std::string::npos);
    EXPECT_FALSE(tc->ownTarget.usedStages.test(3));
}

TEST_F(IlTextureTest, SampleFetchAndSamplerRecord) {
    const std::string code = Sample("dcl_resource[ctrl=1 bits=0x02000000] 0\nsample[ctrl=1] r4, r5\n");
    EXPECT_EQ(failCode, 0);
    EXPECT_NE(code.find("7 MOV_V R1.xyzw <- R2.xyzw"), std::string::npos) << code;
    EXPECT_NE(code.find("8 FETCHTEXTUREMAP R3.xyzw <- R1.xyzw"), std::string::npos) << code;
    EXPECT_NE(code.find("9 MOV_V R4.xyzw <- R3.xyzw"), std::string::npos) << code;
    // The fetch carries the resource and a sampler record of the defaults.
    const IRInst* fetch = nullptr;
    for (Block* b = CFG::NextBlock(cfg->entryBlock); b; b = CFG::NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
            if (i->Opcode() == OP_FETCHTEXTUREMAP) fetch = i;
        }
    }
    ASSERT_NE(fetch, nullptr);
    EXPECT_EQ(fetch->payload[PW_RESOURCE_INDEX], 1u);
    const FetchState* state = fetch->GetFetchState();
    ASSERT_NE(state, nullptr);
    const uint16_t defaults[10] = {3, 3, 3, 7, 7, 3, 3, 1, 0, 0};  // enable f: token bit 24 (clear)
    for (int32_t f = 0; f < 10; ++f) EXPECT_EQ(state->field[f], defaults[f]) << f;
    EXPECT_TRUE(tc->ownTarget.usedStages.test(1));
}

// The fetch's coordinate mode follows the resource's declared type: type 1 gives 0, type 2 (bit 31
// of the declaration) gives 1.
TEST_F(IlTextureTest, CoordinateModeFollowsTheDeclaredType) {
    struct Case {
        const char* declaration;
        uint32_t mode;
    };
    const Case cases[] = {{"dcl_resource[ctrl=1 bits=0x02000000] 0\n", 0}, {"dcl_resource[ctrl=1 bits=0x82000000] 0\n", 1}};
    for (const Case& c : cases) {
        Fresh();
        Sample(std::string(c.declaration) + "sample[ctrl=1] r4, r5\n");
        EXPECT_EQ(failCode, 0);
        ASSERT_EQ(cfg->resourceInfo[1].type, c.mode + 1) << c.declaration;
        const IRInst* fetch = nullptr;
        for (Block* b = CFG::NextBlock(cfg->entryBlock); b; b = CFG::NextBlock(b)) {
            for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                if (i->Opcode() == OP_FETCHTEXTUREMAP) fetch = i;
            }
        }
        ASSERT_NE(fetch, nullptr) << c.declaration;
        EXPECT_EQ(fetch->payload[PW_COORD_MODE], c.mode) << c.declaration;
    }
}

// ---- fences ----

TEST_F(IlOpsTest, FenceOfOneWavefrontIsPlain) {
    const Result r = Translate("dcl_num_thread_per_group[ctrl=1] 64\nfence[ctrl=1]\nfence[ctrl=3]\n", "compute",
                               CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    EXPECT_EQ(r.code,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  7 FENCE F_T0.xyzw uses=0 flags=0x18019\n"
              "  8 FENCE F_T0.xyzw <- LDS0.xyzw uses=0 flags=0x18019\n"
              "  9 IR_PROJECTION LDS0.xyzw <- F_T0.xyzw uses=0 flags=0x18001\n");
    EXPECT_EQ(cfg->hasBarrier, 0);
}

TEST_F(IlOpsTest, FenceOfMoreThanOneWavefrontIsABarrierBlock) {
    tc->ownTarget.remappedIntConst = 12;
    const Result r = Translate("dcl_num_thread_per_group[ctrl=1] 65\nmov r1, r2\nfence[ctrl=1]\nmov r3, r4\n",
                               "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    EXPECT_EQ(cfg->hasBarrier, 1);
    // The barrier reads the thread index (.xyzx) and the constant -1 register; the block after it
    // takes the rest of the program.
    EXPECT_NE(r.code.find("BARRIER"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("FENCE F_T0.xyzw <- R3.xyzx, KI12.xyzw"), std::string::npos) << r.code;
    const size_t barrier = r.code.find("FENCE");
    EXPECT_LT(r.code.find("MOV_V R1"), barrier);
    EXPECT_GT(r.code.find("MOV_V R3"), barrier);
    ASSERT_NE(cfg->threadIdSetup, nullptr) << "the set-up is built for the barrier";
}

TEST_F(IlOpsTest, RealBarrierInsideControlFlowIsAnError) {
    const struct {
        const char* body;
        int32_t failCode;
    } cases[] = {
        {"loop r0\nfence[ctrl=1]\nendloop\n", 13},
        {"ifnz r0\nfence[ctrl=1]\nendif\n", 13},
        {"switch r0\ncase 1\nfence[ctrl=1]\nbreak\nendswitch\n", 13},
        // Without the thread bit a fence is no barrier and may sit there.
        {"loop r0\nfence[ctrl=2]\nendloop\n", 0},
    };
    for (const auto& k : cases) {
        Fresh();
        const Result r = Translate(std::string("dcl_num_thread_per_group[ctrl=1] 128\n") + k.body, "compute",
                                   CFG_COMPUTE);
        EXPECT_EQ(r.failCode, k.failCode) << k.body;
    }
}

}  // namespace

namespace {

TEST_F(IlOpsTest, LocalMemoryWriteIsAStoreRoot) {
    Result r = Translate("dcl_lds_size_per_thread[ctrl=4]\ndcl_num_thread_per_group[ctrl=1] 64\n"
                         "lds_write_vec[ctrl=0x1d] r1.xy, r2.yxzw\n",
                         "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    // Resource = bits 16-17 (1), payload = bits 18-23 (7); the IL mask and the source's selects.
    const IRInst* store = nullptr;
    for (IRInst* i = CFG::NextBlock(cfg->entryBlock)->FirstInst(); i; i = i->NextInst()) {
        if (i->Opcode() == OP_DS_STORE) store = i;
    }
    ASSERT_NE(store, nullptr) << r.code;
    EXPECT_NE(scDumpInst(store).find("DS_STORE LDS0.xy__ <- R"), std::string::npos) << scDumpInst(store);
    EXPECT_NE(scDumpInst(store).find(".yxzw"), std::string::npos) << scDumpInst(store);
    EXPECT_EQ(store->payload[PW_RESOURCE_INDEX], 1u);
    EXPECT_EQ(store->payload[0], 7u);
    bool root = false;
    for (uint32_t i = 0; i < cfg->fixedRegInstrs->Count(); ++i) root |= cfg->fixedRegInstrs->PtrAt<IRInst>(i) == store;
    EXPECT_TRUE(root) << "nothing else keeps a store alive";
    // Without local memory declared (or without a group size) the write is an error.
    Fresh();
    EXPECT_EQ(Translate("dcl_num_thread_per_group[ctrl=1] 64\nlds_write_vec r1.x, r2\n", "compute", CFG_COMPUTE)
                  .failCode,
              13);
}

TEST_F(IlOpsTest, EmitAndCut) {
    Result r = Translate("emit\ncut\nemit_then_cut\n", "geometry", CFG_GEOMETRY);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_NE(r.code.find("EMIT MEM0.x___ <- MEM0.xxxx"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("CUT MEM0.x___ <- MEM0.xxxx"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("EMIT+CUT MEM0.x___"), std::string::npos) << r.code;
    EXPECT_EQ(std::count(r.code.begin(), r.code.end(), 'b'), 1) << "one block" << r.code;
    // Emits inside a loop mark the stage; with per-emit output lists a cut produces nothing (the
    // block each emit starts is merged back by the clean-up at the end of translation).
    Fresh();
    r = Translate("loop i0\nemit\nendloop\n", "geometry", CFG_GEOMETRY);
    EXPECT_NE(cfg->flags & 0x400000u, 0u);
    EXPECT_NE(cfg->flags & 0x20000000u, 0u) << "the first emit is in a loop";
    Fresh();
    r = Translate("emit\ncut\nemit\n", "geometry", CFG_GEOMETRY | 0x800000u);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.code.find("CUT"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("EMIT"), r.code.rfind("EMIT")) << "two emits" << r.code;
}

TEST_F(IlOpsTest, ResInfoConvertsSizesUnlessIntegerIsAsked) {
    // A 2-D resource: x and y are sizes, w the level count; z stays an integer.
    Result r = Translate("dcl_resource[ctrl=1 bits=0x02000000] 0\nresinfo[ctrl=1] r1, r2\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    EXPECT_NE(r.code.find("RES_INFO"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("INT_TO_FLT R3.x___ <- R3.xxxx"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("INT_TO_FLT R3._y__ <- R3.yyyy"), std::string::npos) << r.code;
    EXPECT_EQ(r.code.find("INT_TO_FLT R3.__z_"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("INT_TO_FLT R3.___w <- R3.wwww"), std::string::npos) << r.code;
    // Return type 1 (bits 24-28): the sizes stay integers.
    Fresh();
    r = Translate("dcl_resource[ctrl=1 bits=0x02000000] 0\nresinfo[ctrl=1 bits=0x01000000] r1, r2\n", "pixel",
                  CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.code.find("INT_TO_FLT"), std::string::npos) << r.code;
}

}  // namespace

namespace {

TEST_F(IlOpsTest, LocalMemoryOfSeveralWavefrontsEndsWithABarrier) {
    tc->ownTarget.remappedIntConst = 12;
    Result r = Translate("dcl_lds_size_per_thread[ctrl=4]\ndcl_num_thread_per_group[ctrl=1] 128\n"
                         "lds_write_vec r1.x, r2\n",
                         "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    // The barrier reads the thread index the set-up moved, .xyzx, and the constant -1.
    const std::string exit = scDumpBlock(cfg->exitBlock);
    ASSERT_NE(cfg->threadIdMove, nullptr);
    const std::string thread = "R" + std::to_string(cfg->threadIdMove->Operand(0).number);
    EXPECT_NE(exit.find("FENCE F_T0.xyzw <- " + thread + ".xyzx, KI12.xyzw"), std::string::npos) << exit;
    // One wavefront needs none.
    Fresh();
    r = Translate("dcl_lds_size_per_thread[ctrl=4]\ndcl_num_thread_per_group[ctrl=1] 64\nlds_write_vec r1.x, r2\n",
                  "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(scDumpBlock(cfg->exitBlock).find("FENCE"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(IlOpsTest, CubeCoordinatesBecomeFaceCoordinates) {
    tc->ownTarget.registerBanks = 16;
    Result r = Translate("dcl_resource[ctrl=1 bits=0x04000000] 0\nsample[ctrl=1] r1, r2\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    // C = r2; t = cube(C.zzxy, C.yxzz); t.z = 1/|t.z|; t.xy = t.xy * t.zz + 1.5 (0x3fc00000);
    // C.xyz = t.yxw; the fetch reads C.
    const char* steps[] = {"MOV_V R1.xyzw <- R2.xyzw", "CUBE_V R3.xyzw <- R1.zzxy, R1.yxzz",
                           "RECIP_IEEE R3.__z_ <- |R3.zzzz|", "MULADD_V R3.xy__ <- R3.xyzw, R3.zzzz, K-1.xxxx",
                           "MOV_V R1.xyz_ <- R3.yxww", "FETCHTEXTUREMAP R4.xyzw <- R1.xyzw"};
    size_t at = 0;
    for (const char* s : steps) {
        const size_t found = r.code.find(s, at);
        EXPECT_NE(found, std::string::npos) << s << "\n" << r.code;
        if (found != std::string::npos) at = found;
    }
    EXPECT_NE(r.literals.find("[x=f:0x3fc00000]"), std::string::npos) << r.literals;
    // An array of cubes: the cube index (C.w) is the extra operand, read .zzzz, of the extra form
    // (IR opcode 275, which has no name in the dump).
    Fresh();
    tc->ownTarget.registerBanks = 16;
    r = Translate("dcl_resource[ctrl=1 bits=0x0c000000] 0\nsample[ctrl=1] r1, r2\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_NE(r.code.find("MOV_V R3.__z_ <- R1.wwww"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find(" R5.xyzw <- R1.xyzw, R3.zzzz"), std::string::npos) << r.code;
    bool extraForm = false;
    for (IRInst* i = CFG::NextBlock(cfg->entryBlock)->FirstInst(); i; i = i->NextInst()) {
        extraForm |= i->Opcode() == OP_SAMPLE_CA;
    }
    EXPECT_TRUE(extraForm) << r.code;
}

}  // namespace

namespace {

TEST_F(IlOpsTest, MemoryExportWritesAddressThenValue) {
    // Control field 5 (low 6 bits), export slot 2 (bits 23-28), twice.
    Result r = Translate("memexport[ctrl=5 bits=0x01000000] r1.yxzw, r2\nmemexport[ctrl=5 bits=0x01000000] r3, r4\n",
                         "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    // The address register is bound to its fixed number (ADDR32 on this target).
    const char* steps[] = {"IR_ALLOC_MEM M_RSC0.xyzw",
                           "MULADD_V ADDR32.xyzw <- R1.yyyy, K-1.yxyy, K-2.xyzw, M_RSC0.xyzw",
                           "MOV_V MEM2.xyzw <- R2.xyzw, ADDR32.xyzw, M_RSC0.xyzw", "IR_ALLOC_MEM",
                           "MULADD_V ADDR32.xyzw <- R3.xxxx, K-1.yxyy, K-2.xyzw, M_RSC0.xyzw, ADDR32.xyzw",
                           "MOV_V MEM2.xyzw <- R4.xyzw, ADDR32.xyzw, M_RSC0.xyzw"};
    size_t at = 0;
    for (const char* s : steps) {
        const size_t found = r.code.find(s, at);
        EXPECT_NE(found, std::string::npos) << s << "\n" << r.code;
        if (found != std::string::npos) at = found;
    }
    // (0, 1.0, 0, 0) read .yxyy from {1.0, 0.0}, and the reference words 5 << 16 | 19 ... 16.
    EXPECT_NE(r.literals.find("K-1.xyzw [x=f:0x3f800000, y=f:0x0]"), std::string::npos) << r.literals;
    const IRInst* address = nullptr;
    for (IRInst* i = CFG::NextBlock(cfg->entryBlock)->FirstInst(); i && !address; i = i->NextInst()) {
        if (i->Opcode() == OP_MULADD_V) address = i;
    }
    ASSERT_NE(address, nullptr);
    const IRInst* ref = address->Operand(3).reg ? address->Operand(3).reg->FirstDef() : nullptr;
    ASSERT_NE(ref, nullptr);
    const uint32_t want[4] = {0x50013u, 0x50012u, 0x50011u, 0x50010u};
    for (int32_t c = 0; c < 4; ++c) {
        const int32_t ch = address->SwizzleByte(3, c);
        EXPECT_EQ(ref->LiteralType(ch), SC_LIT_REF) << c;
        EXPECT_EQ(ref->LiteralValue(ch), want[c]) << c;
    }
    EXPECT_EQ(cfg->fixedRegInstrs->Count(), 4u) << "both writes of both exports are roots";
}

}  // namespace

namespace {

TEST_F(IlOpsTest, OlderUnitsBiasAndGradientFetches) {
    // Second-generation pixel unit (word 47): the bias goes into w of the coordinate.
    tc->ownTarget.ilOpcodeMap = kIlOpcodeMapPixel2;
    Result r = Translate("texldb[ctrl=2] r1.xy, r2, r3\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    const char* bias[] = {"MOV_V R1.xyzw <- R2.xyzw", "MOV_V R3.xyzw <- R4.xyzw", "MOV_V R1.___w <- R3.xxxx",
                          "FETCHTEXTUREMAPBIAS R5.xyzw <- R1.xyzw", "MOV_V R6.xy__ <- R5.xyzw"};
    size_t at = 0;
    for (const char* s : bias) {
        const size_t found = r.code.find(s, at);
        EXPECT_NE(found, std::string::npos) << s << "\n" << r.code;
        if (found != std::string::npos) at = found;
    }
    EXPECT_TRUE(tc->ownTarget.usedStages.test(2));
    // Token bit 25: a level fetch there, compile error 13 on the first-generation units (word 46).
    Fresh();
    tc->ownTarget.ilOpcodeMap = kIlOpcodeMapPixel2;
    r = Translate("texldb[ctrl=2 bits=0x2000000] r1, r2, r3\n", "pixel", CFG_PIXEL);
    EXPECT_NE(r.code.find("FETCHTEXTURELOD"), std::string::npos) << r.code;
    Fresh();
    tc->ownTarget.ilOpcodeMap = kIlOpcodeMapPixel1;
    EXPECT_EQ(Translate("texldb[ctrl=2 bits=0x2000000] r1, r2, r3\n", "pixel", CFG_PIXEL).failCode, 13);
    // Word 48: coordinates and both gradients moved, the gradient fetch reads all three.
    Fresh();
    tc->ownTarget.ilOpcodeMap = kIlOpcodeMapPixel2;
    r = Translate("texldd[ctrl=1] r1, r2, r3, r4\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_NE(r.code.find("FETCHTEXTUREMAPGRADIENTS R7.xyzw <- R1.xyzw, R3.xyzw, R5.xyzw"), std::string::npos)
        << r.code;
}

}  // namespace

namespace {

TEST_F(IlOpsTest, SampleCountsFromTheResourceOrTheInformationBuffer) {
    // The resource's own count (IR opcode 284, select w, 1, 1, 1), made float.
    Result r = Translate("sampleinfo[ctrl=3] r1.x\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    EXPECT_NE(r.code.find("INT_TO_FLT R1.x___ <- R1.xxxx"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("MOV_V R2.x___ <- R1.xyzw"), std::string::npos) << r.code;
    const IRInst* count = CFG::NextBlock(cfg->entryBlock)->FirstInst();
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->Opcode(), OP_SAMPLEINFO);
    EXPECT_EQ(count->payload[PW_RESOURCE_INDEX], 3u);
    EXPECT_EQ(count->payload[PW_FETCH_SWIZZLE], 0x05050503u);
    EXPECT_TRUE(tc->ownTarget.usedStages.test(3));
    // Token bit 24: entry 128 of the information buffer (resource 170), select x, 1, 1, 1; bit 25
    // keeps the integer.
    Fresh();
    r = Translate("sampleinfo[ctrl=3 bits=0x3000000] r1\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_NE(r.code.find("MOV_V R1.x___ <- K-1.xxxx"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("LD_BUFFER R1.xyzw <- R1.xyzw"), std::string::npos) << r.code;
    EXPECT_EQ(r.code.find("INT_TO_FLT"), std::string::npos) << r.code;
    EXPECT_NE(r.literals.find("K-1.xyzw [x=i:0x80]"), std::string::npos) << r.literals;
    const IRInst* load = CFG::NextBlock(cfg->entryBlock)->FirstInst()->NextInst();
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->payload[PW_RESOURCE_INDEX], 170u);
    EXPECT_EQ(load->payload[PW_FETCH_SWIZZLE], 0x05050500u);
    EXPECT_FALSE(tc->ownTarget.usedStages.test(3));
}

}  // namespace

namespace {

TEST_F(IlOpsTest, SamplePositionsMemoryImportsAndScatters) {
    // SAMPLEPOS of resource 2 (control byte; bit 24 clear), sample index r2.x: count and base entry
    // from the information buffer (170 on the test unit), the index bounded by the count, the
    // position from the sample-position buffer (171).
    Result r = Translate("samplepos[ctrl=2] r1, r2.x\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    // t = R1 (entry 2 in K-1), u = R2, the index r2 = R3, the bound 0 in K-2.
    EXPECT_EQ(r.code,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  7 MOV_V R1.x___ <- K-1.xxxx uses=0 flags=0x1\n"
              "  9 LD_BUFFER R1.xyzw <- R1.xyzw uses=0 flags=0x1\n"
              "  10 MOV_V R2.x___ <- R3.xxxx uses=0 flags=0x1\n"
              "  11 SETGTui R1.x___ <- R1.xxxx, R2.xxxx uses=0 flags=0x1\n"
              "  12 ADDi R2.x___ <- R1.zzzz, R2.xxxx uses=0 flags=0x1\n"
              "  13 CNDE R2.x___ <- R1.xxxx, K-2.xxxx, R2.xxxx uses=0 flags=0x1\n"
              "  15 LD_BUFFER R2.xyzw <- R2.xyzw uses=0 flags=0x1\n"
              "  16 MOV_V R4.xyzw <- R2.xyzw uses=0 flags=0x1\n")
        << r.literals;
    EXPECT_NE(r.literals.find("[x=i:0x2]"), std::string::npos) << r.literals;
    const IRInst* info = CFG::NextBlock(cfg->entryBlock)->FirstInst()->NextInst();
    EXPECT_EQ(info->payload[PW_RESOURCE_INDEX], 170u);
    EXPECT_EQ(info->payload[PW_FETCH_SWIZZLE], 0x05020500u) << "x, 1, z, 1";
    EXPECT_EQ(CFG::NextBlock(cfg->entryBlock)->LastInst()->PrevInst()->payload[PW_RESOURCE_INDEX], 171u);
    // MEMIMPORT: the control field (type 5) and the destination go to the unit's input hook.
    Fresh();
    regTypes[5].kind = RK_V;
    r = Translate("memimport[ctrl=5] r1.xy, r2\n", "vertex", CFG_VERTEX);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(tc->ownTarget.vertexInputCalls, 1);
    EXPECT_EQ(tc->ownTarget.vertexInputSelects, 0x04040100u) << "z and w not written: the constant 0";
    // SCATTER (second-generation pixel map): one memory export in EXIT for all scatters.
    Fresh();
    tc->ownTarget.ilOpcodeMap = kIlOpcodeMapPixel2;
    r = Translate("scatter[ctrl=1] r2\nscatter r3\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.code,
              "block 2 SIMPLE #2 succ=[1] pred=[0]\n"
              "  8 SCATTER MEM0.xyzw <- R1.xyyy, R1.zzzz, R1.wwww uses=0 flags=0x1\n"
              "  9 SCATTER MEM0.xyzw <- R2.xyyy, R2.zzzz, R2.wwww uses=0 flags=0x1\n");
    EXPECT_EQ(scDumpBlock(cfg->exitBlock),
              "block 1 EXIT #1 succ=[] pred=[2]\n"
              "  7 EXPORT_V MEM0.xyzw <- MEM0.xyzw uses=0 flags=0x10013\n");
    const IRInst* first = CFG::NextBlock(cfg->entryBlock)->FirstInst();
    EXPECT_EQ(first->payload[0], 1u) << "a control field";
    EXPECT_EQ(first->NextInst()->payload[0], 0u);
    EXPECT_EQ(cfg->memExport, cfg->exitBlock->FirstInst());
}

}  // namespace

namespace {

// The opcodes of the block after ENTRY, one name a line.
std::string Opcodes(const std::string& code) {
    std::string out;
    for (size_t at = code.find('\n'); at != std::string::npos && at + 1 < code.size(); at = code.find('\n', at + 1)) {
        const size_t name = code.find(' ', code.find_first_not_of(' ', at + 1)) + 1;
        out += code.substr(name, code.find(' ', name) - name) + "\n";
    }
    return out;
}

TEST_F(IlOpsTest, TextureLevelAndGradientHelpers) {
    // A gradient fetch on a cube (dimension 4) under option 99: after the cube expansion the face's
    // axis, signs and scale are found and each gradient (R3 and R5 as moved) is projected in place.
    tc->options.set(99);
    Result r = Translate("dcl_resource[ctrl=1 bits=0x04000000] 0\nsample_g[ctrl=1] r1, r2, r3, r4\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    const std::string perGradient = "CNDE_INT\nCNDE_INT\nCNDGE_INT\nCNDE_INT\nCNDE_INT\nCNDE_INT\nCNDE_INT\n"
                                    "MUL_IEEE\nMULADD_IEEE\nMUL_IEEE\n";
    EXPECT_EQ(Opcodes(r.code),
              "MOV_V\nMOV_V\nMOV_V\n"                  // the coordinate (R1) and the two gradients (R3, R5)
              "CUBE_V\nMOV_V\nMOV_V\n"                 // t (R7); s.xy = t.yx (R8), m.x = t.z / 2 (R9)
              "RECIP_IEEE\nMULADD_V\nMOV_V\n"          // the face coordinates
              "SUBi\nCNDGE_INT\nSETEi\nSETEi\nCNDE_INT\nSETNEi\nMUL_IEEE\n" +
                  perGradient + perGradient + "SAMPLE_G\nMOV_V\n")
        << r.code;
    EXPECT_NE(r.code.find("MOV_V R9.x___ <- R7.zzzz shift=-1"), std::string::npos) << r.code;
    // k (R15) = 2 / major^2 from t.z = 1 / |major|; each gradient's x and y become V (R17) times k.
    EXPECT_NE(r.code.find("MUL_IEEE R15.x___ <- R7.zzzz, R7.zzzz shift=1"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("MULADD_IEEE R17.xy__ <- -R8.xyzw, R16.xxxx, R17.xyzw"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("MUL_IEEE R3.xy__ <- R17.xyzw, R15.xxxx"), std::string::npos) << "the first gradient" << r.code;
    EXPECT_NE(r.code.find("MUL_IEEE R5.xy__ <- R17.xyzw, R15.xxxx"), std::string::npos) << "the second gradient" << r.code;

    // A slice load on an array of 2D (dimension 9) under option 98: a slice past the count reads 0.
    Fresh();
    tc->options.set(98);
    r = Translate("dcl_resource[ctrl=1 bits=0x09000000] 0\nload[ctrl=1] r1, r2\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_NE(Opcodes(r.code).find("FETCH_TEX_LOAD\nRES_INFO\nCNDE_INT\nSETGEui\nCNDE_INT\nMOV_V\n"), std::string::npos)
        << r.code;
    EXPECT_NE(r.code.find("SETGEui R4.x___ <- R1.zzzz, R4.zzzz"), std::string::npos) << "the slice in z" << r.code;
    EXPECT_NE(r.code.find("CNDE_INT R3.xyzw <- R4.xxxx, R3.xyzw, K"), std::string::npos) << r.code;

    // GETLOD under option 130: the sampler's bias and bounds (buffer 172) and the resource's base
    // level (buffer 170) and level count clamp the level.
    Fresh();
    tc->options.set(130);
    r = Translate("dcl_resource[ctrl=1 bits=0x02000000] 0\ngetlod[ctrl=1] r1, r2\n", "pixel", CFG_PIXEL);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_NE(Opcodes(r.code).find("MOV_V\nLD_BUFFER\nMOV_V\nLD_BUFFER\nADD_V\nADD_V\nRES_INFO\nINT_TO_FLT\nADD_V\n"
                                   "MAX_V\nMIN_V\nMIN_V\nMOV_V\n"),
              std::string::npos)
        << r.code;
    int32_t buffers[2] = {-1, -1}, n = 0;
    for (IRInst* i = CFG::NextBlock(cfg->entryBlock)->FirstInst(); i; i = i->NextInst()) {
        if (i->Opcode() == OP_LD_BUFFER && n < 2) buffers[n++] = static_cast<int32_t>(i->payload[PW_RESOURCE_INDEX]);
    }
    EXPECT_EQ(buffers[0], 172);
    EXPECT_EQ(buffers[1], 170);
}

TEST_F(IlOpsTest, GradientFetchBecomesALevelFetch) {
    // A 2D gradient fetch: its operands copied, the size in texels with z and w cleared (the scalar
    // conversion takes one channel an instruction), each
    // gradient squared and summed over x and y, half the log2 of the larger in the coordinate's w.
    Result r = Translate("dcl_resource[ctrl=1 bits=0x02000000] 0\nsample_g[ctrl=1] r1, r2, r3, r4\n", "pixel", CFG_PIXEL);
    ASSERT_EQ(r.failCode, 0);
    IRInst* fetch = nullptr;
    for (IRInst* i = CFG::NextBlock(cfg->entryBlock)->FirstInst(); i; i = i->NextInst()) {
        if (i->Opcode() == OP_SAMPLE_G) fetch = i;
    }
    ASSERT_NE(fetch, nullptr) << r.code;
    EXPECT_EQ(Recover([&] { cfg->ExpandCoordScaling(fetch); }), 0);
    const std::string code = Blocks();
    EXPECT_EQ(Opcodes(code),
              "MOV_V\nMOV_V\nMOV_V\n"                          // the fetch's operands as translated
              "MOV_V\nMOV_V\nMOV_V\n"                          // their copies
              "RES_INFO\nINT_TO_FLT\nINT_TO_FLT\nMOV_V\n"      // the size (x, y converted one by one), z and w cleared
              "MUL_IEEE\nMUL_IEEE\nADD_V\nMUL_IEEE\nMUL_IEEE\nADD_V\n"
              "MAX_V\nLOG_IEEE\nMOV_V\nSAMPLE_L\nMOV_V\n")
        << code;
    EXPECT_NE(code.find("MOV_V R12.__zw <- K"), std::string::npos) << "s = R12" << code;
    EXPECT_NE(code.find("SAMPLE_L R7.xyzw <- R9.xyzw"), std::string::npos) << "the fetch result, the coordinate copy" << code;
    EXPECT_NE(code.find("shift=-1"), std::string::npos) << code;
    EXPECT_EQ(scJoinMessages(scVerifyIR(cfg)), "");
}

}  // namespace
