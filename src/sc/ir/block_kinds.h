// Block kinds of the structured flow graph and the region constructors.
//
// Loops and if regions keep their shape as blocks of dedicated kinds (headers, footers, break and
// continue blocks, barriers, calls, subroutine entries and exits), so later phases recognise regions
// without analysis and the emitters write structured flow control. Each kind is a class with its own
// answers to the Block kind operations; a kind never changes, and cloning ENTRY, EXIT, ANY, MIRROR,
// SUBR_ENTRY or SUBR_EXIT gives a SIMPLE block. Footers, break and continue blocks keep references to
// their region's header for as long as the region exists.
#pragma once

#include <cstdint>
#include <utility>

#include "sc/ir/block.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_context.h"

// A block of kind T in the per-shader arena.
template <class T, class... Args>
T* scNewBlock(Compiler* compiler, Args&&... args) {
    return new (scIRContext(compiler)->IrShaderArena()) T(std::forward<Args>(args)..., compiler);
}

class EntryBlock final : public Block {
public:
    explicit EntryBlock(Compiler* compiler);
    // Links inst after the declaration cursor; an initial definition without sources becomes the
    // cursor, so initial definitions stay in creation order ahead of everything else.
    void AddInitialDef(IRInst* inst) override;
    bool IsEntry() const override { return true; }
    const char* KindName() const override { return "ENTRY"; }

    IRInst* declCursor;
};

class ExitBlock final : public Block {
public:
    explicit ExitBlock(Compiler* compiler) : Block(compiler) {}
    bool IsExit() const override { return true; }
    const char* KindName() const override { return "EXIT"; }
};

class LoopFooterBlock;
class PostLoopFooterBlock;

// Value type of a loop counter.
enum LoopValueType : int32_t { LOOP_VALUE_INT = 1, LOOP_VALUE_FLOAT = 2 };

class LoopHeaderBlock final : public Block {
public:
    // A loop region: this header with its IR_LOOP_START (counter register I number counterNumber)
    // or, for a WHILE loop, IR_WHILE_START (the compiler's KI register holding -1, read .xxxx), and a
    // new LOOP_FOOTER and POST_LOOP_FOOTER naming it. The footers are not placed in the block list.
    LoopHeaderBlock(int32_t counterNumber, void* object, bool isWhile, Compiler* compiler);
    // Copies the block references, REP flag and flag bytes; initial value and step become unknown
    // (0x7ffffffe) and block flag 0x20 is set. No loop instruction, value type or footers.
    LoopHeaderBlock(const LoopHeaderBlock& other, Compiler* compiler);

    Block* Clone(Compiler* compiler) const override;
    bool IsLoopHeader() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return repFlag ? "REP_HEADER" : "LOOP_HEADER"; }

    // The instruction that supplies the loop count (the definition of the loop instruction's source 1
    // in SSA form, else the first definition of its register); null when there is none.
    IRInst* LoopCountSource() const;
    int32_t LoopCountValue() const;
    int32_t InitValue() const;
    int32_t StepValue() const;
    int32_t FinalValue() const;
    bool HasLiteralBounds() const;
    void SetInitAndStep(int32_t newStep, int32_t init);
    // The body reaches a BREAK unconditionally in its first iteration: walking successor 0 from the
    // first body block over if regions without jumps and over nested loops (cfg_setup_loops.cpp).
    // *first and *last are the first and the last block walked before the BREAK.
    bool FindExitBreak(Block** first, Block** last) const;

    Block* blockRefA = nullptr;  // MarkDominatorPath starts from it
    uint8_t repFlag = 0;
    Block* blockRefB = nullptr;
    uint8_t flagByteA = 0;
    uint8_t countFromConstant = 0;  // the loop constant gives count, initial value and step in x, y, z
    uint8_t whileFlag = 0;
    // The IL named a literal register as the loop's count: the loop reads the integer constant of
    // that number, which nothing sets, so the loop cannot be emitted as a counted hardware loop.
    bool literalCountRegister = false;
    uint8_t secondForm = 0;  // the counter loop starts with the second form of the loop-start word
    uint8_t ownPredicateLevel = 0;  // a predicated loop keeps a predicate level of its own for breaks
    IRInst* loopInst = nullptr;
    int32_t initValue = 0;
    int32_t step = 1;
    int32_t valueType = LOOP_VALUE_INT;
    void* object = nullptr;  // the enclosing loop header (null outside loops)
    LoopFooterBlock* loopFooter = nullptr;
    PostLoopFooterBlock* postLoopFooter = nullptr;
    // Kept by IL translation while the region is built: if regions open inside, break blocks, a
    // continue block, and the instruction id at the header.
    int32_t openIfCount = 0;
    int32_t breakCount = 0;
    uint8_t hasContinue = 0;
    int32_t startInstructionId = 0;
};

