// Compiles IL text through the client interface and watches the flow-graph build row: a hook runs
// before the row, and at the row after it the built flow graph is looked at. After the compile the
// first missing step and the compile error stay readable on the compiler.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compile_pipeline.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "support/il_asm.h"

struct IlBuildWatch {
    std::function<void(Compiler*)> beforeBuild;  // at the build row, before its body
    std::function<void(CFG*)> afterBuild;        // at the next row, when the build ended normally
    std::function<void(Compiler*, const char*)> atRow;  // at every row (by name), before its body
    bool built = false;                          // the row after the build was reached
    int32_t blocks = 0, loops = 0, ifs = 0;
    int32_t firstBlockInstructions = -1;  // in the block after ENTRY
    std::string missing;                  // the compile's first missing step ("" for none)
    int32_t errorCode = 0;
    std::vector<uint32_t> clientFlags;    // further client flags the request sets

    // The first required row reached without a body, else the row the attempt ended in.
    std::string firstUnbuiltRow;
    std::string lastRow;

    static void Observe(Compiler* c, const PipelinePhase& phase, void* context) {
        auto* w = static_cast<IlBuildWatch*>(context);
        if (phase.required && !phase.body && w->firstUnbuiltRow.empty()) w->firstUnbuiltRow = phase.name;
        w->lastRow = phase.name;
        if (w->atRow) w->atRow(c, phase.name);
        if (std::strcmp(phase.name, "build from IL") == 0 && w->beforeBuild) w->beforeBuild(c);
        if (std::strcmp(phase.name, "build SSA") != 0 || !c->CurrentCfg()) return;
        CFG* cfg = c->CurrentCfg();
        w->built = true;
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            ++w->blocks;
            w->loops += b->IsLoopHeader();
            w->ifs += b->IsIfHeader();
        }
        if (Block* first = CFG::NextBlock(cfg->entryBlock)) w->firstBlockInstructions = first->CountInstructions();
        if (w->afterBuild) w->afterBuild(cfg);
    }

    // Compiles text on the handle into `into` (a compute record of its own when null); the client
    // result.
    int32_t Compile(CompilerHandle* handle, const std::string& text, ShaderRecord* into = nullptr) {
        handle->compiler->SetPipelineObserver(Observe, this);
        const std::vector<uint32_t> program = ilAsm(text);
        uint32_t il[4] = {};
        CompileRequest request;
        scTestRuntimeRequest(&request, il);
        request.ilProgram = program.data();
        request.ilSize = static_cast<uint32_t>(program.size() * 4);
        for (uint32_t flag : clientFlags) scSetFlag(request.clientFlags, flag, 1);
        TestResultRecord own{};
        own.size = SC_RECORD_SIZE_COMPUTE;
        own.codeBlock = &own;
        const int32_t result = scCompile(handle, &request, into ? into : &own);
        missing = handle->compiler->MissingStep() ? handle->compiler->MissingStep() : "";
        if (firstUnbuiltRow.empty()) firstUnbuiltRow = lastRow;
        errorCode = handle->compiler->ErrorCode();
        handle->compiler->SetPipelineObserver(nullptr, nullptr);
        return result;
    }
};
