// Every IR opcode the unified assembler encodes as an ALU word is an opcode the simulated GPU runs:
// the walk takes each row of the unified opcode table that has a hardware opcode, hands one
// instruction of it to the assembler, and decodes and evaluates each word it emits. A row the
// assembler refuses (the compile then ends with an error) is not emitted.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "sc/unified_asm_fixture.h"
#include "sim/gpu/alu_eval.h"
#include "sim/gpu/isa_decode.h"
#include "sc/compiler.h"
#include "sc/ir/opcode_table.h"

namespace {

using namespace unified_asm_test;

class GpuOpcodeColumn : public UnifiedAsmTest {};

// The descriptor kinds whose visits write ALU words.
bool AluVisitKind(int32_t kind) {
    switch (kind) {
    case OPK_ADDRESS_LOAD:
    case OPK_SCALAR_KILL:
    case OPK_SCATTER:
    case OPK_CMP2:
    case OPK_UNARY:
    case OPK_TERNARY:
    case OPK_DOT4_8S:
    case OPK_BINARY:
    case OPK_PRED_CLEAR:
    case OPK_KILL:
    case OPK_MOVE: return true;
    default: return false;
    }
}

// Rows the assembler still encodes that the simulated GPU has no meaning for: the predicate-stack
// operations of predicated regions, whose values no definition gives yet. The walk fails when one of
// them is run or refused, so the list stays what is left.
const int32_t kWithoutMeaning[] = {
    43, 44, 45, 46,          // PRED_SETE_PUSH_V ... PRED_SETGE_PUSH_V
    85, 86, 87,              // PRED_SET_INV, PRED_SET_POP, PRED_SET_CLR
};

// Rows whose values the units are not known to compute at all: the assembler refuses them, which
// ends the compile (the cube-face selection, the lighting multiply, the double-precision pairs).
const int32_t kRefused[] = {
    26,                      // CUBE_V
    252,                     // MUL_LIT
    286, 287, 288, 289, 290, 291, 292, 293, 294, 295, 296,  // FREXP_64 ... MULADD_64
};

bool Listed(const int32_t* list, size_t n, int32_t op) {
    for (size_t i = 0; i < n; ++i)
        if (list[i] == op) return true;
    return false;
}
bool WithoutMeaning(int32_t op) { return Listed(kWithoutMeaning, std::size(kWithoutMeaning), op); }
bool Refused(int32_t op) { return Listed(kRefused, std::size(kRefused), op); }

TEST_F(GpuOpcodeColumn, EveryEmittedAluOpcodeRunsOnTheSimulatedGpu) {
    std::string faults;
    int32_t emitted = 0;
    std::vector<int32_t> unrun;
    size_t refusedRows = 0;
    for (const IsaFieldTable* fields : {&ISA_FIELDS_GEN1A, &ISA_FIELDS_GEN1B, &ISA_FIELDS_GEN2}) {
        Begin(CFG_PIXEL, fields);
        const OpcodeTableView table = scOpcodeTable(tc.compiler());
        const int32_t rows = table.count;
        for (int32_t op = FIRST_DESCRIBED_OPCODE; op < rows; ++op) {
            if (scOpHardwareOpcode(op, tc.compiler()) < 0 || scOpIssueClass(op, tc.compiler()) == 7) continue;
            Begin(CFG_PIXEL, fields);
            IRInst* probe = tc.NewInst(op);
            if (!AluVisitKind(probe->Kind())) continue;
            const int32_t sources = probe->desc->SourceCount(-1) > 0 ? probe->desc->SourceCount(-1) : 1;
            IRInst* inst = Op(op, 4, SC_MASK_ALL, {Reg(1), Reg(2), Reg(3), Reg(5), Reg(6), Reg(7), Reg(8), Reg(9)});
            inst->srcCount = sources;
            inst->desc->Accept(inst, as, 0, tc.compiler());
            const bool refused = tc.TakeRowIncomplete();
            as->FlushGroup();
            as->CloseClause();
            const std::string name = std::to_string(op) + " " + table.Row(op)->name;
            if (Refused(op)) {
                if (!refused) faults += name + " is emitted: it is listed as refused\n";
                else ++refusedRows;
                continue;
            }
            if (refused) continue;
            std::string rowFaults;
            for (uint32_t i = 0; i < as->AluCount(); ++i) {
                sim::gpu::AluWord a;
                std::string why;
                ++emitted;
                if (!sim::gpu::DecodeAluWord(*fields, as->AluWords() + 2 * i, &a, &why)) {
                    rowFaults += name + ": " + why + "\n";
                    continue;
                }
                sim::gpu::AluResult r;
                const bool runs = a.op3 ? sim::gpu::EvalOp3(a.opcode, 0x3F800000u, 0x40000000u, 0x40400000u, &r)
                                        : sim::gpu::IsReduction(a.opcode) ||
                                              sim::gpu::EvalOp2(a.opcode, 0x3F800000u, 0x40000000u, &r);
                if (!runs) rowFaults += name + ": opcode " + std::to_string(a.opcode) + " is not run\n";
            }
            if (WithoutMeaning(op)) {
                if (rowFaults.empty()) faults += name + " runs now: take it off the list\n";
                unrun.push_back(op);
            } else {
                faults += rowFaults;
            }
        }
    }
    EXPECT_GT(emitted, 100);
    EXPECT_EQ(faults, "");
    // The three encodings emit every row still without a meaning, and refuse every refused one.
    EXPECT_EQ(unrun.size(), 3 * std::size(kWithoutMeaning));
    EXPECT_EQ(refusedRows, 3 * std::size(kRefused));
}

}  // namespace
