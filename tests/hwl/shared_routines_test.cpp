#include "hwl/shared_routines.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hwl/func_table.h"

TEST(SharedRoutines, QueryRecordStartsEndedAtSlotZeroWithTheDescriptor) {
    HwlMemRef mem{};
    mem.allocation = 0x55;
    mem.base = 0x100000;
    mem.offset = 0x40;
    int block[4];
    auto* q = static_cast<HwlQueryRecord*>(hwlQueryCreate(&mem, block));
    ASSERT_NE(q, nullptr);
    const uint32_t* w = reinterpret_cast<const uint32_t*>(q);
    EXPECT_EQ(w[0], 0u);  // slot
    EXPECT_EQ(w[1], 1u);  // ended
    EXPECT_EQ(q->cpuAddress, block);
    EXPECT_EQ(w[4], 0x55u);       // descriptor word 0: allocation handle
    EXPECT_EQ(w[6], 0x100000u);   // descriptor word 2: GPU address
    EXPECT_EQ(std::memcmp(&q->memory, &mem, sizeof mem), 0);
    hwlFreeBlock(q);
    EXPECT_EQ(hwlQueryCreate(nullptr, block), nullptr);
}

TEST(SharedRoutines, ViewportScaleIsHalfTheExtentAndOffsetTheCentre) {
    // x 10 + 640 / 2 = 330, y 20 + 480 / 2 = 260, depth (1 - 0) / 2 and (1 + 0) / 2.
    HwlViewportRect r{10.0f, 20.0f, 640.0f, 480.0f, 0.0f, 1.0f};
    float v[6];
    hwlComputeViewportScaleOffset(&r, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    const float want[6] = {320.0f, 330.0f, 240.0f, 260.0f, 0.5f, 0.5f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], want[i]) << i;
}
