/*
 * Turns a client's creation record into a handle with a compiler behind it, runs compiles through
 * that handle, and writes constants the compiler finds into the client's result record. Init picks
 * a target kind from the chip or takes the explicit one, then builds the targets and sets their
 * length limits. Compile parks the client's request and record in the stage slots, and the Add and
 * Request methods work only through those slots, giving false, zero or null when a slot is empty.
 * Internal error codes pass through ResultCode before a client sees them. Memory for the handle
 * and the compiler comes from the client's alloc and goes back through its free.
 */
#include "sc/compiler_handle.h"

#include <new>

#include "sc/compiler.h"
#include "sc/target/target_set.h"

// ---- flags and chips ----

void scSetFlag(uint32_t* bits, uint32_t n, int32_t on) {
    // Flag n lives in word n / 32 at bit n % 32, so flag 37 is bit 5 of word 1. Nothing checks n
    // against the array; the caller must supply enough words. The unsigned 1u keeps the shift into
    // bit 31 well defined.
    if (on) {
        bits[n / 32] |= 1u << (n % 32);
    } else {
        bits[n / 32] &= ~(1u << (n % 32));
    }
}

// Yields exactly 0 or 1, whatever the other bits of the word hold.
int32_t scTestFlag(const uint32_t* bits, uint32_t n) { return (bits[n / 32] >> (n % 32)) & 1u; }

// The revision matters only for families 71, 72, 81 and 82, and both ends of each range are
// included: family 71 at revision 60 is SC_TARGET_IXAR_1E, at 61 it is SC_TARGET_IXAR_1BC.
int32_t scTargetKindForChip(int32_t family, int32_t revision) {
    switch (family) {
    case 26: case 27: case 28: case 44: case 45: case 46: case 52: case 53: case 54: case 55: case 57:
        return SC_TARGET_OBEL_1;
    case 29: case 56: case 58: case 59: case 65: return SC_TARGET_OBEL_2;
    case 60: case 61: case 62: case 63: return SC_TARGET_OBEL_3;
    case 70: return SC_TARGET_IXAR_1A;
    case 71: case 72: return revision >= 41 && revision <= 60 ? SC_TARGET_IXAR_1E : SC_TARGET_IXAR_1BC;
    case 75: return SC_TARGET_IXAR_1D;
    case 81: case 82: return revision >= 21 && revision <= 40 ? SC_TARGET_IXAR_2B : SC_TARGET_IXAR_2AC;
    default: return SC_TARGET_NONE;
    }
}

// ---- creation ----

namespace {

// A client limit within 1 to cap, else the cap.
uint32_t Capped(uint32_t limit, uint32_t cap) { return limit >= 1 && limit <= cap ? limit : cap; }

// Target kind to factory type and the caps of the pixel and vertex length limits (0: the client's
// limit, with 0 meaning unlimited).
struct KindRow {
    int32_t factoryType;
    uint32_t pixelCap;
    uint32_t vertexCap;
};

// False leaves the row unwritten, so callers must not read it then. Kind 4 has no row, and kind 3
// is the one whose factory type differs from its own number.
bool KindRowOf(int32_t kind, KindRow* row) {
    switch (kind) {
    case 1: *row = {1, 96, 256}; return true;
    case 2: *row = {2, 524, 256}; return true;
    case 3: *row = {4, 512, 1024}; return true;
    default:
        // These kinds serve as their own factory type. Their zero caps send Init down the branch
        // that takes the client's limits unclamped.
        if (kind >= 5 && kind <= 11) {
            *row = {kind, 0, 0};
            return true;
        }
        return false;
    }
}

// Replaces a client limit of 0 on kinds without caps, since a stored 0 would be a limit of no
// instructions.
constexpr uint32_t kUnlimitedLength = 0x3fffffff;

}  // namespace

