// The register interference graph: edge set, adjacency chunks, coalescing and register groups.
#include "sc/target/interference_graph.h"

#include <cassert>
#include <climits>
#include <cstring>

#include "sc/compiler.h"
#include "sc/ir/ir_context.h"

uint32_t scUnionFindRoot(uint32_t i, uint32_t* parent) {
    uint32_t root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) {
        uint32_t next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

void IgEdgeSet::Insert(uint32_t s) {
    assert(s < capacity && "edge slot past the matrix");
    if (Contains(s)) return;
    bits[s >> 5] |= 1u << (s & 31);
    ++count;
}

void IgEdgeSet::Remove(uint32_t s) {
    if (!Contains(s)) return;
    bits[s >> 5] &= ~(1u << (s & 31));
    --count;
}

void IgEdgeSet::Clear() {
    std::memset(bits, 0, 4u * WordCount());
    count = 0;
}

IgNode::IgNode(int32_t nodeId, Arena* arena) : id(nodeId), preferences(new (arena) GrowArray(arena, 2)) {}

int32_t& IgNode::EntryRef(int32_t i) {
    assert(i >= 0 && i < neighbourCount && "adjacency entry past the list");
    IgChunk* chunk = adjacency;
    for (int32_t k = i / IG_CHUNK_ENTRIES; k > 0; --k) chunk = chunk->next;
    return chunk->entry[i % IG_CHUNK_ENTRIES];
}

void IgNode::AddNeighbour(int32_t n, Arena* arena) {
    int32_t at = neighbourCount % IG_CHUNK_ENTRIES;
    if (neighbourCount == 0 || at == 0) {
        IgChunk** link = neighbourCount == 0 ? &adjacency : &cursor_->next;
        // Arena memory reads as zero when handed out: a new chunk starts without a successor.
        if (!*link) *link = static_cast<IgChunk*>(arena->Alloc(sizeof(IgChunk)));
        cursor_ = *link;
    }
    cursor_->entry[at] = n;
    ++neighbourCount;
}

void IgNode::RemoveNeighbour(uint32_t r, uint32_t* parent) {
    for (int32_t i = 0; i < neighbourCount; ++i) {
        int32_t& entry = EntryRef(i);
        if (scUnionFindRoot(static_cast<uint32_t>(entry), parent) != r) continue;
        if (i != neighbourCount - 1) entry = EntryRef(neighbourCount - 1);
        --neighbourCount;
        // Keep the append cursor on the chunk of the (new) last entry.
        if (neighbourCount == 0) {
            cursor_ = nullptr;
        } else {
            cursor_ = adjacency;
            for (int32_t k = (neighbourCount - 1) / IG_CHUNK_ENTRIES; k > 0; --k) cursor_ = cursor_->next;
        }
        return;
    }
}

int32_t IgNode::ChunkCount() const {
    int32_t n = 0;
    for (const IgChunk* c = adjacency; c; c = c->next) ++n;
    return n;
}

void IgNode::MergeFrom(IgNode* other, InterferenceGraph* graph) {
    uint32_t* parent = graph->parent;
    uint32_t self = scUnionFindRoot(static_cast<uint32_t>(id), parent);
    IgChunk* readChunk = other->adjacency;
    int32_t remaining = other->neighbourCount;
    // Other's chunks go behind this chain; the writer never passes the reader, so entries read from
    // a chunk may be overwritten behind the reader.
    if (readChunk) {
        IgChunk** tail = &adjacency;
        while (*tail) tail = &(*tail)->next;
        *tail = readChunk;
    }
    other->adjacency = nullptr;
    other->ResetNeighbours();
    for (int32_t i = 0; remaining > 0; --remaining, ++i) {
        if (i == IG_CHUNK_ENTRIES) {
            readChunk = readChunk->next;
            i = 0;
        }
        uint32_t q = scUnionFindRoot(static_cast<uint32_t>(readChunk->entry[i]), parent);
        if (q == self || graph->HasEdge(static_cast<int32_t>(self), static_cast<int32_t>(q))) continue;
        graph->InsertEdge(static_cast<int32_t>(self), static_cast<int32_t>(q));
        AddNeighbour(static_cast<int32_t>(q), graph->GetArena());
    }
}

void IgNode::Absorb(IgNode* c, InterferenceGraph* graph) {
    uint32_t root = graph->parent[id];
    if (root != static_cast<uint32_t>(c->id) && graph->HasEdge(static_cast<int32_t>(root), c->id)) {
        graph->RemoveEdge(static_cast<int32_t>(root), c->id);
        graph->Node(static_cast<int32_t>(root))->RemoveNeighbour(static_cast<uint32_t>(c->id), graph->parent);
        c->RemoveNeighbour(root, graph->parent);
    }
    MergeFrom(c, graph);
}

InterferenceGraph::InterferenceGraph(Arena* arena, int32_t n, int32_t first, int32_t classes, const int32_t* bases)
    : firstAllocatable(first), nodeCount(0), classCount(classes), arena_(arena) {
    assert(n >= 0 && classes >= 0 && "graph sizes");
    if (n > 0) Init(n, bases);
}

void InterferenceGraph::Init(int32_t n, const int32_t* bases) {
    nodeCount = n;
    parent = static_cast<uint32_t*>(arena_->Alloc(4u * static_cast<uint32_t>(n)));
    nodes = new (arena_) GrowArray(arena_, static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        parent[i] = static_cast<uint32_t>(i);
        nodes->Push(reinterpret_cast<uintptr_t>(new (arena_) IgNode(i, arena_)));
    }
    nodeCapacity_ = n;
    NewEdgeSet(PairSlots(n));
    edgeSlots = PairSlots(n);
    classBase = static_cast<int32_t*>(arena_->AllocZeroed(static_cast<uint32_t>(classCount) + 1, 4));
    classColours = static_cast<int32_t*>(arena_->AllocZeroed(static_cast<uint32_t>(classCount) + 1, 4));
    for (int32_t c = 0; c < classCount && bases; ++c) classBase[c] = bases[c];
    spilled = scNewBitVector(static_cast<uint32_t>(n), arena_);
}

InterferenceGraph::~InterferenceGraph() {
    if (!nodes) return;
    for (uint32_t i = 0; i < nodes->Count(); ++i) {
        IgNode* node = nodes->PtrAt<IgNode>(i);
        node->preferences->ReleaseData();
        delete node->preferences;
        delete node;
    }
    nodes->ReleaseData();
    delete nodes;
}

void InterferenceGraph::NewEdgeSet(uint32_t slots) {
    edges.capacity = slots;
    edges.count = 0;
    edges.bits = static_cast<uint32_t*>(arena_->AllocZeroed(edges.WordCount() ? edges.WordCount() : 1, 4));
}

int32_t InterferenceGraph::AddNodes(int32_t k) {
    assert(k > 0 && "AddNodes needs at least one node");
    int32_t n = nodeCount + k;
    if (nodeCount == 0) {
        // A graph created empty gets its arrays now.
        Init(n, nullptr);
        return n;
    }
    // Spill code adds nodes one at a time; room for half as many again keeps each addition from
    // copying the whole pair set. Existing pairs keep their slots (new pairs only add higher ones),
    // so the old words carry over.
    if (n > nodeCapacity_) {
        const int32_t room = nodeCapacity_ + nodeCapacity_ / 2;
        const int32_t capacity = room > n ? room : n;
        IgEdgeSet old = edges;
        NewEdgeSet(PairSlots(capacity));
        std::memcpy(edges.bits, old.bits, 4u * old.WordCount());
        edges.count = old.count;
        uint32_t* newParent = static_cast<uint32_t*>(arena_->Alloc(4u * static_cast<uint32_t>(capacity)));
        std::memcpy(newParent, parent, 4u * static_cast<uint32_t>(nodeCount));
        BitVector* newSpilled = scNewBitVector(static_cast<uint32_t>(capacity), arena_);
        for (uint32_t w = 0; w < spilled->wordCount; ++w) newSpilled->words[w] = spilled->words[w];
        parent = newParent;
        spilled = newSpilled;
        nodeCapacity_ = capacity;
    }
    edgeSlots = PairSlots(n);
    for (int32_t i = nodeCount; i < n; ++i) {
        parent[i] = static_cast<uint32_t>(i);
        nodes->Push(reinterpret_cast<uintptr_t>(new (arena_) IgNode(i, arena_)));
    }
    nodeCount = n;
    return n;
}

void InterferenceGraph::AddNewEdge(int32_t a, int32_t b, uint32_t slot) {
    assert(slot < edges.capacity && !edges.Contains(slot) && "a new edge inside the matrix");
    edges.bits[slot >> 5] |= 1u << (slot & 31);
    ++edges.count;
    Node(a)->AddNeighbour(b, arena_);
    Node(b)->AddNeighbour(a, arena_);
}

void InterferenceGraph::ResetNeighbours() {
    for (int32_t i = 0; i < nodeCount; ++i) Node(i)->ResetNeighbours();
}

bool InterferenceGraph::TryCoalesce(int32_t a, int32_t b) {
    if (a == b) return true;
    if (HasEdge(a, b)) return false;
    int32_t lo = a < b ? a : b;
    int32_t hi = a < b ? b : a;
    Node(lo)->MergeFrom(Node(hi), this);
    scUnionFindSet(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), parent);
    return true;
}

