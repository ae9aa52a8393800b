// The test disassembler: literal machine words of the unified assembler decode to the
// instruction they encode, in every variant, and a laid-out program reads back from its image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "sc/emit/isa_fields.h"
#include "support/isa_disasm.h"

namespace {

using kivtest::DisasmAluWord;
using kivtest::DisasmCfWord;
using kivtest::DisasmFetchWord;
using kivtest::DisasmImage;
using kivtest::DisasmSections;
using kivtest::IsaSections;

const IsaFieldTable* const kTables[] = {&ISA_FIELDS_GEN1A, &ISA_FIELDS_GEN1B, &ISA_FIELDS_GEN2};

// The filler words the assembler puts in a free vector slot when the scalar slot holds that
// channel's instruction: a no-op reading the previous vector result of the slot's channel.
TEST(IsaDisasm, TransSlotFillerWords) {
  const struct {
    uint32_t chan, w0, w1A, w1B;
    const char* text;
  } kRows[] = {
      {0, 0x001FC0FE, 0x00001A00, 0x00000D00, "OP2 26 __.x, PV.x, PV.x"},
      {1, 0x009FC4FE, 0x20001A00, 0x20000D00, "OP2 26 __.y, PV.y, PV.y"},
      {2, 0x011FC8FE, 0x40001A00, 0x40000D00, "OP2 26 __.z, PV.z, PV.z"},
      {3, 0x019FCCFE, 0x60001A00, 0x60000D00, "OP2 26 __.w, PV.w, PV.w"},
  };
  for (const auto& r : kRows) {
    for (const IsaFieldTable* t : kTables) {
      uint32_t w1 = t == &ISA_FIELDS_GEN1A ? r.w1A : r.w1B;
      const uint32_t literal[2] = {r.w0, w1};
      EXPECT_EQ(DisasmAluWord(*t, literal), r.text);
      // Both ways: the same instruction built through the table gives the literal words.
      uint32_t built[2] = {};
      t->SetAluOpcode(built, 26);
      t->SetAluSrc0Sel(built, kIsaSrcPrevVector);
      t->SetAluSrc0Chan(built, r.chan);
      t->SetAluSrc1Sel(built, kIsaSrcPrevVector);
      t->SetAluSrc1Chan(built, r.chan);
      t->SetAluDstChan(built, r.chan);
      EXPECT_EQ(built[0], r.w0) << r.text;
      EXPECT_EQ(built[1], w1) << r.text;
    }
  }
}

TEST(IsaDisasm, AluOperandsAndFlags) {
  const IsaFieldTable& t = ISA_FIELDS_GEN1B;
  uint32_t w[2] = {};
  // MOV R3.y := -|C5.w| with clamp, in a relative destination, last of its group.
  t.SetAluOpcode(w, 25);
  t.SetAluWriteMask(w, 1);
  t.SetAluDstGpr(w, 3);
  t.SetAluDstChan(w, 1);
  t.SetAluDstRel(w, 1);
  t.SetAluSrc0Sel(w, 256 + 5);
  t.SetAluSrc0Chan(w, 3);
  t.SetAluSrc0Neg(w, 1);
  t.SetAluSrc0Abs(w, 1);
  t.SetAluSrc1Sel(w, 248);
  t.SetAluIndexMode(w, 4);
  t.SetAluClamp(w, 1);
  t.SetAluLast(w, 1);
  EXPECT_EQ(DisasmAluWord(t, w), "OP2 25 R3[rel].y, -|C5.w|, 0.0 IndexMode=4 Last Clamp");

  // A three-source word: constant cache, literal slot, previous scalar result.
  uint32_t m[2] = {};
  t.SetAluOp3Opcode(m, 16);
  t.SetAluDstGpr(m, 7);
  t.SetAluSrc0Sel(m, 128 + 4);
  t.SetAluSrc0Chan(m, 2);
  t.SetAluSrc1Sel(m, 253);
  t.SetAluSrc1Chan(m, 1);
  t.SetAluSrc2Sel(m, 255);
  t.SetAluSrc2Neg(m, 1);
  t.SetAluBankSwizzle(m, 5);
  EXPECT_EQ(DisasmAluWord(t, m), "OP3 16 R7.x, KC0[4].z, L1, -PS.x BankSwizzle=5");
}

TEST(IsaDisasm, ControlFlowWords) {
  for (const IsaFieldTable* t : kTables) {
    uint32_t jump[2] = {};
    t->SetCfInst(jump, 10);
    t->SetCfAddr(jump, 12);
    t->SetCfPopCount(jump, 1);
    t->SetCfConst(jump, 3);
    t->SetCfCond(jump, 2);
    t->SetCfBarrier(jump, 1);
    EXPECT_EQ(DisasmCfWord(*t, jump), "JUMP Addr=12 PopCount=1 Const=3 Cond=2 Barrier");

    uint32_t call[2] = {};
    t->SetCfInst(call, 18);
    t->SetCfAddr(call, 40);
    t->SetCfCallCount(call, 9);
    t->SetCfBarrier(call, 1);
    EXPECT_EQ(DisasmCfWord(*t, call), "CALL Addr=40 CallCount=9 Barrier");

    uint32_t alu[2] = {};
    t->SetCfAluInst(alu, 9);
    t->SetCfAluAddr(alu, 64);
    t->SetCfAluCount(alu, 4);
    t->SetCfAluKcacheBank0(alu, 2);
    t->SetCfAluKcacheMode0(alu, 1);
    t->SetCfAluKcacheAddr0(alu, 3);
    t->SetCfAluBarrier(alu, 1);
    EXPECT_EQ(DisasmCfWord(*t, alu),
              "ALU_PUSH_BEFORE Addr=64 KcacheBank0=2 KcacheMode0=1 KcacheAddr0=3 Count=4 Barrier");

    // A ring write: buffer form, selects not shown.
    uint32_t ring[2] = {};
    t->SetCfExportInst(ring, 38);
    t->SetExportArrayBase(ring, 16);
    t->SetExportRwGpr(ring, 2);
    t->SetExportElemSize(ring, 3);
    t->SetExportArraySize(ring, 1);
    t->SetExportCompMask(ring, 15);
    t->SetExportBurstCount(ring, 1);
    t->SetExportEndOfProgram(ring, 1);
    EXPECT_EQ(DisasmCfWord(*t, ring),
              "RING ArrayBase=16 RwGpr=2 ElemSize=3 ArraySize=1 CompMask=15 BurstCount=1 "
              "EndOfProgram");
  }
}

// The placeholder exports that end a program without a position or parameter export.
TEST(IsaDisasm, PlaceholderExports) {
  for (const IsaFieldTable* t : kTables) {
    uint32_t pos[2] = {};
    t->SetCfExportInst(pos, 39);
    t->SetExportBarrier(pos, 1);
    t->SetExportArrayBase(pos, 60);
    t->SetExportType(pos, 1);
    t->SetExportSelX(pos, 4);
    t->SetExportSelY(pos, 4);
    t->SetExportSelZ(pos, 4);
    t->SetExportSelW(pos, 4);
    EXPECT_EQ(DisasmCfWord(*t, pos), "EXPORT ArrayBase=60 Type=1 Sel=0000 Barrier");

    uint32_t param[2] = {};
    t->SetCfExportInst(param, 40);
    t->SetExportBarrier(param, 1);
    t->SetExportType(param, 2);
    for (IsaField f : {IsaField::ExportSelX, IsaField::ExportSelY, IsaField::ExportSelZ,
                       IsaField::ExportSelW}) {
      t->Set(f, param, 7);
    }
    t->SetExportEndOfProgram(param, 1);
    EXPECT_EQ(DisasmCfWord(*t, param), "EXPORT_DONE Type=2 Sel=____ EndOfProgram Barrier");
  }
}

// The memory-read word of a ring read and the vertex-fetch word of a ring fetch, as the
// assembler builds them (padding 0x0DEADFEC is not shown; any other padding is).
TEST(IsaDisasm, FetchWords) {
  for (const IsaFieldTable* t : kTables) {
    uint32_t mem[4] = {};
    t->SetFetchPadding(mem, 0x0DEADFEC);
    t->SetMemReadInst(mem, 2);
    t->SetMemReadElemSize(mem, 3);
    t->SetMemReadOp(mem, 2);
    t->SetMemReadUncached(mem, 1);
    t->SetMemReadSrcSelY(mem, 1);
    for (IsaField f : {IsaField::MemReadDstSelX, IsaField::MemReadDstSelY,
                       IsaField::MemReadDstSelZ, IsaField::MemReadDstSelW}) {
      t->Set(f, mem, 7);
    }
    t->SetMemReadDataFormat(mem, 35);
    t->SetMemReadMegaFetch(mem, 1);
    EXPECT_EQ(DisasmFetchWord(*t, mem),
              "MEM_READ Inst=2 ElemSize=3 Op=2 Uncached SrcSelY=1 DstSel=____ DataFormat=35 "
              "MegaFetch");

    uint32_t vtx[4] = {};
    t->SetFetchPadding(vtx, 0x0DEADFEC);
    t->SetVtxBufferId(vtx, 159);
    t->SetVtxFetchType(vtx, 2);
    t->SetVtxUseResourceFormat(vtx, 1);
    t->SetVtxDstGpr(vtx, 1);
    t->SetVtxDstSelY(vtx, 1);
    t->SetVtxDstSelZ(vtx, 2);
    t->SetVtxDstSelW(vtx, 3);
    t->SetVtxOffset(vtx, 32);
    t->SetVtxMegaFetchCount(vtx, 31);
    t->SetVtxMegaFetch(vtx, 1);
    EXPECT_EQ(DisasmFetchWord(*t, vtx),
              "VFETCH FetchType=2 MegaFetchCount=31 BufferId=159 DstGpr=1 DstSel=xyzw "
              "UseResourceFormat Offset=32 MegaFetch");
    vtx[3] = 0;
    EXPECT_EQ(DisasmFetchWord(*t, vtx),
              "VFETCH FetchType=2 MegaFetchCount=31 BufferId=159 DstGpr=1 DstSel=xyzw "
              "UseResourceFormat Offset=32 MegaFetch Padding=0x00000000");

    uint32_t lds[4] = {};
    t->SetFetchPadding(lds, 0x0DEADFEC);
    t->SetLdsWriteInst(lds, 2);
    t->SetLdsWriteOp(lds, 4);
    t->SetLdsWriteSrcGpr(lds, 5);
    t->SetLdsWriteSelX(lds, 0);
    t->SetLdsWriteSelY(lds, 1);
    t->SetLdsWriteSelZ(lds, 7);
    t->SetLdsWriteSelW(lds, 7);
    t->SetLdsWriteThreadSpace(lds, 4);
    t->SetLdsWriteSharedMode(lds, 1);
    EXPECT_EQ(DisasmFetchWord(*t, lds),
              "LDS_WRITE Inst=2 Op=4 SrcGpr=5 Sel=xy__ ThreadSpace=4 SharedMode");
  }
}

// A small program in every variant, built through the field table: an ALU clause of two groups
// (the first with a filler word before its scalar-slot word and one literal word), a texture
// clause and the final export. 3 control-flow words, 5 ALU words and 2 fetch words: ALU
// section at byte 256 (address 32), fetch section at byte 384 (address 48), 416 bytes.
struct Program {
  uint32_t cf[3][2] = {};
  uint32_t alu[5][2] = {};
  uint32_t fetch[2][4] = {};

