// Register-shadow images of variant X: the run emitters that assemble a stream while its map is filled,
// the per-category range lists, and the image of a chip type with its initial register state.
#include "hwl/ixar/reg_shadow.h"

#include <cstdlib>
#include <initializer_list>
#include <new>

#include "hwl/ixar/layer_switches.h"

HwlRegShadow* hwlIxar3ShadowList = nullptr;
HwlRegShadow* hwlIxar12ShadowList = nullptr;
HwlRangeList hwlIxar3RangeLists[REG_CAT_COUNT];

namespace {

bool rangeListsReady = false;
uint32_t rangeWords[HWL_RANGE_LIST_WORDS];

uint32_t categoryOf(uint32_t reg) {
    for (uint32_t c = 0; c < REG_CAT_COUNT; ++c) {
        const HwlRegCategory& cat = hwlRegCategoryTable[c];
        if (reg >= cat.base && reg < cat.base + cat.regCount) return c;
    }
    assert(false && "register lies in no category");
    return REG_CAT_CONFIG;
}

}  // namespace

void hwlRegShadowAppendRun(HwlRegShadow* image, uint32_t first, uint32_t count, uint32_t value,
                           void (*addRange)(uint32_t category, uint32_t firstOffset, uint32_t count)) {
    const uint32_t category = categoryOf(first);
    const HwlRegCategory& cat = hwlRegCategoryTable[category];
    assert(first + count <= cat.base + cat.regCount && "run stays inside its category");
    assert(image->streamLength + 2 + count < HWL_SHADOW_STREAM_MAX && "shadow stream has room");
    uint32_t* w = image->stream + image->streamLength;
    w[0] = pm4Type3Header(PM4_SET_CONFIG_REG + category, count + 1);
    w[1] = first - cat.base;
    for (uint32_t i = 0; i < count; ++i) {
        w[2 + i] = value;
        image->slotMap[first + i] = image->streamLength + 2 + i;
    }
    image->streamLength += 2 + count;
    addRange(category, first - cat.base, count);
}

namespace {

void appendRun(HwlRegShadow* image, uint32_t first, uint32_t count, uint32_t value) {
    hwlRegShadowAppendRun(image, first, count, value, hwlAddRegisterRange);
}

void appendHead(HwlRegShadow* image, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) image->stream[image->streamLength++] = w;
}

