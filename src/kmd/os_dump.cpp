/*
 * Records adapter facts, allocation events, memory contents, presents and command buffers as a
 * binary trace in three parallel file streams. Each event builds a zeroed little-endian body at
 * fixed offsets, and WriteRecord puts a header with code, body length and sequence number in front
 * and passes the bytes to WriteBytes, which moves on to further files as needed. The streams and
 * the sequence counter are global state shared by every writer. The hooks for allocations,
 * presents and command buffers return at once while osDumpFlag is clear, but osDumpStart,
 * osDumpClose and osDumpReset do not test it. osDumpStart has to come before the records, because
 * it stores the directory and prefix that file names are built from.
 */
#include "kmd/os_dump.h"

#include <cstdio>
#include <cstring>

#include "kmd/os_adapter_record.h"
#include "platform/file.h"

OsDumpState osDumpState;
// Incremented before use, so the first record after a reset carries 2. One counter serves all
// three streams, which lets their records be merged back into one order.
uint64_t osDumpSequence = 1;

namespace {

// The values index both kStreamNames and osDumpState.streams, so the three must keep the same
// order.
enum StreamIndex : uint32_t { kIs = 0, kCs = 1, kMs = 2 };
constexpr const char* kStreamNames[3] = {"pm4_is", "pm4_cs", "pm4_ms"};

// Stores byte by byte, lowest first, whatever the alignment of p: 0x12345678 becomes 78 56 34 12.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
// The record's address serves as its id in the trace and is never read through here; a null
// allocation gets id 0.
uint64_t IdOf(const OsAllocation* a) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a)); }

void CloseFile(OsDumpStream& s) {
    // State 2 still holds a handle that has to be closed, although WriteBytes does not write to a
    // file in that state.
    if (s.state == kOsDumpOpen || s.state == 2) {
        plat::CloseHandle(s.file);
        s.state = kOsDumpClosed;
    }
    s.file = nullptr;
}

// Opens the stream's file of its current sequence number. The name is built only from the stored
// directory and prefix, bounded; a name that does not fit opens nothing.
bool OpenFile(OsDumpStream& s, uint32_t index) {
    char name[plat::MAX_PATH];
    const int n = std::snprintf(name, sizeof name, "%s\\%s.%x.%s.%u", s.directory, s.prefix, s.hexId,
                                kStreamNames[index], s.fileSequence);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return false;
    // CREATE_ALWAYS empties an existing file of the same name, so a new dump with the same
    // directory and prefix replaces the earlier files.
    plat::HANDLE f = plat::CreateFileA(name, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS,
                                       plat::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == plat::INVALID_HANDLE_VALUE) return false;
    s.file = f;
    s.capacity = kOsDumpFileCapacity;
    s.written = 0;
    s.state = kOsDumpOpen;
    s.opened = 1;
    return true;
}

// Writes bytes, going on in the next file when the current one is full or takes fewer bytes than
// given. False when the bytes cannot go anywhere: no file can be made, or a fresh file takes none.
bool WriteBytes(OsDumpStream& s, uint32_t index, const uint8_t* p, uint32_t left) {
    bool fresh = false;
    while (left > 0) {
        const bool writable = s.state != 2 && s.state != kOsDumpClosed;
        // A file that cannot be written counts as having no room, which sends the bytes to the
        // next file. With 10 bytes of room and 24 left, 10 go here and 14 into the next file, so a
        // record, even its header, can span two files.
        const uint32_t room = writable ? s.capacity - s.written : 0;
        const uint32_t n = left < room ? left : room;
        plat::DWORD out = 0;
        if (n > 0) plat::WriteFile(s.file, p, n, &out, nullptr);
        // Counts the bytes asked for, not those taken. After a short write some bytes are still
        // left, so this file is closed below and its count is not used again; p and left advance
        // by what was really taken.
        s.written += n;
        p += out;
        left -= out;
        if (left == 0) break;
        if (fresh && out == 0) return false;  // a new file that takes nothing would loop for ever
        CloseFile(s);
        // Cleared before the open, so that if it fails the next record sees no file and tries
        // again.
        s.opened = 0;
        ++s.fileSequence;
        if (!OpenFile(s, index)) return false;
        fresh = true;
    }
    return true;
}

