// A compiler client for tests: callbacks over the C heap that count live blocks, can refuse the
// Nth allocation, and build the creation record and request the way the runtime does.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "sc/sc_client.h"

// A result record as large as the largest stage's: the targets write stage words past the common
// part, up to the size the record claims.
struct TestResultRecord : ShaderRecord {
    uint8_t stageWords[SC_RECORD_SIZE_VERTEX - sizeof(ShaderRecord)] = {};
};

struct TestCompilerClient {
    std::set<void*> live;
    uint32_t allocCalls = 0;
    uint32_t failAt = 0;  // 1-based allocation to refuse; 0 never
    uint32_t frees = 0;
    std::vector<void*> outputBlocks;  // machine code the compiler asked for; freed with the client

    static TestCompilerClient* Of(void* user) { return static_cast<TestCompilerClient*>(user); }

    static void* Alloc(void* user, uint32_t size) {
        TestCompilerClient* c = Of(user);
        ++c->allocCalls;
        if (c->failAt && c->allocCalls == c->failAt) return nullptr;
        void* block = std::calloc(1, size ? size : 1);
        c->live.insert(block);
        return block;
    }
    static int32_t Free(void* user, void* block) {
        if (!block) return 1;
        TestCompilerClient* c = Of(user);
        ++c->frees;
        c->live.erase(block);
        std::free(block);
        return 0;
    }
    static void* AllocOutput(void* user, uint32_t size, void** place) {
        void* block = std::calloc(1, size ? size : 1);
        if (!block) return nullptr;
        Of(user)->outputBlocks.push_back(block);
        if (place) *place = block;
        return block;
    }
    static int32_t Query(void*, uint32_t, uint32_t) { return 0; }
    static void* Open(void*, const char*, int32_t) { return nullptr; }
    static int32_t Close(void*, void*) { return 0; }
    static uint32_t Write(void*, void*, const void*, uint32_t, uint32_t) { return 0; }
    static uint32_t Read(void*, void*, void*, uint32_t) { return 0; }

    // The runtime's creation record for a chip.
    CompilerCreateInfo Info(int32_t family, int32_t revision) {
        CompilerCreateInfo info;
        std::memset(&info, 0, sizeof info);
        info.chipFamily = family;
        info.chipRevision = revision;
        info.reserved = 1;
        info.userData = this;
        info.alloc = Alloc;
        info.free = Free;
        info.queryHook = Query;
        info.fileOpen = Open;
        info.fileClose = Close;
        info.fileWrite = Write;
        info.fileRead = Read;
        info.allocOutputBlock = AllocOutput;
        return info;
    }

    CompilerHandle* Create(int32_t family, int32_t revision) {
        CompilerCreateInfo info = Info(family, revision);
        CompilerCreateOut out{};
        return scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
    }

    ~TestCompilerClient() {
        for (void* b : live) std::free(b);
        for (void* b : outputBlocks) std::free(b);
    }
};

// The runtime's request: client flags 21, 23, 24, 46 and 54, float literal registers 224 to 255 and
// integer literal registers 0 to 31.
// il (four words) receives an empty compute program: the two header words and IL_OP_END (40).
inline void scTestRuntimeRequest(CompileRequest* request, uint32_t* il) {
    std::memset(request, 0, sizeof *request);
    il[0] = 0;
    il[1] = 3u << 16;
    il[2] = 40;
    il[3] = 0;
    request->ilProgram = il;
    request->ilSize = 12;
    for (uint32_t flag : {24u, 23u, 21u, 46u, 54u}) scSetFlag(request->clientFlags, flag, 1);
    request->floatLiteralRegs[7] = 0xFFFFFFFFu;
    request->intLiteralRegs[0] = 0xFFFFFFFFu;
}
