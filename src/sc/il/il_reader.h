// IL input and token reader.
//
// ILReader hands the IL-to-IR translator one IL instruction at a time. Besides framing the tokens
// (instruction, operand and modifier tokens, per-opcode exceptions, repeated operands) it drops
// comments, records constant definitions, folds IL_OP_IFC / IL_OP_IFNZ on known values, rewrites the
// conditional break, call and return forms into an if-region around the plain form, drops code after
// an unconditional break, continue or return, delivers a switch's default clause last, and inlines
// subroutine calls when asked to.
//
// The stream is outside input. Every fault (a stream without IL_OP_END, an instruction that runs past
// the stream, unbalanced constructs, a break outside any construct, fields that would index past a
// table, a call of an undefined function) ends the read with kILReaderErrorCode: the reader stops,
// reports through the fail sink (which may leave by a long jump; the reader owns nothing outside its
// arena) and from then on yields nothing. Nothing is read past the stream.
//
// Framing of an operand, in stream order: the operand token; one word for its bit 31 (the high
// half of the register number); its modifier (bit 22); its relative address (bits 23-24: 1 an
// address token, 2 an index operand); its second address part (bit 25: for a source an
// operand-style token with its own modifier, relative address, one token for its bit 25 and
// immediate; for a destination of register type 33 one token); its immediate (bit 26).
//
// Hot path: the reader runs for every module load. It allocates only when a stack grows deeper than
// before, when a constant is defined, and once per construct depth; never per token.
#pragma once

#include <cstdint>

#include "il/il_opcode_table.h"
#include "il/il_tokens.h"
#include "sc/support/arena.h"
#include "sc/support/grow_array.h"

class Compiler;
class ILReader;

// Internal error code of a malformed IL stream (the translator's code; client result 6).
constexpr int32_t kILReaderErrorCode = 5;

// What went wrong, for tests and diagnostics; every fault reports kILReaderErrorCode.
enum ILReaderFault : uint8_t {
    IL_FAULT_NONE = 0,
    IL_FAULT_MISSING_END,          // the stream ended where an instruction should start
    IL_FAULT_PAST_STREAM,          // an instruction or a count runs past the stream
    IL_FAULT_SHORT_HEADER,         // fewer than the two header words
    IL_FAULT_UNKNOWN_OPCODE,       // an opcode no table row knows
    IL_FAULT_CONTROL_FIELD,        // a control field that names no row (matrix shape)
    IL_FAULT_RELATIONAL_CODE,      // a comparison code other than 0-5
    IL_FAULT_STRAY_BREAK,          // a break outside any loop or switch
    IL_FAULT_UNBALANCED,           // ELSE/ENDIF/ENDLOOP/ENDSWITCH/CASE/DEFAULT/RET without their construct
    IL_FAULT_UNDEFINED_FUNCTION,   // a call of a function the stream does not define
    IL_FAULT_TOO_LONG,             // an instruction longer than the token buffer
    IL_FAULT_BUDGET,               // inlining made the program longer than any real one
};

// Settings taken from the compiler's options and retry state.
struct ILReaderSettings {
    bool dropDefinitions = false;  // option 0: IL_OP_DEF and IL_OP_DEFB are consumed
    bool foldConstants = false;    // option 1: definitions are recorded and IL_OP_IFC folds on them
    bool inlineCalls = false;      // retry mode byte C: subroutine calls are inlined
    // When set, the byte is read at each use instead of inlineCalls: the retry state sets its mode
    // bytes after the reader is built.
    const uint8_t* inlineCallsByte = nullptr;
    // Instructions the reader may read, inlined copies included; more ends the read with a fault
    // (calls nested 32 deep can multiply a program beyond any real one).
    uint32_t readBudget = 1u << 22;
    // Called once on the first fault with kILReaderErrorCode; may not return.
    void (*failSink)(void* context, int32_t code) = nullptr;
    void* failContext = nullptr;
};

// The compile input (attempt arena): the IL program split into its shaders' token streams.
struct ILInput : ArenaObject {
    Compiler* compiler;
    uint32_t typeFlags;       // shader type 0 -> 2, 1 -> 4, 2 -> 16, 3 -> 64
    uint32_t shaderCount;     // 1
    const uint32_t* streams[2];
    uint32_t streamWords[2];  // length of each stream in words
    const uint32_t** moreStreams;  // shaders 2 and up: none
    uint32_t reserved;

    // Null with *fault set when the program is shorter than its header or names no shader type.
    static ILInput* Create(Arena* attemptArena, Compiler* compiler, const void* program, uint32_t sizeBytes,
                           ILReaderFault* fault);
    // Gives the input back to its arena.
    void Release();
};