void CompilerHandle::Init(const CompilerCreateInfo& info, ScAllocFn alloc) {
    free = info.free;
    userData = info.userData;
    chipFamily = info.chipFamily;
    chipRevision = info.chipRevision;
    allocOutputBlock = info.allocOutputBlock;
    void* block = alloc(info.userData, sizeof(Compiler));
    // The compiler field stays null here because the handle's block came zero-filled; IsUsable
    // then reports false.
    if (!block) return;
    compiler = new (block) Compiler(info.userData, alloc, info.free, 0, 0, info.notify, info.fileOpen, info.fileClose,
                                    info.fileWrite, info.fileRead, info.queryHook);
    // The compiler is kept along with its error, so that IsUsable can tell running out of memory
    // from other failures.
    if (compiler->ErrorCode() != SC_ERR_NONE) return;
    Compiler* c = compiler;
    // An error raised while the targets are built jumps back here with a nonzero value, which
    // skips the block and goes on to DisarmRecovery. The local c is set before setjmp and not
    // changed afterwards, so it is still valid after the jump.
    if (setjmp(*c->ArmRecovery()) == 0) {
        // Only -1 selects the explicit kind. Another unknown family gives SC_TARGET_NONE, and the
        // explicit kind is not consulted.
        targetKind = info.chipFamily == -1 ? info.explicitTargetKind : scTargetKindForChip(info.chipFamily, info.chipRevision);
        KindRow row;
        if (!KindRowOf(targetKind, &row)) {
            // This is not an out-of-memory error, so the handle still counts as usable and
            // creation succeeds; the client learns of the bad target when it compiles.
            c->SetErrorCode(SC_ERR_BAD_TARGET);
            c->CreateTargets(13);
        } else {
            c->CreateTargets(row.factoryType);
            TargetSet* set = c->GetTargetSet();
            // Pixel first, vertex second: on a unified set both fields hold one target, which keeps
            // the vertex value.
            if (row.pixelCap) {
                // Rows set both caps or neither, so testing pixelCap decides for both fields. For
                // kind 1, a pixel limit of 50 stays 50, while 0 or 200 becomes 96.
                set->pixel->maxInstructions = Capped(info.pixelLengthLimit, row.pixelCap);
                set->vertex->maxInstructions = Capped(info.vertexLengthLimit, row.vertexCap);
            } else {
                set->pixel->maxInstructions = info.pixelLengthLimit ? info.pixelLengthLimit : kUnlimitedLength;
                set->vertex->maxInstructions = info.vertexLengthLimit ? info.vertexLengthLimit : kUnlimitedLength;
            }
        }
    }
    // Reached on both paths, so the compiler does not keep a jump target into this frame after
    // Init returns.
    c->DisarmRecovery();
}

bool CompilerHandle::IsUsable() const { return compiler && compiler->ErrorCode() != SC_ERR_OUT_OF_MEMORY; }

// Safe to repeat, because the pointer is cleared at the end. The compiler was built by placement
// new in client memory, so its destructor is called by hand, and free here is the client's
// function stored in the handle, not the C library's.
void CompilerHandle::Release() {
    if (!compiler) return;
    compiler->ReleaseAll(true);
    compiler->~Compiler();
    free(userData, compiler);
    compiler = nullptr;
}

// Every callback tested below is required; a null notify or allocOutputBlock is let through. The
// last parameter is not read.
CompilerHandle* scCreateCompiler(const CompilerCreateInfo* info, CompilerCreateOut* out, uint32_t) {
    if (!info || !out) return nullptr;
    if (!info->alloc || !info->free || !info->queryHook || !info->fileOpen || !info->fileClose || !info->fileWrite ||
        !info->fileRead)
        return nullptr;
    void* block = info->alloc(info->userData, sizeof(CompilerHandle));
    if (!block) return nullptr;
    // The block is zero-filled by the client's alloc; the handle is a plain record.
    auto* handle = static_cast<CompilerHandle*>(block);
    handle->Init(*info, info->alloc);
    // Init returns nothing, so its outcome is read from the handle. Release copes with a null
    // compiler, which covers both a failed allocation and a compiler that ran out of memory.
    if (!handle->IsUsable()) {
        handle->Release();
        info->free(info->userData, handle);
        return nullptr;
    }
    return handle;
}

// ---- compile and destroy ----

int32_t CompilerHandle::ResultCode(int32_t code) {
    // Codes 0 to 2 are the same on both sides. Codes 14 to 20 move down by one, so 14 becomes 13
    // and 20 becomes 19; the rest are mapped one by one.
    if (code >= 0 && code <= 2) return code;
    if (code >= 14 && code <= 20) return code - 1;
    switch (code) {
    case 3: return SC_RESULT_REGISTER_ALLOCATION;
    case 4: return SC_RESULT_FAILED;
    case 5: return SC_RESULT_TRANSLATION;
    case 6: return SC_RESULT_LOOP_NESTING;
    case 7: return SC_RESULT_BOOL_CONST_RANGE;
    case 8: return SC_RESULT_FLOAT_CONST_RANGE;
    case 9: return SC_RESULT_INT_CONST_RANGE;
    case 10: return SC_RESULT_FAILED;
    case 11: return SC_RESULT_SCHEDULER;
    case 12: return SC_RESULT_NO_TARGET;
    case 13: return SC_RESULT_BAD_INPUT_SLOT;
    default: return SC_RESULT_FAILED;  // 21 and above (and anything unknown)
    }
}

