// The register form of an allocated program, for register-mode runs of the reference interpreter.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class CFG;
class IRInst;

// Destinations and the sources that read them name the hardware register each definition got
// (CFG::AssignedRegister), and a partial write keeps its other channels from the register itself
// (its previous-value operand goes), so a register-mode run reads what the hardware would. Other
// kinds keep their own names; a load of literals takes a name of its own (literals made by spill
// code number from -1), a load of a constant register keeps the register's.
void scApplyAssignedRegisters(CFG* cfg);

// Keeps the program's operand names (kinds, numbers, source counts and previous-value flags) from
// its construction and puts them back when it goes, so that a register-mode run in the middle of a
// compile leaves the program as allocation left it for the assembler.
class ScOperandNamesKept {
public:
    explicit ScOperandNamesKept(CFG* cfg);
    ~ScOperandNamesKept();
    ScOperandNamesKept(const ScOperandNamesKept&) = delete;
    ScOperandNamesKept& operator=(const ScOperandNamesKept&) = delete;

private:
    struct Saved {
        IRInst* inst;
        int32_t srcCount;
        bool previous;
        std::vector<std::pair<int32_t, int32_t>> ops;
    };
    std::vector<Saved> saved_;
};
