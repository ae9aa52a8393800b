#include "support/ir_verify.h"

#include <map>
#include <set>

#include "sc/core/block.h"
#include "sc/core/cfg.h"
#include "sc/core/ir_inst.h"

namespace {

std::string Name(const IRInst* inst) { return "instruction " + std::to_string(inst->id); }
std::string Name(const Block* b) { return "block " + std::to_string(b->id); }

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
    if (!b->entryMarker || b->entryMarker->Opcode() != OP_IR_ENTRY || !b->exitMarker ||
        b->exitMarker->Opcode() != OP_IR_EXIT) {
        out.push_back(Name(b) + ": markers are not IR_ENTRY and IR_EXIT");
        return;
    }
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
    if (list.tail.prev != prev) out.push_back(Name(b) + ": broken tail link");
}

void CheckEdges(const Block* b, std::vector<std::string>& out) {
    for (int32_t i = 0; i < b->SuccessorCount(); ++i) {
        const Block* s = b->Successor(i);
        if (Occurrences(b->successors, s) != Occurrences(s->predecessors, b)) {
            out.push_back(Name(b) + " -> " + Name(s) + ": successor and predecessor entries differ");
        }
    }
    for (int32_t i = 0; i < b->PredecessorCount(); ++i) {
        const Block* p = b->Predecessor(i);
        if (Occurrences(b->predecessors, p) != Occurrences(p->successors, b)) {
            out.push_back(Name(p) + " -> " + Name(b) + ": predecessor entry without its successor entry");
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
    for (const Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        if (b->flowGraph != cfg) out.push_back(Name(b) + ": names another flow graph");
        CheckList(b, out);
        CheckEdges(b, out);
        if (!numbers.insert(b->number).second) out.push_back(Name(b) + ": block number used twice");
        if (b->number < 0 || static_cast<uint32_t>(b->number) >= cfg->blockNumbers->bitCount ||
            !cfg->blockNumbers->TestBit(static_cast<uint32_t>(b->number))) {
            out.push_back(Name(b) + ": its number is not set in the number vector");
        }
        for (const IRInst* inst = b->entryMarker; inst; inst = inst->NextInst()) {
            live.push_back(inst);
            for (int32_t i = 1; i <= inst->srcCount; ++i) {
                const IRInst* def = inst->SourceDef(i);
                if (!def) continue;
                if (!def->IsLive()) out.push_back(Name(inst) + " reads removed " + Name(def));
                ++reads[def];
                ++readsBy[{def, inst}];
            }
        }
    }
    for (const IRInst* inst : live) {
        int32_t stored = inst->UseCount(cfg->useEpoch);
        int32_t counted = reads.count(inst) ? reads[inst] : 0;
        if (stored < counted || (stored > counted && !options.allowExtraUses)) {
            out.push_back(Name(inst) + ": use count " + std::to_string(stored) + ", recounted " +
                          std::to_string(counted));
        }
        if (!cfg->KeepsUserLists()) continue;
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
        for (auto it = readsBy.lower_bound({inst, nullptr}); it != readsBy.end() && it->first.first == inst; ++it) {
            if (!listed.count(it->first.second)) {
                out.push_back(Name(inst) + ": reader " + Name(it->first.second) + " missing from its user list");
            }
        }
    }
    return out;
}

std::string scJoinMessages(const std::vector<std::string>& messages) {
    std::string s;
    for (const std::string& m : messages) s += m + "\n";
    return s;
}
