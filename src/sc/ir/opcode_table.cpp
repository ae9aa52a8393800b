#include "sc/ir/opcode_table.h"

#include "sc/ir/ir_context.h"

// Through the IR context, so that the IR's own code asks the same way of a stand-in compiler.
OpcodeTableView scOpcodeTable(Compiler* compiler) { return scIRContext(compiler)->IrOpcodeTable(); }

int32_t scOpLink(int32_t opcode, OpcodeTableView table) {
    const OpcodeTableEntry* row = table.Row(opcode);
    return row ? row->link : 0;
}

int32_t scOpHardwareOpcode(int32_t opcode, OpcodeTableView table) {
    const OpcodeTableEntry* row = table.Row(opcode);
    return row ? row->hwOpcode : -1;
}

uint32_t scOpIssueClass(int32_t opcode, OpcodeTableView table) {
    const OpcodeTableEntry* row = table.Row(opcode);
    return row ? row->issueClass : 0;
}

bool scOpIsComponentWise(int32_t opcode, OpcodeTableView table) {
    const OpcodeTableEntry* row = table.Row(opcode);
    return row && (row->flags & OPF_VECTOR) && !(row->flags & OPF_CROSS_CHANNEL);
}
