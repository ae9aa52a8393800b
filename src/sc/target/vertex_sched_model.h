// VertexSchedModel: the scheduling model of the split generations' vertex units.
//
// A group is one vector and one scalar instruction issued together; the two read at most three
// registers through three read ports, and the scalar half writes the scalar result file Rt. The
// model places instructions into the halves, checks the ports, and counts vector, scalar and
// either-half work for the scheduler's estimates.
#pragma once

#include <cstdint>

#include "sc/target/sched_model.h"

// Register files a read port reads.
enum VertexPortKind : int32_t {
    PORT_TEMP = 0,
    PORT_INPUT = 1,
    PORT_CONSTANT = 2,
    PORT_SCALAR_RESULT = 3,
    PORT_IDLE = 4,
};

constexpr int32_t VERTEX_READ_PORTS = 3;

class VertexSchedModel final : public SchedModel {
public:
    // Both halves free, ports idle, counters cleared.
    explicit VertexSchedModel(Compiler* compiler);

    void Reset() override;
    bool CanJoinGroup(IRInst* inst) override;
    void PlaceInGroup(IRInst* inst) override;
    bool IsGroupFull() override { return vectorOp >= 0 && scalarOp >= 0; }
    bool IsGroupEmpty() override { return vectorOp < 0 && scalarOp < 0; }
    // A write of register SLOT 0.
    bool IsSpecialDest(IRInst* inst) override;
    bool IsEitherHalf(IRInst* inst) override;
    bool CanUseOtherForm(SchedNode* node) override;
    // Slot 19: MUL_V and MOV_V to the math unit's MUL and MOV writing Rt, and back to R; the node's
    // class follows. A multiply changes unit only when it squares one value, where the vector and
    // IEEE products agree.
    void ToggleUnitForm(SchedNode* node) override;
    // Slot 14: a scalar node in its other form, kept when that fits the group.
    bool TryOtherForm(SchedNode* node) override;
    int32_t IssueClass(IRInst* inst) override;
    bool PairsVectorScalar() override { return true; }
    int32_t GroupWidth() override { return 2; }
    bool Query43() override { return true; }
    // Slot 39: a source with ABS reads MAX_V(x, -x) (the unit has no ABS modifier), a CNDGE_V is
    // built of a compare, an add and two multiplies where the unit has no conditional move, and a
    // second constant or input register read by one instruction is read through a copy in a
    // temporary.
    bool PrepareInstruction(IRInst* inst) override;
    // Slot 40: slot 39 on every instruction but the phis; a move or export of an undefined value
    // writes no channel; then either-half moves and multiplies take their math-unit form and every
    // math-unit instruction writing R writes the same number in Rt.
    void PrepareProgram(CFG* cfg) override;

    // The port a source reads (kind and address); PORT_IDLE for files that need none.
    void SourcePort(IRInst* inst, int32_t i, int32_t* kind, int32_t* address) const;
    // Whether the three ports can serve together (`muladd`: three temporaries allowed).
    static bool PortsCompatible(const int32_t kinds[3], const int32_t addresses[3], bool muladd);

    int32_t vectorOp = -1;
    int32_t scalarOp = -1;
    int32_t portKind[VERTEX_READ_PORTS];
    int32_t portAddress[VERTEX_READ_PORTS];

    // The form toggle of slot 19 on one instruction; false for opcodes that have no other form.
    bool ToggleForm(IRInst* inst);

private:
    // CNDGE_V(cnd, a, b) as SETGE_V d = (cnd >= 0.0), ADD_V e = 1.0 - d, MUL_V f = d * a, and the
    // select itself MULADD_V e * b + f, the three placed before it.
    void LowerSelect(IRInst* inst);
    // Fills ports first.. with sources 1..n of inst into the given arrays.
    void FillPorts(IRInst* inst, int32_t firstPort, int32_t sources, int32_t* kinds, int32_t* addresses) const;
};
