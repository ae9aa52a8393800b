// Pinning of index-register accesses before allocation: one placeholder per index register
// number, a fixed register taken from the free set and placed after the phis of the block that
// first needs it; reads through TBI registers carry it, and so does the first general-register
// writer of the group after an ORI write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "il_build_watch.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/vreg.h"
#include "sc/target/reg_alloc.h"
#include "support/ir_dump.h"
#include "support/ir_gen.h"
#include "support/ir_harness.h"
#include "ra_fixture.h"

namespace {

TEST(PinIndexRegisters, ReadsAndTheGroupAfterAWriteCarryOnePlaceholderPerIndexRegister) {
    // The program, in the footer of an if, one instruction per group:
    //   phi; p = TBI 0 projection of idx; rd = mov p; ori 0 = mov rd, p; [f = add in, in;]
    //   a = add phi, idx; c = mul a, a
    // Register 0 is taken before pinning, so TBI 0 (met first, at rd) takes r1 and ORI 0 r2;
    // both placeholders follow the phi, ORI 0's made second and put right behind it.
    for (bool fixedWriterBetween : {false, true}) {
        SCOPED_TRACE(fixedWriterBetween ? "a group of fixed reads after the write" : "the writer right after");
        HarnessCompiler tc;
        IrBuilder b(tc, true);
        IRInst* idx = b.Input(0);
        IRInst* in = b.Input(1);
        IRInst* x1 = b.Op(OP_ADD_V, {idx, idx});
        b.BeginIf(2, idx, b.Literal(0));
        IRInst* x2 = b.Op(OP_MUL_V, {idx, idx});
        b.EndIf();
        IRInst* phi = b.Phi(x1, x2);
        IRInst* p = b.Op(OP_IR_PROJECTION, {idx});
        p->SetOperandRegNumber(0, 0, RK_TBI);
        p->payload[0] = (p->payload[0] & ~0xFF00u) | 0x100u;
        IRInst* rd = b.Op(OP_MOV_V, {p});
        IRInst* w = b.Op(OP_MOV_V, {rd, p});
        w->SetOperandRegNumber(0, 0, RK_ORI);
        IRInst* f = fixedWriterBetween ? b.Op(OP_ADD_V, {in, in}) : nullptr;
        IRInst* a = b.Op(OP_ADD_V, {phi, idx});
        IRInst* c = b.Op(OP_MUL_V, {a, a});
        b.Export(c, 0);
        b.Finish();
        scTestInitRegisterFile(b.cfg, tc.IrShaderArena(), 8);
        in->SetFlag(IRF_PHYSICAL_DEST);
        in->ops[0].number = 0;
        b.cfg->registerSets.TakeReg(0);
        ASSERT_EQ(tc.UnderRecovery([&] { b.cfg->PinIndexRegisterAccesses(); }), 0);
        SCOPED_TRACE(scDumpCFG(b.cfg));

        // Without a writer in the next working group ORI 0 is never read: no placeholder.
        Block* footer = phi->block;
        IRInst* oriPin = fixedWriterBetween ? nullptr : phi->NextInst();
        IRInst* tbiPin = fixedWriterBetween ? phi->NextInst() : oriPin->NextInst();
        ASSERT_NE(tbiPin, nullptr);
        for (IRInst* pin : {oriPin, tbiPin}) {
            if (!pin) continue;
            EXPECT_EQ(pin->Opcode(), OP_IR_LOAD_TEMP);
            EXPECT_EQ(pin->block, footer);
            EXPECT_TRUE(pin->TestFlag(IRF_PHYSICAL_DEST));
            EXPECT_EQ(pin->DestKind(), RK_R);
        }
        EXPECT_EQ(tbiPin->ops[0].number, 1);
        EXPECT_FALSE(b.cfg->registerSets.IsRegFree(1)) << "r1 taken";
        EXPECT_TRUE(phi->TestFlag(IRF_JOINED) && !tbiPin->TestFlag(IRF_JOINED))
            << "the phi and the placeholders issue as one run";
        if (oriPin) {
            EXPECT_EQ(oriPin->ops[0].number, 2);
            EXPECT_FALSE(b.cfg->registerSets.IsRegFree(2)) << "r2 taken";
            EXPECT_TRUE(oriPin->TestFlag(IRF_JOINED));
        } else {
            EXPECT_TRUE(b.cfg->registerSets.IsRegFree(2));
        }
        EXPECT_TRUE(b.cfg->registerSets.IsRegFree(3));

        ASSERT_EQ(rd->srcCount, 2);
        EXPECT_EQ(rd->SourceDef(2), tbiPin) << "a read through TBI 0";
        EXPECT_TRUE(rd->TestFlag(IRF_NO_COALESCE));
        ASSERT_EQ(w->srcCount, 3);
        EXPECT_EQ(w->SourceDef(3), tbiPin) << "the write's own index read";
        EXPECT_TRUE(w->TestFlag(IRF_NO_COALESCE));
        if (fixedWriterBetween) {
            EXPECT_EQ(f->srcCount, 2) << "every source a fixed register: nothing taken";
            EXPECT_EQ(a->srcCount, 2) << "ORI 0 was pending for one working group only";
        } else {
            ASSERT_EQ(a->srcCount, 3);
            EXPECT_EQ(a->SourceDef(3), oriPin) << "the next group's writer";
            EXPECT_FALSE(a->TestFlag(IRF_NO_COALESCE)) << "not a move";
        }
        EXPECT_EQ(c->srcCount, 2);
        EXPECT_EQ(p->srcCount, 1) << "a projection is no arithmetic or move";
    }
}

// A pixel program that writes and reads an indexed temporary array through a computed row
// (the one the simulated GPU runs against the interpreter on kinds 5, 6, 9, 8 and 11). After
// allocation, on the units without loop-index-only addressing (kinds 5, 6 and 9) every read
// through the array's TBI register carries one placeholder, a fixed register taken from the free
// set; kind 8 pins nothing.
TEST(PinIndexRegisters, WholeCompilesPinTheArraysIndexRegisterOnKinds5And6And9) {
    const std::string text =
        "shader pixel\ndcl_indexed_temp_array r0[imm=4]\nmov t30:0[imm=0], c1\nmov t30:0[imm=1], c2\n"
        "mov t30:0[imm=2], c1\nmov t30:0[imm=3], c2\nftoi r1, c0\nmov t30:0[idx=r1.y], c3\nmov r2, t30:0[idx=r1.x]\n"
        "add r2, r2, t30:0[imm=1]\nmov t34:0, r2\nend\n";
    for (int32_t kind : {5, 6, 9, 8}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        TestCompilerClient client;
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = kind;
        CompilerCreateOut created{};
        CompilerHandle* handle = scCreateCompiler(&info, &created, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        int32_t tbiReaders = 0, pinnedReaders = 0, placeholderRegister = -1;
        bool placeholderTaken = false;
        IlBuildWatch watch;
        watch.atRow = [&](Compiler* c, const char* name) {
            CFG* cfg = c->CurrentCfg();
            if (std::strcmp(name, "assign constant registers") != 0 || !cfg) return;
            for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
                for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                    if (!i->IsLive()) continue;
                    bool readsTbi = false;
                    const IRInst* pin = nullptr;
                    for (int32_t k = 1; k <= i->srcCount; ++k) {
                        const IRInst* d = i->SourceDef(k);
                        if (!d) continue;
                        readsTbi |= d->DestKind() == RK_TBI;
                        if (d->Opcode() == OP_IR_LOAD_TEMP && d->TestFlag(IRF_PHYSICAL_DEST)) pin = d;
                    }
                    if (!readsTbi) continue;
                    ++tbiReaders;
                    if (!pin) continue;
                    ++pinnedReaders;
                    if (placeholderRegister >= 0 && placeholderRegister != pin->ops[0].number) placeholderRegister = -2;
                    if (placeholderRegister == -1) placeholderRegister = pin->ops[0].number;
                }
            }
            if (placeholderRegister >= 0) placeholderTaken = !cfg->registerSets.IsRegFree(static_cast<uint32_t>(placeholderRegister));
        };
        TestResultRecord record{};
        record.size = SC_RECORD_SIZE_PIXEL;
        EXPECT_EQ(watch.Compile(handle, text, &record), SC_OK) << watch.missing;
        EXPECT_GE(tbiReaders, 2) << "the computed write and the computed read";
        if (kind == 8) {
            EXPECT_EQ(pinnedReaders, 0);
        } else {
            EXPECT_EQ(pinnedReaders, tbiReaders);
            EXPECT_GE(placeholderRegister, 0) << "one placeholder for TBI 0";
            EXPECT_TRUE(placeholderTaken) << "the placeholder's register left the free set";
        }
        EXPECT_EQ(scDestroyCompiler(handle), 0);
    }
}

}  // namespace
