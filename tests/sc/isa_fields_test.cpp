// The unified units' field tables: every declared field round-trips in every variant without
// touching bits it does not own, the declared list has no bit sharing it does not name, and the
// positions that differ between the variants sit where the hardware has them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sc/emit/isa_fields.h"
#include "support/isa_field_layouts_gen.h"

namespace {

struct Variant {
  const char* name;
  const IsaFieldTable* table;
};

const Variant kVariants[] = {
    {"Gen1A", &ISA_FIELDS_GEN1A},
    {"Gen1B", &ISA_FIELDS_GEN1B},
    {"Gen2", &ISA_FIELDS_GEN2},
};

const IsaFieldMeta& Meta(IsaField f) { return kIsaFieldMeta[static_cast<uint32_t>(f)]; }
IsaField FieldAt(uint32_t k) { return static_cast<IsaField>(k); }

bool LayoutHas(const IsaLayoutInfo& lay, IsaField f) {
  for (size_t i = 0; i < lay.fieldCount; ++i) {
    if (lay.fields[i] == f) return true;
  }
  return false;
}

bool Intersect(const IsaFieldTable& t, IsaField a, IsaField b) {
  const IsaFieldPos& pa = t.Pos(a);
  const IsaFieldPos& pb = t.Pos(b);
  return pa.mask != 0 && pb.mask != 0 && pa.word == pb.word && (pa.mask & pb.mask) != 0;
}

// Bit sharing the list declares: aliases, two forms of one layout, or a named overlap.
bool SharingDeclared(IsaField a, IsaField b) {
  const IsaFieldMeta& ma = Meta(a);
  const IsaFieldMeta& mb = Meta(b);
  if (ma.bitsOf == mb.bitsOf) return true;
  if (ma.form != IsaForm::kAny && mb.form != IsaForm::kAny && ma.form != mb.form) return true;
  for (uint8_t i = 0; i < ma.overlapCount; ++i) {
    if (ma.overlaps[i] == b) return true;
  }
  for (uint8_t i = 0; i < mb.overlapCount; ++i) {
    if (mb.overlaps[i] == a) return true;
  }
  return false;
}

class IsaFieldsTest : public ::testing::TestWithParam<Variant> {};

// Within every layout, two fields share bits only where the list says so. A wrong range in the
// list shows up here as an undeclared overlap with a neighbour.
TEST_P(IsaFieldsTest, LayoutsShareBitsOnlyWhereDeclared) {
  const IsaFieldTable& t = *GetParam().table;
  for (const IsaLayoutInfo& lay : kIsaLayouts) {
    for (size_t i = 0; i < lay.fieldCount; ++i) {
      for (size_t j = i + 1; j < lay.fieldCount; ++j) {
        IsaField a = lay.fields[i], b = lay.fields[j];
        if (Intersect(t, a, b)) {
          EXPECT_TRUE(SharingDeclared(a, b))
              << lay.id << ": " << Meta(a).name << " and " << Meta(b).name << " share bits";
        }
      }
    }
  }
}

// Every field: set a value, read it back, and nothing outside the field changes, neither in the
// raw words nor as seen through the other fields of its layouts.
TEST_P(IsaFieldsTest, EveryFieldRoundTripsAlone) {
  const IsaFieldTable& t = *GetParam().table;
  const uint32_t kBackgrounds[2][4] = {{0xA5C3F01Eu, 0x5A3C0FE1u, 0x0F1E2D3Cu, 0xF0E1D2C3u},
                                       {0u, 0u, 0u, 0u}};
  const uint32_t kValues[] = {0xFFFFFFFFu, 0u, 0x55555555u, 0xAAAAAAAAu, 1u, 2u};
  for (uint32_t k = 0; k < kIsaFieldCount; ++k) {
    IsaField f = FieldAt(k);
    const IsaFieldPos& p = t.Pos(f);
    SCOPED_TRACE(Meta(f).name);
    if (p.mask == 0) continue;  // absent in this variant: covered below
    uint32_t width = t.Width(f);
    uint64_t fieldOnes = (uint64_t{1} << width) - 1;
    ASSERT_EQ(uint64_t{p.mask}, fieldOnes << p.shift) << "mask is not one run from the shift";
    ASSERT_LT(p.word, 4u);
    for (const auto& bg : kBackgrounds) {
      for (uint32_t v : kValues) {
        uint32_t w[4];
        memcpy(w, bg, sizeof w);
        uint32_t before[4];
        memcpy(before, w, sizeof w);
        std::vector<uint32_t> othersBefore(kIsaFieldCount);
        for (uint32_t g = 0; g < kIsaFieldCount; ++g) othersBefore[g] = t.Get(FieldAt(g), w);

        t.Set(f, w, v);
        uint32_t expect =
            Meta(f).isBool ? (static_cast<uint8_t>(v) != 0 ? 1u : 0u) : (v & fieldOnes);
        EXPECT_EQ(t.Get(f, w), expect) << "value " << v;
        for (uint32_t i = 0; i < 4; ++i) {
          uint32_t keep = i == p.word ? ~p.mask : 0xFFFFFFFFu;
          EXPECT_EQ(w[i] & keep, before[i] & keep) << "w" << i << " changed outside the field";
        }
        for (const IsaLayoutInfo& lay : kIsaLayouts) {
          if (!LayoutHas(lay, f)) continue;
          for (size_t j = 0; j < lay.fieldCount; ++j) {
            IsaField g = lay.fields[j];
            if (g == f || Intersect(t, f, g)) continue;
            EXPECT_EQ(t.Get(g, w), othersBefore[static_cast<uint32_t>(g)])
                << lay.id << ": " << Meta(g).name << " changed";
          }
        }
      }
    }
  }
}

// The named accessors are the same operations as the numbered ones.
TEST_P(IsaFieldsTest, NamedAccessorsMatchNumberedOnes) {
  const IsaFieldTable& t = *GetParam().table;
  uint32_t a[4] = {}, b[4] = {};
  t.SetAluOpcode(a, 0x123);
  t.Set(IsaField::AluOpcode, b, 0x123);
  t.SetAluSrc1Neg(a, 0x40);
  t.Set(IsaField::AluSrc1Neg, b, 0x40);
  t.SetTexSamplerId(a, 0x1F);
  t.Set(IsaField::TexSamplerId, b, 0x1F);
  EXPECT_EQ(0, memcmp(a, b, sizeof a));
  EXPECT_EQ(t.GetAluOpcode(a), t.Get(IsaField::AluOpcode, a));
  EXPECT_EQ(t.GetAluSrc1Neg(a), 1u);
  EXPECT_EQ(t.GetTexSamplerId(a), 0x1Fu);
}

// Fields 33-37 store 1 for any value with a nonzero low byte, 0 otherwise.
TEST_P(IsaFieldsTest, OneBitOperandFlagsStoreOne) {
  const IsaFieldTable& t = *GetParam().table;
  const IsaField kFlags[] = {IsaField::AluSrc0Abs, IsaField::AluSrc0Neg, IsaField::AluSrc1Neg,
                             IsaField::AluSrc2Neg, IsaField::AluSrc1Abs};
  for (IsaField f : kFlags) {
    SCOPED_TRACE(Meta(f).name);
    EXPECT_TRUE(Meta(f).isBool);
    const struct {
      uint32_t value, stored;
    } kRows[] = {{2, 1}, {0xFF, 1}, {1, 1}, {0, 0}, {0x100, 0}};
    for (const auto& r : kRows) {
      uint32_t w[2] = {};
      t.Set(f, w, r.value);
      EXPECT_EQ(t.Get(f, w), r.stored) << "value " << r.value;
      EXPECT_EQ(w[t.Pos(f).word], r.stored << t.Pos(f).shift);
    }
  }
  uint32_t w[2] = {};
  t.SetAluSrc0Neg(w, 2);
  EXPECT_EQ(w[0], 1u << 12);
  EXPECT_EQ(t.GetAluSrc0Neg(w), 1u);
}

// A fetch word's fourth word belongs to the padding alone, which fills it whole.
TEST_P(IsaFieldsTest, OnlyThePaddingTouchesTheFourthFetchWord) {
  const IsaFieldTable& t = *GetParam().table;
  uint32_t w[4] = {1, 2, 3, 0};
  t.SetFetchPadding(w, 0x0DEADFEC);
  EXPECT_EQ(w[3], 0x0DEADFECu);
  EXPECT_EQ(w[0], 1u);
  for (const IsaLayoutInfo& lay : kIsaLayouts) {
    for (size_t i = 0; i < lay.fieldCount; ++i) {
      IsaField f = lay.fields[i];
      if (f != IsaField::FetchPadding && t.Pos(f).mask != 0) {
        EXPECT_NE(t.Pos(f).word, 3u) << Meta(f).name;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, IsaFieldsTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& i) {
                           return std::string(i.param.name);
                         });

// Where the variants differ, and a few shared rows the assembler depends on.
TEST(IsaFieldTables, PositionsPerVariant) {
  struct Row {
    const IsaFieldTable* t;
    IsaField f;
    uint32_t word, lo, hi;  // hi < lo: the variant lacks the field
  };
  const IsaFieldTable* A = &ISA_FIELDS_GEN1A;
  const IsaFieldTable* B = &ISA_FIELDS_GEN1B;
  const IsaFieldTable* G2 = &ISA_FIELDS_GEN2;
  const Row kRows[] = {
      {A, IsaField::AluOpcode, 1, 8, 17},          {B, IsaField::AluOpcode, 1, 7, 17},
      {G2, IsaField::AluOpcode, 1, 7, 17},         {A, IsaField::CfInst, 1, 23, 29},
      {B, IsaField::CfInst, 1, 23, 29},            {G2, IsaField::CfInst, 1, 22, 29},
      {G2, IsaField::CfExportInst, 1, 22, 29},     {A, IsaField::AluOutputModifier, 1, 6, 7},
      {B, IsaField::AluOutputModifier, 1, 5, 6},   {G2, IsaField::AluOutputModifier, 1, 5, 6},
      {A, IsaField::CfAluUsesWaterfall, 1, 25, 25}, {B, IsaField::CfAluUsesWaterfall, 0, 1, 0},
      {G2, IsaField::CfAluUsesWaterfall, 0, 1, 0}, {A, IsaField::CfCount, 1, 10, 12},
      {B, IsaField::CfCount, 1, 10, 12},           {G2, IsaField::CfCount, 1, 10, 15},
      {A, IsaField::CfValidPixelMode, 1, 22, 22},  {G2, IsaField::CfValidPixelMode, 1, 20, 20},
      {A, IsaField::ExportValidPixelMode, 1, 22, 22},
      {G2, IsaField::ExportValidPixelMode, 1, 20, 20},
      {A, IsaField::ExportBurstCount, 1, 17, 20},  {G2, IsaField::ExportBurstCount, 1, 16, 19},
      {A, IsaField::AluFogMerge, 1, 5, 5},         {B, IsaField::AluFogMerge, 1, 5, 5},
      {A, IsaField::ExportEndOfProgram, 1, 21, 21}, {A, IsaField::CfAddr, 0, 0, 31},
      {A, IsaField::CfAluCount, 1, 18, 24},        {A, IsaField::AluDstGpr, 1, 21, 27},
      {A, IsaField::VtxOffset, 2, 0, 15},          {A, IsaField::MemReadArraySize, 2, 20, 31},
      {A, IsaField::FetchPadding, 3, 0, 31},       {A, IsaField::TexSrcSelW, 2, 29, 31},
  };
  for (const Row& r : kRows) {
    const IsaFieldPos& p = r.t->Pos(r.f);
    SCOPED_TRACE(Meta(r.f).name);
    if (r.hi < r.lo) {
      EXPECT_EQ(p.mask, 0u);
      continue;
    }
    uint32_t width = r.hi - r.lo + 1;
    uint32_t mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1) << r.lo;
    EXPECT_EQ(p.word, r.word);
    EXPECT_EQ(p.shift, r.lo);
    EXPECT_EQ(p.mask, mask);
  }
  // Only field 5 is missing anywhere, and only outside revision A.
  for (const IsaFieldTable* t : {A, B, G2}) {
    for (uint32_t k = 0; k < kIsaFieldCount; ++k) {
      bool absent = t->Pos(FieldAt(k)).mask == 0;
      EXPECT_EQ(absent, k == 5 && t != A) << Meta(FieldAt(k)).name;
    }
  }
}

// The different names of one bit range: w1 bit 31 of every layout, the instruction codes of the
// plain and export words, the whole-quad and valid-pixel bits.
TEST(IsaFieldTables, AliasesNameTheSameBits) {
  const IsaField kBit31[] = {IsaField::CfBarrier,          IsaField::AluClamp,
                             IsaField::ExportBarrier,      IsaField::CfAluBarrier,
                             IsaField::LdsWriteSharedMode, IsaField::MemReadSrfMode,
                             IsaField::TexCoordTypeW};
  const IsaField kPairs[][2] = {{IsaField::CfInst, IsaField::CfExportInst},
                                {IsaField::CfCond, IsaField::CfEmitCond},
                                {IsaField::CfAluWholeQuadMode, IsaField::ExportWholeQuadMode},
                                {IsaField::CfValidPixelMode, IsaField::ExportValidPixelMode},
                                {IsaField::VtxOffset, IsaField::Vtx2Offset},
                                {IsaField::VtxDstSelW, IsaField::Vtx2DstSelW}};
  for (const IsaFieldTable* t : {&ISA_FIELDS_GEN1A, &ISA_FIELDS_GEN1B, &ISA_FIELDS_GEN2}) {
    for (IsaField f : kBit31) {
      EXPECT_EQ(t->Pos(f).word, 1u) << Meta(f).name;
      EXPECT_EQ(t->Pos(f).mask, 0x80000000u) << Meta(f).name;
    }
    for (const auto& p : kPairs) {
      EXPECT_EQ(t->Pos(p[0]).word, t->Pos(p[1]).word) << Meta(p[1]).name;
      EXPECT_EQ(t->Pos(p[0]).mask, t->Pos(p[1]).mask) << Meta(p[1]).name;
    }
  }
}

TEST(IsaFieldTables, OpcodeWidthDiffersBetweenRevisions) {
  // Revision A: 10 bits from bit 8; bit 7 belongs to the output modifier and stays as it was.
  uint32_t w[2] = {0, 0x80};
  ISA_FIELDS_GEN1A.SetAluOpcode(w, 0x7FF);
  EXPECT_EQ(w[1], (0x3FFu << 8) | 0x80u);
  EXPECT_EQ(ISA_FIELDS_GEN1A.GetAluOpcode(w), 0x3FFu);
  w[1] = 0;
  ISA_FIELDS_GEN1A.SetAluOpcode(w, 0x7FF);
  EXPECT_EQ(w[1], 0x3FFu << 8);
  // Revision B and generation 2: 11 bits from bit 7.
  for (const IsaFieldTable* t : {&ISA_FIELDS_GEN1B, &ISA_FIELDS_GEN2}) {
    uint32_t v[2] = {0, 0};
    t->SetAluOpcode(v, 0x7FF);
    EXPECT_EQ(v[1], 0x7FFu << 7);
    EXPECT_EQ(t->GetAluOpcode(v), 0x7FFu);
  }
}

TEST(IsaFieldTables, CfCountWidthAndMissingWaterfallBit) {
  const struct {
    const IsaFieldTable* t;
    uint32_t stored;
  } kCount[] = {{&ISA_FIELDS_GEN1A, 0}, {&ISA_FIELDS_GEN1B, 0}, {&ISA_FIELDS_GEN2, 8}};
  for (const auto& r : kCount) {
    uint32_t w[2] = {};
    r.t->SetCfCount(w, 8);
    EXPECT_EQ(r.t->GetCfCount(w), r.stored);
    EXPECT_EQ(w[1], r.stored << 10);
  }
  // Field 5 exists only in revision A; elsewhere it writes nothing and reads 0 whatever the word.
  uint32_t a[2] = {};
  ISA_FIELDS_GEN1A.SetCfAluUsesWaterfall(a, 1);
  EXPECT_EQ(a[1], 1u << 25);
  for (const IsaFieldTable* t : {&ISA_FIELDS_GEN1B, &ISA_FIELDS_GEN2}) {
    uint32_t w[2] = {0x12345678u, 0x9ABCDEF0u};
    t->SetCfAluUsesWaterfall(w, 1);
    t->SetCfAluUsesWaterfall(w, 0);
    EXPECT_EQ(w[0], 0x12345678u);
    EXPECT_EQ(w[1], 0x9ABCDEF0u);
    uint32_t ones[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_EQ(t->GetCfAluUsesWaterfall(ones), 0u);
  }
}

TEST(IsaFieldTables, SingletonsAndChoiceByTargetKind) {
  EXPECT_EQ(scIsaFieldsGen1A(), &ISA_FIELDS_GEN1A);
  EXPECT_EQ(scIsaFieldsGen1B(), &ISA_FIELDS_GEN1B);
  EXPECT_EQ(scIsaFieldsGen2(), &ISA_FIELDS_GEN2);
  const struct {
    uint32_t kind;
    const IsaFieldTable* table;
  } kRows[] = {{5, &ISA_FIELDS_GEN1A},  {6, &ISA_FIELDS_GEN1A}, {7, &ISA_FIELDS_GEN1A},
               {8, &ISA_FIELDS_GEN1B},  {9, &ISA_FIELDS_GEN1A}, {10, &ISA_FIELDS_GEN1B},
               {11, &ISA_FIELDS_GEN2},  {0, nullptr},           {4, nullptr},
               {12, nullptr}};
  for (const auto& r : kRows) {
    EXPECT_EQ(scIsaFieldsForTargetKind(r.kind), r.table) << "kind " << r.kind;
  }
}

}  // namespace