int32_t CompilerHandle::Compile(CompileRequest* req, ShaderRecord* record) {
    // One request and one record serve all four stages, so a lookup by either side finds the same
    // pair.
    for (uint32_t s = 0; s < 4; ++s) {
        request[s] = req;
        result[s] = record;
    }
    if (!compiler) return SC_RESULT_OUT_OF_MEMORY;
    // A handle made for a kind without target keeps its creation error; nothing can be compiled.
    if (!compiler->GetTargetSet()) return ResultCode(SC_ERR_BAD_TARGET);
    // Passing the handle lets the compiler's phases reach the request and the result record
    // through the slots just filled.
    int32_t code = compiler->Compile(record, req->ilProgram, req->clientFlags, this);
    // The records are the client's: no pointer to them outlives the compile.
    for (uint32_t s = 0; s < 4; ++s) {
        request[s] = nullptr;
        result[s] = nullptr;
    }
    return ResultCode(code);
}

int32_t scCompile(CompilerHandle* handle, CompileRequest* request, ShaderRecord* record) {
    if (!handle || !request || !record) return SC_RESULT_NULL_HANDLE;
    return handle->Compile(request, record);
}

int32_t scDestroyCompiler(CompilerHandle* handle) {
    if (!handle) return SC_RESULT_NULL_HANDLE;
    // Both are copied out first, so that nothing is read from the handle once its block is being
    // given back.
    ScFreeFn freeFn = handle->free;
    void* user = handle->userData;
    handle->Release();
    freeFn(user, handle);
    return SC_OK;
}

// ---- result-record operations ----

bool CompilerHandle::AddConst(uint32_t cls, uint32_t reg, uint32_t value, uint32_t channel, bool vertexSide,
                              bool asListEntry, int32_t listKind) {
    // List mode appends one entry per call without looking for duplicates. Table mode keeps one
    // entry per register and gathers its channels there: register 5 with channel 0, then with
    // channel 2, adds a single entry.
    ShaderRecord* r = SideRecord(vertexSide);
    if (!r) return false;
    if (asListEntry) {
        if (!r->list[cls] || r->listCount[cls] >= r->listCapacity[cls]) return false;
        ScLiteralEntry& e = r->list[cls][r->listCount[cls]++];
        // Resets the slot in the client's array, so fields not set below do not carry over earlier
        // contents.
        e = ScLiteralEntry{};
        e.reg = reg;
        e.channel = channel;
        e.kind = listKind;
        e.value = value;
        return true;
    }
    // The channel indexes the entry's value array below, hence the bound, which list mode does not
    // need.
    if (!r->table[cls] || channel > 3) return false;
    ScRegisterEntry* entry = nullptr;
    for (uint32_t k = 0; k < r->tableCount[cls]; ++k) {
        if (r->table[cls][k].reg == reg) {
            entry = &r->table[cls][k];
            break;
        }
    }
    // Only a new register needs room. A full table still accepts further channels of a register it
    // already holds, and writing a channel again replaces its value.
    if (!entry) {
        if (r->tableCount[cls] >= r->tableCapacity[cls]) return false;
        entry = &r->table[cls][r->tableCount[cls]++];
        *entry = ScRegisterEntry{};
        entry->reg = reg;
    }
    entry->value[channel] = value;
    return true;
}

bool CompilerHandle::AddFloatConst(uint32_t reg, uint32_t value, uint32_t channel, bool vertexSide, bool asListEntry) {
    // The last argument is the kind stored in a list entry: 1 for float, 0 for int, 2 for bool.
    // Table mode ignores it.
    return AddConst(SC_CONST_FLOAT, reg, value, channel, vertexSide, asListEntry, 1);
}

bool CompilerHandle::AddIntConst(uint32_t reg, uint32_t value, uint32_t channel, bool vertexSide, bool asListEntry) {
    return AddConst(SC_CONST_INT, reg, value, channel, vertexSide, asListEntry, 0);
}

bool CompilerHandle::AddBoolConst(uint32_t reg, uint8_t value, uint32_t channel, bool vertexSide, bool asListEntry) {
    return AddConst(SC_CONST_BOOL, reg, value, channel, vertexSide, asListEntry, 2);
}

// Goes to the float list only, with no table form. The two halves land in kind and word4, and
// value keeps its reset state.
bool CompilerHandle::AddConstRef(uint32_t reg, int32_t lowHalf, int32_t highHalf, uint32_t channel, bool vertexSide) {
    ShaderRecord* r = SideRecord(vertexSide);
    if (!r || !r->list[SC_CONST_FLOAT] || r->listCount[SC_CONST_FLOAT] >= r->listCapacity[SC_CONST_FLOAT])
        return false;
    ScLiteralEntry& e = r->list[SC_CONST_FLOAT][r->listCount[SC_CONST_FLOAT]++];
    e = ScLiteralEntry{};
    e.reg = reg;
    e.channel = channel;
    e.kind = lowHalf;
    e.word4 = static_cast<uint32_t>(highHalf);
    return true;
}

