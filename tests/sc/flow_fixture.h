// Shared fixture of the flow-graph pass tests: blocks placed before EXIT, edge chains, compares and
// plain values in SSA form (use counts kept by hand, no user lists), the verifier after a pass.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

class FlowPassTest : public ::testing::Test {
protected:
    void SetUp() override { cfg = tc.BeginShader(CFG_KEEP_EXIT_EDGES | CFG_SSA); }

    template <class T, class... Args>
    T* Place(Args&&... args) {
        T* b = scNewBlock<T>(tc.compiler(), std::forward<Args>(args)...);
        cfg->InsertBlockBefore(cfg->exitBlock, b);
        return b;
    }
    // A plain block before EXIT.
    Block* Plain() { return tc.NewBlock(); }
    // Puts a block made elsewhere (a region's footer) before EXIT.
    template <class T>
    T* Put(T* b) {
        cfg->InsertBlockBefore(cfg->exitBlock, b);
        return b;
    }
    static void Chain(std::initializer_list<Block*> blocks) {
        const Block* const* p = blocks.begin();
        for (size_t i = 0; i + 1 < blocks.size(); ++i) scLinkBlocks(const_cast<Block*>(p[i]), const_cast<Block*>(p[i + 1]));
    }
    // A MOV_V of register r<id> appended to b.
    IRInst* Value(Block* b) {
        IRInst* i = tc.NewInst(OP_MOV_V);
        i->SetOperandRegNumber(0, i->id, RK_R);
        i->Operand(0).select = SC_MASK_ALL;
        b->Append(i);
        return i;
    }
    void Read(IRInst* user, int32_t i, IRInst* def) {
        user->SetSourceDef(i, def, false, tc.compiler());
        def->AddUse(cfg->useEpoch);
    }
    // An IR_CMP2 of the given kind over a and b (b may be null), not placed.
    IRInst* Compare(int32_t opcode, int32_t kind, IRInst* a, IRInst* b) {
        IRInst* c = tc.NewInst(opcode);
        scSetCompareKind(c, kind);
        if (a) Read(c, 1, a);
        if (b) Read(c, 2, b);
        return c;
    }
    void ExpectSound() {
        IRVerifyOptions options;
        options.checkRegions = true;
        auto faults = scVerifyIR(cfg, options);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
    }
    std::vector<Block*> ListBlocks() const {
        std::vector<Block*> list;
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) list.push_back(b);
        return list;
    }
    std::vector<std::string> ListKinds() const {
        std::vector<std::string> kinds;
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) kinds.push_back(b->KindName());
        return kinds;
    }

    // pred -> H -> T -> F and H -> E -> F, placed H, T, E, F before EXIT; E is made when asked for.
    IfHeaderBlock* If(IRInst* cond, Block* pred, bool withElse = true) {
        Block* t = scNewBlock<Block>(tc.compiler());
        IfHeaderBlock* h = IfHeaderBlock::MakeRegion(cond, 0, t, tc.compiler());
        Put(h);
        Put(t);
        scLinkBlocks(pred, h);
        scLinkBlocks(t, h->footer);  // the then side is the footer's predecessor 0
        if (withElse) {
            h->elseSide = Put(scNewBlock<Block>(tc.compiler()));
            scLinkBlocks(h, h->elseSide);
            scLinkBlocks(h->elseSide, h->footer);
        } else {
            scLinkBlocks(h, h->footer);
        }
        Put(h->footer);
        h->footer->idom = h;
        return h;
    }
    // pred -> L; the body follows in the list until CloseLoop puts LOOP_FOOTER and POST_LOOP_FOOTER.
    LoopHeaderBlock* Loop(Block* pred, bool isWhile = false) {
        auto* l = Place<LoopHeaderBlock>(0, nullptr, isWhile);
        scLinkBlocks(pred, l);
        return l;
    }
    void CloseLoop(LoopHeaderBlock* l, Block* last) {
        Put(l->loopFooter);
        Put(l->postLoopFooter);
        if (last) scLinkBlocks(last, l->loopFooter);
        scLinkBlocks(l->loopFooter, l);
    }
    // A BREAK of loop l after from (placed before EXIT), counted in l's break count.
    Block* Break(LoopHeaderBlock* l, Block* from) {
        auto* b = Place<BreakBlock>(l, l->postLoopFooter);
        scLinkBlocks(from, b);
        scLinkBlocks(b, l->postLoopFooter);
        ++l->breakCount;
        return b;
    }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
};
