// The simulated kernel-mode driver and graphics kernel behind the D3DKMT entry points: adapters
// opened from device contexts of the machine record, devices, allocations in host memory (each with
// a GPU address), locks, shared resources and the driver's private escape requests, with a register
// file and answers the machine record presets; contexts, synchronisation objects and, behind
// Render, the simulated engines (command processor and DMA engine).
//
// State is per process (a plain global); Reset forgets every object and knob (and ends the GPU
// thread). Entry points are serialised by one lock, as calls into a kernel are atomic to the
// caller. The engines run on a GPU thread of their own, started with the first work; it holds the
// same lock while it runs and hands it to a caller at its next packet or wavefront, so entry points
// (escape register reads included) see the engines between packets. Fence words are written with
// release order, so a host thread that reads a fence without the lock sees what the work wrote.
// Destroying a context whose work is running stops that work where it is. Tests observe it
// through the counts and logs below and steer it with the knobs (failing the Nth call, failing an
// entry point, rewriting an escape's answer, holding completion back).
//
// Submitted work runs on the simulated GPU's own thread, in order per kernel context, until a wait
// is not met; it goes on when later work meets it. The command processor of an OBEL-class adapter (by its chip family)
// speaks that generation's dialect and leaves relocated dwords as written (see RunObelCommandProcessor). A thread that keeps yielding (Sleep) while nothing can move ends the
// stuck waits as deadlocks (reported in CommandErrors), so a wait nothing meets never hangs.
#ifndef KIV_SIM_DRIVER_H
#define KIV_SIM_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3dkmt.h"
#include "platform/d3dkmt_args.h"
#include "platform/types.h"

