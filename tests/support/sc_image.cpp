/*
 * Runs one complete compile per call: create a compiler, build a request and an output record,
 * compile, copy the results out, destroy the compiler. The public functions differ just in the
 * arguments they hand to CompileFor. The program's machine code arrives through the client's
 * allocation callback, while literals and register tables arrive in arrays the record points to.
 */
#include "support/sc_image.h"

#include <cstdlib>
#include <cstring>

#include "sc/compiler_test_client.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/compile_pipeline.h"
#include "sc/il/il_reader.h"
#include "sc/target/unit_targets.h"
#include "support/il_asm.h"

namespace {

// Keeps the main program's block: the first one the compiler asks for with the record's place
// word (constant blocks come without one).
struct CaptureClient : TestCompilerClient {
    void* block = nullptr;
    uint32_t size = 0;

    // AllocOutput still serves the request; this merely remembers the result. Later blocks don't
    // replace the first, so block and size stay a matching pair.
    static void* Capture(void* user, uint32_t size, void** place) {
        auto* c = static_cast<CaptureClient*>(Of(user));
        void* block = AllocOutput(user, size, place);
        if (block && place && !c->block) {
            c->block = block;
            c->size = size;
        }
        return block;
    }
};

// Points the shader's IL reader at a second stream as the flow graph's build starts.
struct SecondStream {
    std::vector<uint32_t> words;
    // Called with a phase each time, so the name picks out the right moment. The reader gets a
    // pointer into words, which must therefore stay alive and unchanged until the compile is over.
    static void Observe(Compiler* c, const PipelinePhase& phase, void* context) {
        auto* s = static_cast<SecondStream*>(context);
        if (std::strcmp(phase.name, "build from IL") == 0 && c->IlReader())
            c->IlReader()->SetStream(s->words.data(), static_cast<uint32_t>(s->words.size()));
    }
};

}  // namespace