  explicit Program(const IsaFieldTable& t, bool laidOut) {
    // Group 0: x MOV R1.x := literal 0; z filler; t MOV R2.z := R0.x.
    uint32_t* x = alu[0];
    t.SetAluOpcode(x, 25);
    t.SetAluWriteMask(x, 1);
    t.SetAluDstGpr(x, 1);
    t.SetAluSrc0Sel(x, 253);
    t.SetAluSrc1Sel(x, 248);
    uint32_t* z = alu[1];
    t.SetAluOpcode(z, 26);
    t.SetAluSrc0Sel(z, 254);
    t.SetAluSrc0Chan(z, 2);
    t.SetAluSrc1Sel(z, 254);
    t.SetAluSrc1Chan(z, 2);
    t.SetAluDstChan(z, 2);
    uint32_t* s = alu[2];
    t.SetAluOpcode(s, 25);
    t.SetAluWriteMask(s, 1);
    t.SetAluDstGpr(s, 2);
    t.SetAluDstChan(s, 2);
    t.SetAluSrc1Sel(s, 248);
    t.SetAluLast(s, 1);
    alu[3][0] = 0x3F800000;  // literal slot 0: 1.0f
    alu[3][1] = 0;
    // Group 1: y MOV R1.y := PS.
    uint32_t* y = alu[4];
    t.SetAluOpcode(y, 25);
    t.SetAluWriteMask(y, 1);
    t.SetAluDstGpr(y, 1);
    t.SetAluDstChan(y, 1);
    t.SetAluSrc0Sel(y, 255);
    t.SetAluSrc1Sel(y, 248);
    t.SetAluLast(y, 1);

    // A sample and an immediate-constant read in one texture clause.
    for (auto& f : fetch) t.SetFetchPadding(f, kIsaFetchPadding);
    uint32_t* tex = fetch[0];
    t.SetTexInst(tex, 16);
    t.SetTexResourceId(tex, 3);
    t.SetTexSrcGpr(tex, 1);
    t.SetTexDstGpr(tex, 4);
    t.SetTexDstSelX(tex, 0);
    t.SetTexDstSelY(tex, 1);
    t.SetTexDstSelZ(tex, 7);
    t.SetTexDstSelW(tex, 7);
    t.SetTexSrcSelX(tex, 0);
    t.SetTexSrcSelY(tex, 1);
    t.SetTexSrcSelZ(tex, 4);
    t.SetTexSrcSelW(tex, 5);
    t.SetTexCoordTypeX(tex, 1);
    t.SetTexCoordTypeY(tex, 1);
    t.SetTexSamplerId(tex, 2);
    uint32_t* icb = fetch[1];
    t.SetVtxFetchType(icb, 2);
    t.SetVtxBufferId(icb, 143);
    t.SetVtxDstGpr(icb, 5);
    t.SetVtxDstSelX(icb, 0);
    t.SetVtxDstSelY(icb, 7);
    t.SetVtxDstSelZ(icb, 7);
    t.SetVtxDstSelW(icb, 7);
    t.SetVtxMegaFetchCount(icb, 3);
    t.SetVtxMegaFetch(icb, 1);
    t.SetVtxUseResourceFormat(icb, 1);

    t.SetCfAluInst(cf[0], 8);
    t.SetCfAluBarrier(cf[0], 1);
    t.SetCfAluAddr(cf[0], laidOut ? 32 : 0);
    t.SetCfAluCount(cf[0], 4);
    t.SetCfInst(cf[1], 1);
    t.SetCfBarrier(cf[1], 1);
    t.SetCfAddr(cf[1], laidOut ? 48 : 0);
    t.SetCfCount(cf[1], 1);
    t.SetCfExportInst(cf[2], 40);
    t.SetExportBarrier(cf[2], 1);
    t.SetExportArrayBase(cf[2], 60);
    t.SetExportType(cf[2], 1);
    t.SetExportRwGpr(cf[2], 1);
    t.SetExportSelX(cf[2], 0);
    t.SetExportSelY(cf[2], 1);
    t.SetExportSelZ(cf[2], 4);
    t.SetExportSelW(cf[2], 5);
    t.SetExportEndOfProgram(cf[2], 1);
  }
};

std::string ExpectedListing(bool laidOut) {
  // Zero fields are not shown: before layout both clauses start at address 0.
  std::string a = laidOut ? " Addr=32" : "";
  std::string f = laidOut ? " Addr=48" : "";
  std::string a0 = laidOut ? "a32" : "a0", a1 = laidOut ? "a33" : "a1",
              a2 = laidOut ? "a34" : "a2", a3 = laidOut ? "a35" : "a3",
              a4 = laidOut ? "a36" : "a4";
  std::string f0 = laidOut ? "f48" : "f0", f1 = laidOut ? "f50" : "f1";
  return "cf0 ALU" + a + " Count=4 Barrier\n" +
         "  " + a0 + " x: OP2 25 R1.x, L0, 0.0\n" +
         "  " + a1 + " z: OP2 26 __.z, PV.z, PV.z\n" +
         "  " + a2 + " t: OP2 25 R2.z, R0.x, 0.0 Last\n" +
         "  " + a3 + " lit: 0x3F800000 0x00000000\n" +
         "  " + a4 + " y: OP2 25 R1.y, PS.x, 0.0 Last\n" +
         "cf1 TEX" + f + " Count=1 Barrier\n" +
         "  " + f0 +
         " TEX Inst=16 ResourceId=3 SrcGpr=1 DstGpr=4 DstSel=xy__ CoordTypeX CoordTypeY "
         "SamplerId=2 SrcSel=xy01\n" +
         "  " + f1 +
         " VFETCH FetchType=2 MegaFetchCount=3 BufferId=143 DstGpr=5 DstSel=x___ "
         "UseResourceFormat MegaFetch\n" +
         "cf2 EXPORT_DONE ArrayBase=60 Type=1 RwGpr=1 Sel=xy01 EndOfProgram Barrier\n";
}

TEST(IsaDisasm, ProgramBuffersBeforeLayout) {
  for (const IsaFieldTable* t : kTables) {
    Program p(*t, false);
    IsaSections s;
    s.cf = p.cf[0];
    s.cfWords = 3;
    s.alu = p.alu[0];
    s.aluWords = 5;
    s.fetch = p.fetch[0];
    s.fetchWords = 2;
    EXPECT_EQ(DisasmSections(*t, s), ExpectedListing(false));
  }
}

TEST(IsaDisasm, LaidOutImage) {
  for (const IsaFieldTable* t : kTables) {
    Program p(*t, true);
    uint32_t image[104];
    memset(image, 0xCD, sizeof image);  // gaps hold whatever the buffer held
    memcpy(image, p.cf, sizeof p.cf);
    memcpy(image + 256 / 4, p.alu, sizeof p.alu);
    memcpy(image + 384 / 4, p.fetch, sizeof p.fetch);
    EXPECT_EQ(DisasmImage(*t, image, 104), ExpectedListing(true));
    // A clause pointing past the image is reported, not read; so is an address that would wrap.
    t->SetCfCount(image + 2, 7);
    EXPECT_NE(DisasmImage(*t, image, 104).find("<fetch clause outside the code>"),
              std::string::npos);
    t->SetCfCount(image + 2, 0);
    t->SetCfAddr(image + 2, 0x80000018u);
    EXPECT_NE(DisasmImage(*t, image, 104).find("<fetch clause outside the code>"),
              std::string::npos);
  }
}

// Broken code (clause addresses and counts anywhere) is listed without reading past the buffers;
// the sanitizer build checks the reads.
TEST(IsaDisasm, ArbitraryWordsStayInsideTheBuffers) {
  uint32_t words[256];
  uint32_t x = 12345;
  for (uint32_t& v : words) {
    x = x * 1103515245u + 12345u;
    v = x ^ (x >> 13);
  }
  for (const IsaFieldTable* t : kTables) {
    for (size_t n : {size_t{2}, size_t{16}, size_t{256}}) {
      EXPECT_FALSE(DisasmImage(*t, words, n).empty());
      IsaSections s;
      s.cf = words;
      s.cfWords = n / 2;
      s.alu = words;
      s.aluWords = n / 4;
      s.fetch = words;
      s.fetchWords = n / 8;
      EXPECT_FALSE(DisasmSections(*t, s).empty());
    }
  }
}

// The same bits mean different instructions in different variants: the table decides.
TEST(IsaDisasm, VariantDecidesTheDecoding) {
  const uint32_t fillerA[2] = {0x011FC8FE, 0x40001A00};
  EXPECT_EQ(DisasmAluWord(ISA_FIELDS_GEN1A, fillerA), "OP2 26 __.z, PV.z, PV.z");
  // Read as revision B, opcode bits start at bit 7: 0x1A00 >> 7 = 52.
  EXPECT_EQ(DisasmAluWord(ISA_FIELDS_GEN1B, fillerA), "OP2 52 __.z, PV.z, PV.z");
}

}  // namespace