// A record whose body is `body` followed by `tail`.
void WriteRecord(uint32_t index, uint32_t code, const void* body, uint32_t bodyBytes, const void* tail = nullptr,
                 uint32_t tailBytes = 0) {
    OsDumpStream& s = osDumpState.streams[index];
    uint8_t header[kOsDumpHeaderBytes];
    Put32(header, code);
    Put32(header + 4, bodyBytes + tailBytes);
    // The number is taken before a file is known to exist, so a dropped record leaves a gap in the
    // sequence.
    Put64(header + 8, ++osDumpSequence);
    // Without a file the record is dropped; the next record tries the same name again.
    if (!s.opened && !OpenFile(s, index)) return;
    if (!WriteBytes(s, index, header, sizeof header)) return;
    if (!WriteBytes(s, index, static_cast<const uint8_t*>(body), bodyBytes)) return;
    WriteBytes(s, index, static_cast<const uint8_t*>(tail), tailBytes);
}

void WriteIs(const uint8_t* body, uint32_t bytes) { WriteRecord(kIs, OS_DUMP_IS, body, bytes); }
void WriteMs(const uint8_t* body, uint32_t bytes) { WriteRecord(kMs, OS_DUMP_MS, body, bytes); }

// The same body marks both ends of a dump: osDumpStart writes it first, and osDumpClose writes it
// ahead of the end headers.
void WriteStartOrEnd() {
    uint8_t b[16] = {};
    Put64(b + 8, 1);
    WriteIs(b, sizeof b);
}

// The first word of a body is its type, and types are numbered per stream: 1 here is a created
// allocation, while 1 in the pm4_is stream is the record holding the prefix.
void WriteMsCreated(OsAllocation* a, uint64_t gpuAddress, uint64_t size, uint32_t alignment, uint32_t placement) {
    uint8_t b[80] = {};
    Put32(b, 1);
    Put64(b + 8, IdOf(a));
    Put64(b + 16, gpuAddress);
    Put64(b + 24, size);
    Put32(b + 32, alignment);
    Put32(b + 36, 1);
    b[44] = static_cast<uint8_t>(placement);
    Put32(b + 76, 1);
    WriteMs(b, sizeof b);
}

void WriteMsOpened(OsAllocation* a, const OsAllocationDesc& d) {
    uint8_t b[40] = {};
    Put64(b + 8, IdOf(a));
    Put64(b + 16, d.gpuAddressWord);
    Put64(b + 24, d.size);
    // Any nonzero value in the low descriptor byte sets bit 31, and any in the second byte sets
    // bit 30; 0x0100 gives 0x40000000.
    const uint32_t flags = ((d.formatDescriptor & 0xFF) ? 0x80000000u : 0) |
                           (((d.formatDescriptor >> 8) & 0xFF) ? 0x40000000u : 0);
    Put32(b + 32, flags);
    WriteMs(b, sizeof b);
}

}  // namespace

uint32_t osDumpPlacementCode(uint32_t kind) {
    switch (kind) {
    case 1:
    case 4: return 1;
    case 2:
    case 5: return 2;
    case 6: return 3;
    default: return 0;
    }
}

void osDumpReset() {
    // The handles must be closed before the state is overwritten, since the assignment discards
    // them.
    for (OsDumpStream& s : osDumpState.streams) CloseFile(s);
    osDumpState = OsDumpState{};
    osDumpSequence = 1;
}

void osDumpStart(const OsAdapterInfo& info) {
    for (OsDumpStream& s : osDumpState.streams) {
        // A file still open from an earlier dump is closed, not leaked.
        if (s.opened) CloseFile(s);
        s.opened = 0;
        // The configuration is copied into each stream, so later changes to it do not affect the
        // files of a running dump. Text that is too long is cut to the field.
        std::snprintf(s.directory, sizeof s.directory, "%s", osDumpConfig.directory);
        std::snprintf(s.prefix, sizeof s.prefix, "%s", osDumpConfig.prefix);
        s.hexId = 0;
        s.fileSequence = 0;
    }
    WriteStartOrEnd();
    uint8_t b1[40] = {};
    Put32(b1, 1);
    std::memcpy(b1 + 4, osDumpState.streams[kIs].prefix, 32);
    WriteIs(b1, sizeof b1);
    uint8_t b2[88] = {};
    Put32(b2, 2);
    Put32(b2 + 4, info.multiGpuKind1);
    Put32(b2 + 8, static_cast<uint32_t>(info.asicFamily));
    Put32(b2 + 12, info.deviceId);
    Put32(b2 + 16, info.asicRevision);
    Put32(b2 + 24, info.visibleBytes);
    Put32(b2 + 32, info.word54);
    Put32(b2 + 36, info.word58);
    Put32(b2 + 40, info.half5C);
    Put32(b2 + 44, info.half5E);
    Put32(b2 + 56, info.localBytes);
    Put32(b2 + 80, info.invisibleBytes);
    WriteIs(b2, sizeof b2);
}