void InterferenceGraph::MergeGroups(const IgGroup* groups, int32_t count) {
    for (int32_t g = 0; g < count; ++g) {
        const IgGroup& group = groups[g];
        assert(group.count >= 1 && group.count <= 16 && "group member count");
        IgNode* leader = Node(static_cast<int32_t>(parent[group.member[0]]));
        leader->preferences->ReleaseData();
        for (uint32_t j = 1; j < group.count; ++j) {
            IgNode* c = Node(static_cast<int32_t>(parent[group.member[j]]));
            leader->Absorb(c, this);
            ++leader->width;
            c->width = 0;
            c->groupLeader = leader->id;
            c->preferences->ReleaseData();
        }
    }
    for (int32_t g = 0; g < count; ++g) {
        IgNode* leader = Node(static_cast<int32_t>(parent[groups[g].member[0]]));
        for (int32_t r = 1; r < leader->width; ++r) {
            int32_t m = leader->neighbourCount;
            for (int32_t i = 0; i < m; ++i) {
                uint32_t root = scUnionFindRoot(static_cast<uint32_t>(leader->Neighbour(i)), parent);
                leader->AddNeighbour(static_cast<int32_t>(root), arena_);
            }
        }
    }
}

int32_t InterferenceGraph::PickSpillCandidate(const int32_t* ids, int32_t count) const {
    int32_t best = -1;
    float bestRatio = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        const IgNode* node = Node(ids[i]);
        if (node->degree == 0) return ids[i];
        float ratio = static_cast<float>(node->spillCost) / static_cast<float>(node->degree);
        if (best < 0 || ratio < bestRatio) {
            best = ids[i];
            bestRatio = ratio;
        }
    }
    return best;
}

