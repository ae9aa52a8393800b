/*
 * Tests the IR verifier itself on a small sound program, which has to pass as built and then has
 * to be reported for each of a set of faults injected one at a time. The faults alter data the
 * verifier cross-checks, such as use counts, user lists, block edges and live flags, and each case
 * looks for its own message.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

namespace {

// A sound two-block program with user lists, and one fault injected per case.
struct Program {
    IrTestCompiler tc;
    CFG* cfg;
    Block* a;
    Block* b;
    IRInst* x;
    IRInst* y;
    IRInst* add;

    Program() {
        // CFG_USER_LISTS matters to the cases that remove or add a user entry; x and y each end up
        // with one use and one list entry, both from add.
        cfg = tc.BeginShader(CFG_SSA | CFG_USER_LISTS);
        a = tc.NewBlock();
        b = tc.NewBlock();
        scLinkBlocks(cfg->entryBlock, a);
        scLinkBlocks(a, b);
        scLinkBlocks(b, cfg->exitBlock);
        x = tc.NewInst(OP_MOV_V);
        y = tc.NewInst(OP_MOV_V);
        add = tc.NewInst(OP_ADD_V);
        a->Append(x);
        a->Append(y);
        b->Append(add);
        add->SetSourceDef(1, x, true, tc.compiler());
        add->SetSourceDef(2, y, true, tc.compiler());
    }
};

struct FaultCase {
    const char* name;
    std::function<void(Program&)> inject;
    const char* message;  // a part of the expected message
};

TEST(IRVerify, SoundProgramPasses) {
    Program p;
    auto faults = scVerifyIR(p.cfg);
    EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
    // Raising the epoch empties every count; a recount restores them.
    p.cfg->useEpoch += 5 * p.tc.InstructionCounter();
    EXPECT_FALSE(scVerifyIR(p.cfg).empty());
    p.x->AddUse(p.cfg->useEpoch);
    p.y->AddUse(p.cfg->useEpoch);
    faults = scVerifyIR(p.cfg);
    EXPECT_TRUE(faults.empty()) << scJoinMessages(faults);
}

TEST(IRVerify, EachFaultIsReported) {
    const FaultCase cases[] = {
        {"count too low", [](Program& p) { --p.x->useCount; }, "use count 0, recounted 1"},
        {"count too high", [](Program& p) { p.y->AddUse(p.cfg->useEpoch); }, "use count 2, recounted 1"},
        {"missing user entry", [](Program& p) { p.x->users->RemoveAt(0); }, "missing from its user list"},
        {"extra user entry", [](Program& p) { p.y->users->Push(reinterpret_cast<uintptr_t>(p.add)); },
         "lists instruction"},
        {"one-sided edge", [](Program& p) { p.a->successors->Push(reinterpret_cast<uintptr_t>(p.cfg->exitBlock)); },
         "successor and predecessor entries differ"},
        {"wrong block", [](Program& p) { p.y->block = p.b; }, "names another block"},
        {"not live", [](Program& p) { p.y->ClearFlag(IRF_LIVE); }, "without its live flag"},
        {"removed definition", [](Program& p) { p.x->RemoveFromList(); }, "reads removed"},
        {"marker moved", [](Program& p) {
             // Relinking the marker before add leaves add as the last instruction of the block.
             IRInst* m = p.b->exitMarker;
             m->Unlink();
             m->LinkBefore(p.add);
         },
         "markers are not first and last"},
        {"number freed", [](Program& p) { p.cfg->FreeBlockNumber(p.a->number); }, "not set in the number vector"},
        {"foreign block", [](Program& p) { p.b->flowGraph = nullptr; }, "names another flow graph"},
    };
    for (const FaultCase& c : cases) {
        // Each case gets a new Program, since an injected fault is not undone. The joined text is
        // searched for a part, so further messages from the same fault do no harm.
        Program p;
        c.inject(p);
        std::string all = scJoinMessages(scVerifyIR(p.cfg));
        EXPECT_NE(all.find(c.message), std::string::npos) << c.name << ":\n" << all;
    }
}

}  // namespace
