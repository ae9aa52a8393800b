/*
 * Keeps a context's handle tables and the memory views and counters behind the handles. Status
 * answers are 0 for success and 1 for failure. New objects take their table slot first and their
 * back-end part second, so a failure in the second step gives the slot back. Closing works in the
 * other direction: views and counters are released while the back end still exists, and the back
 * end goes last. The CPU context is a placeholder whose Open reports failure and which gets no
 * back end.
 */
#include <cstdlib>
#include <new>

#include "gsl/query_object.h"
#include "rt/backend_context.h"
#include "rt/module_tables.h"
#include "rt/objects.h"
#include "rt/rt_copy.h"

// A constructor cannot return a failure, so the outcome is kept in tablesReady. The && chain stops
// at the first Init that fails and leaves the later tables untouched, a state the destructor has
// to accept.
KIVContextObject::KIVContextObject() {
    // Tags stay 0 until the context takes its slot in the context table.
    tablesReady = memTable.Init(HANDLE_KIND_MEM, kHandleSlotLimit) &&
                  moduleTable.Init(HANDLE_KIND_MODULE, kHandleSlotLimit) &&
                  nameTable.Init(HANDLE_KIND_NAME, kHandleSlotLimit) &&
                  funcTable.Init(HANDLE_KIND_FUNC, kHandleSlotLimit) &&
                  counterTable.Init(HANDLE_KIND_COUNTER, kHandleSlotLimit);
}

KIVContextObject::~KIVContextObject() {
    // Destroy copes with a table whose Init never ran or failed (no slot array).
    memTable.Destroy();
    moduleTable.Destroy();
    nameTable.Destroy();
    funcTable.Destroy();
    counterTable.Destroy();
}

// Undoes a successful NewMem. The count is lowered before the delete because the resource is
// reached through mem.
void KIVContextObject::DropMem(uint32_t handle, KIVMemObject* mem) {
    rtReleaseMemView(backend, mem->view);
    mem->view = nullptr;
    memTable.Remove(handle);
    --mem->resource->boundCount;
    delete mem;
}

uint32_t KIVContextObject::ReleaseAllMem() {
    // The callback removes the entry being visited, so ForEach must tolerate losing the current
    // handle during the walk.
    memTable.ForEach([this](uint32_t handle, void* object) { DropMem(handle, static_cast<KIVMemObject*>(object)); });
    memTable.Clear();
    return 0;
}

// Global, scratch and persistent buffers share one bind path. A symbol of another kind binds
// nothing and still answers 0.
uint32_t KIVContextObject::BindSymbol(const ModuleSymbol* symbol, KIVMemObject* memory) {
    switch (symbol->kind) {
    case SYMBOL_INPUT: return BindInput(symbol, memory);
    case SYMBOL_CONSTBUFFER: return BindConstantBuffer(symbol, memory);
    case SYMBOL_OUTPUT: return BindOutput(symbol, memory);
    case SYMBOL_GLOBALBUFFER:
    case SYMBOL_SCRATCHBUFFER:
    case SYMBOL_PERSISTENTBUFFER: return BindGlobalBuffer(symbol, memory);
    default: return 0;
    }
}

uint32_t KIVGPUContextObject::Open(KIVDeviceObject* owner) {
    device = owner;
    BackendAdapter* a = owner ? owner->adapter : nullptr;
    if (!a || !a->adaptor) return 1;
    auto* b = new (std::nothrow) BackendContext();
    if (!b) return 1;
    if (!rtOpenContext(a->adaptor, b, a->target, a->deviceMask)) {
        delete b;
        return 1;
    }
    // Stored only once the back end is open, so a non-null backend is one that Close must close.
    backend = b;
    return 0;
}

// Memory and counters go first because releasing them uses backend. A second call finds the tables
// empty and backend null, and does nothing more.
uint32_t KIVGPUContextObject::Close() {
    ReleaseAllMem();
    ReleaseAllCounters();
    if (backend) {
        rtCloseContext(backend);
        delete backend;
        backend = nullptr;
    }
    return 0;
}

