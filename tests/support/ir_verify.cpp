/*
 * Walks a flow graph and collects a message for each broken rule instead of stopping at the first.
 * One pass gathers the set of listed blocks, a second checks each block's links, instruction list
 * and edges while recounting which instruction reads which definition, and a last pass compares
 * those recounts with the stored use counts and user lists. The last pass must wait until the
 * second is complete, because a reader can sit in a later block than its definition. The helpers
 * take const blocks and report only by appending to the shared message vector.
 */
#include "support/ir_verify.h"

#include <map>
#include <set>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"

namespace {

std::string Name(const IRInst* inst) { return "instruction " + std::to_string(inst->id); }
// Messages identify a block by id rather than by number, because the number is itself under test
// and may turn out to be duplicated.
std::string Name(const Block* b) { return "block " + std::to_string(b->id); }

// Counts how often p is stored in the array, comparing as integers because the entries are held as
// uintptr_t. A missing array counts as empty, so callers need no null test.
int32_t Occurrences(const GrowArray* a, const void* p) {
    int32_t n = 0;
    if (!a) return 0;
    for (uint32_t k = 0; k < a->Count(); ++k) n += a->At(k) == reinterpret_cast<uintptr_t>(p);
    return n;
}

void CheckList(const Block* b, std::vector<std::string>& out) {
    const IRInstList& list = b->insts;
    if (list.First() != b->entryMarker || list.Last() != b->exitMarker) {
        out.push_back(Name(b) + ": markers are not first and last");
    }
    // Without two proper markers the marker tests in the walk below would mean nothing, so this is
    // the one fault that ends the list check early.
    if (!b->entryMarker || b->entryMarker->Opcode() != OP_IR_ENTRY || !b->exitMarker ||
        b->exitMarker->Opcode() != OP_IR_EXIT) {
        out.push_back(Name(b) + ": markers are not IR_ENTRY and IR_EXIT");
        return;
    }
    // The walk starts from the head sentinel, so the first instruction's prev link is checked like
    // the others. It stops at the tail sentinel before the cast to IRInst.
    const IRListNode* prev = &list.head;
    for (const IRListNode* n = list.head.next; n && n != &list.tail; n = n->next) {
        const auto* inst = static_cast<const IRInst*>(n);
        if (n->prev != prev) out.push_back(Name(b) + ": broken prev link at " + Name(inst));
        if (inst->block != b) out.push_back(Name(inst) + " is in " + Name(b) + " but names another block");
        if (!inst->IsLive()) out.push_back(Name(inst) + " is in " + Name(b) + " without its live flag");
        bool marker = inst == b->entryMarker || inst == b->exitMarker;
        if (!marker && (inst->Opcode() == OP_IR_ENTRY || inst->Opcode() == OP_IR_EXIT)) {
            out.push_back(Name(b) + ": a marker instruction between the markers");
        }
        prev = n;
    }
    // The tail's back link must name the last node the forward walk reached.
    if (list.tail.prev != prev) out.push_back(Name(b) + ": broken tail link");
}

void CheckEdges(const Block* b, std::vector<std::string>& out) {
    for (int32_t i = 0; i < b->SuccessorCount(); ++i) {
        const Block* s = b->Successor(i);
        // Counts are compared, not mere presence, because two edges may join the same pair of
        // blocks: two successor entries for s need two predecessor entries for b in s.
        if (Occurrences(b->successors, s) != Occurrences(s->predecessors, b)) {
            out.push_back(Name(b) + " -> " + Name(s) + ": successor and predecessor entries differ");
        }
    }
    // The reverse direction is needed as well: a predecessor that has no successor entry for b is
    // never visited by the loop above.
    for (int32_t i = 0; i < b->PredecessorCount(); ++i) {
        const Block* p = b->Predecessor(i);
        if (Occurrences(b->predecessors, p) != Occurrences(p->successors, b)) {
            out.push_back(Name(p) + " -> " + Name(b) + ": predecessor entry without its successor entry");
        }
    }
}

bool Succeeds(const Block* from, const Block* to) { return to && from->IndexOfSuccessor(to) >= 0; }

void CheckRegion(const Block* b, const std::set<const Block*>& listed, std::vector<std::string>& out) {
    // Shared test for blocks that point at a header: a null pointer is accepted, a non-null one
    // must be in the block list.
    auto header = [&](const Block* h, const char* what) {
        if (h && !listed.count(h)) out.push_back(Name(b) + ": " + what + " names a header not in the list");
    };
    if (b->IsIfHeader()) {
        const auto* h = static_cast<const IfHeaderBlock*>(b);
        // The kind test comes first so that the cast to IfFooterBlock is reached only for a real
        // IF footer.
        if (h->footer && (!h->footer->IsIfFooter() || static_cast<const IfFooterBlock*>(h->footer)->header != h)) {
            out.push_back(Name(b) + ": its footer does not name it");
        }
        if (h->thenSide && !Succeeds(h, h->thenSide)) out.push_back(Name(b) + ": then side is no successor");
        if (h->elseSide && !Succeeds(h, h->elseSide)) out.push_back(Name(b) + ": else side is no successor");
        if (h->SuccessorCount() > 2) out.push_back(Name(b) + ": more than two successors");
    } else if (b->IsLoopHeader()) {
        const auto* h = static_cast<const LoopHeaderBlock*>(b);
        if (h->loopFooter && h->loopFooter->header != h) out.push_back(Name(b) + ": its LOOP_FOOTER names another");
        if (h->postLoopFooter && h->postLoopFooter->header != h) {
            out.push_back(Name(b) + ": its POST_LOOP_FOOTER names another");
        }
    } else if (b->IsIfFooter()) {
        header(static_cast<const IfFooterBlock*>(b)->header, "IF_FOOTER");
    } else if (b->IsLoopFooter()) {
        header(static_cast<const LoopFooterBlock*>(b)->header, "LOOP_FOOTER");
    } else if (b->IsPostLoopFooter()) {
        header(static_cast<const PostLoopFooterBlock*>(b)->header, "POST_LOOP_FOOTER");
    } else if (b->IsBreak() || b->IsContinue()) {
        const Block* loop = b->IsBreak() ? static_cast<const BreakBlock*>(b)->loopBlockA
                                         : static_cast<const ContinueBlock*>(b)->loopBlockA;
        header(loop, "jump");
        if (b->SuccessorCount() > 1) out.push_back(Name(b) + ": a jump with more than one successor");
        // A BREAK without successors passes. The loop header test guards the cast, and only the
        // first successor is compared, since extra ones are reported above.
        if (b->IsBreak() && loop && loop->IsLoopHeader() && b->HasSuccessors() &&
            b->Successor(0) != static_cast<const LoopHeaderBlock*>(loop)->postLoopFooter) {
            out.push_back(Name(b) + ": BREAK does not lead to its loop's POST_LOOP_FOOTER");
        }
    }
}

}  // namespace

