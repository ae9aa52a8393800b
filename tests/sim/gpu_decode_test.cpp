// The simulated GPU's decoder on machine words worked out by hand from the field positions, and
// the words it refuses.
#include <gtest/gtest.h>

#include "sim/gpu/isa_decode.h"

namespace {

using sim::gpu::AluWord;
using sim::gpu::CfKind;
using sim::gpu::CfWord;

// MOV R1.x, R0.x (last in group). w0: source 1 select 248 at bits 13-21 and the last bit 31:
// 248 << 13 | 1 << 31 = 0x801F0000. w1: write mask bit 4 (0x10), destination R1 at bits 21-27
// (0x200000), opcode 25 at bits 7-17 in revision B and generation 2 (25 << 7 = 0xC80) but at bits
// 8-17 in revision A (25 << 8 = 0x1900): 0x00200C90 and 0x00201910.
TEST(GpuDecode, HandWorkedMoveDecodesInEveryVariant) {
    struct Case {
        const IsaFieldTable* t;
        uint32_t w1;
    } cases[] = {{&ISA_FIELDS_GEN1A, 0x00201910u}, {&ISA_FIELDS_GEN1B, 0x00200C90u}, {&ISA_FIELDS_GEN2, 0x00200C90u}};
    for (const Case& c : cases) {
        const uint32_t w[2] = {0x801F0000u, c.w1};
        AluWord a;
        std::string why;
        ASSERT_TRUE(sim::gpu::DecodeAluWord(*c.t, w, &a, &why)) << why;
        EXPECT_FALSE(a.op3);
        EXPECT_EQ(a.opcode, 25u);
        EXPECT_EQ(a.src[0].sel, 0u);
        EXPECT_EQ(a.src[0].chan, 0u);
        EXPECT_EQ(a.src[1].sel, 248u);
        EXPECT_EQ(a.dstGpr, 1u);
        EXPECT_EQ(a.dstChan, 0u);
        EXPECT_TRUE(a.writeMask);
        EXPECT_TRUE(a.last);
        EXPECT_EQ(a.omod, 0u);
    }
    // Revision A reads the revision-B word's opcode bits one place further up: 0xC90 >> 8 = 12,
    // SETE_DX10, with output-modifier bits 6-7 = 2.
    const uint32_t w[2] = {0x801F0000u, 0x00200C90u};
    AluWord a;
    std::string why;
    ASSERT_TRUE(sim::gpu::DecodeAluWord(ISA_FIELDS_GEN1A, w, &a, &why)) << why;
    EXPECT_EQ(a.opcode, 12u);
    EXPECT_EQ(a.omod, 2u);
}

// Relative operands (revision B). MOVA_INT into address register x from R0.y, as the assembler
// writes it: w0 = R0 channel y (1 << 10 = 0x400), source 1 248 (0x1F0000), last (0x80000000);
// w1 = opcode 24 << 7 = 0xC00, nothing written. MOV R2[AR.x].x := R1.x: w0 = 0x801F0001; w1 =
// write mask 0x10, opcode 0xC80, R2 << 21 = 0x400000, relative destination bit 28. MOV R1.y :=
// R2[AR.z].y: w0 = R2 (2), relative bit 9 (0x200), channel y (0x400), 248 (0x1F0000), index mode
// 2 at bits 26-28 (0x08000000), last; w1 = 0x10 | 0xC80 | R1 << 21 (0x200000) | channel y << 29.
TEST(GpuDecode, HandWorkedRelativeOperands) {
    const struct {
        uint32_t w0, w1;
        uint32_t opcode, dstGpr, dstChan;
        bool write, dstRel, srcRel;
        uint32_t srcSel, srcChan, indexMode;
    } cases[] = {
        {0x801F0400u, 0x00000C00u, 24, 0, 0, false, false, false, 0, 1, 0},
        {0x801F0001u, 0x10400C90u, 25, 2, 0, true, true, false, 1, 0, 0},
        {0x881F0602u, 0x20200C90u, 25, 1, 1, true, false, true, 2, 1, 2},
    };
    for (const auto& c : cases) {
        const uint32_t w[2] = {c.w0, c.w1};
        AluWord a;
        std::string why;
        ASSERT_TRUE(sim::gpu::DecodeAluWord(ISA_FIELDS_GEN1B, w, &a, &why)) << why;
        EXPECT_EQ(a.opcode, c.opcode);
        EXPECT_EQ(a.dstGpr, c.dstGpr);
        EXPECT_EQ(a.dstChan, c.dstChan);
        EXPECT_EQ(a.writeMask, c.write);
        EXPECT_EQ(a.dstRel, c.dstRel);
        EXPECT_EQ(a.src[0].rel, c.srcRel);
        EXPECT_FALSE(a.src[1].rel);
        EXPECT_EQ(a.src[0].sel, c.srcSel);
        EXPECT_EQ(a.src[0].chan, c.srcChan);
        EXPECT_EQ(a.indexMode, c.indexMode);
        EXPECT_STREQ(sim::gpu::AluOp2Name(a.opcode), c.opcode == 24 ? "MOVA_INT" : "MOV");
    }
}

// The final export of a pixel program: w1 = barrier bit 31, code 40 at bits 23-29 (40 << 23 =
// 0x14000000) in generation 1 or bits 22-29 (0x0A000000) in generation 2, end of program bit 21
// (0x200000), selects x y z w at bits 0-11 (0 | 1 << 3 | 2 << 6 | 3 << 9 = 0x688). w0: register R1
// at bits 15-21 (0x8000).
TEST(GpuDecode, HandWorkedExportDone) {
    struct Case {
        const IsaFieldTable* t;
        uint32_t w1;
    } cases[] = {{&ISA_FIELDS_GEN1A, 0x94200688u}, {&ISA_FIELDS_GEN1B, 0x94200688u}, {&ISA_FIELDS_GEN2, 0x8A200688u}};
    for (const Case& c : cases) {
        const uint32_t w[2] = {0x00008000u, c.w1};
        CfWord cf;
        std::string why;
        ASSERT_TRUE(sim::gpu::DecodeCfWord(*c.t, w, &cf, &why)) << why;
        EXPECT_EQ(cf.kind, CfKind::kExport);
        EXPECT_EQ(cf.inst, 40u);
        EXPECT_TRUE(cf.endOfProgram);
        EXPECT_EQ(cf.rwGpr, 1u);
        EXPECT_EQ(cf.exportType, 0u);
        EXPECT_EQ(cf.burstCount, 1u);
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(cf.sel[i], i);
    }
}

// A clause of four ALU words at word 64 with bank 0 locked: w0 = address 64 (0x40), bank 2 at
// bits 22-25 (0x800000), mode 1 at bits 30-31 (0x40000000); w1 = first line 5 at bits 2-9 (0x14),
// count - 1 = 3 at bits 18-24 (0xC0000), code 8 at bits 26-29 (0x20000000), barrier (0x80000000).
TEST(GpuDecode, HandWorkedClauseOfAlu) {
    const uint32_t w[2] = {0x40800040u, 0xA00C0014u};
    CfWord cf;
    std::string why;
    ASSERT_TRUE(sim::gpu::DecodeCfWord(ISA_FIELDS_GEN1B, w, &cf, &why)) << why;
    EXPECT_EQ(cf.kind, CfKind::kAlu);
    EXPECT_EQ(cf.inst, 8u);
    EXPECT_EQ(cf.addr, 64u);
    EXPECT_EQ(cf.count, 4u);
    EXPECT_EQ(cf.kcacheBank[0], 2u);
    EXPECT_EQ(cf.kcacheMode[0], 1u);
    EXPECT_EQ(cf.kcacheAddr[0], 5u);
    EXPECT_FALSE(cf.endOfProgram);
}

// The two control-flow words of the assembler's one-move compute program. The clause: w0 = ALU
// address 32 (0x20); w1 = count - 1 = 0, code 8 at bits 26-29 (0x20000000) and the barrier bit 31:
// 0xA0000000. The no-op after it: code 0, end of program at bit 21 of w1 (0x00200000).
TEST(GpuDecode, HandWorkedClauseAndEndWordsOfTheAssembler) {
    const uint32_t clause[2] = {0x00000020u, 0xA0000000u};
    CfWord cf;
    std::string why;
    ASSERT_TRUE(sim::gpu::DecodeCfWord(ISA_FIELDS_GEN1B, clause, &cf, &why)) << why;
    EXPECT_EQ(cf.kind, CfKind::kAlu);
    EXPECT_EQ(cf.inst, 8u);
    EXPECT_EQ(cf.addr, 32u);
    EXPECT_EQ(cf.count, 1u);
    EXPECT_FALSE(cf.endOfProgram);
    const uint32_t end[2] = {0u, 0x00200000u};
    CfWord nop;
    ASSERT_TRUE(sim::gpu::DecodeCfWord(ISA_FIELDS_GEN1B, end, &nop, &why)) << why;
    EXPECT_EQ(nop.kind, CfKind::kPlain);
    EXPECT_EQ(nop.inst, 0u);
    EXPECT_TRUE(nop.endOfProgram);
}

// Three-source words: w0 = R0.x, R1.x (1 << 13), last; w1 = source 2 select 252 (0.5, 0xFC),
// code at bits 13-17, R2 at bits 21-27 (0x400000), channel y at bits 29-30 (0x20000000).
// MULADD 16 with output modifier 1 folded in is code 17 (0x22000); CNDGT is code 25 (0x32000)
// and carries no modifier.
TEST(GpuDecode, ThreeSourceCodesSeparateTheFoldedOutputModifier) {
    struct Case {
        uint32_t w1;
        uint32_t opcode, omod;
    } cases[] = {{0x204220FCu, 16, 1}, {0x204320FCu, 25, 0}};
    for (const Case& c : cases) {
        const uint32_t w[2] = {0x80002000u, c.w1};
        AluWord a;
        std::string why;
        ASSERT_TRUE(sim::gpu::DecodeAluWord(ISA_FIELDS_GEN1B, w, &a, &why)) << why;
        EXPECT_TRUE(a.op3);
        EXPECT_EQ(a.opcode, c.opcode);
        EXPECT_EQ(a.omod, c.omod);
        EXPECT_EQ(a.src[1].sel, 1u);
        EXPECT_EQ(a.src[2].sel, 252u);
        EXPECT_EQ(a.dstGpr, 2u);
        EXPECT_EQ(a.dstChan, 1u);
    }
}

TEST(GpuDecode, WordsWithoutMeaningAreRefusedWithTheReason) {
    struct Case {
        bool cf;
        uint32_t w0, w1;
        const char* reason;
    } cases[] = {
        {true, 0, 12u << 23, "control-flow code 12"},               // word class 0, code 12 unused
        {true, 0, 12u << 26, "clause-of-ALU code 12"},              // word class 3
        {false, 0, 7u << 7, "two-source ALU opcode 7"},
        {false, 0, 12u << 13, "three-source ALU opcode 12"},        // bits 15-17 = 3: three-source
        {false, 200, 25u << 7, "select 200"},                       // 192-247 select nothing
        {false, 1u << 9 | 5u << 26, 25u << 7, "relative index mode 5"},  // a shared-register index: not modelled
        {false, 128u | 1u << 9, 25u << 7, "relative to select 128, neither a register nor a constant-file entry"},
        {false, 1u << 29, 25u << 7, "predicate select 1"},
    };
    for (const Case& c : cases) {
        const uint32_t w[2] = {c.w0, c.w1};
        std::string why;
        bool ok;
        if (c.cf) {
            CfWord cf;
            ok = sim::gpu::DecodeCfWord(ISA_FIELDS_GEN1B, w, &cf, &why);
        } else {
            AluWord a;
            ok = sim::gpu::DecodeAluWord(ISA_FIELDS_GEN1B, w, &a, &why);
        }
        EXPECT_FALSE(ok) << c.reason;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

// A vertex fetch: w0 = fetch type 2 at bits 5-6 (0x40), buffer 130 at bits 8-15 (0x8200), address
// register R1 at bits 16-22 (0x10000), 15 bytes minus 1 at bits 26-31 (0x3C000000); w1 = R2
// (bits 0-6), selects x y z w (0 | 1 << 12 | 2 << 15 | 3 << 18 = 0xD1000), resource format bit 21;
// w2 = offset 16, mega-fetch bit 19. A memory read: w0 = instruction 2, element size 3 << 5,
// operation 2 << 8, uncached bit 11, source select y 1 << 13 = 0x2A62; w1 = all destination
// selects 7 (0x1FFE00), data format 35 << 22 (0x8C00000); w2 = mega-fetch bit 19. A texture
// fetch: w0 = instruction 16, resource 3 << 8, R1 << 16; w1 = R2, selects xyzw, normalised x and
// y (bits 28-29); w2 = sampler 1 << 15, coordinate selects x, y, 0.0, 1.0 (0, 1 << 23, 4 << 26,
// 5 << 29 = 0xB0808000).
TEST(GpuDecode, HandWorkedFetchWordsOfEachKind) {
    const uint32_t vtx[4] = {0x3C018240u, 0x002D1002u, 0x00080010u, kIsaFetchPadding};
    const uint32_t mem[4] = {0x00002A62u, 0x08DFFE00u, 0x00080000u, kIsaFetchPadding};
    const uint32_t tex[4] = {0x00010310u, 0x300D1002u, 0xB0808000u, kIsaFetchPadding};
    sim::gpu::FetchWord f;
    std::string why;
    ASSERT_TRUE(sim::gpu::DecodeFetchWord(ISA_FIELDS_GEN1B, vtx, false, &f, &why)) << why;
    EXPECT_EQ(f.kind, sim::gpu::FetchKind::kVertex);
    EXPECT_EQ(f.resource, 130u);
    EXPECT_EQ(f.srcGpr, 1u);
    EXPECT_EQ(f.dstGpr, 2u);
    EXPECT_EQ(f.offset, 16u);
    EXPECT_EQ(f.megaFetchCount, 15u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(f.dstSel[i], i);

    ASSERT_TRUE(sim::gpu::DecodeFetchWord(ISA_FIELDS_GEN1B, mem, false, &f, &why)) << why;
    EXPECT_EQ(f.kind, sim::gpu::FetchKind::kMemRead);
    EXPECT_EQ(f.op, 2u);
    EXPECT_FALSE(f.indexed);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(f.dstSel[i], 7u);

    ASSERT_TRUE(sim::gpu::DecodeFetchWord(ISA_FIELDS_GEN1B, tex, true, &f, &why)) << why;
    EXPECT_EQ(f.kind, sim::gpu::FetchKind::kTexture);
    EXPECT_EQ(f.inst, 16u);
    EXPECT_EQ(f.resource, 3u);
    EXPECT_EQ(f.sampler, 1u);
    EXPECT_EQ(f.srcGpr, 1u);
    const uint32_t coords[4] = {0, 1, 4, 5};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(f.srcSel[i], coords[i]);

    // Neither a vertex fetch nor a memory or local-memory access: only a texture clause holds it.
    EXPECT_FALSE(sim::gpu::DecodeFetchWord(ISA_FIELDS_GEN1B, tex, false, &f, &why));
    EXPECT_NE(why.find("vertex clause"), std::string::npos) << why;
    const uint32_t unpadded[4] = {vtx[0], vtx[1], vtx[2], 0};
    EXPECT_FALSE(sim::gpu::DecodeFetchWord(ISA_FIELDS_GEN1B, unpadded, false, &f, &why));
    EXPECT_NE(why.find("padding"), std::string::npos) << why;
    const uint32_t badOp[4] = {0x00002B62u, mem[1], mem[2], kIsaFetchPadding};  // operation 3
    EXPECT_FALSE(sim::gpu::DecodeFetchWord(ISA_FIELDS_GEN1B, badOp, false, &f, &why));
    EXPECT_NE(why.find("operation 3"), std::string::npos) << why;
}

}  // namespace