// Reads r[0] to r[6] and r[8], so r must point at nine or more integers; r[7] is not used. A
// refused call returns before touching r.
bool CompilerHandle::AddIntConstFromResource(uint32_t reg, uint32_t channel, const int32_t* r, bool vertexSide) {
    ShaderRecord* rec = SideRecord(vertexSide);
    if (!rec || !rec->list[SC_CONST_INT] || rec->listCount[SC_CONST_INT] >= rec->listCapacity[SC_CONST_INT])
        return false;
    const int32_t r1 = r[0], r2 = r[1], r3 = r[2], r4 = r[3], r5 = r[4], r6 = r[5], r7 = r[6], r9 = r[8];
    int32_t kind;
    if (r2 == -1) {
        // With r2 at -1 the kind runs from 22 to 25: r6 at -1 and r5 at 255 give 22, while r6 at 3
        // and r5 at 0 give 25.
        kind = (r6 == -1 ? 22 : 24) + (r5 != 255 ? 1 : 0);
    } else {
        // Here a nonzero r3 lowers the kind: r7 at -1 gives 27 or 26, any other r7 gives 30 or 29.
        kind = (r7 == -1 ? 27 : 30) - (r3 != 0 ? 1 : 0);
    }
    auto orZero = [](int32_t v) { return static_cast<uint32_t>(v == -1 ? 0 : v); };
    ScLiteralEntry& e = rec->list[SC_CONST_INT][rec->listCount[SC_CONST_INT]++];
    e = ScLiteralEntry{};
    e.reg = reg;
    e.channel = channel;
    e.kind = kind;
    e.word3 = static_cast<uint32_t>(r4);
    e.word4 = static_cast<uint32_t>(r1);
    e.word5 = static_cast<uint32_t>(r2);
    // In the extra words -1 is stored as 0, whereas word3 to word5 take their values unchanged, -1
    // included.
    e.extra[0] = orZero(r9);
    e.extra[1] = orZero(r6);
    e.extra[2] = orZero(r7);
    return true;
}

void CompilerHandle::CountMerge(bool vertexSide) {
    if (ShaderRecord* r = SideRecord(vertexSide)) ++r->mergeCount;
}

bool CompilerHandle::InputFlagBit10Clear(bool vertexSide) const {
    const CompileRequest* req = SideRequest(vertexSide);
    // A missing request or missing settings counts as the bit being clear.
    return !req || !req->settings || !(req->settings[0] & SC_SETTINGS_FLAG_BIT10);
}

namespace {

// The index counts entries, not words: entry 2 of a list with four words per entry starts at word
// 8.
const uint32_t* Entry(const uint32_t* list, uint32_t count, uint32_t i, uint32_t words) {
    return list && i < count ? list + i * words : nullptr;
}

}  // namespace

uint32_t CompilerHandle::RequestFlagCount(bool vertexSide) const {
    const CompileRequest* req = SideRequest(vertexSide);
    // The request's lists are indexed vertex 0, pixel 1, the reverse of the handle's slots, so
    // SLOT_PIXEL and SLOT_VERTEX must not be used here. A null list counts as empty whatever its
    // stored count, which matches RequestFlag returning null.
    return req && req->flagWordList[vertexSide ? 0 : 1] ? req->flagWordListCount[vertexSide ? 0 : 1] : 0;
}

const uint32_t* CompilerHandle::RequestFlag(bool vertexSide, uint32_t i) const {
    const CompileRequest* req = SideRequest(vertexSide);
    const uint32_t p = vertexSide ? 0 : 1;
    return req ? Entry(req->flagWordList[p], req->flagWordListCount[p], i, 1) : nullptr;
}

uint32_t CompilerHandle::RequestLiteralCount(bool vertexSide) const {
    const CompileRequest* req = SideRequest(vertexSide);
    return req && req->recordListA[vertexSide ? 0 : 1] ? req->recordListACount[vertexSide ? 0 : 1] : 0;
}

const uint32_t* CompilerHandle::RequestLiteral(bool vertexSide, uint32_t i) const {
    const CompileRequest* req = SideRequest(vertexSide);
    const uint32_t p = vertexSide ? 0 : 1;
    // Each record is four words long, and the caller gets a pointer into the client's own list.
    return req ? Entry(req->recordListA[p], req->recordListACount[p], i, 4) : nullptr;
}

uint32_t CompilerHandle::RequestLiteral2Count(bool vertexSide) const {
    const CompileRequest* req = SideRequest(vertexSide);
    return req && req->recordListB[vertexSide ? 0 : 1] ? req->recordListBCount[vertexSide ? 0 : 1] : 0;
}

const uint32_t* CompilerHandle::RequestLiteral2(bool vertexSide, uint32_t i) const {
    const CompileRequest* req = SideRequest(vertexSide);
    const uint32_t p = vertexSide ? 0 : 1;
    return req ? Entry(req->recordListB[p], req->recordListBCount[p], i, 4) : nullptr;
}
