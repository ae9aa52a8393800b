// The shader compiler's client interface: four entry points and the records that cross them.
//
// The runtime's IL compile front is the only client. It creates a compiler for the device's chip,
// sets client flags on a zeroed CompileRequest, compiles once into a zero-filled ShaderRecord that it
// allocated, reads the record back and destroys the compiler. Every block the compiler holds comes
// from the creation record's alloc callback and goes back through its free callback.
// All words are 32 bits; pointers are 32-bit (the library is built for 32-bit x86).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Passed as the third argument of scCreateCompiler; not examined.
constexpr uint32_t SC_INTERFACE_VERSION = 0x10001;

// The compiler's target kinds. 0 and 4 have no target; 11 is reached only as an explicit kind.
enum ScTargetKind : int32_t {
    SC_TARGET_NONE = 0,
    SC_TARGET_OBEL_1 = 1,
    SC_TARGET_OBEL_2 = 2,
    SC_TARGET_OBEL_3 = 3,
    SC_TARGET_IXAR_1A = 5,
    SC_TARGET_IXAR_1BC = 6,
    SC_TARGET_IXAR_1E = 7,
    SC_TARGET_IXAR_2AC = 8,
    SC_TARGET_IXAR_1D = 9,
    SC_TARGET_IXAR_2B = 10,
    SC_TARGET_UNIFIED_2 = 11,
};

// Client result codes of scCompile (and of scDestroyCompiler for a null handle).
enum ScResult : int32_t {
    SC_OK = 0,
    SC_RESULT_OUT_OF_MEMORY = 2,
    SC_RESULT_NULL_HANDLE = 3,
    SC_RESULT_BAD_INPUT_SLOT = 4,
    SC_RESULT_FAILED = 5,
    SC_RESULT_TRANSLATION = 6,
    SC_RESULT_LOOP_NESTING = 7,
    SC_RESULT_BOOL_CONST_RANGE = 8,
    SC_RESULT_FLOAT_CONST_RANGE = 9,
    SC_RESULT_INT_CONST_RANGE = 10,
    SC_RESULT_SCHEDULER = 11,
    SC_RESULT_NO_TARGET = 12,
    SC_RESULT_REGISTER_ALLOCATION = 20,
};

// Callbacks. Every one gets the creation record's user data first.
typedef void* (*ScAllocFn)(void* user, uint32_t size);                   // zero-filled block or null
typedef int32_t (*ScFreeFn)(void* user, void* block);                    // result ignored
typedef int32_t (*ScQueryHookFn)(void* user, uint32_t a, uint32_t b);    // never called
typedef void (*ScNotifyFn)(void* user, uint32_t a, uint32_t b, uint32_t c);  // never called
typedef void* (*ScFileOpenFn)(void* user, const char* name, int32_t mode);   // 1 "r", 2 "w", 3 "r+"
typedef int32_t (*ScFileCloseFn)(void* user, void* file);
typedef uint32_t (*ScFileWriteFn)(void* user, void* file, const void* buffer, uint32_t size, uint32_t ignored);
typedef uint32_t (*ScFileReadFn)(void* user, void* file, void* buffer, uint32_t size);
// Allocates size zero-filled bytes and stores the block's address at *place; null on failure with
// *place untouched.
typedef void* (*ScAllocOutputBlockFn)(void* user, uint32_t size, void** place);

// The creation record, 21 words.
struct CompilerCreateInfo {
    int32_t chipFamily;          // kernel chip family id; -1: use explicitTargetKind
    int32_t chipRevision;
    int32_t explicitTargetKind;  // ScTargetKind, read only when chipFamily is -1
    uint32_t vertexLengthLimit;  // instruction slots; 0 = the target's default
    uint32_t pixelLengthLimit;   // instruction slots; 0 = the target's default
    uint32_t unused5[5];
    uint32_t reserved;           // not read (the runtime stores 1)
    void* userData;
    ScAllocFn alloc;             // required
    ScFreeFn free;               // required
    ScQueryHookFn queryHook;     // required, never called
    ScNotifyFn notify;           // optional, never called
    ScFileOpenFn fileOpen;       // required, never called
    ScFileCloseFn fileClose;     // required, never called
    ScFileWriteFn fileWrite;     // required, never called
    ScFileReadFn fileRead;       // required, never called
    ScAllocOutputBlockFn allocOutputBlock;  // optional; the emitters' machine-code block
};
static_assert(sizeof(CompilerCreateInfo) == 84, "CompilerCreateInfo is 21 words");

