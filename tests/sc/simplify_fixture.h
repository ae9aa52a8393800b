// Fixture of the simplification rule tests: named instructions in one block of an SSA flow graph
// with user lists, a dump with the names in place of ids, and Simplify with the verifier after it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

// Target answers of the rules, settable.
class SimplifyTestCompiler : public IrTestCompiler {
public:
    bool IrTargetHasSaturate() override { return hasSaturate; }
    bool IrTargetHasAbs() override { return hasAbs; }
    bool IrTargetHasHardwareOpcode(int32_t opcode) override { return opcode == hardwareOpcode; }
    void IrCountMerge(bool) override { ++merges; }
    bool hasSaturate = true;
    int32_t merges = 0;
    bool hasAbs = true;
    int32_t hardwareOpcode = -1;  // the one opcode the unit has
};

class SimplifyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = tc.BeginShader(CFG_SSA | CFG_USER_LISTS);
        body = tc.NewBlock();
        tc.options.set(35);
        tc.options.set(112);
    }
    // A named instruction of the body; its name stands for "@<id>" and "R<id>" in Dump.
    IRInst* Op(const char* name, int32_t opcode, IRInst* s1 = nullptr, IRInst* s2 = nullptr) {
        IRInst* i = tc.NewInst(opcode);
        i->SetOperandRegNumber(0, i->id, RK_R);
        if (s1) i->SetSourceDef(1, s1, true, tc.compiler());
        if (s2) i->SetSourceDef(2, s2, true, tc.compiler());
        body->Append(i);
        names[i->id] = name;
        return i;
    }
    IRInst* Value(const char* name) { return Op(name, OP_MOV_V); }
    IRInst* Literal(const char* name, uint32_t bits) {
        IRInst* l = tc.IntLiteral(bits);
        names[l->id] = name;
        return l;
    }
    // A reader that keeps an instruction alive, as the rest of a program would.
    void Keep(IRInst* inst) { Op("keep", OP_EXPORT, inst); }
    // The body, ids replaced by names, the keeping readers left out.
    std::string Dump() {
        std::string out, all = scDumpBlock(body), line;
        for (size_t at = 0; at < all.size(); at += line.size() + 1) {
            line = all.substr(at, all.find('\n', at) - at);
            std::string named = Named(line.substr(line.find_first_not_of(' ')));
            // Plain values and keeping readers add nothing to read.
            if (named.rfind("keep ", 0) == 0 || named.rfind("block ", 0) == 0) continue;
            if (named.find("<- -.xyzw") != std::string::npos) continue;
            out += named + "\n";
        }
        return out;
    }
    // One instruction's dump line, named.
    std::string Line(const IRInst* inst) { return Named(scDumpInst(inst, cfg->useEpoch)) + "\n"; }
    std::string Named(std::string line) {
        for (const auto& [id, name] : names) {
            for (const char* prefix : {"@", "R"}) {
                std::string from = prefix + std::to_string(id);
                for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at)) {
                    size_t end = at + from.size();
                    if (end < line.size() && isdigit(static_cast<unsigned char>(line[end]))) {
                        at = end;
                        continue;
                    }
                    line.replace(at, from.size(), std::string(prefix) + name);
                }
            }
            std::string head = std::to_string(id) + " ";
            if (line.rfind(head, 0) == 0) line.replace(0, head.size(), name + " ");
        }
        return line;
    }
    // Runs the descriptor's Simplify once, without a reader unless one is given; checks the verifier
    // and returns the result bits.
    uint32_t Simplify(IRInst* inst, IRInst* user = nullptr, int32_t userSource = 0) {
        uint32_t r = inst->desc->Simplify(user, userSource, inst, tc.compiler());
        auto faults = scVerifyIR(cfg);
        EXPECT_TRUE(faults.empty()) << scJoinMessages(faults) << scDumpCFG(cfg);
        return r;
    }

    SimplifyTestCompiler tc;
    CFG* cfg = nullptr;
    Block* body = nullptr;
    std::map<int32_t, std::string> names;
};

