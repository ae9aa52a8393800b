// The unified emitter's ring writes and burst exports on hand-built IR.
#include "sc/unified_asm_fixture.h"

#include "sc/cfg/register_groups.h"

namespace {

using namespace unified_asm_test;

class UnifiedAsmExportsTest : public UnifiedAsmTest {
protected:
    // A ring write of the value's written channels (`mask`), at ring offset `offset` with `burst`
    // further rows; `index` (or null) the vertex index.
    IRInst* Ring(IRInst* value, uint32_t mask, uint32_t offset, uint32_t burst, IRInst* index) {
        IRInst* r = tc.NewInst(OP_EXPORT_RING);
        r->SetOperandRegNumber(0, 0, 49);  // MEM
        r->ops[0].select = mask;
        r->destCount = 1;
        r->SetSourceDef(1, value, false, tc.compiler());
        r->SetSwizzle(1, kIdentity);
        r->srcCount = 1;
        if (index) {
            r->SetSourceDef(2, index, false, tc.compiler());
            r->SetSwizzle(2, SC_SWIZZLE_XXXX);
            r->srcCount = 2;
        }
        r->payload[PW_MEM_OFFSET] = offset;
        r->payload[PW_EXTRA_ROWS] = burst;
        return r;
    }
    // Ring items of `rows` rows: records with semantics 0 to rows - 1.
    void Items(uint32_t rows) {
        for (uint32_t s = 0; s < rows; ++s) {
            UnifiedExportRecord r;
            r.semantic = s;
            host.words.AddExportRecord(r);
        }
    }
};

// Code 38 (RING). Items of 4 rows; the vertices of a program of 3 output vertices span 12 rows.
// - A write at offset 2 of the first vertex's item, two rows (burst 1), x and y: base 2 x 4 = 8
//   bytes, array size = burst 1, type 0; another ring write follows, so no barrier.
// - The same through the vertex index in R5: type 1, index register 5, base 8, array size
//   3 x 4 - 2 - 1 = 9.
// - At a literal vertex index 1: base (2 + 1) x 4 = 12, type 0, size 1.
TEST_F(UnifiedAsmExportsTest, RingWritesAddressTheirVertexItem) {
    Begin(CFG_GEOMETRY);
    cfg->maxOutputVertexCount = 3;
    Items(4);
    Block* b = tc.NewBlock();
    IRInst* v = Reg(3);
    Group(b, {Ring(v, 0x01010000u, 2, 1, nullptr)});
    Group(b, {Ring(v, SC_MASK_ALL, 2, 1, Reg(5))});
    Group(b, {Ring(v, SC_MASK_ALL, 2, 1, Literal(1, 1, 1, 1, SC_LIT_INT))});
    AssembleBlock(b);
    EXPECT_EQ(Listing(),
              "cf0 RING ArrayBase=8 RwGpr=3 ElemSize=3 ArraySize=1 CompMask=3 BurstCount=1\n"
              "cf1 RING ArrayBase=8 Type=1 RwGpr=3 IndexGpr=5 ElemSize=3 ArraySize=9 CompMask=15 BurstCount=1\n"
              "cf2 RING ArrayBase=12 RwGpr=3 ElemSize=3 ArraySize=1 CompMask=15 BurstCount=1 Barrier\n");
}

// A vertex shader's ring writes are recorded for the program information: with further rows, once per
// usage of its channels (x, y of usage 5, code 5; z, w of usage 7, code 2); a single row once, under
// x's usage, with every written channel. Under the geometry stage nothing is recorded.
TEST_F(UnifiedAsmExportsTest, VertexRingWritesRecordTheirOutputs) {
    Begin(CFG_VERTEX);
    Items(4);
    Block* b = tc.NewBlock();
    IRInst* v = Reg(3);
    IRInst* burst = Ring(v, SC_MASK_ALL, 0, 1, nullptr);
    burst->ops[0].number = 6;
    IRInst* single = Ring(v, 0x01010000u, 2, 0, nullptr);
    single->ops[0].number = 7;
    for (IRInst* i : {burst, single}) {
        i->SetInputChannel(0, 5, 0);
        i->SetInputChannel(1, 5, 0);
        i->SetInputChannel(2, 7, 0);
        i->SetInputChannel(3, 7, 0);
    }
    Group(b, {burst});
    Group(b, {single});
    AssembleBlock(b);
    const std::vector<std::vector<uint32_t>> expected = {{6, 5, 0x3}, {6, 2, 0xC}, {7, 5, 0x3}};
    EXPECT_EQ(host.outputs, expected);

    host.outputs.clear();
    Begin(CFG_GEOMETRY);
    Items(4);
    Block* g = tc.NewBlock();
    Group(g, {Ring(Reg(3), SC_MASK_ALL, 0, 1, nullptr)});
    AssembleBlock(g);
    EXPECT_TRUE(host.outputs.empty());
}

// A parameter export's channels make one record per (usage, usage index): x and y of usage 7
// index 1 share ring slot 2 x 1 = 2, z of usage 8 index 1 takes 2 x 1 + 1 = 3, w of usage 5 index 3
// keeps 3. Every record names the parameter (semantic 0, then 1 for the next export); the kinds are
// the input usage codes (7 and 8 give 2, 5 gives 5). The word's defaults follow x's usage 7 (1.0).
TEST_F(UnifiedAsmExportsTest, ParameterExportRecordsByUsage) {
    Begin(CFG_VERTEX);
    Block* b = tc.NewBlock();
    auto parameter = [&](WriteMask mask) {
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, 0, 25);  // INC0
        e->ops[0].select = mask;
        e->SetSourceDef(1, Reg(2), false, tc.compiler());
        e->SetSwizzle(1, 0x04040100u);  // x, y read; z, w unused
        Group(b, {e});
        return e;
    };
    IRInst* first = parameter(SC_MASK_ALL);
    first->SetInputChannel(0, 7, 1);
    first->SetInputChannel(1, 7, 1);
    first->SetInputChannel(2, 8, 1);
    first->SetInputChannel(3, 5, 3);
    IRInst* second = parameter(SC_MASK_X);
    second->SetInputChannel(0, 2, 4);
    for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) as->VisitExport(i, 0, tc.compiler());
    struct Expected {
        uint32_t semantic, kind, slot, mask;
    };
    const Expected expected[] = {{0, 2, 2, 3}, {0, 2, 3, 4}, {0, 5, 3, 8}, {1, 2, 4, 1}};
    ASSERT_EQ(host.words.exportRecordCount, 4u);
    for (uint32_t k = 0; k < 4; ++k) {
        const UnifiedExportRecord& r = host.words.exportRecords[k];
        EXPECT_EQ(r.semantic, expected[k].semantic) << k;
        EXPECT_EQ(r.kind, expected[k].kind) << k;
        EXPECT_EQ(r.ringSlot, expected[k].slot) << k;
        EXPECT_EQ(r.value, expected[k].slot) << k;
        EXPECT_EQ(r.mask, expected[k].mask) << k;
        EXPECT_TRUE(r.parameter) << k;
    }
    EXPECT_EQ(kivtest::DisasmCfWord(*host.fields, Cf(0)), "EXPORT Type=2 RwGpr=2 Sel=xy11");
    EXPECT_EQ(kivtest::DisasmCfWord(*host.fields, Cf(1)), "EXPORT ArrayBase=1 Type=2 RwGpr=2 Sel=xy__ Barrier");
    EXPECT_EQ(host.words.RingItemSize(), 2u);
}

