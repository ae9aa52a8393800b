// CFG: the flow graph of one shader.
//
// Owns the shader's block list (ENTRY first, EXIT last once built), its register table, the
// instruction lists that later phases consult, the block-number bit vector, the stage and state
// flags, the visit stamp of graph walks and the use epoch against which use counts are measured.
// This holds what blocks and instructions rely on; the passes over the graph build on it. Lives in
// the per-shader arena.
#pragma once

#include <cstdint>

#include "sc/core/arena.h"
#include "sc/core/bit_vector.h"
#include "sc/core/grow_array.h"
#include "sc/core/ir_inst.h"

class Block;
class Compiler;
class VRegTable;

// What the program declares of one resource slot of the target (set by IL translation).
struct ResourceInfo {
    int32_t type;       // declared type: 1, 2 or other
    int32_t dimension;  // declared dimension code, 1 to 11; 0 when not declared
    int32_t flag;
};

// Bits of CFG::flags.
enum CFGFlag : uint32_t {
    CFG_VERTEX = 0x1,
    CFG_KEEP_EXIT_EDGES = 0x2,
    CFG_SSA = 0x8,
    CFG_USER_LISTS = 0x80,
    CFG_PIXEL = 0x4000,
    CFG_GEOMETRY = 0x8000,
    CFG_HAS_TEXTURE_OPS = 0x2000000,
    CFG_HAS_MEMORY_OPS = 0x10000000,
    CFG_COMPUTE = 0x80000000u,
};

class CFG : public ArenaObject {
public:
    // Size of the first block-number vector; it grows in steps of this many bits.
    static constexpr uint32_t BLOCK_NUMBER_STEP = 1024;

    explicit CFG(Compiler* compiler);

    bool KeepsUserLists() const { return (flags & CFG_USER_LISTS) != 0; }
    bool IsSsa() const { return (flags & CFG_SSA) != 0; }
    // 0 vertex, 1 pixel, 2 geometry, 3 compute; 2 when no stage flag is set.
    int32_t ShaderStage() const;

    // The first clear bit of the block-number vector, set; the vector grows when full.
    int32_t AllocBlockNumber();
    void FreeBlockNumber(int32_t number) { blockNumbers->ClearBit(static_cast<uint32_t>(number)); }

    // Link block into the block list next to a block already in it (or at an end) and make this
    // flow graph its owner.
    void InsertBlockAfter(Block* after, Block* block);
    void InsertBlockBefore(Block* before, Block* block);
    void AppendBlock(Block* block);
    // Drops the cached block orders; called by everything that adds, removes or rewires blocks.
    void InvalidateBlockOrders();
    // Blocks in list order; null past the end.
    Block* FirstBlock() const;
    static Block* NextBlock(const Block* block);

    void AddFixedRegInstr(IRInst* inst) { fixedRegInstrs->Push(reinterpret_cast<uintptr_t>(inst)); }
    // Removes every entry equal to inst (the entry moved into a removed slot is not looked at again).
    void RemoveFixedRegInstr(IRInst* inst);
    void AddConstWriteInstr(IRInst* inst) { constWriteInstrs->Push(reinterpret_cast<uintptr_t>(inst)); }
    void AddFetchInstr(IRInst* inst) { fetchInstrs->Push(reinterpret_cast<uintptr_t>(inst)); }

    // The declared dimension code of resource slot `index`; 0 for a negative index, a slot past the
    // table or before the table exists.
    int32_t ResourceDimension(int32_t index) const {
        return resourceInfo && index >= 0 && index < resourceSlotCount ? resourceInfo[index].dimension : 0;
    }

    // Pixel programs only: users of a MUL_V of an interpolant by a literal load (not SMI), and of a
    // saturating or shifting move of an interpolant, read the interpolant itself instead. The
    // instructions stay, without users.
    void ForwardInterpolants();

    // A new walk: the stamp every visited block or instruction is marked with.
    int32_t NewVisitStamp() { return ++visitStamp; }

    Compiler* compiler;
    uint32_t flags = 0;
    int32_t phiCount = 0;      // IR_PHI_NODE instructions made
    int32_t combineCount = 0;  // compares combined into their users
    IRInstList blocks;
    Block** depthFirstOrder = nullptr;
    Block** reverseDepthFirstOrder = nullptr;
    Block** frequencyOrder = nullptr;
    Block* entryBlock = nullptr;
    Block* exitBlock = nullptr;
    ResourceInfo* resourceInfo = nullptr;  // one per resource slot; made when the shader is built
    int32_t resourceSlotCount = 0;
    VRegTable* registerTable;
    BitVector* blockNumbers;
    GrowArray* fixedRegInstrs;
    GrowArray* constWriteInstrs;
    GrowArray* fetchInstrs;
    int32_t visitStamp = 0;
    int32_t useEpoch = 0;
};
