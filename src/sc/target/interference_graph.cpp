// The register interference graph: edge set, adjacency chunks, coalescing and register groups.
#include "sc/target/interference_graph.h"

#include <cassert>
#include <climits>
#include <cstring>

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
    if (Contains(s)) return;
    assert(count < capacity && "edge set full");
    sparse[s] = count;
    dense[count++] = s;
}

void IgEdgeSet::Remove(uint32_t s) {
    if (!Contains(s)) return;
    uint32_t at = sparse[s];
    uint32_t last = dense[--count];
    dense[at] = last;
    sparse[last] = at;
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
        if (!*link) *link = static_cast<IgChunk*>(arena->AllocZeroed(1, sizeof(IgChunk)));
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
    NewEdgeSet(static_cast<uint32_t>(n) * static_cast<uint32_t>(n - 1) / 2);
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
    edgeSlots = slots;
    uint32_t words = slots ? slots : 1;
    edges.sparse = static_cast<uint32_t*>(arena_->Alloc(4u * words));
    edges.dense = static_cast<uint32_t*>(arena_->Alloc(4u * words));
    edges.count = 0;
    edges.capacity = slots;
}

int32_t InterferenceGraph::AddNodes(int32_t k) {
    assert(k > 0 && "AddNodes needs at least one node");
    int32_t n = nodeCount + k;
    if (nodeCount == 0) {
        // A graph created empty gets its arrays now.
        Init(n, nullptr);
        return n;
    }
    // Existing pairs keep their slots; copy the members into the larger set.
    IgEdgeSet old = edges;
    NewEdgeSet(static_cast<uint32_t>(n) * static_cast<uint32_t>(n - 1) / 2);
    for (uint32_t i = 0; i < old.count; ++i) edges.Insert(old.dense[i]);

    uint32_t* newParent = static_cast<uint32_t*>(arena_->Alloc(4u * static_cast<uint32_t>(n)));
    std::memcpy(newParent, parent, 4u * static_cast<uint32_t>(nodeCount));
    BitVector* newSpilled = scNewBitVector(static_cast<uint32_t>(n), arena_);
    for (uint32_t w = 0; w < spilled->wordCount; ++w) newSpilled->words[w] = spilled->words[w];
    for (int32_t i = nodeCount; i < n; ++i) {
        newParent[i] = static_cast<uint32_t>(i);
        nodes->Push(reinterpret_cast<uintptr_t>(new (arena_) IgNode(i, arena_)));
    }
    parent = newParent;
    spilled = newSpilled;
    nodeCount = n;
    return n;
}

void InterferenceGraph::AddEdge(int32_t a, int32_t b) {
    if (a == b || HasEdge(a, b)) return;
    InsertEdge(a, b);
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