// The creation out record: checked for presence only, never written.
struct CompilerCreateOut {
    uint32_t words[3];
};

// The client's input record, 232 bytes, zeroed by the client. Pairs: element 0 serves vertex and
// geometry shaders, element 1 pixel and compute shaders.
struct CompileRequest {
    const uint32_t* recordListB[2];       // arrays of four-word records
    uint32_t unused2[2];
    uint32_t recordListBCount[2];
    uint32_t unused6[2];
    const uint32_t* flagWordList[2];      // one word per index
    uint32_t unused10[2];
    uint32_t flagWordListCount[2];
    uint32_t unused14[2];
    const uint32_t* recordListA[2];       // arrays of four-word records (literal definitions)
    uint32_t unused18[2];
    uint32_t recordListACount[2];
    uint32_t unused22[6];
    const uint32_t* settings;             // the client's settings block, may be null
    const uint32_t* ilProgram;            // IL token stream
    uint32_t ilSize;                      // bytes of the IL stream; the reader never reads past it
    uint32_t clientFlags[2];              // flags 0 to 54, set with scSetFlag
    uint32_t floatLiteralRegs[8];         // 256-bit sets of constant registers free for literals
    uint32_t intLiteralRegs[8];
    uint32_t boolLiteralRegs[8];
    void* scratchBlock;
};
static_assert(sizeof(CompileRequest) == 232, "CompileRequest is 232 bytes");
static_assert(offsetof(CompileRequest, settings) == 112 && offsetof(CompileRequest, clientFlags) == 124 &&
                  offsetof(CompileRequest, floatLiteralRegs) == 132 && offsetof(CompileRequest, scratchBlock) == 228,
              "CompileRequest field offsets");

// Bit 10 of the settings block's first word turns off an output feature that the targets query.
constexpr uint32_t SC_SETTINGS_FLAG_BIT10 = 1u << 10;
// The settings block's mode word (the runtime's block holds 2).
constexpr uint32_t SC_SETTINGS_MODE_WORD = 25;

// Further words of the settings block, read by the unified targets. 0 in a word asks for nothing:
// the runtime's block leaves them all 0.
enum ScSettingsWord : uint32_t {
    // Bit 8: outputs are listed per emit; otherwise bit 4: output trees are copied per vertex, bit
    // 2: inputs and constants are numbered for one request serving the stages.
    SC_SETTINGS_STAGE_FLAGS = 11,
    SC_SETTINGS_RING = 12,            // non-zero: the vertex shader writes its outputs to the ring
    SC_SETTINGS_STAGE_VALUE_A = 13,   // three stage values (the third taken less 128)
    SC_SETTINGS_STAGE_VALUE_B = 14,
    SC_SETTINGS_STAGE_VALUE_C = 15,
    SC_SETTINGS_OPTION_A = 16,
    SC_SETTINGS_OPTION_B = 17,
    SC_SETTINGS_EXPORT_BASE = 18,
    SC_SETTINGS_PRIMITIVE_MODE = 19,  // 2: the vertex shader also outputs the primitive id
    SC_SETTINGS_EXPORT_MAP = 26,          // entries of the stream-out export map; 0: no map
    SC_SETTINGS_EXPORT_MAP_ENTRIES = 27,  // four words each: output key, start, type, channel mask
};
constexpr uint32_t SC_SETTINGS_STAGE_FLAG_PER_SOURCE = 2, SC_SETTINGS_STAGE_FLAG_PER_VERTEX = 4,
                   SC_SETTINGS_STAGE_FLAG_PER_EMIT = 8;
// Entries of the export map at most (a larger count reads as this many).
constexpr uint32_t SC_SETTINGS_EXPORT_MAP_MAX = 32;

// Entry of the float, integer and boolean literal lists of a ShaderRecord (44 bytes).
struct ScLiteralEntry {
    uint32_t reg;      // register number
    uint32_t channel;  // 0 to 3
    int32_t kind;      // float 1, integer 0, boolean 2; resource entries 22 to 30; reference: low half
    uint32_t word3;    // resource entries: record word 4
    uint32_t word4;    // reference: high half; resource entries: record word 1
    uint32_t word5;    // resource entries: record word 2
    uint32_t value;    // the channel's 32-bit value
    uint32_t unused7;
    uint32_t extra[3]; // resource entries: record words 9, 6 and 7 (0 where -1)
};
static_assert(sizeof(ScLiteralEntry) == 44, "literal list entry is 44 bytes");

