// The register classes: how each kind's register object is built, which initial definition it
// gives and how its class operations answer.
//
// Every factory allocates its object from the shader arena. Constructors run while operands are
// bound, so they may place instructions in the current flow graph's ENTRY and EXIT blocks and ask
// the current target; constant numbers beyond the target's limits end the attempt (errors 7 to 9).
#pragma once

#include <cstdint>

#include "sc/ir/ir_context.h"
#include "sc/ir/vreg.h"

// Constant registers (C, B, I, F, K, KI, KB, U, ENC, FP): a load among the initial definitions.
class ConstReg final : public VReg {
public:
    ConstReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
    ValueRecord* MakeInitialDef(Compiler* compiler) override;
    int32_t HwNumber() const override { return visibleNumber; }
    bool IsRemapped() const override { return remapped != 0; }
    bool IsConstant() const override { return true; }

    int32_t visibleNumber;  // the number the hardware sees
    uint8_t remapped = 0;   // taken from the target's free literal registers
};

// Vertex-fetch registers (Vx).
class VertexFetchReg final : public VReg {
public:
    using VReg::VReg;
    ValueRecord* MakeInitialDef(Compiler* compiler) override;
    bool IsConstant() const override { return true; }
};

// The SR register.
class SrReg final : public VReg {
public:
    using VReg::VReg;
    ValueRecord* MakeInitialDef(Compiler* compiler) override;
};

// Temporaries (R, Rt, V, SA): numbered from the compiler's temporary counter.
class TempReg : public VReg {
public:
    TempReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
    ValueRecord* MakeInitialDef(Compiler* compiler) override;
    bool IsTemp() const override { return true; }

    uint8_t byteField = 0;
};

// Exports (EP, ES, EZ, EZS, EC, EM, OMSK, EPSFOG): an export instruction at the front of the EXIT
// block, reading a new temporary.
class ExportReg final : public VReg {
public:
    ExportReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
    bool IsOutput() const override { return true; }
    IRInst* LinkedInstr() const override { return exportInst; }
    // Enables in the export's mask every channel that the write mask writes (not for EZ, EZS and
    // OMSK); answers the source temporary.
    VReg* NoteWrite(uint32_t mask, Compiler* compiler) override;

    IRInst* exportInst = nullptr;
    VReg* sourceTemp = nullptr;
};

// Inputs (AP, AV, PARAM, IN, INTEX, INC0, INC1, INFOG, INS, FACE, SPRITE, WP, PRIMC, PRIMT, PIVO,
// BARY_COORD): an interpolated load in pixel programs, the target's input instruction in vertex
// programs.
class InputReg final : public VReg {
public:
    InputReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
    bool IsInput() const override { return true; }
    // Geometry programs: the ring export of the latest write.
    IRInst* LinkedInstr() const override { return definition; }
    // Geometry programs: a write goes to a new temporary copied to the ring (AddRingExport);
    // otherwise the channels the mask writes are enabled in the definition and, in vertex
    // programs, the write goes to the temporary the export reads.
    VReg* NoteWrite(uint32_t mask, Compiler* compiler) override;
    // The instruction writing the output's system value, made on first use when the target allows
    // the kind; null without one.
    IRInst* SystemValueInstr(Compiler* compiler) override;

    IRInst* definition = nullptr;
    VReg* sourceTemp = nullptr;  // vertex programs: the value the output's export reads
    GrowArray* systemValues = nullptr;
    // The system value (RTA, CLD, CUD or VPA and its number) a declared output also writes; set by
    // the output's declaration.
    int32_t systemValueKind = -1;
    int32_t systemValueNumber = 0;
    int32_t vertexWords[2] = {};
};

// Special registers (SLOT, LOD, GRAD, A, KN, MFN, the resource kinds, PRED, Mix, BLK, TPL, kc, CK,
// F_T): the hardware number carries the extra key in its high half.
class SpecialReg final : public VReg {
public:
    SpecialReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
    ValueRecord* MakeInitialDef(Compiler* compiler) override;
    bool IsSpecial() const override { return true; }
};

// Buffer-index registers (CBI, TBI, SBI).
class BufferIndexReg final : public VReg {
public:
    using VReg::VReg;
    bool IsBufferIndex() const override { return true; }
    IRInst* IndexInstr() const override { return indexInst; }
    void NoteIndexInstr(IRInst* inst) override {
        if (!indexInst) indexInst = inst;
    }
    IRInst* indexInst = nullptr;
};

// A row of the immediate constant buffer (icb).
class ImmConstBufferReg final : public VReg {
public:
    using VReg::VReg;
    ValueRecord* MakeInitialDef(Compiler* compiler) override;
};

// Memory and resource registers (MEM, SMB, SMI, cb, RTA, CLD, CUD, VPA, P (78), G, LDS, LDS_Q).
class MemoryReg final : public VReg {
public:
    MemoryReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
    ValueRecord* MakeInitialDef(Compiler* compiler) override;
    IRInst* LinkedInstr() const override { return writer; }

    IRInst* writer = nullptr;  // geometry programs: the unit's export instruction, not placed
};

// Index registers (CLI, VLI, OLI, ORI, TRI): numbered from the compiler's counter of their family.
class IndexReg final : public VReg {
public:
    IndexReg(int32_t number, int32_t kind, int32_t extra, IrCounter family, Compiler* compiler);
    bool IsIndex() const override { return true; }
    IRInst* IndexInstr() const override { return indexInst; }
    void NoteIndexInstr(IRInst* inst) override {
        if (!indexInst) indexInst = inst;
    }
    IRInst* indexInst = nullptr;
};

// Factories named by the kind table.
VReg* scMakeConstReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeVertexFetchReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeSrReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeTempReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeTempRegForBary(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeTempRegForPrim(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeTempRegForThreadId(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeExportReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeInputReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeSpecialReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeBufferIndexReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeImmConstBufferReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeMemoryReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakePhysicalReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeLoopReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeAddrReg(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeIndexRegCLI(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeIndexRegVLI(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeIndexRegOLI(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
VReg* scMakeIndexRegTRI(int32_t number, int32_t kind, int32_t extra, Compiler* compiler);
