// Creation and destruction of the library objects, the callback slots and the process-wide library word.
#include "addrlib/addr_lib.h"

#include <cassert>
#include <cstdlib>

#include "addrlib/ixar_addr_lib.h"
#include "addrlib/umex_addr_lib.h"

// Filled by addrInitLibrary and emptied by addrResetLibrary. AddrObject takes and returns its
// memory through these slots.
AddrLibSlots addrLibSlots = {nullptr, nullptr, nullptr, nullptr};

// Because this is noexcept, a null result makes the new expression yield null without running the
// constructor. The null checks in addrCreateLib rely on that.
void* AddrObject::operator new(std::size_t size) noexcept {
    if (!addrLibSlots.allocFunc) return nullptr;
    AddrAllocRequest request = {0, static_cast<uint32_t>(size)};
    return addrLibSlots.allocFunc(&request);
}

void AddrObject::operator delete(void* memory) noexcept {
    if (!memory) return;
    assert(addrLibSlots.freeFunc && "an object of the family outlived the free callback");
    addrLibSlots.freeFunc(memory);
}

AddrElemLib::AddrElemLib(uint32_t chipClass) {
    switch (chipClass) {
    case 1: elemMode0 = 0; elemMode1 = 1; break;
    case 2: elemMode0 = 1; elemMode1 = 1; break;
    case 3: elemMode0 = 1; elemMode1 = 2; break;
    default: break;
    }
}

// Null means either an unknown engine or no memory, and addrCreateLib treats both alike.
AddrElemLib* AddrElemLib::Create(uint32_t engineId, uint32_t chipClass) {
    if (engineId != ADDR_ENGINE_IXAR && engineId != ADDR_ENGINE_UMEX) return nullptr;
    return new AddrElemLib(chipClass);
}

// elemLib may be null here, as when addrCreateLib gives up after Create failed; deleting null does
// nothing.
AddrLib::~AddrLib() { delete elemLib; }

// An unlisted family is no error and gets class 0. The 7x families add the slice-pad flag to
// whatever the create flags have already set.
void AddrLib::SetChipFamily(uint32_t chipFamily) {
    switch (chipFamily) {
    case 70: case 71: case 72: case 75:
        chipClass = 1;
        flags |= ADDR_LIB_RELAX_SLICE_PAD;
        break;
    case 81: case 82:
        chipClass = 2;
        break;
    case 90: case 91:
        chipClass = 3;
        break;
    default:
        chipClass = 0;
        break;
    }
}

AddrLib* addrCreateLib(const AddrCreateInput* in) {
    if (!in) return nullptr;
    AddrLib* lib = nullptr;
    switch (in->engineId) {
    case ADDR_ENGINE_IXAR: lib = new IXARAddrLib(); break;
    case ADDR_ENGINE_UMEX: lib = new UMEXAddrLib(); break;
    default: return nullptr;
    }
    if (!lib) return nullptr;
    if (in->createFlags & ADDR_CREATE_FORCE_LINEAR) lib->flags |= ADDR_LIB_FORCE_LINEAR;
    if (in->createFlags & ADDR_CREATE_RELAX_SLICE_PAD) lib->flags |= ADDR_LIB_RELAX_SLICE_PAD;
    // The class has to be set before AddrElemLib::Create, which picks its element modes from it.
    lib->SetChipFamily(in->chipFamily);
    lib->chipRevision = in->chipRevision;
    lib->InitConfig(in->config);
    lib->elemLib = AddrElemLib::Create(lib->engineId, lib->chipClass);
    if (!lib->elemLib) {
        delete lib;
        return nullptr;
    }
    return lib;
}

void* addrAllocCallback(const AddrAllocRequest* request) {
    // Only the size is read. The memory comes from malloc, so it has to go back through
    // addrFreeCallback.
    assert(request && "allocation without a request");
    return std::malloc(request->size);
}

uint32_t addrFreeCallback(void* memory) {
    std::free(memory);
    return 0;
}

uint32_t addrInitLibrary(uint32_t chipFamily, uint32_t createFlags, uint32_t config0, uint32_t config1,
                         uint32_t config2, uint32_t config3) {
    // Every device set-up creates a library; the one an earlier set-up kept would otherwise be lost.
    addrResetLibrary();

    AddrCreateInput in = {};
    in.engineId = ADDR_ENGINE_IXAR;
    in.chipFamily = chipFamily;
    in.chipRevision = 0;
    in.allocFunc = addrAllocCallback;
    in.freeFunc = addrFreeCallback;
    in.debugPrintFunc = nullptr;
    in.createFlags = createFlags;
    in.config[0] = config0;
    in.config[1] = config1;
    in.config[2] = config2;
    in.config[3] = config3;

    // The callbacks must be in the slots before addrCreateLib runs, since operator new gets its
    // memory through them and would otherwise return null.
    addrLibSlots.allocFunc = in.allocFunc;
    addrLibSlots.freeFunc = in.freeFunc;
    addrLibSlots.debugPrintFunc = in.debugPrintFunc;
    addrLibSlots.library = addrCreateLib(&in);
    return addrLibSlots.library ? 1 : 0;
}

void addrResetLibrary() {
    // The library goes first, because its deletion still needs the free callback that the next
    // line clears. With no library set this does nothing, so repeated resets are fine.
    delete addrLibSlots.library;
    addrLibSlots = {nullptr, nullptr, nullptr, nullptr};
}
