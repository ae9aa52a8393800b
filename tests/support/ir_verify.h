// IR verifier for compiler tests, run after every pass.
//
// Checks of a flow graph: every block names this flow graph and its list runs from its IR_ENTRY
// marker to its IR_EXIT marker with consistent links; every instruction in it is live and names the
// block; successor and predecessor arrays mirror each other; block numbers are distinct and set in
// the number vector; no live instruction reads a removed one; use counts, recounted from the sources
// of the live instructions under the epoch rule, equal the stored ones; while user lists are kept,
// each definition lists each reader once per source that reads it and nothing else; on request,
// the region structure of headers, footers, sides and jumps.
#pragma once

#include <string>
#include <vector>

class CFG;

struct IRVerifyOptions {
    // Accept stored counts above the recount (passes that add a use without a reader).
    bool allowExtraUses = false;
    // Region structure: every region block in the list names a header in the list, and a header's
    // footers name it back; an if header's sides are its successors; BREAK and CONTINUE blocks
    // lead to their loop (a BREAK to the POST_LOOP_FOOTER) and nowhere else.
    bool checkRegions = false;
};

// One message per fault found; empty when the flow graph is sound.
std::vector<std::string> scVerifyIR(const CFG* cfg, const IRVerifyOptions& options = {});
// The messages joined with newlines (for test failure output).
std::string scJoinMessages(const std::vector<std::string>& messages);