class IfFooterBlock;

class IfHeaderBlock : public Block {
public:
    // Condition, sides and footer null, data 0; a new SIMPLE block is the then side, with the edge
    // header -> then side.
    explicit IfHeaderBlock(Compiler* compiler);
    IfHeaderBlock(const IfHeaderBlock& other, Compiler* compiler);
    // An if region: the condition placed before the header's IR_EXIT, the given then side (or a new
    // SIMPLE one) linked from the header, and a new IF_FOOTER naming the header. No else side.
    static IfHeaderBlock* MakeRegion(IRInst* condition, int32_t data, Block* thenSide, Compiler* compiler);

    Block* Clone(Compiler* compiler) const override;
    bool IsIfHeader() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "IF_HEADER"; }

    void SetRegionDepth(int32_t depth);
    void SetExtraInstr(IRInst* inst) {
        extraInst = inst;
        extraFlag = 1;
    }
    Block* ThenSideEnd() const;
    Block* ElseSideEnd() const;
    bool IsDiamond() const;
    bool GuardsBreakOrContinue(bool* isContinue) const;

    IRInst* condition = nullptr;
    Block* thenSide = nullptr;
    Block* elseSide = nullptr;
    Block* footer = nullptr;  // IF_FOOTER, or IF_FOOTER_S for IF_HEADER_S
    int32_t data = 0;
    uint8_t flagByteA = 1;
    uint8_t flagByteB = 1;
    int32_t word = 0;
    uint8_t extraFlag = 0;
    IRInst* extraInst = nullptr;
    uint8_t switchMark = 0;  // the region is a case of a switch

    // A header without a then side (the region constructors make or take one).
    struct NoThenSide {};
    IfHeaderBlock(NoThenSide, Compiler* compiler) : Block(compiler) {}
};

class IfHeaderSBlock final : public IfHeaderBlock {
public:
    // The IfHeaderBlock constructor, then the condition before the IR_EXIT marker, the data and a new
    // IF_FOOTER_S naming this header.
    IfHeaderSBlock(IRInst* condition, int32_t data, Compiler* compiler);
    IfHeaderSBlock(const IfHeaderSBlock& other, Compiler* compiler) : IfHeaderBlock(other, compiler) {}

    Block* Clone(Compiler* compiler) const override;
    bool IsSVariant() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "IF_HEADER_S"; }
};

class AnyBlock final : public Block {
public:
    explicit AnyBlock(Compiler* compiler);
    bool IsAny() const override { return true; }
    const char* KindName() const override { return "ANY"; }

    // d is listed once, at the end.
    void AddToFirstList(IRInst* d) { MoveToEnd(firstList, d); }
    void AddToSecondList(IRInst* d) { MoveToEnd(secondList, d); }
    void RemoveFromFirstList(IRInst* d);
    int32_t IndexInSecondList(const IRInst* d) const;
    // Drops entries that are no longer live register-writing definitions; when it dropped some,
    // lists again the definitions that the enclosing if region reads after this block (those of
    // this block second, of the blocks dominating it first). Outside an if region the pruned
    // lists stay. True when it changed them.
    bool RefreshLists();

    GrowArray* firstList;
    GrowArray* secondList;

private:
    static void MoveToEnd(GrowArray* list, IRInst* d);
};

// Footers name their region's header; a clone does not copy the header.
class LoopFooterBlock final : public Block {
public:
    LoopFooterBlock(LoopHeaderBlock* header_, Compiler* compiler) : Block(compiler), header(header_) {}
    LoopFooterBlock(const LoopFooterBlock& other, Compiler* compiler);
    Block* Clone(Compiler* compiler) const override;
    bool IsLoopFooter() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "LOOP_FOOTER"; }
    LoopHeaderBlock* header;
};