// A ring write directly followed by EMIT leaves the barrier to the emit word (code 21, barrier
// set); the write after the emit belongs to the next vertex: items of 2 rows put its offset 1 at
// row 1 + 1 x 2 = 3, byte 12.
TEST_F(UnifiedAsmExportsTest, RingWriteBeforeEmit) {
    Begin(CFG_GEOMETRY);
    Items(2);
    Block* b = tc.NewBlock();
    IRInst* v = Reg(3);
    Group(b, {Ring(v, SC_MASK_ALL, 1, 0, nullptr)});
    Group(b, {tc.NewInst(OP_EMIT)});
    Group(b, {Ring(v, SC_MASK_ALL, 1, 0, nullptr)});
    AssembleBlock(b);
    EXPECT_EQ(Listing(),
              "cf0 RING ArrayBase=4 RwGpr=3 ElemSize=3 CompMask=15\n"
              "cf1 EMIT Barrier\n"
              "cf2 RING ArrayBase=12 RwGpr=3 ElemSize=3 CompMask=15 Barrier\n");
}

// A colour export that carries two colours (burst 1) counts both; the count starts at -1.
TEST_F(UnifiedAsmExportsTest, BurstColourExport) {
    Begin(CFG_PIXEL);
    Block* b = tc.NewBlock();
    IRInst* exp = tc.NewInst(OP_EXPORT_V);
    exp->SetOperandRegNumber(0, 0, 10);  // EC
    exp->SetSourceDef(1, Reg(2), false, tc.compiler());
    exp->SetSwizzle(1, kIdentity);
    exp->payload[PW_EXTRA_ROWS] = 1;
    Group(b, {exp});
    AssembleBlock(b);
    EXPECT_EQ(Listing(), "cf0 EXPORT RwGpr=2 Sel=xyzw BurstCount=1 Barrier\n");
    EXPECT_EQ(cfg->colorExportCount, 1);
}

