// Setting-driven overrides of an adaptor's function table: after the selection has saved the filled
// table, configured settings replace single entries by wrappers that substitute configured arguments and
// call the variant's own entry, and clamp capability words. With every setting absent nothing changes.
#pragma once

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/select.h"

// Changes the adaptor's table and caps only; the saved entries of `variant` keep the filled entries.
void hwlApplyOverrides(HwlVariantId variant, HwlFuncTable* table, HwlCaps* caps);