// Reader settings of the compile in progress: option 0 drops definitions, option 1 folds on them,
// the retry state's mode byte C inlines calls, and a fault ends the attempt through Compiler::Fail.
ILReaderSettings scILReaderSettings(Compiler* compiler);
// The compile input of an IL program of sizeBytes bytes, from the attempt arena; a program shorter
// than its header or of no shader type ends the attempt with kILReaderErrorCode.
ILInput* scBuildILInput(Compiler* compiler, const void* program, uint32_t sizeBytes);
// A reader of shader i of the input, from the pass arena, set up for the compile in progress; the
// header's shader type selects the stage's target.
ILReader* scCreateILReader(Compiler* compiler, const ILInput* input, uint32_t shader);

// Opening instructions of the reader's nesting tests.
bool scIlOpensConstruct(uint32_t token);
// An operand of register type 16 names register 15 on targets with flag 0x80.
uint32_t scAdjustOperandToken(uint32_t token, bool targetFlag80);

class ILReader : public ArenaObject {
public:
    static constexpr uint32_t kMaxTokens = 256;      // one instruction as delivered
    static constexpr uint32_t kMaxOperandTokens = 16;
    static constexpr uint32_t kMaxSources = 6;
    static constexpr uint32_t kMaxRepeat = 3;
    static constexpr uint32_t kMaxInlineDepth = 32;
    static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

    // The stream may sit at any byte address; words is its length, past which nothing is read. The
    // two header words are taken here (ShaderType).
    ILReader(const void* stream, uint32_t words, Arena* passArena, const ILReaderSettings& settings);
    ~ILReader();
    ILReader(const ILReader&) = delete;
    ILReader& operator=(const ILReader&) = delete;

    // A second stream read after the first one ends (never set by the compiler).
    void SetStream(const void* stream, uint32_t words);

    // Reads the next instruction the translator must see; false at the end or after a fault.
    bool NextToken();
    bool AtStreamEnd() const { return state_ == kStateSecondStream; }

    uint32_t HeaderWord() const { return header_; }
    uint32_t VersionWord() const { return version_; }
    uint32_t ShaderType() const { return ILVersionToken::kShaderType.Get(version_); }

    // The current instruction, framed as in the stream (repeated copies are kept apart).
    uint32_t CurrentOpcode() const { return ILInstrToken::kOpcode.Get(tokens_[0]); }
    const uint32_t* Tokens() const { return tokens_; }
    uint32_t* MutableTokens() { return tokens_; }
    uint32_t TokenCount() const { return count_; }
    uint32_t LiteralStart() const { return literalStart_; }
    uint32_t LiteralCount() const { return literalCount_; }
    bool FetchFlag() const { return fetchFlag_; }
    // Destination copy k (0 the operand itself); null when absent. Tokens may be rewritten in place.
    uint32_t DestCount() const { return dstCount_; }
    uint32_t* Dest(uint32_t k) const { return k < dstCount_ && k <= kMaxRepeat ? dst_[k] : nullptr; }
    // Source i, copy k (0 the operand itself).
    uint32_t SourceCount() const { return srcCount_; }
    uint32_t SourceCopies(uint32_t i) const { return i < srcCount_ ? srcCopies_[i] : 0; }
    uint32_t* Source(uint32_t i, uint32_t k = 0) const {
        return i < srcCount_ && k <= srcCopies_[i] && k <= kMaxRepeat ? src_[i][k] : nullptr;
    }
    const void* StreamOrigin() const { return origin_; }
    uint32_t StreamWords() const { return words_; }
    // Word offset (from the stream's start) of the current instruction; kNoPosition when injected.
    uint32_t InstructionPosition() const { return instrStart_; }

    // Opcode of the innermost open construct (loop, while, switch, inlined call); 241 when none.
    uint32_t PushbackTop() const;
    uint32_t InlineDepth() const { return inlineDepth_; }
    // Open if constructs whose condition is not folded.
    int32_t OpenIfCount() const { return openIfs_; }
    uint32_t FinishedCount() const { return finished_; }

    // Constant records: labels (booleans), list A (float constants) and list B (integer constants).
    void AddLabel(int32_t key, int32_t value);
    int32_t FindLabel(int32_t key) const;
    void AddLiteralRecord(int32_t key, const uint32_t values[4]);
    void AddLiteralRecord2(int32_t key, const uint32_t values[4]);
    // The four components of list A's record for key after the source modifier (null: none); false
    // when the key is absent or the modifier is refused.
    bool ReadLiteral(int32_t key, float result[4], const uint32_t* modifier) const;