// Stream-out of colour 0 (key 0) from R2, by the client's export map:
// - mask y, z at start 0: the channels rotate down by one (x := y, y := z, z := w, w := x, one
//   group), the write takes x, y (mask 3) at 0 with two elements (size 1), and they rotate back
//   (y := x, z := y, w := z, x := w: the x word comes last and takes the scalar slot);
// - the same mask at start 3: the write covers from x at 3 - 1 = 2, one element more (size 2);
// - entries x (start 4) and y (start 5) of one type merge into mask 3, size 1; x then z at
//   consecutive starts do not (mask 5 is not one run): z alone at start 7 covers from x at 5.
// Stream-out codes are 32 + type.
TEST_F(UnifiedAsmExportsTest, StreamOutFollowsTheExportMap) {
    struct Case {
        std::vector<uint32_t> map;
        const char* listing;
    };
    const Case cases[] = {
        {{0, 0, 0, 0x6},
         "cf1 ALU Count=3 Barrier\n"
         "  a0 x: OP2 25 R2.x, R2.y, 0.0\n"
         "  a1 y: OP2 25 R2.y, R2.z, 0.0\n"
         "  a2 z: OP2 25 R2.z, R2.w, 0.0\n"
         "  a3 w: OP2 25 R2.w, R2.x, 0.0 Last\n"
         "cf2 STREAM0 RwGpr=2 ArraySize=1 CompMask=3 Barrier\n"
         "cf3 ALU Addr=4 Count=3 Barrier\n"
         "  a4 y: OP2 25 R2.y, R2.x, 0.0\n"
         "  a5 z: OP2 25 R2.z, R2.y, 0.0\n"
         "  a6 w: OP2 25 R2.w, R2.z, 0.0\n"
         "  a7 t: OP2 25 R2.x, R2.w, 0.0 Last\n"},
        {{0, 3, 1, 0x6}, "cf1 STREAM1 ArrayBase=2 RwGpr=2 ArraySize=2 CompMask=6 Barrier\n"},
        {{0, 4, 2, 0x1, 0, 5, 2, 0x2, 9, 6, 2, 0x1},
         "cf1 STREAM2 ArrayBase=4 RwGpr=2 ArraySize=1 CompMask=3 Barrier\n"},
        {{0, 6, 3, 0x1, 0, 7, 3, 0x4},
         "cf1 STREAM3 ArrayBase=6 RwGpr=2 CompMask=1 Barrier\n"
         "cf2 STREAM3 ArrayBase=5 RwGpr=2 ArraySize=2 CompMask=4 Barrier\n"},
    };
    for (const Case& c : cases) {
        Begin(CFG_PIXEL);
        host.exportMap = c.map;
        Block* b = tc.NewBlock();
        ExportColour(b, Reg(2));
        AssembleBlock(b);
        const std::string listing = Listing();
        const size_t second = listing.find("\ncf1");
        ASSERT_NE(second, std::string::npos) << listing;
        EXPECT_EQ(listing.substr(second + 1), c.listing);
    }
}

}  // namespace

