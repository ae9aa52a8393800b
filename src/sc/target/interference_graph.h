// InterferenceGraph: the graph register allocation colours, one node per virtual register.
//
// Holds a symmetric edge set (a triangular bit matrix of n(n-1)/2 bits, one per pair slot), per-node
// adjacency lists in chunks of seven ids, union-find coalescing, register groups
// (a leader occupying several consecutive registers) and copy preferences. Adjacency entries may name
// coalesced nodes; readers map them through `parent`. Everything lives in the arena given at
// creation (the compiler's per-pass arena) and goes back with it.
#pragma once

#include <cstdint>

#include "sc/support/arena.h"
#include "sc/support/bit_vector.h"
#include "sc/support/grow_array.h"

class CFG;
class Compiler;
class IRInst;
class InterferenceGraph;

// The flow graph's allocation tables as the colouring reads and writes them (owned by the caller).
struct IgAllocTables {
    const int32_t* regClass;   // per virtual register; negative = not allocated
    int32_t* assignment;       // per virtual register: pre-coloured register in, assigned register out; -1 none
    const int32_t* classSizes;  // registers of each class
    const BitVector* allocatable;  // physical registers allocation may hand out
    BitVector* freeRegs;       // physical registers not yet used; colouring clears what it assigns
    bool canSpill;             // the target supports spilling and the compiler allows it
    bool changed;              // set when a register was taken from freeRegs
    int32_t simplifyPasses;
    int32_t preferenceHits;
    int32_t spillCount;
    int32_t assignedCount;
    int32_t state;             // 6 after a colouring
};

// Follows parent links to the root, then points every node of the path at the root.
uint32_t scUnionFindRoot(uint32_t i, uint32_t* parent);
inline void scUnionFindSet(uint32_t root, uint32_t i, uint32_t* parent) { parent[i] = root; }

// Present edges by pair slot: one bit per slot, with the number of bits set.
struct IgEdgeSet {
    uint32_t* bits;
    uint32_t count;
    uint32_t capacity;  // slots

    bool Contains(uint32_t s) const { return (bits[s >> 5] >> (s & 31)) & 1u; }
    void Insert(uint32_t s);
    void Remove(uint32_t s);
    void Clear();
    uint32_t WordCount() const { return (capacity + 31) / 32; }
};

constexpr int32_t IG_CHUNK_ENTRIES = 7;
struct IgChunk {
    int32_t entry[IG_CHUNK_ENTRIES];
    IgChunk* next;
};

class IgNode : public ArenaObject {
public:
    IgNode(int32_t id, Arena* arena);

    // Entry i (below neighbourCount) of the adjacency list.
    int32_t Neighbour(int32_t i) const { return const_cast<IgNode*>(this)->EntryRef(i); }
    // f(entry) for every entry of the adjacency list in order, the chunks walked once (Neighbour
    // walks the chain from its start on every call). f must not change this node's list.
    template <class F>
    void ForEachNeighbour(F f) const {
        const IgChunk* chunk = adjacency;
        for (int32_t i = 0, at = 0; i < neighbourCount; ++i, ++at) {
            if (at == IG_CHUNK_ENTRIES) {
                chunk = chunk->next;
                at = 0;
            }
            f(chunk->entry[at]);
        }
    }
    // Appends at the end of the list, reusing chunks kept from before or making a new one.
    void AddNeighbour(int32_t id, Arena* arena);
    // Removes the first entry whose root is r (the last entry takes its place); nothing when none.
    void RemoveNeighbour(uint32_t r, uint32_t* parent);
    // Empties the list; the chunks stay for reuse.
    void ResetNeighbours() {
        neighbourCount = 0;
        cursor_ = nullptr;
    }
    int32_t ChunkCount() const;
    // Takes over other's neighbours: appends other's chunks to this chain, then adds each root of
    // other's entries that is not yet adjacent to this node's root. Other ends empty, without chunks.
    void MergeFrom(IgNode* other, InterferenceGraph* graph);
    // Drops the edge between this node's root and c (when present), then MergeFrom(c).
    void Absorb(IgNode* c, InterferenceGraph* graph);

    int32_t id;
    int32_t width = 1;         // registers occupied: group size for a leader, 0 for other members
    int32_t groupLeader = -1;
    int32_t neighbourCount = 0;
    IgChunk* adjacency = nullptr;
    int32_t degree = 0;        // working degree of the colouring
    GrowArray* preferences;    // nodes whose register this one would like to share
    uint8_t noSpill = 0;
    uint8_t spillDefFlag = 0;
    uint8_t marked = 0;        // a flagged definition's node, from the second attempt on
    int32_t spillCost = 0;

private:
    int32_t& EntryRef(int32_t i);
    IgChunk* cursor_ = nullptr;  // chunk of the last entry; null while the list is empty
};

// A register group: member 0 is the leader.
struct IgGroup {
    uint32_t member[16];
    uint32_t count;
};

class InterferenceGraph : public ArenaObject {
public:
    // n nodes (registers 0 to n - 1), nodes below firstAllocatable pre-coloured; classBase gives the
    // first register number of each of classCount register classes. With n = 0 only the counts are set.
    InterferenceGraph(Arena* arena, int32_t nodeCount, int32_t firstAllocatable, int32_t classCount,
                      const int32_t* classBase);
    ~InterferenceGraph();