// Entry of the per-register tables (20 bytes).
struct ScRegisterEntry {
    uint32_t reg;
    uint32_t value[4];  // boolean table: one byte each, widened
};
static_assert(sizeof(ScRegisterEntry) == 20, "register table entry is 20 bytes");

// Sizes of the result record by the stage compiled.
constexpr uint32_t SC_RECORD_SIZE_PIXEL = 2020;
constexpr uint32_t SC_RECORD_SIZE_VERTEX = 3304;
constexpr uint32_t SC_RECORD_SIZE_GEOMETRY = 3088;
constexpr uint32_t SC_RECORD_SIZE_COMPUTE = 1160;

// The shader types written into a ShaderRecord.
enum ScShaderType : uint32_t {
    SC_SHADER_VERTEX = 0,
    SC_SHADER_PIXEL = 1,
    SC_SHADER_GEOMETRY = 2,
    SC_SHADER_COMPUTE = 3,
};

// Literal and table kinds: element 0 float, 1 integer, 2 boolean.
enum ScConstClass : uint32_t { SC_CONST_FLOAT = 0, SC_CONST_INT = 1, SC_CONST_BOOL = 2 };

// The result record of one compile: allocated and zero-filled by the client, written by the
// compiler. These are the fields common to every stage; the stage-specific words follow up to the
// record's size and belong to the targets and the client.
struct ShaderRecord {
    uint32_t size;                  // bytes of the record
    uint32_t statistics[18];        // emitter's code statistics
    uint32_t listCapacity[3];       // float, integer, boolean literal lists (client)
    uint32_t listCount[3];          // entries used (compiler)
    ScLiteralEntry* list[3];        // client-allocated
    uint32_t tableCapacity[3];      // per-register tables (client)
    uint32_t tableCount[3];
    ScRegisterEntry* table[3];
    uint32_t unused37[2];
    uint32_t floatConstUsed[8];     // constant registers the program reads (C and K)
    uint32_t boolConstUsed[8];      // B
    uint32_t intConstUsed[8];       // I and KI
    uint32_t shaderType;            // ScShaderType
    int32_t targetKind;             // the handle's ScTargetKind
    uint32_t unused65[2];
    uint32_t samplerMask;           // bit i: texture index i (0 to 15) used
    uint32_t unused68;
    uint32_t samplerResources[16][4];  // 128-bit resource set per texture index
    uint32_t mergeCount;            // successful merges of partial writes
    uint32_t unused134[2];
    void* codeBlock;                // the client points it at the record itself (no block yet)
    void* codeBlockPlace;           // place argument of the output-block allocator
    uint32_t unused138[2];
    uint32_t codeSize;              // bytes of machine code
    // Stage-specific words follow.
};
static_assert(sizeof(ShaderRecord) == 564, "common part of the result record");
static_assert(offsetof(ShaderRecord, floatConstUsed) == 156 && offsetof(ShaderRecord, shaderType) == 252 &&
                  offsetof(ShaderRecord, samplerMask) == 268 && offsetof(ShaderRecord, codeBlock) == 544,
              "ShaderRecord field offsets");

// Stage words of the result record, after the common part. The emitters fill them; the client
// turns them into program-information pairs. R0-R9 are the stage's hardware register words.
constexpr uint32_t SC_STAGE_REGISTER_WORDS = 10;
constexpr uint32_t SC_MAX_STAGE_IO = 32;

struct ScPixelInput {
    uint32_t semantic[2];     // usage and usage index
    uint32_t interpolation;   // interpolation word (bits 10-12 carry the mode)
};

struct ScPixelStage {
    uint32_t r[SC_STAGE_REGISTER_WORDS];  // R9: scratch registers needed
    uint32_t inputCount;
    ScPixelInput inputs[SC_MAX_STAGE_IO];
    uint32_t pixelWord;    // 16 bits, repeated in both halves of the last input key
    uint32_t maskWord;     // one hexadecimal digit per render target
    uint32_t controlWord;
};

// Export-semantic entry of the vertex stage; the client fills index = entry number and 0xFF in
// the two bytes after it before the compile.
struct ScExportSemantic {
    uint8_t usage;
    uint8_t index;
    uint8_t unused[2];
    uint32_t reg;
};
static_assert(sizeof(ScExportSemantic) == 8, "export-semantic entry is 8 bytes");

struct ScVertexStage {
    uint32_t r[SC_STAGE_REGISTER_WORDS];
    uint32_t inputCount;
    uint32_t exportCount;
    uint32_t outputVectorCount;
    uint32_t vertexFlag;
    ScExportSemantic exports[SC_MAX_STAGE_IO];
    uint32_t inputSlots[SC_MAX_STAGE_IO];
};

