// Instruction pairing: two component-wise instructions of one opcode that write different channels
// become one instruction writing the channels of both.
//
// Works on the SSA form with user lists kept (CFG::RunPairing rebuilds them when they were
// dropped). Where the two read different definitions, the needed channels are first gathered into
// one value (MIX projections added together); pairs are scored by the gathers they need, the best
// is merged and the rest re-scored, at most 24 merges per run. Use counts and user lists stay valid.
#pragma once

#include <cstdint>

class CFG;
class Compiler;
class GrowArray;
class IRInst;

// One gathered value: per position, the instruction and channel that fills it.
struct PairingGather {
    uint8_t fixed[4];
    IRInst* source[4];
    uint8_t channel[4];
    IRInst* built;
    int32_t uses;

    // The gather's instructions (once); the instruction that computes it.
    IRInst* Build(CFG* cfg, Compiler* compiler);
    // The position holding (def, channel); -1 when none does.
    int32_t PositionOf(const IRInst* def, uint32_t channel) const;
};
static_assert(sizeof(PairingGather) == 32, "gather map is eight words");

struct PairingCandidate {
    IRInst* first;
    IRInst* second;
    uint8_t firstChannels[4];
    uint8_t secondChannels[4];
    uint8_t swapped;
    int32_t gatherCount;
    PairingGather* gathers[6];
};
static_assert(sizeof(PairingCandidate) == 48, "candidate pair is twelve words");

class PairingPass {
public:
    static constexpr int32_t MAX_EXAMINED_PAIRS = 1024;
    static constexpr int32_t SELECTION_WINDOW = 128;
    static constexpr int32_t MAX_MERGES = 24;

    PairingPass(Compiler* compiler, CFG* cfg, GrowArray* gathers);
    void Run();

    bool CanPair(IRInst* a, IRInst* b);
    bool CanMoveNextTo(IRInst* a, IRInst* b);
    bool AssignChannels(IRInst* a, IRInst* b, uint8_t* firstChannels, uint8_t* secondChannels);
    bool CanMoveChannel(IRInst* inst, int32_t from, int32_t to);
    bool BuildGathers(IRInst* a, IRInst* b, PairingGather** gathers);
    int32_t Score(const PairingCandidate& c);
    void Apply(const PairingCandidate& c);
    bool SameChannelValue(IRInst* a, int32_t ca, IRInst* b, int32_t cb);
    uint32_t ChannelsNeeded(IRInst* inst);  // channel flags

    int32_t mergeCount = 0;

private:
    bool Qualifies(IRInst* inst);
    bool MakeCandidate(IRInst* a, IRInst* b, PairingCandidate* out);
    PairingGather* StoreGather(const PairingGather& map);
    bool CanMoveChannelUsers(IRInst* inst, int32_t from, int32_t to, int32_t depth);
    void RewriteUsers(IRInst* inst, const uint8_t* map, int32_t depth);
    void ReplaceUses(IRInst* from, IRInst* to);

    Compiler* compiler_;
    CFG* cfg_;
    GrowArray* gathers_;     // PairingGather pointers
    GrowArray* candidates_;  // PairingCandidate pointers
};
