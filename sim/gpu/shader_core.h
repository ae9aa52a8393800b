// The simulated GPU's shader core: runs a compute dispatch of unified-unit machine code, one
// wavefront of 64 lanes at a time, per lane and deterministic.
//
// Memory reads and writes address the global buffer in dwords and move elements of four dwords
// (element size 3), the unit in which the compiler scales a memory index by 4.
//
// Memory reads of a fetch clause with operation 2 (ring) read the element at dword (array base +
// channel x of the index register when indexed) into the destination register through its
// selects (0-3 a channel, 4 zero, 5 one, 7 not written). Every lane's element is checked before any
// register is written.
//
// Vertex fetches (fetch type 2) from buffers 0 to 143 (128 to 143 are constant buffers 0 to 15)
// read the element at byte (stride x channel x of the source register + offset) of the buffer
// resource the fetch names (its words: see buffer_fetch.h), decoded by the resource's data format,
// through the destination selects.
//
// Texture loads (texture instruction 3) read texel (x, y, and z of a volume) of level 0 (channels
// x, y, z and w of the source register through its selects: integer coordinates and the level,
// which must be 0) of the texture resource the fetch names (its words: see texture_fetch.h), through the resource's
// destination selectors and then the fetch's. Texture samples (instructions 16, 18 with a bias of
// the level of detail in w, 17 with the level of detail in w, and 19 at level 0) filter the texels
// around coordinate (x, y, and z of a volume) as the sampler the fetch names says (see
// texture_fetch.h), the coordinates normalised where the fetch's coordinate types say so. The
// implicit level of detail of instructions 16 and 18 comes from the coordinate's derivatives
// across the lane's quad: each derivative scaled to texels of level 0 (where the axis is normalised), the squares of an axis's derivatives summed (x + y, then + z),
// and half the base-2 logarithm of the larger of the two sums, each step rounded to float (the
// level a gradient fetch's own rewrite computes). Without quads (compute) such a sample runs only
// where the level and the filter do not depend on it. Gradients (instructions 7, horizontal, and
// 8, vertical) give each channel of the coordinate as the lane's quad differs along x (the row's
// right-hand lane less its left-hand one) or along y (the column's lower lane less its upper one).
// Reading across a quad needs every lane of it active. A sample through given gradients
// (instruction 20) takes its level of detail the same way from the gradients the set-up fetches
// 11 (horizontal) and 12 (vertical) last gave the lane, from their coordinate registers through
// their selects; without both it is refused. A size query (instruction 4) gives the
// integer extents of a level and the number of levels. Other texture instructions are not run.
//
// A kill word (KILLE, KILLGT, KILLGE, KILLNE on floats, KILLE_INT, KILLGT_INT, KILLGE_INT,
// KILLNE_INT on signed and KILLGT_UINT, KILLGE_UINT on unsigned integers) kills every lane it runs
// on whose compare of its two sources holds; it writes 1.0 (float) or 1 (integer) there and 0
// elsewhere. A killed lane then runs on as a helper: its quad still reads it for derivatives, its
// exports and memory writes are dropped.
//
// Scratch words (export code 36, plain or indexed; on revision A types 2 and 3 read) and memory
// reads of operation 0 move rows of the thread's own scratch memory (see scratch_memory.h) as
// memory-ring words and ring reads move elements: the row at array base (+ the index), the next
// rows for the rest of the burst; nothing is written for a helper lane.
//
// Exports (EXPORT and EXPORT_DONE) hand each active lane's selected channels to the dispatch's
// export hook, one call per register of the burst; a helper lane's are dropped.
//
// Memory-ring writes (export code 58, plain or indexed, acknowledged or not) store elements into
// the global buffer: the element at dword (array base + index) takes register RwGpr, the element
// four dwords on the next register of the burst; the index is channel x of the index register;
// only the channels of the component mask are written, and nothing for a helper lane. On revision A, whose reads go through these
// words rather than fetch clauses, types 2 and 3 read the same elements into those channels. A
// wait word has nothing to wait for: each word's accesses land before the next word starts.
//
// Threads get their ids in register 0, where the unified targets read them: x the thread within
// its group, y the thread's absolute number, z 0, w the group. Under the packed thread-id set-up x
// and w both hold the thread's number with each group padded to whole wavefronts (group x threads
// per group rounded up to 64, plus the thread within the group), which the program divides and
// reduces itself. Every other register starts at 0.
//
// Before any lane runs, every control-flow word the program can reach and every word of the
// clauses they start is decoded: a word the decoder refuses, or a jump, call or loop address
// outside the program, fails the run having changed nothing. What only running can show (a code
// the core does not run, a read of something not bound, an element outside the global buffer)
// ends the run with a message; results computed before that stay where they are.
#ifndef KIV_SIM_GPU_SHADER_CORE_H
#define KIV_SIM_GPU_SHADER_CORE_H

#include <cstdint>
#include <string>

#include "sc/emit/isa_fields.h"
#include "sim/gpu/scratch_memory.h"

struct HwlTilingConfig;