    // Slot of the pair a != b.
    static uint32_t EdgeSlot(int32_t a, int32_t b) {
        uint32_t lo = static_cast<uint32_t>(a < b ? a : b);
        uint32_t hi = static_cast<uint32_t>(a < b ? b : a);
        return lo + hi * (hi - 1) / 2;
    }

    // One or k more nodes; existing edges keep their slots. AddNodes returns the new node count.
    void AddNode() { AddNodes(1); }
    int32_t AddNodes(int32_t k);

    // Inserts the edge and an adjacency entry on both sides; nothing for a == b or a present edge.
    void AddEdge(int32_t a, int32_t b) {
        // Interference is mostly asked again for pairs already joined: those return here.
        if (a == b) return;
        const uint32_t slot = EdgeSlot(a, b);
        if (edges.Contains(slot)) return;
        AddNewEdge(a, b, slot);
    }
    bool HasEdge(int32_t a, int32_t b) const { return edges.Contains(EdgeSlot(a, b)); }
    // Edge-set operations that leave the adjacency lists alone.
    void InsertEdge(int32_t a, int32_t b) { edges.Insert(EdgeSlot(a, b)); }
    void RemoveEdge(int32_t a, int32_t b) { edges.Remove(EdgeSlot(a, b)); }
    void ClearEdges() { edges.Clear(); }
    void ResetNeighbours();
    void AddPreference(int32_t a, int32_t b) { Node(a)->preferences->Push(reinterpret_cast<uintptr_t>(Node(b))); }

    uint32_t Representative(uint32_t r, bool find) {
        if (!find) return parent[r];
        // Most nodes sit at or next to their root: then the walk would find it and compress nothing.
        const uint32_t p = parent[r];
        return parent[p] == p ? p : scUnionFindRoot(r, parent);
    }
    // Points every node's parent at its root, so that the plain map gives roots.
    void CompressAll() {
        for (int32_t i = 0; i < nodeCount; ++i) scUnionFindRoot(static_cast<uint32_t>(i), parent);
    }
    // True for a == b; false when they interfere; else the larger-numbered node is merged into the
    // smaller, which becomes its parent.
    bool TryCoalesce(int32_t a, int32_t b);
    // Each group's members are absorbed into its leader (widths and leader links set), then the
    // leader's list is doubled width - 1 times so that its colouring degree reflects its width.
    void MergeGroups(const IgGroup* groups, int32_t count);
    // The spill candidate of a list: the first node of degree 0, else the smallest cost / degree
    // (the earlier on ties).
    int32_t PickSpillCandidate(const int32_t* ids, int32_t count) const;
    // Simplify/select colouring per register class; nodes without a register are marked in
    // `spilled` when spilling is possible, else the compile fails with error 3 (through compiler).
    // spilledBefore: class 0 is ordered by spill choice alone. True when a spill was counted.
    bool Colour(bool spilledBefore, IgAllocTables* tables, Compiler* compiler);

    // Coalescing tests (coalesce.cpp). Two nodes fit together when their neighbour counts added
    // stay below the unit's temporary register count.
    bool CoalesceFits(int32_t a, int32_t b) const;
    // Every definition that the copy's source channels trace to can share the copy's register:
    // general-register writes of its class that do not interfere (with fit: that fit and agree on
    // noSpill). find: roots by union-find, else the plain map.
    bool CanCoalesceCopy(IRInst* copy, bool fit, bool find);
    // The definitions that operand k's channels trace to can all share one register.
    bool CanCoalesceChannels(IRInst* inst, int32_t k, bool fit, bool find);
    // From the second attempt on: flagged memory loads (flag word 2, 0x40) get flag word 2, 0x1, and
    // every value definition carrying that flag marks its node.
    void MarkFlaggedNodes(CFG* flowGraph);
    // Spill costs from the flow graph's definitions and uses weighted by block frequency
    // (spill_costs.cpp).
    void ComputeSpillCosts(CFG* flowGraph, Compiler* compiler);

    IgNode* Node(int32_t i) const { return nodes->PtrAt<IgNode>(static_cast<uint32_t>(i)); }
    Arena* GetArena() const { return arena_; }

    IgEdgeSet edges{};
    GrowArray* nodes = nullptr;
    int32_t firstAllocatable;
    int32_t nodeCount;
    int32_t classCount;
    int32_t* classBase = nullptr;
    int32_t* classColours = nullptr;  // starting colour count per class; 0 counts as 1
    uint32_t* parent = nullptr;
    BitVector* spilled = nullptr;
    uint32_t edgeSlots = 0;
    CFG* cfg = nullptr;            // the flow graph being allocated (node classes, node tables)
    Compiler* compiler = nullptr;
    int32_t tempRegisterCount = 0;  // the unit's temporaries, for CoalesceFits

private:
    // AddEdge for a != b without the edge yet; slot is the pair's EdgeSlot.
    void AddNewEdge(int32_t a, int32_t b, uint32_t slot);
    Arena* arena_;
    int32_t nodeCapacity_ = 0;  // nodes the pair set, parent and spilled have room for
    static uint32_t PairSlots(int32_t n) { return static_cast<uint32_t>(n) * static_cast<uint32_t>(n - 1) / 2; }
    void Init(int32_t n, const int32_t* bases);
    void NewEdgeSet(uint32_t slots);
};