struct ScComputeStage {
    uint32_t r[SC_STAGE_REGISTER_WORDS];  // R5: MaxScratchRegsNeeded
    uint32_t CsSetupMode;
    uint32_t NumWavefrontPerSIMD;
    uint32_t NumSharedGprTotal;
    uint32_t NumSharedGprUser;
    uint32_t NumThreadPerGroup;
    uint32_t TotalNumThreadGroup;
    uint32_t IsMaxNumWavePerSIMD;
};

// Stage words of the split generations' vertex and pixel units (target kinds 1 to 3). The
// machine code goes to the client's output block (codeBlock, codeSize): the vertex unit's program
// words then its 900-byte flow table, the pixel unit's 38460-byte program block.
constexpr uint32_t SC_SPLIT_INPUT_ENTRIES = 64;
constexpr uint32_t SC_SPLIT_OUTPUT_ENTRIES = 48;
constexpr uint32_t SC_SPLIT_VERTEX_FLOW_TABLE_BYTES = 900;

// An input or output of the program: word 0 holds the kind (bits 0-7), the number (8-15), the
// second number (16-23), the channel mask (24-27) and the valid flag (31).
struct ScSplitIoEntry {
    uint32_t word;
    uint8_t semantic[4];
    uint8_t selects[4];  // source channel of each destination channel; 8 = not used
};
static_assert(sizeof(ScSplitIoEntry) == 12, "split-unit input/output entry is 12 bytes");

struct ScSplitStage {
    // Vertex: the relative-addressing flag, the instruction count, the R and Rt registers written,
    // the last writer of output slot 0, the last reader of a vertex input and the constants read.
    // The pixel unit leaves them 0.
    uint32_t programWords[7];
    uint32_t inputCount;
    ScSplitIoEntry inputs[SC_SPLIT_INPUT_ENTRIES];
    uint32_t outputCount;
    ScSplitIoEntry outputs[SC_SPLIT_OUTPUT_ENTRIES];
};

constexpr uint32_t SC_STAGE_OFFSET = sizeof(ShaderRecord);
static_assert(SC_STAGE_OFFSET + sizeof(ScPixelStage) <= SC_RECORD_SIZE_PIXEL &&
                  SC_STAGE_OFFSET + sizeof(ScVertexStage) <= SC_RECORD_SIZE_VERTEX &&
                  SC_STAGE_OFFSET + sizeof(ScComputeStage) <= SC_RECORD_SIZE_COMPUTE &&
                  SC_STAGE_OFFSET + sizeof(ScSplitStage) <= SC_RECORD_SIZE_PIXEL,
              "stage words fit their records");

struct CompilerHandle;

// Null unless the record is present with its alloc, free, query hook and four file callbacks, and
// the out record is present. The handle is allocated through alloc and freed through free when the
// compiler cannot be built. A handle made for a kind without target is returned; its compiles
// answer SC_RESULT_NO_TARGET.
CompilerHandle* scCreateCompiler(const CompilerCreateInfo* info, CompilerCreateOut* out, uint32_t version);
// Compiles request->ilProgram into record. 3 for a null handle.
int32_t scCompile(CompilerHandle* handle, CompileRequest* request, ShaderRecord* record);
// Releases everything the compiler holds and the handle. 3 for a null handle, else 0.
int32_t scDestroyCompiler(CompilerHandle* handle);
// Sets (on nonzero) or clears bit n of a set of 32-bit words (word n / 32, bit n % 32).
void scSetFlag(uint32_t* bits, uint32_t n, int32_t on);
// 1 when bit n is set, else 0.
int32_t scTestFlag(const uint32_t* bits, uint32_t n);
// The target kind of a chip (family, revision); SC_TARGET_NONE for chips without a target.
int32_t scTargetKindForChip(int32_t chipFamily, int32_t chipRevision);

}  // extern "C"

// The stage words of a record allocated for that stage.
template <typename Stage>
inline Stage* scStageWords(ShaderRecord* record) {
    return reinterpret_cast<Stage*>(reinterpret_cast<uint8_t*>(record) + SC_STAGE_OFFSET);
}
template <typename Stage>
inline const Stage* scStageWords(const ShaderRecord* record) {
    return reinterpret_cast<const Stage*>(reinterpret_cast<const uint8_t*>(record) + SC_STAGE_OFFSET);
}