std::vector<std::string> scVerifyIR(const CFG* cfg, const IRVerifyOptions& options) {
    std::vector<std::string> out;
    std::set<int32_t> numbers;
    std::map<const IRInst*, int32_t> reads;          // recounted uses
    std::map<std::pair<const IRInst*, const IRInst*>, int32_t> readsBy;  // (def, reader) -> sources
    std::vector<const IRInst*> live;
    std::set<const Block*> listed;
    // The set is filled before any check runs, because a block may name a header that comes later
    // in the list.
    for (const Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) listed.insert(b);
    for (const Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        if (options.checkRegions) CheckRegion(b, listed, out);
        if (b->flowGraph != cfg) out.push_back(Name(b) + ": names another flow graph");
        CheckList(b, out);
        CheckEdges(b, out);
        if (!numbers.insert(b->number).second) out.push_back(Name(b) + ": block number used twice");
        // The range tests come first so that TestBit is called only with an index below bitCount.
        if (b->number < 0 || static_cast<uint32_t>(b->number) >= cfg->blockNumbers->bitCount ||
            !cfg->blockNumbers->TestBit(static_cast<uint32_t>(b->number))) {
            out.push_back(Name(b) + ": its number is not set in the number vector");
        }
        for (const IRInst* inst = b->entryMarker; inst; inst = inst->NextInst()) {
            live.push_back(inst);
            // Sources are numbered from 1 to srcCount inclusive. A source without a definition
            // adds no use.
            for (int32_t i = 1; i <= inst->srcCount; ++i) {
                const IRInst* def = inst->SourceDef(i);
                if (!def) continue;
                if (!def->IsLive()) out.push_back(Name(inst) + " reads removed " + Name(def));
                // Counted once per source, not once per reader: an instruction that reads def in
                // sources 1 and 2 adds 2 to both maps.
                ++reads[def];
                ++readsBy[{def, inst}];
            }
        }
    }
    for (const IRInst* inst : live) {
        int32_t stored = inst->UseCount(cfg->useEpoch);
        int32_t counted = reads.count(inst) ? reads[inst] : 0;
        // A stored count below the recount is always a fault. One above it, such as 3 stored
        // against 2 counted, is tolerated only with allowExtraUses.
        if (stored < counted || (stored > counted && !options.allowExtraUses)) {
            out.push_back(Name(inst) + ": use count " + std::to_string(stored) + ", recounted " +
                          std::to_string(counted));
        }
        if (!cfg->KeepsUserLists()) continue;
        // Hides the outer set of blocks: here listed maps each reader in inst's user list to its
        // number of entries.
        std::map<const IRInst*, int32_t> listed;
        if (inst->users) {
            for (uint32_t k = 0; k < inst->users->Count(); ++k) ++listed[inst->users->PtrAt<IRInst>(k)];
        }
        for (const auto& [reader, n] : listed) {
            auto it = readsBy.find({inst, reader});
            int32_t actual = it == readsBy.end() ? 0 : it->second;
            if (n != actual) {
                out.push_back(Name(inst) + ": lists " + Name(reader) + " " + std::to_string(n) + " times, read " +
                              std::to_string(actual) + " times");
            }
        }
        // Finds readers that have no entry at all, which the loop above cannot see. Keys sort by
        // definition first, so the readers of inst are adjacent and the walk ends when the
        // definition changes.
        for (auto it = readsBy.lower_bound({inst, nullptr}); it != readsBy.end() && it->first.first == inst; ++it) {
            if (!listed.count(it->first.second)) {
                out.push_back(Name(inst) + ": reader " + Name(it->first.second) + " missing from its user list");
            }
        }
    }
    return out;
}

// Each message, the last included, ends with a newline, and an empty vector gives an empty string.
std::string scJoinMessages(const std::vector<std::string>& messages) {
    std::string s;
    for (const std::string& m : messages) s += m + "\n";
    return s;
}