    ILReaderFault Fault() const { return fault_; }
    int32_t ErrorCode() const { return fault_ == IL_FAULT_NONE ? 0 : kILReaderErrorCode; }

private:
    enum : uint8_t { kStateStream = 0, kStatePushback = 1, kStateEnded = 2, kStateSecondStream = 3 };
    enum : uint8_t {
        kModeNormal = 0,
        kModeCallSearch = 1,
        kModeDeadThen = 2,
        kModeDeadElse = 3,
        kModeSkipDefault = 4,
        kModeSkipToEndSwitch = 5,
    };
    struct Construct {
        uint32_t opcode;
        uint8_t inCase;
        uint8_t defaultDone;
        uint32_t resume;      // position of a pending case; 0 none
        int32_t openIfs;
        uint32_t defaultPos;  // 0 none
        uint32_t ifDepth;     // if-stack depth when the construct opened
    };
    struct Record {
        int32_t key;
        uint32_t values[4];
        Record* next;
    };
    struct List {
        Record* head = nullptr;
        Record* tail = nullptr;
    };

    void Fail(ILReaderFault fault);
    bool Inlining() const {
        return settings_.inlineCallsByte ? *settings_.inlineCallsByte != 0 : settings_.inlineCalls;
    }
    bool FetchToken(uint32_t i);
    bool Take();
    bool ReadInstruction();
    bool ReadOperand(bool destination);
    bool ReadIndexOperand();
    bool ReadDimensionPart();
    void MakeCopies(uint32_t start, uint32_t length, uint32_t repeat, uint32_t** refs);
    bool EndOfProgram();
    void StartSecondStream();
    void ResetPushback();

    // Returns true when the current instruction goes to the translator, false when consumed.
    bool Process(uint32_t op);
    bool ConsumeInMode(uint32_t op);
    bool SkipConsumes(uint32_t op);
    bool HandleIfc();
    bool HandleIfnz();
    bool HandleBreak();
    bool HandleCall();
    bool HandleRet();
    bool HandleRetDyn();
    bool HandleCase();
    bool HandleDefault();
    bool HandleEndSwitch();

    void PushIf(uint32_t value);
    Construct* Innermost() const;
    Construct* PushConstruct(uint32_t opcode);
    void PopConstruct();
    Construct* InnermostSwitch(uint32_t op);
    void InjectTokens2(uint32_t extra, uint32_t resumeAt);
    void InjectTokens3(uint32_t opcode, uint32_t n, uint32_t extra);
    void InjectTokens4(uint32_t opcode, uint32_t n, uint32_t extra, uint32_t operand);
    void PushFrame(uint32_t resumeAt);
    void RebuildAs(uint32_t opcode, bool withLiteral, uint32_t literal);
    void Append(List* list, int32_t key, const uint32_t values[4]);
    bool PlainConstSource(const uint32_t* operand, uint32_t type) const;
    bool FoldSource(const uint32_t* operand, float* value) const;

    Arena* arena_;
    ILReaderSettings settings_;
    const uint8_t* origin_;
    uint32_t words_;
    const uint8_t* second_ = nullptr;
    uint32_t secondWords_ = 0;
    bool secondUsed_ = false;
    uint32_t header_ = 0;
    uint32_t version_ = 0;
    uint32_t first_ = kILHeaderWords;
    uint32_t cursor_ = kILHeaderWords;
    uint8_t state_ = kStateStream;
    uint8_t mode_ = kModeNormal;
    uint32_t modeDepth_ = 0;
    int32_t searchedFunction_ = 0;
    bool skip_ = false;
    int32_t skipDepth_ = 0;
    int32_t openIfs_ = 0;
    int32_t openLoops_ = 0;
    bool dynamicReturn_ = false;
    uint32_t inlineDepth_ = 0;
    uint32_t finished_ = 0;
    uint32_t budget_;
    ILReaderFault fault_ = IL_FAULT_NONE;

    List labels_;
    List literalsA_;
    List literalsB_;
    GrowArray ifStack_;       // per open if: value (0 unfolded, 1 folded true, 2 folded false) | depth << 2
    GrowArray constructs_;    // Construct* of the open constructs
    GrowArray pool_;          // Construct* made so far, one per depth
    GrowArray callStack_;     // three words per inlined call
    GrowArray pushback_;
    GrowArray called_;        // function numbers called (not inlined)
    GrowArray defined_;       // function numbers defined

    // The current instruction.
    uint32_t instrStart_ = kNoPosition;
    uint32_t count_ = 0;
    uint32_t literalStart_ = 0;
    uint32_t literalCount_ = 0;
    bool fetchFlag_ = false;
    uint32_t dstCount_ = 0;
    uint32_t srcCount_ = 0;
    uint32_t srcCopies_[kMaxSources] = {};
    uint32_t* dst_[1 + kMaxRepeat] = {};
    uint32_t* src_[kMaxSources][1 + kMaxRepeat] = {};
    uint32_t copyUsed_ = 0;
    uint32_t tokens_[kMaxTokens] = {};
    uint32_t copies_[(1 + kMaxSources) * kMaxRepeat * kMaxOperandTokens] = {};
};