uint32_t KIVGPUContextObject::NewMem(uint32_t* handle, KIVResourceObject* resource) {
    auto* mem = new (std::nothrow) KIVGPUMemObject(this, resource);
    if (!mem) return 1;
    uint32_t h = 0;
    if (memTable.Insert(mem, &h) != kHandleInsertOk) {
        delete mem;
        return 1;
    }
    const bool local = resource->memoryKind == RES_MEMORY_LOCAL;
    if (local)
        mem->view = resource->is2D ? rtMemViewLocal2D(resource->memory, backend)
                                   : rtMemViewLocal1D(resource->memory, backend);
    else
        mem->view = resource->is2D ? rtMemViewRemote2D(resource->memory, backend)
                                   : rtMemViewRemote1D(resource->memory, backend);
    // boundCount has not been raised yet, so this path cleans up by hand; DropMem would lower the
    // count once too often.
    if (!mem->view) {
        // A handle without a view would fail every bind and copy later: give it up now.
        memTable.Remove(h);
        delete mem;
        return 1;
    }
    ++resource->boundCount;
    *handle = h;
    return 0;
}

uint32_t KIVGPUContextObject::ReleaseMem(uint32_t handle) {
    auto* mem = static_cast<KIVMemObject*>(memTable.Lookup(handle));
    if (!mem) return 1;
    DropMem(handle, mem);
    return 0;
}

// The slot is secured before create runs, so a full table costs no query. calloc leaves query null
// and active 0, and the record must be given back with free, not delete.
template <typename Create>
uint32_t KIVGPUContextObject::NewCounter(uint32_t* handle, uint32_t type, Create create) {
    auto* record = static_cast<CounterRecord*>(std::calloc(1, sizeof(CounterRecord)));
    if (!record) return 1;
    uint32_t h = 0;
    if (counterTable.Insert(record, &h) != kHandleInsertOk) {
        std::free(record);
        return 1;
    }
    QueryObject* query = create();
    if (!query) {
        counterTable.Remove(h);
        std::free(record);
        return 1;
    }
    record->query = query;
    record->type = type;
    *handle = h;
    return 0;
}

uint32_t KIVGPUContextObject::CreateCounter(uint32_t* handle, uint32_t type) {
    return NewCounter(handle, type, [this, type] { return rtCreateCounter(backend, type); });
}

uint32_t KIVGPUContextObject::CreatePrivateCounter(uint32_t* handle) {
    return NewCounter(handle, 0, [this] { return rtCreatePrivateCounter(backend); });
}

// A counter still between Begin and End is ended before its query memory is released. Both steps
// need the back end, so this has to run before Close tears it down.
uint32_t KIVGPUContextObject::ReleaseAllCounters() {
    counterTable.ForEach([this](uint32_t handle, void* object) {
        auto* record = static_cast<CounterRecord*>(object);
        if (record->query) {
            if (record->active) rtEndCounter(record->query, backend);
            record->query->ReleaseMemory(backend->ctx);
            gslDeleteObject(record->query);
        }
        counterTable.Remove(handle);
        std::free(object);
    });
    counterTable.Clear();
    return 0;
}

uint32_t KIVCPUContextObject::Open(KIVDeviceObject* owner) {
    device = owner;
    return 1;
}

uint32_t KIVCPUContextObject::Close() {
    ReleaseAllMem();
    return 1;
}

// A placeholder context never keeps a memory handle, so nothing is bound to one.
uint32_t KIVCPUContextObject::ReleaseMem(uint32_t) { return 1; }

// rtCopyMemory answers true for success while this layer answers 0, hence the swap at the end. The
// last argument is ignored.
uint32_t KIVGPUMemObject::CopyTo(RtEventPair* event, KIVContextObject* ctx, KIVMemObject* destination, uint32_t) {
    if (!ctx || !ctx->backend || !view || !destination || !destination->view) return 1;
    return rtCopyMemory(ctx->backend, event, view, destination->view) ? 0 : 1;
}