namespace {

// family -1 names the kind in `revision`.
ScImage CompileFor(const std::string& text, int32_t family, int32_t revision,
                   const std::vector<uint32_t>& clientFlags = {}, const uint32_t* settings = nullptr,
                   const std::string* second = nullptr, int32_t clientRegisters = 0) {
    ScImage out;
    CaptureClient client;
    CompilerCreateInfo info = client.Info(family, family == -1 ? 0 : revision);
    if (family == -1) info.explicitTargetKind = revision;
    info.allocOutputBlock = CaptureClient::Capture;
    CompilerCreateOut created{};
    CompilerHandle* handle = scCreateCompiler(&info, &created, SC_INTERFACE_VERSION);
    // The result keeps its default of -1 here, and the code and lists stay empty.
    if (!handle) return out;
    // The unified units' client register count, which the runtime's request never sets.
    if (clientRegisters > 0) static_cast<UnifiedTargetGen1*>(handle->compiler->CurrentTarget())->clientRegisterCount = clientRegisters;
    // Declared at function level so that it outlives the handle, whose observer holds its address.
    SecondStream stream;
    if (second) {
        stream.words = ilAsm(*second);
        handle->compiler->SetPipelineObserver(SecondStream::Observe, &stream);
    }
    const std::vector<uint32_t> program = ilAsm(text);
    uint32_t il[4] = {};
    CompileRequest request;
    scTestRuntimeRequest(&request, il);
    // Set after scTestRuntimeRequest has filled the request, so these flags come on top of its
    // own.
    for (uint32_t flag : clientFlags) scSetFlag(request.clientFlags, flag, 1);
    request.ilProgram = program.data();
    request.ilSize = static_cast<uint32_t>(program.size() * 4);
    request.settings = settings;
    // The largest record, with room for the stage words of any stage.
    std::vector<uint32_t> recordWords(SC_RECORD_SIZE_VERTEX / 4 + 1, 0);
    // The record is laid over recordWords and is valid as long as that vector is neither resized
    // nor destroyed. The extra word rounds the size up when it isn't a multiple of 4.
    auto* record = reinterpret_cast<ShaderRecord*>(recordWords.data());
    // The stage is bits 16 to 23 of the program's second word: 0x00010000 gives 1 and the pixel
    // record size. A program with fewer than two words counts as stage 3, compute.
    const uint32_t stage = program.size() > 1 ? (program[1] >> 16) & 0xFF : 3;
    record->size = stage == 1 ? SC_RECORD_SIZE_PIXEL : stage == 3 ? SC_RECORD_SIZE_COMPUTE : SC_RECORD_SIZE_VERTEX;
    record->codeBlock = record;
    // Points back into the record itself, so the record must not be copied or moved from here on.
    record->codeBlockPlace = &record->codeBlock;
    constexpr uint32_t kEntries = 256;
    std::vector<ScLiteralEntry> lists[3];
    std::vector<ScRegisterEntry> tables[3];
    // The record keeps raw pointers into these vectors, so they get their full size before data()
    // is taken and aren't resized afterwards.
    for (uint32_t i = 0; i < 3; ++i) {
        tables[i].assign(kEntries, ScRegisterEntry{});
        record->table[i] = tables[i].data();
        record->tableCapacity[i] = kEntries;
        lists[i].assign(kEntries, ScLiteralEntry{});
        record->list[i] = lists[i].data();
        record->listCapacity[i] = kEntries;
    }
    out.result = scCompile(handle, &request, record);
    out.errorCode = handle->compiler->ErrorCode();
    out.shaderType = record->shaderType;
    // On failure, or when no program block was captured, the code and lists stay empty, but the
    // result, error code and shader type above are already set.
    if (out.result == 0 && client.block) {
        const uint32_t* words = static_cast<const uint32_t*>(client.block);
        // The block's size is in bytes: 64 bytes become 16 words.
        out.code.assign(words, words + client.size / 4);
        for (uint32_t i = 0; i < 3; ++i) {
            // Copies as many entries as the record's count says were filled, not all 256.
            out.literals[i].assign(lists[i].begin(), lists[i].begin() + record->listCount[i]);
            out.tables[i].assign(tables[i].begin(), tables[i].begin() + record->tableCount[i]);
        }
        if (stage == 1) out.scratchRows = scStageWords<ScPixelStage>(record)->r[9];  // the scratch rows
        if (stage == 3) {
            out.csSetupMode = scStageWords<ScComputeStage>(record)->CsSetupMode;
            out.scratchRows = scStageWords<ScComputeStage>(record)->r[5];  // MaxScratchRegsNeeded
        }
    }
    scDestroyCompiler(handle);
    return out;
}

}  // namespace

ScImage scCompileIlText(const std::string& text, int32_t family, int32_t revision) {
    return CompileFor(text, family, revision);
}

ScImage scCompileIlTextWithFlags(const std::string& text, const std::vector<uint32_t>& clientFlags, int32_t family,
                                 int32_t revision) {
    return CompileFor(text, family, revision, clientFlags);
}

ScImage scCompileIlTextForKind(const std::string& text, int32_t kind) { return CompileFor(text, -1, kind); }

ScImage scCompileIlTextWithSettings(const std::string& text, int32_t kind, const uint32_t* settings) {
    return CompileFor(text, -1, kind, {}, settings);
}

ScImage scCompileIlTextWithSecondStream(const std::string& text, const std::string& second, int32_t kind,
                                        const uint32_t* settings) {
    return CompileFor(text, -1, kind, {}, settings, &second);
}

// The kind must be a unified one, since CompileFor casts the target without checking it. A count
// of 0 or less leaves the target's own value in place.
ScImage scCompileIlTextWithClientRegisters(const std::string& text, int32_t kind, int32_t clientRegisters) {
    return CompileFor(text, -1, kind, {}, nullptr, nullptr, clientRegisters);
}