class PostLoopFooterBlock final : public Block {
public:
    PostLoopFooterBlock(LoopHeaderBlock* header_, Compiler* compiler) : Block(compiler), header(header_) {}
    PostLoopFooterBlock(const PostLoopFooterBlock& other, Compiler* compiler);
    Block* Clone(Compiler* compiler) const override;
    bool IsPostLoopFooter() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "POST_LOOP_FOOTER"; }
    LoopHeaderBlock* header;
};

class IfFooterBlock : public Block {
public:
    IfFooterBlock(IfHeaderBlock* header_, Compiler* compiler) : Block(compiler), header(header_) {}
    IfFooterBlock(const IfFooterBlock& other, Compiler* compiler) : Block(other, compiler), header(nullptr) {}
    Block* Clone(Compiler* compiler) const override;
    bool IsIfFooter() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "IF_FOOTER"; }
    IfHeaderBlock* header;
};

class IfFooterSBlock final : public IfFooterBlock {
public:
    IfFooterSBlock(IfHeaderBlock* header_, Compiler* compiler) : IfFooterBlock(header_, compiler) {}
    IfFooterSBlock(const IfFooterSBlock& other, Compiler* compiler) : IfFooterBlock(other, compiler) {}
    Block* Clone(Compiler* compiler) const override;
    bool IsSVariant() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "IF_FOOTER_S"; }
};

class InlineFuncEndBlock final : public Block {
public:
    InlineFuncEndBlock(int32_t key_, Compiler* compiler) : Block(compiler), key(key_) {}
    InlineFuncEndBlock(const InlineFuncEndBlock& other, Compiler* compiler) : Block(other, compiler), key(other.key) {}
    Block* Clone(Compiler* compiler) const override;
    InlineFuncEndBlock* AsInlineFuncEnd() override { return this; }
    bool IsInlineFuncEnd() const override { return true; }
    const char* KindName() const override { return "INLINE_FUNC_END"; }
    int32_t key;  // the inlined subroutine
};

// BREAK and CONTINUE name two blocks of their loop.
class BreakBlock final : public Block {
public:
    BreakBlock(Block* a, Block* b, Compiler* compiler) : Block(compiler), loopBlockA(a), loopBlockB(b) {}
    BreakBlock(const BreakBlock& other, Compiler* compiler)
        : Block(other, compiler), loopBlockA(other.loopBlockA), loopBlockB(other.loopBlockB) {}
    Block* Clone(Compiler* compiler) const override;
    bool IsBreak() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "BREAK"; }
    Block* loopBlockA;
    Block* loopBlockB;
};

class ContinueBlock final : public Block {
public:
    ContinueBlock(Block* a, Block* b, Compiler* compiler) : Block(compiler), loopBlockA(a), loopBlockB(b) {}
    ContinueBlock(const ContinueBlock& other, Compiler* compiler)
        : Block(other, compiler), loopBlockA(other.loopBlockA), loopBlockB(other.loopBlockB) {}
    Block* Clone(Compiler* compiler) const override;
    bool IsContinue() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "CONTINUE"; }
    Block* loopBlockA;
    Block* loopBlockB;
};

class BarrierBlock final : public Block {
public:
    // Keeps the barrier instruction and appends it to the block.
    BarrierBlock(IRInst* barrier, Compiler* compiler);
    BarrierBlock(const BarrierBlock& other, Compiler* compiler) : Block(other, compiler), barrierInst(other.barrierInst) {}
    Block* Clone(Compiler* compiler) const override;
    bool IsBarrier() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "BARRIER"; }
    void SetBarrierInstr(IRInst* inst) { barrierInst = inst; }
    IRInst* GetBarrierInstr() const { return barrierInst; }
    IRInst* barrierInst;
};