namespace sim::gpu {

inline constexpr uint32_t kWaveLanes = 64;
inline constexpr uint32_t kGprCount = 128;

// Reads `dwords` 32-bit words of the program from dword `offset` of its image; null when they
// are not all inside it.
using CodeReader = const uint32_t* (*)(void* user, uint32_t offset, uint32_t dwords);

// Writes `bytes` bytes at a GPU address; false when they are not all inside GPU memory.
using MemoryWriter = bool (*)(void* user, uint64_t address, const void* data, uint32_t bytes);
// Reads `bytes` bytes at a GPU address; false when they are not all inside GPU memory.
using MemoryReader = bool (*)(void* user, uint64_t address, void* data, uint32_t bytes);

// Reads constant `index` (four words) of constant buffer `buffer`; false when that buffer is not
// bound or the constant lies outside it.
using ConstBufferReader = bool (*)(void* user, uint32_t buffer, uint32_t index, uint32_t* out);

// The seven words of fetch resource `resource` (a buffer, or a texture of a texture fetch); null
// when the resource is not bound. The memory they describe is read through the dispatch's reader.
using ResourceReader = const uint32_t* (*)(void* user, uint32_t resource);

// The three words of sampler `sampler` of the stage; null when it is not bound.
using SamplerReader = const uint32_t* (*)(void* user, uint32_t sampler);

// Sets a thread's registers before it runs, after the ids of register 0: gpr[r * 4 + channel].
using ThreadStartHook = void (*)(void* user, uint32_t group, uint32_t thread, uint32_t* gpr);

// Sees each thread's registers when it ends: gpr[r * 4 + channel].
using ThreadEndHook = void (*)(void* user, uint32_t group, uint32_t thread, const uint32_t* gpr);

// Receives one thread's export: type 0 pixel, 1 position, 2 parameter; `index` the array base plus
// the register's place in the burst; `written` bit c set where channel c was exported (a masked
// select writes nothing); value[c] holds the channel, 0.0 and 1.0 selects included.
using ExportHook = void (*)(void* user, uint32_t type, uint32_t index, uint32_t group, uint32_t thread,
                            const uint32_t* value, uint32_t written);

struct ComputeDispatch {
    const IsaFieldTable* fields = nullptr;
    CodeReader code = nullptr;
    void* codeUser = nullptr;
    // The fetch subroutine that CALL_FS words run (from its first word; its RETURN goes back), and
    // the buffer resources its vertex fetches read (with the resource reader's user); without
    // them such a call is an error.
    CodeReader fetchCode = nullptr;
    void* fetchCodeUser = nullptr;
    ResourceReader fetchResource = nullptr;
    uint32_t threadsPerGroup = 0;
    uint32_t groups = 0;
    // Pixels: threads come in 2 x 2 quads of four consecutive threads (4q the top-left pixel, 4q + 1
    // the one to its right, 4q + 2 the one below it, 4q + 3 the bottom right), which derivatives and
    // implicit-level samples read across; threadsPerGroup is then a multiple of 4. Without quads
    // such reads are errors.
    bool quads = false;
    // Per thread, non-zero for a helper: a lane that runs so that its quad's derivatives exist but
    // whose exports and memory writes are dropped. Null: none.
    const uint8_t* helper = nullptr;
    // Per thread, set to 1 when a kill took the thread out and to 0 otherwise. Null: not reported.
    uint8_t* killed = nullptr;
    bool packedThreadIds = false;  // the thread-id set-up of bit 15 of context register 0x290
    // The constant file, four words per entry; reads past `constEntries` are errors.
    const uint32_t* constFile = nullptr;
    uint32_t constEntries = 0;
    // Constant buffers that ALU clauses lock into their two constant-cache banks; without a reader
    // a constant-cache read is an error.
    ConstBufferReader constBuffer = nullptr;
    void* constBufferUser = nullptr;
    // Buffer resources that vertex fetches read, texture resources that texture fetches read;
    // without a reader such a fetch is an error.
    ResourceReader resource = nullptr;
    void* resourceUser = nullptr;
    // Samplers that texture samples read; without a reader a sample is an error.
    SamplerReader sampler = nullptr;
    void* samplerUser = nullptr;
    // The tiling configuration that places texels; without one a texture fetch is an error.
    const HwlTilingConfig* tiling = nullptr;
    // The 32 boolean constants that jumps with condition 2 (taken when the constant is false) or
    // 3 (taken when it is true) test; a condition on them is an error unless they are bound.
    uint32_t boolConsts = 0;
    bool boolConstsBound = false;
    // Loop constants, one word each: the iteration count in bits 0-11, the initial value in 12-23
    // and the step in 24-31 (a signed byte). A loop start reads the entry its word names; the
    // initial value and the step give the loop index that operands of index mode 4 add to their
    // register. Without loop constants a loop runs until every lane has left it, and has no index.
    const uint32_t* loopConsts = nullptr;
    uint32_t loopConstEntries = 0;
    // The global buffer that memory-ring writes reach; none when its size is 0.
    uint64_t globalBase = 0;
    uint64_t globalBytes = 0;
    MemoryWriter write = nullptr;
    MemoryReader read = nullptr;  // ring reads, and the memory fetch resources describe
    void* memoryUser = nullptr;
    // The threads' scratch memory, reached through the same reader and writer; without it a
    // scratch word is an error.
    ScratchMemory scratch;
    ThreadStartHook onThreadStart = nullptr;
    ThreadEndHook onThreadEnd = nullptr;
    // Exports of colour, position and parameters; without a hook they are errors.
    ExportHook onExport = nullptr;
    // Control-flow words a wavefront may run before the run counts as runaway.
    uint32_t maxCfSteps = 1u << 22;
    // Asked between wavefronts and every 65536 control-flow words of one: false stops the run where
    // it is (it then fails with "the run was stopped"). Null: the run goes to its end.
    bool (*proceed)() = nullptr;
    void* hookUser = nullptr;
};

struct RunStats {
    uint64_t cfWords = 0;
    uint64_t aluGroups = 0;
};

bool RunCompute(const ComputeDispatch& d, std::string* why, RunStats* stats = nullptr);

// An image held in memory of `dwords` words: a CodeReader with `user` pointing to this.
struct CodeImage {
    const uint32_t* words;
    uint32_t dwords;
    static const uint32_t* Read(void* user, uint32_t offset, uint32_t dwords);
};

}  // namespace sim::gpu

#endif
