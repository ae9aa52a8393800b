// The IXAR-class hardware context that every entry takes first. Only the fields the command-buffer
// management reads are declared so far; the context creation of each variant fills in the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwl/cmd_buf.h"
#include "hwl/ixar/reg_shadow.h"

struct HwlContext {
    HwlCmdBuf* cmdBuf;                // attached main buffer, null until attach; must stay the first word
    HwlRegShadow* const* shadowList;  // head of the variant's list of register shadows
    uint32_t familyKey;               // finds the family's record in that list
    uint32_t lastIndexBase;           // allocation whose index base was last written; 0 = none
};

static_assert(offsetof(HwlContext, cmdBuf) == 0, "the attached buffer is the context's first word");

inline const HwlRegShadow* hwlContextRegShadow(const HwlContext* context) {
    return context->shadowList ? hwlFindRegShadow(*context->shadowList, context->familyKey) : nullptr;
}
