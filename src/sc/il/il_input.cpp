// The IL reader's ties to the compiler: its settings from the options and the retry state, and its
// faults raised as compile errors.
#include <cassert>

#include "sc/compiler.h"
#include "sc/il/il_reader.h"
#include "sc/target/target_set.h"

static_assert(kILReaderErrorCode == SC_ERR_TRANSLATION, "a malformed IL stream is a translation error");

namespace {

constexpr uint32_t kOptionDropDefinitions = 0;
constexpr uint32_t kOptionFoldConstants = 1;

void FailCompile(void* context, int32_t code) { static_cast<Compiler*>(context)->Fail(code); }

}  // namespace

ILReaderSettings scILReaderSettings(Compiler* compiler) {
    ILReaderSettings s;
    s.dropDefinitions = compiler->IsOptionOn(kOptionDropDefinitions);
    s.foldConstants = compiler->IsOptionOn(kOptionFoldConstants);
    s.inlineCallsByte = &compiler->Retry().c;
    s.failSink = FailCompile;
    s.failContext = compiler;
    return s;
}

ILInput* scBuildILInput(Compiler* compiler, const void* program, uint32_t sizeBytes) {
    ILReaderFault fault = IL_FAULT_NONE;
    ILInput* in = ILInput::Create(compiler->AttemptArena(), compiler, program, sizeBytes, &fault);
    if (!in) compiler->Fail(kILReaderErrorCode);
    return in;
}

ILReader* scCreateILReader(Compiler* compiler, const ILInput* input, uint32_t shader) {
    assert(shader < input->shaderCount && shader < 2 && "shader index past the input");
    ILReader* reader = new (compiler->PassArena())
        ILReader(input->streams[shader], input->streamWords[shader], compiler->PassArena(), scILReaderSettings(compiler));
    // The header's shader type picks the stage's target (ILInput::Create refused types above 3).
    static const int32_t kStageOfType[4] = {STAGE_VERTEX, STAGE_PIXEL, STAGE_GEOMETRY, STAGE_COMPUTE};
    const uint32_t type = reader->ShaderType();
    if (compiler->GetTargetSet() && type < 4) compiler->SelectShaderStage(kStageOfType[type], input->streams[shader]);
    return reader;
}
