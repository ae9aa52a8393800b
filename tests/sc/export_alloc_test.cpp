// Export allocation markers and the dependence of exports on them.
#include <gtest/gtest.h>

#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/channel_words.h"
#include "sc/core/ir_inst.h"
#include "sc/core/vreg.h"
#include "sc/opt/ir_opcodes.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"

namespace {

class ExportAllocTest : public ::testing::Test {
protected:
    void Begin(uint32_t flags) {
        cfg = tc.BeginShader(flags | CFG_SSA);
        body = tc.NewBlock();
        scLinkBlocks(cfg->entryBlock, body);
        scLinkBlocks(body, cfg->exitBlock);
        value = tc.NewInst(OP_MOV_V);
        value->SetOperandRegNumber(0, 1, RK_R);
        body->Append(value);
    }
    IRInst* Export(int32_t kind, int32_t number, uint32_t type = 0) {
        IRInst* e = tc.NewInst(OP_EXPORT_V);
        e->SetOperandRegNumber(0, number, kind);
        e->payload[PW_INPUT_WORD_A] = type;
        cfg->exitBlock->Append(e);
        e->SetSourceFromInst(1, value, cfg, tc.compiler());
        return e;
    }
    static IRInst* LastSource(const IRInst* e) { return e->SourceDef(e->srcCount); }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
    IRInst* value = nullptr;
};

TEST_F(ExportAllocTest, WithoutMarkerSupportOneMarkerAtTheTopServesEveryExport) {
    Begin(CFG_PIXEL);
    IRInst* a = Export(RK_EC, 0);
    IRInst* b = Export(RK_EC, 1);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    IRInst* m = cfg->exportAllocMarker;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Opcode(), OP_IR_ALLOC_POS);
    EXPECT_EQ(cfg->entryBlock->FirstInst(), m);
    EXPECT_EQ(LastSource(a), m);
    EXPECT_EQ(LastSource(b), m);
    EXPECT_TRUE(body->flags & 0x8);
    EXPECT_TRUE(cfg->flags & CFG_EXPORTS_ALLOCATED);
}

TEST_F(ExportAllocTest, CountedMarkersCountTheirExportsLessOne) {
    Begin(CFG_VERTEX);
    tc.ownTarget.placesOutputs = true;
    tc.ownTarget.countsMarkers = true;
    IRInst* pos = Export(RK_EP, 0);
    IRInst* p1 = Export(31, 0);
    IRInst* p2 = Export(31, 1);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    IRInst* pm = cfg->positionAllocMarker;
    IRInst* em = cfg->exportAllocMarker;
    ASSERT_TRUE(pm && em);
    EXPECT_EQ(em->Opcode(), OP_IR_ALLOC_INTERP);
    EXPECT_EQ(cfg->exitBlock->FirstInst(), pm);
    EXPECT_EQ(pm->NextInst(), em);
    EXPECT_EQ(pm->payload[0], 0u);  // one position export
    EXPECT_EQ(em->payload[0], 1u);  // two others
    EXPECT_EQ(pm->DestKind(), 51);
    EXPECT_EQ(em->DestKind(), 50);
    EXPECT_EQ(LastSource(pos), pm);
    EXPECT_EQ(LastSource(p1), em);
    EXPECT_EQ(LastSource(p2), em);
}

TEST_F(ExportAllocTest, TheExportMarkerRisesToTheLastTextureBlockUnlessThereAreTooManyExports) {
    Begin(CFG_PIXEL);
    tc.ownTarget.placesOutputs = true;
    body->flags |= 0x1;  // texture work in the body
    IRInst* a = Export(RK_EC, 0);
    Export(RK_EC, 1);
    cfg->AllocateExports();
    SCOPED_TRACE(scDumpCFG(cfg));
    IRInst* m = cfg->exportAllocMarker;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Opcode(), OP_IR_ALLOC_COLOR);
    EXPECT_EQ(m->payload[0], 1u);
    EXPECT_EQ(m->block, body);
    EXPECT_EQ(m->NextInst(), value);
    EXPECT_TRUE(cfg->exitBlock->flags & 0x8);
    EXPECT_FALSE(cfg->entryBlock->flags & 0x8);
    EXPECT_TRUE(cfg->entryBlock->flags & 0x1) << "texture work after the entry block";
    EXPECT_EQ(LastSource(a), m);

    Begin(CFG_PIXEL);
    tc.exportHoistLimit = 1;
    Export(RK_EC, 0);
    Export(RK_EC, 1);
    cfg->AllocateExports();
    EXPECT_EQ(cfg->exitBlock->FirstInst(), cfg->exportAllocMarker);
}

}  // namespace