namespace sim {

// Every entry point the simulation carries out.
plat::NTSTATUS OpenAdapterFromHdc(void* args);
plat::NTSTATUS CloseAdapter(void* args);
plat::NTSTATUS QueryAdapterInfo(void* args);
plat::NTSTATUS CreateDevice(void* args);
plat::NTSTATUS DestroyDevice(void* args);
plat::NTSTATUS CreateAllocation(void* args);
plat::NTSTATUS DestroyAllocation(void* args);
plat::NTSTATUS SetAllocationPriority(void* args);
plat::NTSTATUS Lock(void* args);
plat::NTSTATUS Unlock(void* args);
plat::NTSTATUS QueryResourceInfo(void* args);
plat::NTSTATUS OpenResource(void* args);
plat::NTSTATUS Escape(void* args);
plat::NTSTATUS CreateContext(void* args);
plat::NTSTATUS DestroyContext(void* args);
plat::NTSTATUS CreateSynchronizationObject(void* args);
plat::NTSTATUS DestroySynchronizationObject(void* args);
plat::NTSTATUS WaitForSynchronizationObject(void* args);
plat::NTSTATUS SignalSynchronizationObject(void* args);
plat::NTSTATUS Render(void* args);
// State type 1 (execution): ACTIVE, or ERROR_DMAFAULT for a fence whose submission's work met an
// engine error (fence 0: when any work of the device did). Types 2 and 3 answer zeros.
plat::NTSTATUS GetDeviceState(void* args);

// Forgets every adapter, device, allocation, resource, region, log and knob; frees host memory.
void Reset();

// --- Knobs --------------------------------------------------------------------------------------
// The Nth entry-point call from now (1 = the next one) fails with `status`; 0 turns it off.
void FailNthCall(uint32_t n, plat::NTSTATUS status = plat::STATUS_NO_MEMORY);
// Calls of one entry point fail with `status` after `skip` more have succeeded, until cleared.
void FailEntry(plat::KmtEntryIndex entry, plat::NTSTATUS status, uint32_t skip = 0);
void ClearEntryFailures();
// Runs after the driver answered an escape (and only when it accepted it), with the record as
// it goes back; a test may rewrite the answer.
using EscapeHook = void (*)(plat::D3DKMT_ESCAPE* args, void* user);
void SetEscapeHook(EscapeHook hook, void* user);
// Sizes of what a new kernel context gets: command buffer in bytes, allocation-list and
// patch-location-list entries.
void SetContextBufferSizes(uint32_t commandBytes, uint32_t allocationEntries, uint32_t patchEntries);
// While held, submissions and queued waits and signals are accepted but not carried out, so
// fences stay pending. Holding returns once the GPU has run what it was given before; releasing
// runs everything held and returns when the GPU has run it.
void HoldCompletion(bool hold);
// Off: recorded dispatches are not run on the simulated GPU (for tests of the command stream of
// grids too large to run). On at start and after Reset.
void RunDispatches(bool run);
// Off: recorded draws are not run (for tests of the command stream whose stand-in programs or
// target formats cannot be run). On at start and after Reset: draws run their vertex and pixel
// programs into the bound colour targets.
void RunDraws(bool run);
// Moves an allocation to a new, unused GPU range (its memory and handle stay), as a kernel does when it
// pages an allocation out and back in; answers the new address, or 0 for a handle that names none.
// Packets submitted later reach it only at the new address.
uint64_t MoveAllocation(plat::D3DKMT_HANDLE allocation);
// Samples each depth back end (OBEL-class: each memory channel) counts per draw (the occlusion
// counters the sample-count event, or the OBEL-class counter store, writes); 0 at Reset.
void SetSamplesPerDraw(uint64_t samples);
// A register that a dword copy reads as `value` (the performance-counter registers a counter sample
// copies out), whatever the register file holds; until Reset.
void SetCounterRegister(uint32_t reg, uint32_t value);

// --- Observations -------------------------------------------------------------------------------
// While on, the driver keeps records for tests to read: the call log, the escape log, every
// submission as submitted and as patched (Submissions) and every draw with its registers (Draws).
// Off, it keeps none of them, so a long-running process holds only its live objects and the work
// still queued. Off at start; Reset leaves it as it is (a test suite sets it once).
void KeepRecords(bool keep);

// Entry-point calls since the last Reset (every call, failed ones included).
uint32_t CallCount();
uint32_t CallCountOf(plat::KmtEntryIndex entry);
// The entry points in call order (kept while KeepRecords is on).
const std::vector<plat::KmtEntryIndex>& CallLog();

uint32_t OpenAdapterCount();
uint32_t DeviceCount();
uint32_t AllocationCount();  // resources' allocations included
uint32_t ResourceCount();
uint32_t RegionCount();
uint32_t ContextCount();
uint32_t SyncObjectCount();

struct AllocationView {
    bool found;
    plat::D3DKMT_HANDLE device;
    uint64_t size;
    uint64_t gpuAddress;
    uint32_t lockCount;
    uint32_t priority;
    bool primary;
    uint32_t sourceId;
    bool overCallerMemory;
    void* cpuAddress;
    std::vector<uint8_t> privateData;  // as handed in
};
AllocationView FindAllocation(plat::D3DKMT_HANDLE handle);
// The allocation whose GPU range holds `gpuAddress`; handle 0 when none does.
plat::D3DKMT_HANDLE AllocationAtGpuAddress(uint64_t gpuAddress);

// One escape as the driver received it: the call's fields and the request record as sent.
struct EscapeEntry {
    plat::D3DKMT_HANDLE adapter;
    plat::D3DKMT_HANDLE device;
    uint32_t type;
    uint32_t flags;
    plat::D3DKMT_HANDLE context;
    std::vector<uint8_t> request;  // the record before the driver answered
    std::vector<uint8_t> answer;   // the record as it went back
};
// Kept while KeepRecords is on.
const std::vector<EscapeEntry>& EscapeLog();

// Driver-side state of an open device, as the escapes set it.
struct DeviceView {
    bool found;
    uint32_t ownerFlags;      // last owner-flags request
    uint32_t ownerState;      // last owner-state request
    uint32_t multiGpuMode;    // last multi-GPU mode request
};
DeviceView FindDevice(plat::D3DKMT_HANDLE device);

// A shared resource made by another device: one allocation per private record (each of the
// 292-byte form), of `bytes` each. Answers the global share handle.
plat::D3DKMT_HANDLE CreateSharedResource(const std::vector<std::vector<uint8_t>>& allocationRecords,
                                         uint32_t bytesPerAllocation);
// A shared resource of one allocation whose bytes the driver keeps (a surface another device made,
// which its owner locks from the host): every open of it shows that same memory, zeroed at first.
// `record` is the allocation's private record (292-byte form). Answers the share handle, or 0 when
// the memory cannot be had.
plat::D3DKMT_HANDLE CreateSharedSurface(const std::vector<uint8_t>& record, uint32_t bytes);
// The bytes of a shared surface; null for a released one or any other handle.
uint8_t* SharedSurfaceMemory(plat::D3DKMT_HANDLE share);
// The surface can no longer be opened; its memory goes once no opened allocation shows it.
void ReleaseSharedSurface(plat::D3DKMT_HANDLE share);

// --- Submissions and the engines ---------------------------------------------------------------

// A fence the kernel writes when a GPU completes the submission: the 32-bit value into the
// allocation's slot of that GPU (8 bytes per GPU).
struct FenceWrite {
    plat::D3DKMT_HANDLE allocation;
    uint32_t gpu;
    uint32_t value;
};

// One D3DKMTRender as the kernel took it (recorded while KeepRecords is on).
struct Submission {
    plat::D3DKMT_HANDLE context;
    uint32_t node;              // engine node: 0 the command processor, else the DMA engine
    uint32_t flags;             // plat::D3DKMT_RENDER_*
    std::vector<plat::D3DKMT_HANDLE> contexts;  // the context and its broadcast contexts
    std::vector<uint32_t> words;                // the command buffer as submitted
    std::vector<uint32_t> patched;              // as the engine ran it, addresses patched
    std::vector<plat::D3DDDI_ALLOCATIONLIST> allocations;
    std::vector<plat::D3DDDI_PATCHLOCATIONLIST> patches;
    std::vector<FenceWrite> fences;
    uint32_t completedGpus;     // bit per GPU whose engine finished it
    bool faulted;               // an engine met an error in its work
};
const std::vector<Submission>& Submissions();

// A packet the engine could not carry out, a patch it refused, or a wait that was never met. Each is
// printed on standard error when it happens, as a kernel logs an engine fault, and the first
// kKeptCommandErrors since the last TakeCommandErrors are kept; the work it was met in counts as
// faulted (the execution state GetDeviceState answers for that work's fence).
constexpr size_t kKeptCommandErrors = 256;
struct CommandError {
    size_t submission;   // index into Submissions(); SIZE_MAX when the submission was refused or
                         // not recorded
    uint32_t gpu;
    uint32_t dword;      // where in the stream
    std::string message;
};
const std::vector<CommandError>& CommandErrors();
// The errors so far, which are then forgotten.
std::vector<CommandError> TakeCommandErrors();

// A draw (or a compute dispatch: a draw of primitive type 0) as the command processor met it,
// with the registers the draw reads as they stood (recorded while KeepRecords is on).
constexpr uint32_t kContextRegisters = 0x400;
constexpr uint32_t kCtlConstRegisters = 0x362;
struct DrawRecord {
    size_t submission;
    uint32_t gpu;
    uint32_t dword;         // the draw packet's header
    uint32_t opcode;        // PM4_DRAW_*
    uint32_t count;         // vertices or indices
    uint32_t startIndex;    // PM4_DRAW_INDEX_FROM_BASE
    uint64_t indexAddress;  // PM4_DRAW_INDEX, or the index base
    uint32_t initiator;
    uint32_t indexType;
    uint32_t instances;
    uint32_t primitiveType; // configuration register 0x256
    bool dispatch;          // primitive type 0
    size_t snapshot;        // where its registers are kept (see DrawRegister)
    bool obel = false;      // an OBEL-class draw: the snapshot is the 8192-register file, the
                            // count and primitive type come from the initiator (bits 16-31, 0-3),
                            // and an indexed draw's index-buffer packet gives indexType (the fetch
                            // control), indexAddress and startIndex (the dword count)
};
const std::vector<DrawRecord>& Draws();
// A context register (0xA000 onward) or control constant (0xF3FC onward) as the draw read it;
// for an OBEL-class draw any register below 0x2000; false for any other register.
bool DrawRegister(const DrawRecord& draw, uint32_t reg, uint32_t* value);

// The register value in the kernel context's register file as its engine left it (a dword
// register number of any category, or below 0x2000); false for a number no file holds.
bool ReadContextRegister(plat::D3DKMT_HANDLE context, uint32_t reg, uint32_t* value);
// The engines run on a thread of their own, as a GPU runs beside the host: Render and the queued
// waits and signals return at once. Waits until that thread has run everything it can (work held
// back or blocked on an unmet wait stays queued); the observations here (Submissions, Draws,
// CommandErrors, TakeCommandErrors, ReadContextRegister, PendingWorkCount) wait so themselves.
// A test that reads GPU memory waits for the work's fence or event, or calls this.
void WaitIdle();
// Work accepted but not finished (held, or blocked on a wait).
uint32_t PendingWorkCount();
// Ends every wait that nothing can meet any more: each is reported as a deadlock and passed, so
// the work behind it completes. Runs on its own after a thread has yielded for a while with the
// engines stuck.
void ResolveDeadlocks();

}  // namespace sim

#endif
