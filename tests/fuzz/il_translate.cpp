// Fuzzes the IL reader and the IL-to-IR translation through the compiler's client interface: the
// first byte picks the chip (so the vertex, both pixel and the unified opcode maps are reached), the
// rest is the IL program, translated and set up at the pipeline's flow-graph build row; every compile
// error must come back as a result code.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/sc_client.h"

namespace {

void* Alloc(void*, uint32_t size) { return calloc(1, size ? size : 1); }
int32_t Free(void*, void* block) {
    free(block);
    return 0;
}
int32_t Query(void*, uint32_t, uint32_t) { return 0; }
void* Open(void*, const char*, int32_t) { return nullptr; }
int32_t Close(void*, void*) { return 0; }
uint32_t Write(void*, void*, const void*, uint32_t, uint32_t) { return 0; }
uint32_t Read(void*, void*, void*, uint32_t) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    // An older chip (vertex and pixel units of two generations) and two unified ones.
    static const int32_t kFamilies[4][2] = {{26, 0}, {29, 0}, {70, 0}, {81, 21}};
    const int32_t* chip = kFamilies[data[0] & 3];
    CompilerCreateInfo info;
    memset(&info, 0, sizeof info);
    info.chipFamily = chip[0];
    info.chipRevision = chip[1];
    info.reserved = 1;
    info.alloc = Alloc;
    info.free = Free;
    info.queryHook = Query;
    info.fileOpen = Open;
    info.fileClose = Close;
    info.fileWrite = Write;
    info.fileRead = Read;
    CompilerCreateOut out{};
    CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
    if (!handle) return 0;

    // The program at a word-aligned copy, as the runtime hands it over.
    const uint32_t bytes = static_cast<uint32_t>(size - 1) & ~3u;
    uint32_t* program = static_cast<uint32_t*>(calloc(1, bytes + 4));
    if (!program) abort();
    memcpy(program, data + 1, bytes);
    CompileRequest request;
    memset(&request, 0, sizeof request);
    request.ilProgram = program;
    request.ilSize = bytes;
    // The whole record the size claims: the target writes stage words past the common part.
    alignas(ShaderRecord) uint8_t recordBytes[SC_RECORD_SIZE_COMPUTE];
    memset(recordBytes, 0, sizeof recordBytes);
    ShaderRecord* record = reinterpret_cast<ShaderRecord*>(recordBytes);
    record->size = SC_RECORD_SIZE_COMPUTE;
    record->codeBlock = record;
    (void)scCompile(handle, &request, record);
    scDestroyCompiler(handle);
    free(program);
    return 0;
}
