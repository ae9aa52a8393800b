// CompilerHandle: what scCreateCompiler hands the client, and the result-record operations that the
// compiler's phases reach through it.
//
// The handle is allocated through the client's alloc and freed through its free; it owns the
// Compiler. The request and result slots hold the client's records only during scCompile.
#pragma once

#include <cstdint>

#include "sc/sc_client.h"

class Compiler;

// Stage slots of the request and result arrays.
enum HandleSlot : uint32_t { SLOT_PIXEL = 0, SLOT_VERTEX = 1, SLOT_GEOMETRY = 2, SLOT_COMPUTE = 3 };

struct CompilerHandle {
    ScFreeFn free;
    void* userData;
    Compiler* compiler;  // null when its creation failed
    int32_t chipFamily;
    ScAllocOutputBlockFn allocOutputBlock;
    int32_t chipRevision;
    uint32_t unused[3];
    int32_t targetKind;
    CompileRequest* request[4];  // pixel, vertex, geometry, compute
    ShaderRecord* result[4];

    // Stores the creation record's fields, builds the compiler and the targets of the kind and caps
    // the client's length limits. Failures leave the compiler null or not usable.
    void Init(const CompilerCreateInfo& info, ScAllocFn alloc);
    // A compiler exists and its error code is not out of memory.
    bool IsUsable() const;
    // Frees the compiler and everything it holds (not the handle).
    void Release();
    int32_t Compile(CompileRequest* req, ShaderRecord* record);
    static int32_t ResultCode(int32_t internalCode);

    // Result-record operations; a set stage flag picks the vertex-side slot, a clear one the
    // pixel-side slot. A full list or table refuses (false).
    bool AddFloatConst(uint32_t reg, uint32_t value, uint32_t channel, bool vertexSide, bool asListEntry);
    bool AddIntConst(uint32_t reg, uint32_t value, uint32_t channel, bool vertexSide, bool asListEntry);
    bool AddBoolConst(uint32_t reg, uint8_t value, uint32_t channel, bool vertexSide, bool asListEntry);
    bool AddConstRef(uint32_t reg, int32_t lowHalf, int32_t highHalf, uint32_t channel, bool vertexSide);
    // An integer-list entry for one channel of an integer literal load whose payload points at a
    // resource record r1 to r9 (r[0] to r[8]); the IR instruction supplies its destination register.
    bool AddIntConstFromResource(uint32_t reg, uint32_t channel, const int32_t* r, bool vertexSide);
    void CountMerge(bool vertexSide);
    bool InputFlagBit10Clear(bool vertexSide) const;
    // The request's three lists for the IL reader: counts and entries (null past the count).
    uint32_t RequestFlagCount(bool vertexSide) const;
    const uint32_t* RequestFlag(bool vertexSide, uint32_t i) const;
    uint32_t RequestLiteralCount(bool vertexSide) const;
    const uint32_t* RequestLiteral(bool vertexSide, uint32_t i) const;
    uint32_t RequestLiteral2Count(bool vertexSide) const;
    const uint32_t* RequestLiteral2(bool vertexSide, uint32_t i) const;

private:
    ShaderRecord* SideRecord(bool vertexSide) const { return result[vertexSide ? SLOT_VERTEX : SLOT_PIXEL]; }
    const CompileRequest* SideRequest(bool vertexSide) const {
        return request[vertexSide ? SLOT_VERTEX : SLOT_PIXEL];
    }
    bool AddConst(uint32_t cls, uint32_t reg, uint32_t value, uint32_t channel, bool vertexSide, bool asListEntry,
                  int32_t listKind);
};
static_assert(sizeof(CompilerHandle) == 72, "compiler handle is 72 bytes");