void osDumpOpen(OsAdapter* adapter) {
    if (!osDumpFlag || !adapter) return;
    osDumpStart(adapter->info);
    const OsFunctionTable* t = adapter->table;
    // Stays zero when no context or shared allocation can be had; the records below are then still
    // written, with zero sizes.
    OsAllocationDesc desc{};
    if (t->osCreateContext && t->osOpenAllocation) {
        OsContext* c = t->osCreateContext(adapter->adapterContext, nullptr, nullptr, nullptr, nullptr, 0);
        if (c) {
            OsOpenRequest request{};
            request.type = 2;
            if (OsAllocation* shared = t->osOpenAllocation(c, &request)) {
                t->osGetAllocationInfo(c, shared, &desc);
                // The description is already copied, so the allocation can go, and it goes before
                // the context it was opened on.
                t->osFreeAllocation(c, shared);
            }
            t->osDestroyContext(c);
        }
    }
    uint8_t b3[16] = {};
    Put32(b3, 3);
    Put32(b3 + 4, desc.width);
    Put32(b3 + 8, desc.height);
    Put32(b3 + 12, 32);
    WriteIs(b3, sizeof b3);
    // The allocation is freed by now, so it is entered under id 0.
    WriteMsOpened(nullptr, desc);
}

void osDumpClose() {
    WriteStartOrEnd();
    uint8_t header[kOsDumpHeaderBytes];
    Put32(header, OS_DUMP_END);
    Put32(header + 4, 0);
    // All three streams get this one header, with the same sequence number.
    Put64(header + 8, ++osDumpSequence);
    static const uint32_t kEndOrder[3] = {kIs, kMs, kCs};
    for (uint32_t index : kEndOrder) {
        OsDumpStream& s = osDumpState.streams[index];
        // A stream without an open file gets one made here, so one that recorded nothing still
        // ends up with a file holding the end header.
        if (s.opened || OpenFile(s, index)) WriteBytes(s, index, header, sizeof header);
    }
    for (OsDumpStream& s : osDumpState.streams) {
        if (s.opened) CloseFile(s);
        s.opened = 0;
    }
}

void osDumpAllocCreated(OsAdapter* adapter, OsAllocation* a, uint64_t size, uint32_t alignment, uint32_t kind) {
    if (!osDumpFlag || !adapter || !a) return;
    OsAllocationDesc d{};
    adapter->table->osGetAllocationInfo(adapter->adapterContext, a, &d);
    const uint32_t placement = osDumpPlacementCode(kind);
    // Kinds 0 to 2 take two records: a created one with address 0 and size 1, then a type 4 record
    // with the real placement, address and size. A size of 4096 is written as 4096, then 64 units
    // of 64. Kinds 4 to 6 need only the created record, and kind 3 writes nothing.
    if (kind <= 2) {
        WriteMsCreated(a, 0, 1, alignment, 1);
        uint8_t b[40] = {};
        Put32(b, 4);
        Put32(b + 4, placement);
        Put64(b + 8, IdOf(a));
        Put32(b + 16, static_cast<uint32_t>(d.gpuAddressWord));
        Put32(b + 20, static_cast<uint32_t>(size));
        Put32(b + 24, static_cast<uint32_t>(size) / 64);
        Put32(b + 28, 64);
        WriteMs(b, sizeof b);
    } else if (kind >= 4 && kind <= 6) {
        WriteMsCreated(a, d.gpuAddressWord, size, alignment, placement);
    }
}

void osDumpUserAllocCreated(OsAllocation* a, uint64_t gpuAddressWord, uint64_t size) {
    if (!osDumpFlag || !a) return;
    WriteMsCreated(a, gpuAddressWord, size, 0, 3);
}

