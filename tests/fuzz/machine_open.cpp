// A machine description is outside input: whatever it describes, the whole adaptor open and close must
// run without reading or writing out of bounds, and leave nothing open. Where the described chip is
// driven, a context is made, a buffer submitted, flushed and waited for too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gsl/adaptor.h"
#include "gsl/gs_ctx.h"
#include "hwl/select.h"
#include "kmd/kmt_entries.h"
#include "kmd/os_adapter.h"
#include "kmd/os_table.h"
#include "platform/display.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "sim/driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    plat::Machine m;
    std::string error;
    if (!plat::ParseMachineText(text.c_str(), &m, &error)) return 0;
    // The run must stay quick and touch no disk: no real sleeps, no dump files.
    m.realSleep = false;
    m.fileRoot.clear();
    if (m.physicalMemoryBytes > (8ull << 30)) m.physicalMemoryBytes = 8ull << 30;
    for (plat::MachineAdapter& a : m.adapters) {
        if (a.localMemoryBytes > (1ull << 30)) a.localMemoryBytes = 1ull << 30;
        if (a.visibleMemoryBytes > a.localMemoryBytes) a.visibleMemoryBytes = a.localMemoryBytes;
    }

    plat::SetMachine(m);
    plat::ResetModules();
    osResetKmtEntries();
    osClearFunctionTable();
    sim::Reset();
    hwlSelectionReset();
    const uint32_t handles = plat::OpenHandleCount();

    if (gsAdaptor* adaptor = gsAdaptor::Open(nullptr, nullptr, nullptr)) {
        if (gsCtx* ctx = gsCtx::Create(adaptor)) {
            ctx->FlushAndWait();
            gsCtx::Destroy(ctx);
        }
        gsAdaptor::Close(adaptor);
    }

    if (osAdapterListHead != nullptr) __builtin_trap();
    if (sim::OpenAdapterCount() || sim::DeviceCount() || sim::AllocationCount() || sim::ContextCount()) __builtin_trap();
    for (const HwlTableSlot& s : hwlTableSlots)
        if (s.key != 0) __builtin_trap();
    osShutdown();
    if (plat::OpenHandleCount() != handles) __builtin_trap();
    if (plat::OpenDeviceContextCount() != 0 || plat::OpenRegistryKeyCount() != 0) __builtin_trap();
    sim::TakeCommandErrors();
    sim::Reset();
    hwlSelectionReset();
    return 0;
}