class CallBlock final : public Block {
public:
    CallBlock(int32_t first, Block* subroutine_, Compiler* compiler)
        : Block(compiler), firstField(first), subroutine(subroutine_) {}
    CallBlock(const CallBlock& other, Compiler* compiler)
        : Block(other, compiler), firstField(other.firstField), subroutine(other.subroutine), callCount(other.callCount) {}
    Block* Clone(Compiler* compiler) const override;
    bool IsCallBlock() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "CALL_BLOCK"; }
    int32_t firstField;
    Block* subroutine;
    int32_t callCount = 1;  // calls this block stands for once bodies with it are put in line
};

class MirrorBlock final : public Block {
public:
    MirrorBlock(AnyBlock* any_, Compiler* compiler) : Block(compiler), any(any_) {}
    bool IsMirror() const override { return true; }
    const char* KindName() const override { return "MIRROR"; }
    AnyBlock* any;
};

class SubrExitBlock;

// A subroutine's first block; shared by every CALL_BLOCK of its number. The caller list lives in the
// per-shader arena.
class SubrEntryBlock final : public Block {
public:
    SubrEntryBlock(int32_t key_, Compiler* compiler);
    bool IsSubrEntry() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "SUBR_ENTRY"; }
    GrowArray* callers;  // the CALL_BLOCKs that call it, in IL order
    int32_t wordA = 0;
    int32_t wordB = 0;
    SubrExitBlock* exit = nullptr;  // set by the subroutine's return
    int32_t key;                    // the IL function number
    int32_t nodeIndex = -1;         // position in the subroutine list while the call graph is built
};

class SubrExitBlock final : public Block {
public:
    explicit SubrExitBlock(Compiler* compiler) : Block(compiler) {}
    bool IsSubrExit() const override { return true; }
    bool EmitTo(Assembler* assembler, Compiler* compiler) override;
    const char* KindName() const override { return "SUBR_EXIT"; }
    SubrEntryBlock* entry = nullptr;
};

// Points a copied region block's structure links (if sides and footer, loop footers, the header
// a footer belongs to) at the copies of what the original's point at; copyOf(b) answers b's copy,
// or b itself when b was not copied. Read from the original: a clone does not keep every link.
template <class CopyOf>
void scCopyRegionLinks(Block* copy, const Block* original, CopyOf copyOf) {
    if (copy->IsIfHeader()) {
        auto* ch = static_cast<IfHeaderBlock*>(copy);
        auto* oh = static_cast<const IfHeaderBlock*>(original);
        ch->thenSide = copyOf(oh->thenSide);
        ch->elseSide = copyOf(oh->elseSide);
        ch->footer = copyOf(oh->footer);
    } else if (copy->IsLoopHeader()) {
        auto* cl = static_cast<LoopHeaderBlock*>(copy);
        auto* ol = static_cast<const LoopHeaderBlock*>(original);
        cl->loopFooter = static_cast<LoopFooterBlock*>(copyOf(ol->loopFooter));
        cl->postLoopFooter = static_cast<PostLoopFooterBlock*>(copyOf(ol->postLoopFooter));
    } else if (copy->IsIfFooter()) {
        static_cast<IfFooterBlock*>(copy)->header =
            static_cast<IfHeaderBlock*>(copyOf(static_cast<const IfFooterBlock*>(original)->header));
    } else if (copy->IsLoopFooter()) {
        static_cast<LoopFooterBlock*>(copy)->header =
            static_cast<LoopHeaderBlock*>(copyOf(static_cast<const LoopFooterBlock*>(original)->header));
    } else if (copy->IsPostLoopFooter()) {
        static_cast<PostLoopFooterBlock*>(copy)->header =
            static_cast<LoopHeaderBlock*>(copyOf(static_cast<const PostLoopFooterBlock*>(original)->header));
    }
}

// A copy of block b for a copied run of blocks: no pass word yet, and a copied call is one more
// caller of its subroutine.
inline Block* scCloneBlockForCopy(const Block* b, Compiler* compiler) {
    Block* a = b->Clone(compiler);
    a->passWordA = -1;
    if (a->IsCallBlock()) {
        auto* call = static_cast<CallBlock*>(a);
        if (call->subroutine && call->subroutine->IsSubrEntry())
            static_cast<SubrEntryBlock*>(call->subroutine)->callers->Push(reinterpret_cast<uintptr_t>(a));
    }
    return a;
}
