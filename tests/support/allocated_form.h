// The register form of an allocated program, for register-mode runs of the reference interpreter.
#pragma once

class CFG;

// Destinations and the sources that read them name the hardware register each definition got
// (CFG::AssignedRegister), and a partial write keeps its other channels from the register itself
// (its previous-value operand goes), so a register-mode run reads what the hardware would. Other
// kinds keep their own names; a load of literals takes a name of its own (literals made by spill
// code number from -1), a load of a constant register keeps the register's.
void scApplyAssignedRegisters(CFG* cfg);