bool InterferenceGraph::Colour(bool spilledBefore, IgAllocTables* t, Compiler* compiler) {
    if (nodeCount == 0) {
        t->assignedCount = 0;
        t->state = 6;
        return false;
    }
    spilled->ClearAll();
    const int32_t classes = classCount;
    int32_t* k = static_cast<int32_t*>(arena_->AllocZeroed(static_cast<uint32_t>(classes) + 1, 4));
    int32_t* counted = static_cast<int32_t*>(arena_->AllocZeroed(static_cast<uint32_t>(classes) + 1, 4));
    GrowArray** simplify = static_cast<GrowArray**>(arena_->AllocZeroed(static_cast<uint32_t>(classes) + 1, 4));
    GrowArray** stack = static_cast<GrowArray**>(arena_->AllocZeroed(static_cast<uint32_t>(classes) + 1, 4));
    BitVector** forbidden = static_cast<BitVector**>(arena_->AllocZeroed(static_cast<uint32_t>(classes) + 1, 4));
    for (int32_t c = 0; c < classes; ++c) {
        k[c] = classColours[c] > 1 ? classColours[c] : 1;
        simplify[c] = new (arena_) GrowArray(arena_, 16);
        stack[c] = new (arena_) GrowArray(arena_, 16);
        forbidden[c] = scNewBitVector(static_cast<uint32_t>(t->classSizes[c] > 0 ? t->classSizes[c] : 1), arena_);
    }
    auto classOf = [t](uint32_t node) { return t->regClass[node]; };
    auto isRoot = [this](int32_t node) { return parent[node] == static_cast<uint32_t>(node); };
    for (int32_t i = 0; i < nodeCount; ++i) {
        int32_t c = classOf(static_cast<uint32_t>(i));
        if (i < firstAllocatable) {
            if (c >= 0 && c < classes && t->assignment[i] >= 0) t->assignment[i] -= classBase[c];
        } else {
            t->assignment[i] = -1;  // nothing left over from an earlier attempt
        }
    }

    for (int32_t i = firstAllocatable; i < nodeCount; ++i) {
        int32_t c = classOf(static_cast<uint32_t>(i));
        IgNode* node = Node(i);
        if (!isRoot(i) || c < 0 || node->width <= 0) continue;
        assert(c < classes && "register class out of range");
        ++counted[c];
        int32_t degree = 0;
        node->ForEachNeighbour([&](int32_t n) {
            if (classOf(parent[n]) == c) ++degree;
        });
        node->degree = degree;
        if (degree == 0) {
            stack[c]->Push(static_cast<uint32_t>(i));
        } else if (degree < k[c] && !(c == 0 && spilledBefore)) {
            simplify[c]->Push(static_cast<uint32_t>(i));
        }
    }

    bool spilledAny = false;
    for (int32_t c = 0; c < classes; ++c) {
        GrowArray* list = simplify[c];
        GrowArray* st = stack[c];
        if (c == 0 && spilledBefore) {
            list->ReleaseData();
            for (int32_t i = firstAllocatable; i < nodeCount; ++i) {
                if (isRoot(i) && classOf(static_cast<uint32_t>(i)) == 0 && Node(i)->width > 0) {
                    list->Push(static_cast<uint32_t>(i));
                }
            }
            while (!list->IsEmpty()) {
                int32_t pick = PickSpillCandidate(reinterpret_cast<const int32_t*>(list->Data()),
                                                  static_cast<int32_t>(list->Count()));
                list->RemoveValue(static_cast<uint32_t>(pick));
                Node(pick)->degree = 0;
                st->Push(static_cast<uint32_t>(pick));
            }
        } else {
            while (static_cast<int32_t>(st->Count()) < counted[c]) {
                ++t->simplifyPasses;
                while (!list->IsEmpty()) {
                    int32_t v = static_cast<int32_t>(scArrayPop(list));
                    IgNode* vn = Node(v);
                    vn->degree = 0;
                    st->Push(static_cast<uint32_t>(v));
                    vn->ForEachNeighbour([&](int32_t n) {
                        IgNode* u = Node(static_cast<int32_t>(parent[n]));
                        if (u->degree <= 0 || classOf(static_cast<uint32_t>(u->id)) != c) return;
                        if (--u->degree == k[c] - 1) list->Push(static_cast<uint32_t>(u->id));
                    });
                }
                if (static_cast<int32_t>(st->Count()) >= counted[c]) break;
                ++k[c];
                for (int32_t i = firstAllocatable; i < nodeCount; ++i) {
                    if (isRoot(i) && classOf(static_cast<uint32_t>(i)) == c && Node(i)->width > 0 &&
                        Node(i)->degree == k[c] - 1) {
                        list->Push(static_cast<uint32_t>(i));
                    }
                }
            }
        }

        // Select.
        t->preferenceHits = 0;
        BitVector* busy = forbidden[c];
        const int32_t size = t->classSizes[c];
        const int32_t base = classBase[c];
        // The class's registers allocation may not hand out, the same for every node: each node's
        // forbidden set starts as a copy of them.
        BitVector* unallocatable = nullptr;
        if (!st->IsEmpty()) {
            unallocatable = scNewBitVector(static_cast<uint32_t>(size > 0 ? size : 1), arena_);
            for (int32_t r = 0; r < size; ++r) {
                if (!t->allocatable->TestBit(static_cast<uint32_t>(base + r))) unallocatable->SetBit(static_cast<uint32_t>(r));
            }
        }
        while (!st->IsEmpty()) {
            int32_t b = static_cast<int32_t>(scArrayPop(st));
            // A node of degree 0 is stacked twice when class 0 is ordered by spill choice; colour it once.
            if (t->assignment[b] >= 0) continue;
            busy->ClearAll();
            busy->OrWith(*unallocatable);
            IgNode* bn = Node(b);
            assert(b + bn->width <= nodeCount && "group members follow their leader");
            bn->ForEachNeighbour([&](int32_t n) {
                uint32_t u = parent[n];
                int32_t r = t->assignment[u];
                if (classOf(u) == c && r >= 0 && r < size) busy->SetBit(static_cast<uint32_t>(r));
            });
            // A run of width registers starting at r is free of forbidden ones.
            auto runFree = [&](int32_t r) {
                if (r < 0 || r + bn->width > size) return false;
                for (int32_t i = 0; i < bn->width; ++i) {
                    if (busy->TestBit(static_cast<uint32_t>(r + i))) return false;
                }
                return true;
            };
            int32_t colour = -1;
            for (uint32_t p = 0; p < bn->preferences->Count() && colour < 0; ++p) {
                const IgNode* pref = bn->preferences->PtrAt<IgNode>(p);
                int32_t r = t->assignment[scUnionFindRoot(static_cast<uint32_t>(pref->id), parent)];
                if (runFree(r)) {
                    colour = r;
                    ++t->preferenceHits;
                }
            }
            if (colour < 0) colour = busy->FindClearRun(static_cast<uint32_t>(bn->width));
            if (colour < 0) {
                if (!t->canSpill) {
                    assert(compiler && "colouring failure without a compiler to fail");
                    scIRContext(compiler)->IrFail(SC_ERR_REGISTER_ALLOCATION);
                }
                ++t->spillCount;
                spilledAny = true;
                if (!(bn->noSpill && !bn->spillDefFlag)) spilled->SetBit(static_cast<uint32_t>(b));
                continue;
            }
            for (int32_t i = 0; i < bn->width; ++i) {
                t->assignment[b + i] = colour + i;
                t->freeRegs->ClearBit(static_cast<uint32_t>(base + colour + i));
                t->changed = true;
            }
        }
    }

    t->assignedCount = nodeCount;
    for (int32_t i = firstAllocatable; i < nodeCount; ++i) {
        if (!isRoot(i)) t->assignment[i] = t->assignment[parent[i]];
    }
    for (int32_t i = 0; i < nodeCount; ++i) {
        int32_t c = classOf(static_cast<uint32_t>(i));
        if (c >= 0 && c < classes && t->assignment[i] >= 0) t->assignment[i] += classBase[c];
    }
    t->state = 6;
    return spilledAny;
}
