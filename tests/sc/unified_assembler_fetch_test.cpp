// The unified emitter's fetch clauses and fetch words on hand-built IR: how many fetches a texture
// clause takes, how the resource's declared dimension shapes a texture word, and how scratch and
// ring reads address their memory.
#include "sc/unified_asm_fixture.h"

namespace {

using namespace unified_asm_test;

class UnifiedAsmFetchTest : public UnifiedAsmTest {
protected:
    // A texture fetch of R<dst>.xyzw from coordinates R1 through resource `resource`.
    IRInst* Sample(int32_t opcode, int32_t dst, int32_t resource = 0) {
        IRInst* f = opcode == OP_SAMPLE_CA ? Op(opcode, dst, SC_MASK_ALL, {Reg(1), Reg(2), Reg(3)})
                                           : Op(opcode, dst, SC_MASK_ALL, {Reg(1)});
        f->payload[PW_RESOURCE_INDEX] = static_cast<uint32_t>(resource);
        f->payload[PW_FETCH_SWIZZLE] = kIdentity;
        return f;
    }
    // Resource slots of the given declared dimensions.
    void Resources(std::initializer_list<int32_t> dims) {
        auto* info = static_cast<ResourceInfo*>(tc.IrShaderArena()->Alloc(sizeof(ResourceInfo) * dims.size()));
        int32_t k = 0;
        for (int32_t d : dims) info[k++] = ResourceInfo{1, d, 0};
        cfg->resourceInfo = info;
        cfg->resourceSlotCount = k;
    }
};

// A texture clause holds eight fetch instructions: of nine samples the ninth opens a second clause
// (counts 7 and 0). A sample with texel offsets brings its offset fetch along: after seven samples
// it would make nine, so it opens the second clause itself with its set-up fetch (counts 6 and 1).
TEST_F(UnifiedAsmFetchTest, TextureClauseHoldsEightFetches) {
    struct Case {
        const char* name;
        int32_t plain;
        bool withOffsets;
        uint32_t firstCount, secondCount;
    };
    const Case cases[] = {{"nine samples", 9, false, 7, 0}, {"seven and one with offsets", 7, true, 6, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Begin(CFG_PIXEL);
        Block* b = tc.NewBlock();
        for (int32_t i = 0; i < c.plain; ++i) Group(b, {Sample(OP_FETCHTEXTUREMAP, 4 + i)});
        if (c.withOffsets) Group(b, {Sample(OP_SAMPLE_CA, 20)});
        AssembleBlock(b);
        const IsaFieldTable& t = *host.fields;
        ASSERT_EQ(as->CfCount(), 2u);
        EXPECT_EQ(t.GetCfCount(Cf(0)), c.firstCount);
        EXPECT_EQ(t.GetCfCount(Cf(1)), c.secondCount);
        EXPECT_EQ(t.GetCfAddr(Cf(1)), c.firstCount + 1) << "the second clause starts after the first's fetches";
        EXPECT_EQ(as->FetchCount(), c.firstCount + c.secondCount + 2);
    }
}

// The declared dimension of the resource: array resources (8, 9) take z as a slice index, not a
// normalised coordinate; under option 98 a fetch from a one-dimensional resource (1) reads z as
// 0.0 and its RES_INFO reports 0.0 in y; other resources keep what they read.
TEST_F(UnifiedAsmFetchTest, ResourceDimensionShapesTheTextureWord) {
    Begin(CFG_PIXEL);
    tc.options.set(98);
    Resources({8, 1, 3});
    const IsaFieldTable& t = *host.fields;
    struct Case {
        int32_t opcode, resource;
        uint32_t coordTypeZ, srcSelZ, dstSelY;
    };
    const Case cases[] = {
        {OP_FETCHTEXTUREMAP, 0, 0, 2, 1},  // array: z is the slice
        {OP_FETCHTEXTUREMAP, 1, 1, 4, 1},  // one-dimensional: z read as 0.0
        {OP_RES_INFO, 1, 1, 4, 4},         // a texture fetch too; its size in x, 0.0 in y
        {OP_FETCHTEXTUREMAP, 2, 1, 2, 1},
    };
    for (const Case& c : cases) {
        IRInst* f = Sample(c.opcode, 5, c.resource);
        as->VisitTextureFetch(f, 0, tc.compiler());
        as->FlushGroup();
        const uint32_t* w = as->FetchWords() + 4 * (as->FetchCount() - 1);
        EXPECT_EQ(t.GetTexCoordTypeZ(w), c.coordTypeZ) << c.opcode << " " << c.resource;
        EXPECT_EQ(t.GetTexSrcSelZ(w), c.srcSelZ) << c.opcode << " " << c.resource;
        EXPECT_EQ(t.GetTexDstSelY(w), c.dstSelY) << c.opcode << " " << c.resource;
        EXPECT_EQ(t.GetTexCoordTypeX(w), 1u);
    }
}

// The fetch's coordinate mode: 1 (texel coordinates) clears all four coordinate types, on an array
// resource too; modes 0 and 2 keep them normalised (z still 0 on the array).
TEST_F(UnifiedAsmFetchTest, CoordinateModeOneReadsTexels) {
    Begin(CFG_PIXEL);
    Resources({3, 8});
    const IsaFieldTable& t = *host.fields;
    struct Case {
        uint32_t mode;
        int32_t resource;
        uint32_t x, y, z, w;
    };
    const Case cases[] = {
        {0, 0, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0}, {2, 0, 1, 1, 1, 1}, {1, 1, 0, 0, 0, 0}, {2, 1, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        IRInst* f = Sample(OP_FETCHTEXTUREMAP, 5, c.resource);
        f->payload[PW_COORD_MODE] = c.mode;
        as->VisitTextureFetch(f, 0, tc.compiler());
        as->FlushGroup();
        const uint32_t* w = as->FetchWords() + 4 * (as->FetchCount() - 1);
        const uint32_t got[4] = {t.GetTexCoordTypeX(w), t.GetTexCoordTypeY(w), t.GetTexCoordTypeZ(w),
                                 t.GetTexCoordTypeW(w)};
        const uint32_t want[4] = {c.x, c.y, c.z, c.w};
        for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(got[k], want[k]) << "mode " << c.mode << " resource " << c.resource << " channel " << k;
    }
}

// A local-memory load whose sharing-mode byte is set reads in mode 1 with bit 17 clear; the plain
// load the other way round.
TEST_F(UnifiedAsmFetchTest, LdsLoadCarriesItsSharingMode) {
    Begin(CFG_PIXEL);
    const IsaFieldTable& t = *host.fields;
    IRInst* lds = Reg(0);
    lds->ops[0].kind = RK_LDS;
    for (uint32_t mode : {0u, 1u}) {
        IRInst* load = Op(OP_DS_LOAD, 7, SC_MASK_ALL, {lds, Reg(3)});
        load->payload[PW_LDS_MODE] = mode;
        as->VisitDsLoad(load, 0, tc.compiler());
        as->FlushGroup();
        const uint32_t* w = as->FetchWords() + 4 * (as->FetchCount() - 1);
        EXPECT_EQ(t.GetLdsReadOp(w), 5u);
        EXPECT_EQ(t.GetLdsReadMode(w), mode);
        EXPECT_EQ(t.GetLdsReadFlag17(w), 1u - mode);
    }
}

// Scratch reads address the rows of their array: arrays of 3 and 5 rows put the second at row 3
// and every read's array size at 3 + 5 - 1 = 7. An index in R6 reads indexed from the array's base;
// a literal index 2 is added to the base (row 5). A ring read (kind G) has operation 2 and size 0.
TEST_F(UnifiedAsmFetchTest, MemoryReadsAddressTheirArray) {
    Begin(CFG_PIXEL);
    IRInst* scratch = TwoScratchArrays();
    IRInst* ring = Reg(0);
    ring->ops[0].kind = 79;  // G
    struct Case {
        const char* name;
        IRInst* memory;
        IRInst* index;
        uint32_t op, indexed, srcGpr, base, size;
    };
    const Case cases[] = {
        {"scratch, register index", scratch, Reg(6), 0, 1, 6, 3, 7},
        {"scratch, literal index", scratch, Literal(2, 2, 2, 2, SC_LIT_INT), 0, 0, 0, 5, 7},
        {"ring, literal index", ring, Literal(4, 4, 4, 4, SC_LIT_INT), 2, 0, 0, 4, 0},
    };
    const IsaFieldTable& t = *host.fields;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IRInst* load = Op(OP_LOAD, 9, SC_MASK_ALL, {c.memory, c.index}, SC_SWIZZLE_XXXX);
        load->payload[PW_FETCH_SWIZZLE] = kIdentity;
        as->VisitLoadC(load, 0, tc.compiler());
        as->FlushGroup();
        const uint32_t* w = as->FetchWords() + 4 * (as->FetchCount() - 1);
        EXPECT_EQ(t.GetMemReadInst(w), 2u);
        EXPECT_EQ(t.GetMemReadOp(w), c.op);
        EXPECT_EQ(t.GetMemReadIndexed(w), c.indexed);
        EXPECT_EQ(t.GetMemReadSrcGpr(w), c.srcGpr);
        EXPECT_EQ(t.GetMemReadArrayBase(w), c.base);
        EXPECT_EQ(t.GetMemReadArraySize(w), c.size);
        EXPECT_EQ(t.GetMemReadDstGpr(w), 9u);
        EXPECT_EQ(t.GetMemReadUncached(w), 1u);
        EXPECT_EQ(w[3], kIsaFetchPadding);
    }
}

// A read that waits for earlier writes puts the wait word (code 26, barrier, address and count 0)
// into the control flow at once; the read itself still joins the open fetch clause, which a plain
// read opened before it.
TEST_F(UnifiedAsmFetchTest, WaitingReadPutsTheWaitFirst) {
    Begin(CFG_PIXEL);
    IRInst* scratch = TwoScratchArrays();
    for (uint32_t wait : {0u, 1u}) {
        IRInst* load = Op(OP_LOAD, 9, SC_MASK_ALL, {scratch, Reg(6)}, SC_SWIZZLE_XXXX);
        load->payload[PW_FETCH_SWIZZLE] = kIdentity;
        load->payload[PW_WAIT] = wait;
        as->VisitLoadC(load, 0, tc.compiler());
        as->FlushGroup();
    }
    ASSERT_EQ(as->CfCount(), 1u);
    // w1 = 1 << 31 | 26 << 23 = 0x8D000000 (generation 1), w0 = 0.
    EXPECT_EQ(Cf(0)[0], 0u);
    EXPECT_EQ(Cf(0)[1], 0x8D000000u);
    EXPECT_EQ(as->FetchCount(), 2u);
}

// The set-up fetch of a sample with an extra operand (here the cube index of an array of cubes, read
// through .zzzz from R5) for resource 3 and sampler 2, worked from the texture-word fields:
//   w0 = TexInst 14 | TexResourceId 3 << 8 | TexSrcGpr 5 << 16                 = 0x0005030E
//   w1 = TexDstSelX..W 7 at bits 9, 12, 15, 18; coordinate types 0           = 0x001FFE00
//   w2 = TexSamplerId 2 << 15 | TexSrcSelX..W 2 at bits 20, 23, 26, 29;
//        texel offsets 0                                                       = 0x49210000
//   w3 = the fetch padding.
// The sample itself follows with TexInst 16 and reads its coordinates from R1.
TEST_F(UnifiedAsmFetchTest, ExtraOperandGoesThroughTheOffsetFetch) {
    Begin(CFG_PIXEL);
    Resources({0, 0, 0, 12});
    IRInst* f = Op(OP_SAMPLE_CA, 20, SC_MASK_ALL, {Reg(1), Reg(5)});
    f->SetSwizzle(2, SC_SWIZZLE_ZZZZ);
    f->payload[PW_RESOURCE_INDEX] = 3;
    f->payload[PW_FETCH_SWIZZLE] = kIdentity;
    auto* state = static_cast<FetchState*>(tc.IrShaderArena()->Alloc(sizeof(FetchState)));
    *state = FetchState{};
    state->SetSamplerNumber(2);
    f->payload[PW_FETCH_STATE] = reinterpret_cast<uintptr_t>(state);
    ASSERT_EQ(f->SourceCount(), 2);
    as->VisitTextureFetch(f, 0, tc.compiler());
    as->FlushGroup();
    ASSERT_EQ(as->FetchCount(), 2u);
    const uint32_t* w = as->FetchWords();
    EXPECT_EQ(w[0], 0x0005030Eu);
    EXPECT_EQ(w[1], 0x001FFE00u);
    EXPECT_EQ(w[2], 0x49210000u);
    EXPECT_EQ(w[3], kIsaFetchPadding);
    const IsaFieldTable& t = *host.fields;
    EXPECT_EQ(t.GetTexInst(w + 4), 16u);
    EXPECT_EQ(t.GetTexSrcGpr(w + 4), 1u);
    EXPECT_EQ(t.GetTexOffsetX(w + 4) | t.GetTexOffsetY(w + 4) | t.GetTexOffsetZ(w + 4), 0u);
}

// A fetch word names the general register its source is in; a source held in the constant file or
// as a literal has no such number, so the attempt ends with error 4 instead of naming another
// register. The same fetches from a general register assemble.
TEST_F(UnifiedAsmFetchTest, FetchSourceOutsideTheRegistersEndsTheAttempt) {
    Begin(CFG_PIXEL);
    IRInst* lds = Reg(0);
    lds->ops[0].kind = RK_LDS;
    IRInst* constant = Reg(4);
    constant->ops[0].kind = RK_C;
    struct Case {
        const char* name;
        int32_t opcode;
        bool fromGpr;
    };
    const Case cases[] = {
        {"texture coordinates", OP_FETCHTEXTUREMAP, false}, {"texture coordinates", OP_FETCHTEXTUREMAP, true},
        {"vertex index", OP_FETCHVERTEX, false},            {"vertex index", OP_FETCHVERTEX, true},
        {"local-memory address", OP_DS_LOAD, false},        {"local-memory address", OP_DS_LOAD, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fromGpr ? " in R7" : " in the constant file"));
        IRInst* src = c.fromGpr ? Reg(7) : (c.opcode == OP_DS_LOAD ? Literal(2, 2, 2, 2, SC_LIT_INT) : constant);
        IRInst* f = c.opcode == OP_DS_LOAD ? Op(c.opcode, 9, SC_MASK_ALL, {lds, src}) : Op(c.opcode, 9, SC_MASK_ALL, {src});
        f->payload[PW_FETCH_SWIZZLE] = kIdentity;
        const int32_t code = tc.UnderRecovery([&] {
            if (c.opcode == OP_FETCHTEXTUREMAP) as->VisitTextureFetch(f, 0, tc.compiler());
            else if (c.opcode == OP_FETCHVERTEX) as->VisitVertexFetch(f, 0, tc.compiler());
            else as->VisitDsLoad(f, 0, tc.compiler());
            as->FlushGroup();
        });
        EXPECT_EQ(code, c.fromGpr ? 0 : 4);
    }
}

}  // namespace
