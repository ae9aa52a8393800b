#include "sc/emit/fetch_records.h"

#include <cassert>

#include "sc/ir/cfg.h"
#include "sc/compiler.h"
#include "sc/ir/ir_inst.h"

void scRecordFetchUse(CFG* cfg, IRInst* fetch) {
    if (!(fetch->desc->Flags() & OPD_RESOURCE_FETCH)) return;
    assert(cfg && "fetch use recorded with no flow graph");
    Compiler* compiler = cfg->compiler;
    // An unset resource index (-1) lies outside every set and is ignored there.
    const uint32_t resource = fetch->payload[PW_RESOURCE_INDEX];
    // A fetch built without a sampler record has no sampler to note the resource under.
    if (const FetchState* state = fetch->GetFetchState()) {
        Target::NoteFetchResource(state->SamplerNumber(), resource, compiler);
    }
    Target::CountFetch(resource, compiler);
    const WriteMask mask = fetch->ops[0].select;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(mask, c) != 1) Target::NoteFetchChannel(c, resource, compiler);
    }
}
