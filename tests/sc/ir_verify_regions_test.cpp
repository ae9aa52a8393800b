// The verifier's region checks catch headers and footers that disagree and misdirected jumps.
#include "flow_fixture.h"

namespace {

using RegionVerifyTest = FlowPassTest;

TEST_F(RegionVerifyTest, HeadersFootersAndJumpsMustAgree) {
    Block* a = Plain();
    IfHeaderBlock* h = If(nullptr, a);
    LoopHeaderBlock* l = Loop(h->footer);
    Block* body = Plain();
    scLinkBlocks(l, body);
    Block* brk = Break(l, body);
    CloseLoop(l, nullptr);
    Chain({cfg->entryBlock, a});
    Chain({l->postLoopFooter, cfg->exitBlock});
    ExpectSound();

    IRVerifyOptions options;
    options.checkRegions = true;
    auto faultsWith = [&] { return scJoinMessages(scVerifyIR(cfg, options)); };

    // A footer that names another header.
    static_cast<IfFooterBlock*>(h->footer)->header = nullptr;
    EXPECT_NE(faultsWith().find("its footer does not name it"), std::string::npos);
    static_cast<IfFooterBlock*>(h->footer)->header = h;

    // A BREAK that leads somewhere other than its loop's end.
    scUnlinkBlocks(brk, l->postLoopFooter);
    scLinkBlocks(brk, l->loopFooter);
    EXPECT_NE(faultsWith().find("BREAK does not lead"), std::string::npos);
    EXPECT_TRUE(scVerifyIR(cfg).empty()) << "only on request";
    scUnlinkBlocks(brk, l->loopFooter);
    scLinkBlocks(brk, l->postLoopFooter);

    // A then side that is no successor.
    scUnlinkBlocks(h, h->thenSide);
    EXPECT_NE(faultsWith().find("then side is no successor"), std::string::npos);
}

}  // namespace
