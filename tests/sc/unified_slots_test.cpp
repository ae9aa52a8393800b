// The unified unit's own answers: scheduling objects, input flags, literals, modifiers, register
// classes and counts, swizzles and the conflict matrix, on a compiler made for a unified kind.
#include <gtest/gtest.h>

#include "sc/compiler_test_client.h"
#include "sc/core/channel_words.h"
#include "sc/core/compiler.h"
#include "sc/core/compiler_handle.h"
#include "sc/core/ir_inst.h"
#include "sc/target/bundle_sched_model.h"
#include "sc/target/sched_model.h"
#include "sc/target/unit_targets.h"
#include "support/ir_test_compiler.h"

namespace {

class UnifiedSlotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = SC_TARGET_IXAR_1A;
        CompilerCreateOut out{};
        handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        compiler = handle->compiler;
        unit = static_cast<UnifiedTargetGen1*>(compiler->CurrentTarget());
    }
    void TearDown() override { scDestroyCompiler(handle); }

    TestCompilerClient client;
    IrTestCompiler tc;  // makes the instructions the slots are asked about
    CompilerHandle* handle = nullptr;
    Compiler* compiler = nullptr;
    UnifiedTargetGen1* unit = nullptr;
};

TEST_F(UnifiedSlotsTest, SchedulingObjectsAreMadeOnceAndReleasedWithTheSet) {
    unit->CreateSchedModel(compiler);
    ASSERT_NE(unit->GetSchedModel(), nullptr);
    auto* model = static_cast<BundleSchedModel*>(unit->GetSchedModel());
    EXPECT_EQ(model->target, unit);
    EXPECT_TRUE(model->forwarding);
    EXPECT_TRUE(model->IsGroupEmpty());
    auto* policy = static_cast<UnifiedSchedPolicy*>(unit->schedPolicy);
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->state, 1) << "the clause start";
    EXPECT_EQ(policy->lastMemory, 0);
    EXPECT_EQ(policy->clauseState, UnifiedSchedPolicy::NO_CLAUSE);
    EXPECT_TRUE(policy->usePredecessors);
    // TearDown destroys the compiler: the set releases both through the client's free.
}

TEST_F(UnifiedSlotsTest, InputFlagsAreTakenOneBitAtATime) {
    unit->inputFlags = 0b10;
    EXPECT_TRUE(unit->TakeInputFlag()) << "bit 0 clear";
    EXPECT_FALSE(unit->TakeInputFlag()) << "bit 1 set";
    EXPECT_TRUE(unit->TakeInputFlag());
}

TEST_F(UnifiedSlotsTest, LiteralsHoldOneValueInEveryUsedChannel) {
    constexpr uint32_t k1 = 0x3F800000, k15 = 0x3FC00000, k2 = 0x40000000, k3 = 0x40400000;
    const struct {
        uint32_t values[4];
        uint32_t selects;
        int32_t result;
        uint32_t code;
    } rows[] = {
        {{k15, k15, k15, k15}, SC_SWIZZLE_IDENTITY, 0, 2},
        {{k3, k3, k3, k3}, SC_SWIZZLE_IDENTITY, 0, 4},
        {{0, 0, 0, 0}, SC_SWIZZLE_IDENTITY, 0, 0},
        {{k1, k2, k3, k1}, SC_SWIZZLE_IDENTITY, -1, 0},  // (1.0, 2.0, ...) refused
        {{k1, k2, k3, k1}, 0x04040300, 0, 1},            // only x and w are read: both 1.0
        {{k1, k2, 0, 0}, SC_SWIZZLE_NONE, -1, 0},        // nothing read
    };
    for (const auto& r : rows) {
        uint32_t values[4] = {r.values[0], r.values[1], r.values[2], r.values[3]};
        uint32_t code = 99, selects = r.selects;
        EXPECT_EQ(unit->AcceptLiteral(values, &code, &selects, compiler), r.result) << std::hex << r.values[0];
        if (r.result == 0) {
            EXPECT_EQ(code, r.code) << std::hex << r.values[0];
            for (uint32_t v : values) EXPECT_EQ(v, values[0]);
        }
    }
}

