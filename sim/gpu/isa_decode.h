// Decoder of the unified shader units' machine words for the simulated GPU.
//
// Every field is read through the project's generated IsaFieldTable, the same one the assembler
// writes with. A word the decoder cannot place, or a field value that means nothing, is refused
// with a message: the simulated GPU never guesses what a program meant.
#ifndef KIV_SIM_GPU_ISA_DECODE_H
#define KIV_SIM_GPU_ISA_DECODE_H

#include <cstdint>
#include <string>

#include "sc/emit/isa_fields.h"

namespace sim::gpu {

// Control-flow instruction codes of plain words.
enum CfCode : uint32_t {
    kCfNop = 0,
    kCfTex = 1,
    kCfVtx = 2,
    kCfVtxB = 3,
    kCfLoopStart = 4,
    kCfLoopEnd = 5,
    kCfLoopStartDefault = 6,
    kCfLoopStartB = 7,
    kCfLoopContinue = 8,
    kCfLoopBreak = 9,
    kCfJump = 10,
    kCfPush = 11,
    kCfElse = 13,
    kCfPop = 14,
    kCfCall = 18,
    kCfReturn = 20,
};

// Clause-of-ALU codes.
enum CfAluCode : uint32_t {
    kCfAlu = 8,
    kCfAluPushBefore = 9,
    kCfAluPopAfter = 10,
    kCfAluPop2After = 11,
    kCfAluContinue = 13,
    kCfAluBreak = 14,
    kCfAluElseAfter = 15,
};

enum class CfKind : uint8_t { kPlain, kAlu, kExport };

// What a memory word (scratch 36, reduction 37, ring write 38, ring access 58) does. Types 0 and 1
// write (1 indexed). Types 2 and 3 (3 indexed) are writes that ask for an acknowledgement on the
// ring-write code and on the variants whose reads go through fetch clauses (revision B and
// generation 2); on revision A, which has no acknowledged writes, they are reads.
enum class MemAccess : uint8_t { kNone, kWrite, kRead };

struct CfWord {
    CfKind kind = CfKind::kPlain;
    uint32_t inst = 0;       // CfInst, CfAluInst or CfExportInst
    uint32_t addr = 0;       // jump target or clause address, 8-byte units
    uint32_t count = 0;      // words of the clause (ALU) or fetch instructions (fetch), not minus 1
    uint32_t popCount = 0;
    uint32_t cfConst = 0;
    uint32_t cond = 0;
    uint32_t callCount = 0;
    bool endOfProgram = false;
    bool wholeQuad = false;
    bool validPixel = false;  // plain words: CfValidPixelMode
    // Clause-of-ALU constant-cache locks.
    uint32_t kcacheBank[2] = {};
    uint32_t kcacheMode[2] = {};
    uint32_t kcacheAddr[2] = {};
    // Export and memory words.
    uint32_t arrayBase = 0;
    uint32_t exportType = 0;
    uint32_t rwGpr = 0;
    uint32_t indexGpr = 0;
    uint32_t elemSize = 0;
    uint32_t sel[4] = {};     // swizzle form
    uint32_t arraySize = 0;   // buffer form
    uint32_t compMask = 0;    // buffer form
    uint32_t burstCount = 0;  // registers, not minus 1
    MemAccess mem = MemAccess::kNone;
    bool memIndexed = false;      // the element index adds channel x of IndexGpr
    bool memAcknowledged = false;
};

struct AluSource {
    uint32_t sel = 0;
    uint32_t chan = 0;
    bool neg = false;
    bool abs = false;
    bool rel = false;  // the register is sel plus the address register's channel IndexMode
};

struct AluWord {
    bool op3 = false;
    uint32_t opcode = 0;    // OP2: AluOpcode; OP3: the operation with the output modifier taken out
    uint32_t omod = 0;      // 0 none, 1 times 2, 2 times 4, 3 divided by 2
    AluSource src[3];       // src[2] only in OP3 words
    uint32_t dstGpr = 0;
    uint32_t dstChan = 0;
    bool dstRel = false;    // the register written is dstGpr plus the address register's channel
    uint32_t indexMode = 0; // of relative operands: 0-3 the address register's channel x-w, 4 the loop index
    bool writeMask = false; // OP3 words always write
    bool clamp = false;
    bool last = false;
    uint32_t predSel = 0;
    bool updatePred = false;
    bool updateExecMask = false;
    uint32_t bankSwizzle = 0;
};

enum class FetchKind : uint8_t { kVertex, kMemRead, kLdsRead, kLdsWrite, kTexture };

// A 128-bit fetch-clause word: the fields the kinds share, named after the vertex layout.
struct FetchWord {
    FetchKind kind = FetchKind::kVertex;
    uint32_t inst = 0;       // VtxInst, MemReadInst, LdsReadInst, LdsWriteInst or TexInst
    uint32_t resource = 0;   // vertex buffer or texture resource index
    uint32_t sampler = 0;    // texture
    uint32_t srcGpr = 0;
    uint32_t srcSel[4] = {};  // vertex and memory reads: x only
    uint32_t dstGpr = 0;
    uint32_t dstSel[4] = {};  // 0-3 channel, 4 zero, 5 one, 7 not written
    uint32_t offset = 0;      // vertex: byte offset; memory read: array base
    uint32_t op = 0;          // memory and local-memory operation
    bool indexed = false;     // memory read
    uint32_t arraySize = 0;   // memory read: MemReadArraySize
    uint32_t megaFetchCount = 0;  // vertex: bytes fetched minus 1
    bool coordNormalized[4] = {};  // texture: coordinates x, y, z, w in [0, 1] across the texture
    uint32_t texelOffset = 0;      // texture: the three offset fields ORed (0 when none)
};

// Codes whose meaning the decoder knows; the executor handles exactly these.
const char* CfCodeName(uint32_t code);
const char* CfAluCodeName(uint32_t code);
const char* CfExportCodeName(uint32_t code);
const char* AluOp2Name(uint32_t opcode);
const char* AluOp3Name(uint32_t opcode);

// Each returns false with *why set when the word cannot be placed. w points to w0.
bool DecodeCfWord(const IsaFieldTable& t, const uint32_t* w, CfWord* out, std::string* why);
bool DecodeAluWord(const IsaFieldTable& t, const uint32_t* w, AluWord* out, std::string* why);
// `textureClause`: the word belongs to a texture clause (plain code 1), else to a vertex clause.
bool DecodeFetchWord(const IsaFieldTable& t, const uint32_t* w, bool textureClause, FetchWord* out, std::string* why);

}  // namespace sim::gpu

#endif