void osDumpAllocOpened(OsAllocation* a, OsContextHandle* h) {
    if (!osDumpFlag || !a || !h) return;
    OsAllocationDesc d{};
    h->adapter->table->osGetAllocationInfo(h->context, a, &d);
    WriteMsOpened(a, d);
}

void osDumpMapHook(OsAllocation*, OsAllocation*) {}

void osDumpAllocFreed(OsAllocation* a) {
    if (!osDumpFlag) return;
    uint8_t b[16] = {};
    Put32(b, 2);
    Put64(b + 8, IdOf(a));
    WriteMs(b, sizeof b);
}

void osDumpAllocReleased(uint32_t kind, OsAllocation* a) {
    if (!osDumpFlag) return;
    uint8_t b[16] = {};
    Put32(b, 5);
    Put32(b + 4, osDumpPlacementCode(kind));
    Put64(b + 8, IdOf(a));
    WriteMs(b, sizeof b);
}

void osDumpRelease(uint32_t kind, OsAllocation* a) {
    if (!osDumpFlag) return;
    // Mirrors osDumpAllocCreated: for kinds 0 to 2 the type 5 record answers type 4 and the type 2
    // record answers type 1, in reverse order.
    if (kind <= 2) {
        osDumpAllocReleased(kind, a);
        osDumpAllocFreed(a);
    } else if (kind >= 4 && kind <= 6) {
        osDumpAllocFreed(a);
    }
}

void osDumpMemoryRange(OsAllocation* a, uint64_t offset, uint64_t bytes, const void* data) {
    if (!osDumpFlag || (!data && bytes)) return;
    // The body length is a 32-bit field: a range too long for one record is written in pieces.
    constexpr uint64_t kPiece = 0x40000000;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    // The body runs at least once, so an empty range still leaves a record. Each piece carries its
    // own offset: 0x50000000 bytes become 0x40000000 at offset and 0x10000000 at offset +
    // 0x40000000.
    do {
        const uint32_t n = static_cast<uint32_t>(bytes < kPiece ? bytes : kPiece);
        uint8_t b[56] = {};
        Put32(b, 3);
        Put64(b + 8, IdOf(a));
        Put64(b + 16, offset);
        Put64(b + 24, n);
        WriteRecord(kMs, OS_DUMP_MS, b, sizeof b, src, n);
        src += n;
        offset += n;
        bytes -= n;
    } while (bytes > 0);
}

void osDumpPresent(OsAllocation* a, OsAdapter* adapter, OsContextHandle*) {
    if (!osDumpFlag || !a || !adapter) return;
    OsAllocationDesc d{};
    adapter->table->osGetAllocationInfo(adapter->adapterContext, a, &d);
    const uint32_t p = d.pitch;
    const uint64_t rowBytes = static_cast<uint64_t>(p) * 4;
    // A pitch of 0 gives no rows: the height is written as 0 rather than divided by zero.
    const uint32_t h = rowBytes ? static_cast<uint32_t>(d.size / rowBytes) : 0;
    uint8_t b[80] = {};
    Put32(b, 4);
    Put64(b + 16, d.gpuAddressWord);
    Put32(b + 24, p);
    Put32(b + 28, h);
    Put32(b + 32, p);
    Put32(b + 36, h);
    Put32(b + 40, p * 4);
    uint32_t flags = 0;
    // Only the value 1 counts here, unlike the nonzero test in WriteMsOpened; 0x0101 gives
    // 0x60000, and 0x0002 gives 0.
    if ((d.formatDescriptor & 0xFF) == 1) flags |= 0x20000;
    if (((d.formatDescriptor >> 8) & 0xFF) == 1) flags |= 0x40000;
    Put32(b + 44, flags);
    const uint32_t pixelFormat[8] = {32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
    for (int i = 0; i < 8; ++i) Put32(b + 48 + 4 * i, pixelFormat[i]);
    WriteIs(b, sizeof b);
}

void osDumpCommandBuffer(uint32_t, uint32_t commandLength, const void* commandBuffer) {
    if (!osDumpFlag || (!commandBuffer && commandLength)) return;
    // The body is the raw buffer with no type word; commandLength is in bytes, and 0 leaves a
    // record of the header alone.
    WriteRecord(kCs, OS_DUMP_CS, commandBuffer, commandLength);
}