TEST_F(UnifiedSlotsTest, RegisterFilesAndClasses) {
    // 16 client registers and no limits: 128 - 16 - 2 temporaries.
    unit->clientRegisterCount = 16;
    EXPECT_EQ(unit->TempRegisterCount(compiler), 110);
    unit->requestTempLimit = 64;
    EXPECT_EQ(unit->TempRegisterCount(compiler), 64) << "min(110, request limit)";
    int32_t sizes[4], starts[4];
    unit->RegisterClassSizes(sizes, compiler);
    unit->RegisterClassStarts(starts, compiler);
    const int32_t wantSizes[4] = {64, 0, 16, 2}, wantStarts[4] = {0, -1, 64, 80};
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(sizes[c], wantSizes[c]) << c;
        EXPECT_EQ(starts[c], wantStarts[c]) << c;
    }
    unit->clientTempLimit = 40;
    EXPECT_EQ(unit->TempRegisterCount(compiler), 40) << "the compiler's client limit wins";
}

TEST_F(UnifiedSlotsTest, ConflictPairsAreSymmetric) {
    unit->MarkConflict(3, 5);
    EXPECT_EQ(unit->conflictMatrix[3], 1u << 5);
    EXPECT_EQ(unit->conflictMatrix[5], 1u << 3);
    unit->MarkConflict(16, 0);
    unit->MarkConflict(-1, 2);
    EXPECT_EQ(unit->conflictMatrix[0], 0u) << "indices outside 0 to 15 change nothing";
    unit->ResetShaderResources(compiler);
    EXPECT_EQ(unit->conflictMatrix[3], 0u);
}

TEST_F(UnifiedSlotsTest, StackSizeOfADepth) {
    const struct {
        int32_t depth, size;
    } rows[] = {{0, 0}, {1, 1}, {3, 2}, {4, 2}, {7, 3}};
    for (const auto& r : rows) EXPECT_EQ(UnifiedTargetGen1::StackSizeFor(r.depth), r.size) << r.depth;
}

TEST_F(UnifiedSlotsTest, ModifiersAndQueriesByOpcode) {
    tc.BeginShader();
    IRInst& add = *tc.NewInst(OP_ADD_V);
    IRInst& addi = *tc.NewInst(OP_ADDi);
    IRInst& cnd = *tc.NewInst(OP_CNDE_V);
    EXPECT_TRUE(unit->OutputShiftInRange(2, &add));
    EXPECT_FALSE(unit->OutputShiftInRange(3, &add));
    EXPECT_FALSE(unit->OutputShiftInRange(-2, &add));
    EXPECT_FALSE(unit->OutputShiftInRange(1, &addi)) << "integer opcodes take no output shift";
    EXPECT_FALSE(unit->OutputShiftInRange(1, &cnd)) << "nor do conditional selects";
    EXPECT_TRUE(unit->AllowsSaturate(&add));
    EXPECT_FALSE(unit->AllowsSaturate(&addi));
    IRInst& load = *tc.NewInst(OP_LOAD);
    EXPECT_FALSE(unit->AllowsChannelRemap(&load));
    EXPECT_TRUE(unit->AllowsChannelRemap(&add));
    uint32_t sw = 0;
    const struct {
        int32_t i;
        uint32_t swizzle;
    } values[] = {{0, SC_SWIZZLE_XXXX}, {1, SC_SWIZZLE_YYYY}, {2, SC_SWIZZLE_WWWW},
                  {3, SC_SWIZZLE_XXXX}, {4, SC_SWIZZLE_YYYY}, {5, SC_SWIZZLE_ZZZZ}};
    for (const auto& v : values) {
        unit->SystemValueSwizzle(&sw, v.i);
        EXPECT_EQ(sw, v.swizzle) << v.i;
    }
    EXPECT_EQ(unit->PrimitiveIdSwizzle(), SC_SWIZZLE_ZZZZ);
    EXPECT_TRUE(unit->usesPrimitiveId);
    EXPECT_EQ(unit->ScaleTrigArgument(0.5f), 0.5f) << "revision A takes radians as they are";
    EXPECT_EQ(unit->ExtraCodeSize(), 0);
    EXPECT_EQ(unit->AddressLoadOpcode(), OP_MOVA_GPR_INT);
}

}  // namespace