// Initial register state, groups A to H, in order of appending.
void appendGroups(HwlRegShadow* s) {
    // A
    hwlAppendContextRun(s, 0xA00C, 0xA00D, 0);
    hwlAppendContextRun(s, 0xA300, 0xA300, 0);
    hwlAppendContextRun(s, 0xA302, 0xA302, 0);
    hwlAppendContextRun(s, 0xA204, 0xA205, 0);
    hwlAppendContextRun(s, 0xA37E, 0xA387, 0);
    hwlAppendContextRun(s, 0xA388, 0xA39F, 0);
    hwlAppendContextRun(s, 0xA206, 0xA206, 0x43F);
    hwlAppendContextRun(s, 0xA208, 0xA208, 0);
    hwlAppendContextRun(s, 0xA080, 0xA082, 0);
    hwlAppendContextRun(s, 0xA283, 0xA283, 0);
    hwlAppendContextRun(s, 0xA292, 0xA293, 0);
    hwlAppendContextRun(s, 0xA094, 0xA095, 0);
    hwlAppendContextRun(s, 0xA0B4, 0xA0B5, 0);
    hwlAppendContextRun(s, 0xA280, 0xA282, 0);
    hwlShadowSetValue(s, 0xA00D, 0x20002000);
    hwlShadowSetValue(s, 0xA081, 0x80000000);
    hwlShadowSetValue(s, 0xA082, 0x20002000);
    hwlShadowSetValue(s, 0xA293, 0x4000);
    hwlShadowSetValue(s, 0xA094, 0x80000000);
    hwlShadowSetValue(s, 0xA095, 0x20002000);
    hwlShadowSetValue(s, 0xA0B5, 0x3F800000);  // 1.0
    hwlShadowSetValue(s, 0xA205, 0x80008);
    hwlShadowSetValue(s, 0xA302, 41);
    hwlShadowSetValue(s, 0xA204, 0);
    hwlAppendContextRun(s, 0xA307, 0xA308, 0);
    hwlAppendConfigRun(s, 0x22C9, 0xFF3FFF);
    hwlAppendContextRun(s, 0xA083, 0xA083, 0xFFFF);
    // B
    hwlAppendConfigRun(s, 0x2235, 0);
    hwlAppendConfigRun(s, 0x2233, 0);
    hwlAppendConfigRun(s, 0x2232, 0);
    hwlAppendConfigRun(s, 0x223A, 0);
    hwlAppendContextRun(s, 0xA290, 0xA290, 0);
    hwlAppendContextRun(s, 0xA294, 0xA294, 0);
    hwlAppendContextRun(s, 0xA102, 0xA103, 0);
    hwlAppendContextRun(s, 0xA2AD, 0xA2AD, 0);
    hwlAppendContextRun(s, 0xA2A8, 0xA2A9, 0);
    hwlAppendContextRun(s, 0xA2A5, 0xA2A5, 0);
    hwlAppendContextRun(s, 0xA2A1, 0xA2A1, 0);
    hwlAppendContextRun(s, 0xA316, 0xA317, 0);
    hwlAppendContextRun(s, 0xA2C8, 0xA2C8, 0);
    hwlAppendContextRun(s, 0xA2AC, 0xA2AC, 0);
    hwlAppendContextRun(s, 0xA2AE, 0xA2AE, 0);
    hwlAppendContextRun(s, 0xA100, 0xA101, 0);
    hwlShadowSetValue(s, 0xA316, 14);
    hwlShadowSetValue(s, 0xA317, 16);
    hwlShadowSetValue(s, 0xA100, 0xFFFFFFFF);
    // C
    hwlAppendConfigRun(s, 0x2542, 0x7000003);
    hwlAppendConfigRun(s, 0x25C5, 1);
    // D: the shader-resource split of variant X
    hwlAppendConfigZeroRun(s, 0x2300, 0x2305);
    hwlAppendConfigZeroRun(s, 0x2310, 0x231F);
    hwlAppendContextRun(s, 0xA22A, 0xA232, 0);
    hwlAppendContextRun(s, 0xA21B, 0xA21F, 0);
    hwlAppendContextRun(s, 0xA235, 0xA235, 0);
    hwlAppendCtlConstPair(s);
    hwlShadowSetValue(s, 0x2300, 12);
    for (uint32_t r = 0x2301; r <= 0x2305; ++r) hwlShadowSetValue(s, r, 0);
    // E
    hwlAppendContextRun(s, 0xA1B7, 0xA1B9, 0);
    hwlAppendContextRun(s, 0xA1B5, 0xA1B5, 0x868);
    hwlAppendConfigRun(s, 0x244F, 0);
    hwlAppendContextRun(s, 0xA1B2, 0xA1B2, 0);
    // F
    hwlAppendContextRun(s, 0xA104, 0xA104, 7);
    hwlAppendContextRun(s, 0xA10E, 0xA10E, 0);
    hwlAppendContextRun(s, 0xA0D5, 0xA0D5, 0x1FF);
    // G
    hwlAppendContextRun(s, 0xA10C, 0xA10D, 0);
    hwlAppendContextRun(s, 0xA34A, 0xA34B, 0);
    hwlAppendContextRun(s, 0xA200, 0xA200, 0);
    hwlAppendContextRun(s, 0xA351, 0xA351, 0);
    hwlAppendContextRun(s, 0xA344, 0xA344, 0);
    hwlAppendConfigRun(s, 0x260C, 0);
    hwlAppendConfigRun(s, 0x260F, 0);
    hwlShadowSetValue(s, 0xA200, 0x497F6);
    hwlShadowSetValue(s, 0xA34A, 0x10FF002);
    hwlShadowSetValue(s, 0xA34B, 7);
    hwlShadowSetValue(s, 0xA344, hwlFlagShadow344 << 7);
    hwlShadowSetValue(s, 0x260C, 0);
    // H
    hwlAppendContextRun(s, 0xA105, 0xA108, 0);
    hwlAppendContextRun(s, 0xA202, 0xA202, 0xCC0000);
    hwlAppendContextRun(s, 0xA30C, 0xA30F, 0);
    hwlAppendContextRun(s, 0xA08E, 0xA08E, 0xFFFFFFFF);
    hwlShadowSetValue(s, 0xA30C, 0x1000000);
    hwlShadowSetValue(s, 0xA30F, 0xFFFFFFFF);
    hwlAppendContextRun(s, 0xA1E0, 0xA1E7, 0x20010001);
    hwlAppendConfigRun(s, 0x2687, 0);
}

}  // namespace

void hwlRangeListsLayout(HwlRangeList* lists, uint32_t* words) {
    uint32_t* next = words;
    for (uint32_t c = 0; c < REG_CAT_COUNT; ++c) {
        lists[c] = {next, 0, 2 * hwlRegCategoryTable[c].regCount};
        next += lists[c].capacity;
    }
    assert(next == words + HWL_RANGE_LIST_WORDS && "range-list storage matches the category sizes");
}