namespace {

using namespace unified_asm_test;

// A geometry shader whose ring item holds a position (kind 0, slot 0) and two parameters (kind 5,
// slots 1 and 3). Its copy program fetches the three slots into R1-R3 in one clause (slots 0 and 1
// as one 32-byte fetch: 31 then 15 with the second's mega-fetch bit clear; slot 3 alone at offset
// 48), exports R1 as the position (target 60), then the parameters 0 and 1 from R2 and R3, the last
// of each kind as code 40 (EXPORT_DONE), the last word ending the program. Layout: 4 control-flow
// words end at 32, no ALU words, the fetch section at 128 (clause address 128 / 8 = 16) ending at
// 176 bytes. The records become the parameters' (semantics 0 and 1) and the ring fetches fill
// registers up to 3, so 4 are in use.
TEST_F(UnifiedAsmExportsTest, GeometryCopyProgramExportsTheRingItem) {
    Begin(CFG_GEOMETRY);
    const uint32_t rows[3][3] = {{0, 0, 0xF}, {5, 1, 0xF}, {5, 3, 0x3}};  // kind, ring slot, mask
    for (uint32_t i = 0; i < 3; ++i) {
        UnifiedExportRecord r;
        r.kind = rows[i][0];
        r.ringSlot = rows[i][1];
        r.mask = rows[i][2];
        r.value = i;
        r.semantic = rows[i][1];
        host.words.AddExportRecord(r);
    }
    Assemble();
    uint32_t size = 0;
    as->WriteProgram(&size, 0);  // the copy program is the last block the client gave
    EXPECT_EQ(host.requested, 176u);
    EXPECT_EQ(host.words.copyPresent, 1u);
    EXPECT_EQ(host.words.cfBytes[1], 32u);
    EXPECT_EQ(kivtest::DisasmImage(*host.fields, reinterpret_cast<const uint32_t*>(host.block.data()), 176 / 4),
              "cf0 VTX Addr=16 Count=2 Barrier\n"
              "  f16 VFETCH FetchType=2 MegaFetchCount=31 BufferId=159 DstGpr=1 DstSel=xyzw UseResourceFormat "
              "MegaFetch\n"
              "  f18 VFETCH FetchType=2 MegaFetchCount=15 BufferId=159 DstGpr=2 DstSel=xyzw UseResourceFormat "
              "Offset=16\n"
              "  f20 VFETCH FetchType=2 MegaFetchCount=15 BufferId=159 DstGpr=3 DstSel=xyzw UseResourceFormat "
              "Offset=48 MegaFetch\n"
              "cf1 EXPORT_DONE ArrayBase=60 Type=1 RwGpr=1 Sel=xyzw Barrier\n"
              "cf2 EXPORT Type=2 RwGpr=2 Sel=xyzw Barrier\n"
              "cf3 EXPORT_DONE ArrayBase=1 Type=2 RwGpr=3 Sel=xyzw EndOfProgram Barrier\n");
    ASSERT_EQ(host.words.exportRecordCount, 2u);
    EXPECT_EQ(host.words.exportRecords[0].semantic, 0u);
    EXPECT_EQ(host.words.exportRecords[1].semantic, 1u);
    EXPECT_EQ(host.words.exportRecords[1].mask, 3u);
    EXPECT_EQ(host.words.highestRingRegister, 4u);
}

}  // namespace

namespace {

using namespace unified_asm_test;

// Without a position record the copy program exports (0, 0, 0, 0) as its position first; a kind-17
// record (its value in channel y) is exported in z of the misc vector (target 61, x and y 0.0, w
// 0.0), after the ring fetch. Every record of a nonzero kind, the kind-17 one too, then becomes a
// parameter: 0 from R1, 1 from R2.
TEST_F(UnifiedAsmExportsTest, CopyProgramPlaceholderAndMiscVector) {
    Begin(CFG_GEOMETRY);
    const uint32_t rows[2][3] = {{17, 0, 0x2}, {5, 1, 0xF}};  // kind, ring slot, mask
    for (uint32_t i = 0; i < 2; ++i) {
        UnifiedExportRecord r;
        r.kind = rows[i][0];
        r.ringSlot = rows[i][1];
        r.mask = rows[i][2];
        r.value = i;
        host.words.AddExportRecord(r);
    }
    Assemble();
    uint32_t size = 0;
    as->WriteProgram(&size, 0);
    const std::string listing =
        kivtest::DisasmImage(*host.fields, reinterpret_cast<const uint32_t*>(host.block.data()), host.requested / 4);
    const size_t fetches = listing.find("\ncf2");
    ASSERT_NE(fetches, std::string::npos) << listing;
    EXPECT_EQ(listing.substr(0, listing.find('\n') + 1),
              "cf0 EXPORT ArrayBase=60 Type=1 Sel=0000 Barrier\n");
    EXPECT_EQ(listing.substr(fetches + 1),
              "cf2 EXPORT_DONE ArrayBase=61 Type=1 RwGpr=1 Sel=00y0 Barrier\n"
              "cf3 EXPORT Type=2 RwGpr=1 Sel=xyzw Barrier\n"
              "cf4 EXPORT_DONE ArrayBase=1 Type=2 RwGpr=2 Sel=xyzw EndOfProgram Barrier\n");
}

}  // namespace
