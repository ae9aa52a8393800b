// Dominator tree and dominance frontiers of the blocks reached from a flow graph's entry block.
//
// Lengauer-Tarjan with simple path compression over depth-first numbers 1..n; every array lives in
// the per-pass arena and goes back to it in one Release. The depth-first numbering is shared with
// CFG::DepthFirstOrder, so both see the same order.
#pragma once

#include <cstdint>

#include "sc/support/grow_array.h"

class Block;
class CFG;
class Compiler;

// Numbers the blocks reached from start in depth-first preorder (successor-array order) under a
// new visit stamp of cfg: vertex gets the block of each number in slot number (slot 0 is pushed as
// 0), parent, when given, the depth-first parent's number (0 for start). Answers the count.
int32_t scNumberDepthFirst(CFG* cfg, Block* start, GrowArray* vertex, GrowArray* parent);

class DomTreeBuilder {
public:
    explicit DomTreeBuilder(CFG* cfg);
    // Numbers the blocks reached from start and clears their dominator, tree children and frontier.
    void NumberDepthFirst(Block* start);
    // Numbers, publishes the depth-first order, sets every block's immediate dominator, tree
    // children and frontier (blocks not reached get none).
    void Run();
    void Compress(int32_t v);
    void ComputeFrontiers();
    void Release();

    int32_t count = 0;
    int32_t blockCount;

private:
    // The two halves of NumberDepthFirst: the walk that numbers the reached blocks, then their
    // order numbers and emptied tree (set by the walk instead when it starts the trees).
    void Walk(Block* start, bool startsTrees);
    void NumberReached(bool startsTrees);
    int32_t NumberOf(const Block* b) const;
    int32_t* NewArray();

    CFG* cfg_;
    Compiler* compiler_;
    GrowArray* vertex_ = nullptr;  // Block* per number
    GrowArray* parent_ = nullptr;  // depth-first parent number
    int32_t* semi_ = nullptr;
    int32_t* idom_ = nullptr;
    int32_t* ancestor_ = nullptr;
    int32_t* label_ = nullptr;
    // Buckets as linked lists through the numbers: each number sits in exactly one bucket.
    int32_t* bucketHead_ = nullptr;
    int32_t* bucketNext_ = nullptr;
    int32_t* chain_ = nullptr;  // scratch of Compress
    int32_t stamp_ = 0;
};