void hwlRangeListAdd(HwlRangeList* list, uint32_t firstOffset, uint32_t count) {
    for (uint32_t i = 0; i < list->used; i += 2)
        if (list->words[i] == firstOffset && list->words[i + 1] == count) return;
    assert(list->used + 2 <= list->capacity && "register-range list has room");
    list->words[list->used++] = firstOffset;
    list->words[list->used++] = count;
}

void hwlIxar3InitRangeLists() {
    if (rangeListsReady) return;
    rangeListsReady = true;
    hwlRangeListsLayout(hwlIxar3RangeLists, rangeWords);
}

void hwlAddRegisterRange(uint32_t category, uint32_t firstOffset, uint32_t count) {
    assert(category < REG_CAT_COUNT && rangeListsReady && "range lists cleared before the first image");
    hwlRangeListAdd(&hwlIxar3RangeLists[category], firstOffset, count);
}

void hwlAppendContextRun(HwlRegShadow* image, uint32_t first, uint32_t last, uint32_t value) {
    assert(first >= 0xA000 && last >= first && "context run of dword register numbers");
    appendRun(image, first, last - first + 1, value);
}

void hwlAppendConfigRun(HwlRegShadow* image, uint32_t reg, uint32_t value) {
    assert(reg >= 0x2000 && reg < 0x2B00 && "configuration register");
    appendRun(image, reg, 1, value);
}

void hwlAppendConfigZeroRun(HwlRegShadow* image, uint32_t first, uint32_t last) {
    assert(first >= 0x2000 && last >= first && "configuration run");
    appendRun(image, first, last - first + 1, 0);
}

void hwlAppendCtlConstPair(HwlRegShadow* image) { appendRun(image, 0xF3FC, 2, 0); }

HwlRegShadow* hwlRegShadowBegin(HwlRegShadow** list, uint32_t key, bool* fresh) {
    *fresh = false;
    for (HwlRegShadow* s = *list; s; s = s->next)
        if (s->familyKey == key) return s;
    // One block: the record, the slot map, the stream.
    const size_t bytes = sizeof(HwlRegShadow) + (HWL_SHADOW_MAP_SIZE + HWL_SHADOW_STREAM_MAX) * 4;
    auto* block = static_cast<uint8_t*>(std::calloc(1, bytes));
    if (!block) return nullptr;
    auto* image = new (block) HwlRegShadow{0, *list, key};
    image->mapSize = HWL_SHADOW_MAP_SIZE;
    image->slotMap = reinterpret_cast<uint32_t*>(block + sizeof(HwlRegShadow));
    image->stream = image->slotMap + HWL_SHADOW_MAP_SIZE;
    for (uint32_t i = 0; i < HWL_SHADOW_MAP_SIZE; ++i) image->slotMap[i] = HWL_SHADOW_UNMAPPED;
    *list = image;
    *fresh = true;

    // Wait for idle and enable the context control: six words that no register maps to.
    appendHead(image, {pm4Type3Header(PM4_SET_CONFIG_REG, 2), 0x10, 0x8000, pm4Type3Header(PM4_CONTEXT_CONTROL, 2),
                       0, 0});
    return image;
}

void hwlRegShadowFinish(HwlRegShadow* image) {
    image->dummySlot = image->streamLength;
    for (uint32_t i = 0; i < HWL_SHADOW_MAP_SIZE; ++i)
        if (image->slotMap[i] == HWL_SHADOW_UNMAPPED) image->slotMap[i] = image->dummySlot;
    image->stream[image->streamLength++] = 0;  // the dummy word
}

void hwlRegShadowFreeList(HwlRegShadow** list) {
    while (HwlRegShadow* s = *list) {
        *list = s->next;
        s->~HwlRegShadow();
        std::free(s);
    }
}

HwlRegShadow* hwlIxar3BuildShadow(uint32_t chipType) {
    bool fresh = false;
    HwlRegShadow* image = hwlRegShadowBegin(&hwlIxar3ShadowList, chipType, &fresh);
    if (!fresh) return image;  // built by an earlier call, or refused by the heap
    appendGroups(image);
    hwlRegShadowFinish(image);
    return image;
}

void hwlRegShadowReset() {
    hwlRegShadowFreeList(&hwlIxar3ShadowList);
    rangeListsReady = false;
    for (HwlRangeList& l : hwlIxar3RangeLists) l = HwlRangeList{};
}
