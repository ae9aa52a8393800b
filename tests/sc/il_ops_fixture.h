// Fixture of the operand, declaration and texture/memory translation tests: an IL program in, the
// translated blocks, the literal loads they read and the verifier's findings out.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/il/il_opcode_map.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/vreg.h"
#include "support/il_asm.h"
#include "support/ir_dump.h"
#include "support/ir_test_compiler.h"
#include "support/ir_verify.h"

class IlOpsTest : public ::testing::Test {
protected:
    IlOpsTest() { Fresh(); }

    // A new compiler (ids and temporaries counted from the start) with the unified map and the
    // fixture's register types; the target's answers are the defaults again.
    void Fresh() {
        owner_.reset(new IrTestCompiler);
        tc = owner_.get();
        for (uint32_t t = 0; t < 64; ++t) regTypes[t] = {static_cast<int32_t>(t), -1};
        regTypes[0].kind = RK_B;
        regTypes[1].kind = RK_C;
        regTypes[2].kind = RK_I;
        regTypes[4].kind = RK_R;
        regTypes[32].kind = RK_K;
        tc->ownTarget.ilOpcodeMap = kIlOpcodeMapUnified;
        tc->ownTarget.ilRegTypeMap = regTypes;
    }

    struct Result {
        int32_t failCode = 0;
        std::string missing;
        std::string code;      // the blocks after ENTRY, up to EXIT
        std::string literals;  // the literal loads among the entry block's definitions
        std::string verifier;  // the verifier's findings; empty when sound
    };

    Result Translate(const std::string& body, const char* stage = "vertex", uint32_t cfgFlags = CFG_VERTEX) {
        const std::vector<uint32_t> words = ilAsm(std::string("shader ") + stage + "\n" + body + "end\n");
        words_.assign(words.begin(), words.end());
        cfg = tc->BeginEmptyShader(cfgFlags);
        cfg->PrepareBuild();
        Result r;
        reader_ = new (tc->IrPassArena())
            ILReader(words_.data(), static_cast<uint32_t>(words_.size()), tc->IrPassArena(), ILReaderSettings{});
        translator_.reset(new ILTranslator(cfg, reader_));
        r.failCode = tc->UnderRecovery([&] { translator_->Run(); });
        r.missing = translator_->MissingStep() ? translator_->MissingStep() : "";
        r.code = Blocks();
        const std::string entry = scDumpBlock(cfg->entryBlock);
        for (size_t at = 0, next; (next = entry.find('\n', at)) != std::string::npos; at = next + 1) {
            const std::string line = entry.substr(at, next + 1 - at);
            if (line.find("IR_LOAD_CONST") != std::string::npos) r.literals += line;
        }
        if (r.failCode == 0) r.verifier = scJoinMessages(scVerifyIR(cfg));
        return r;
    }

    // The blocks after ENTRY, up to EXIT.
    std::string Blocks() const {
        std::string code;
        for (Block* b = CFG::NextBlock(cfg->entryBlock); b && b != cfg->exitBlock; b = CFG::NextBlock(b)) {
            code += scDumpBlock(b);
        }
        return code;
    }
    // Runs f under the compiler's recovery point; the compile error it raised, or 0.
    template <class F>
    int32_t Recover(F f) {
        return tc->UnderRecovery(f);
    }

    std::unique_ptr<IrTestCompiler> owner_;
    IrTestCompiler* tc = nullptr;
    IlRegTypeMapEntry regTypes[64];
    CFG* cfg = nullptr;
    ILReader* reader_ = nullptr;
    std::vector<uint32_t> words_;
    std::unique_ptr<ILTranslator> translator_;
};
