// Every unit target carries its family's IL opcode map and its IL register-type map from
// construction, so IL translation on a real compiler gets past the map look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/il_build_watch.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compile_pipeline.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/il/il_opcode_map.h"
#include "sc/il/il_reader.h"
#include "sc/il/il_translate.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/target/il_reg_type_maps.h"
#include "sc/target/target_set.h"
#include "support/il_asm.h"

namespace {

TEST(TargetIlMaps, EachUnitFamilyHasItsMaps) {
    struct Row {
        int32_t family, revision;
        // Null means that the vertex unit does not use the shared table itself but one that
        // differs from it in two entries, and the contents are then compared instead of the
        // address.
        const IlOpcodeMapEntry* vertexMap;
        const IlOpcodeMapEntry* pixelMap;
        bool unified;
    };
    const Row rows[] = {
        {26, 0, kIlOpcodeMapVertex, kIlOpcodeMapPixel1, false},  // split, generation 1
        {29, 0, nullptr, kIlOpcodeMapPixel1, false},  // kind 2: generation 1 units
        {60, 0, nullptr, kIlOpcodeMapPixel2, false},  // split, generation 2
        {70, 0, kIlOpcodeMapUnified, kIlOpcodeMapUnified, true},
        {81, 21, kIlOpcodeMapUnified, kIlOpcodeMapUnified, true},
    };
    for (const Row& row : rows) {
        // The checks run in a loop, so the trace is what tells a failing family and revision from
        // the others.
        SCOPED_TRACE(std::to_string(row.family) + ", " + std::to_string(row.revision));
        TestCompilerClient client;
        CompilerHandle* handle = client.Create(row.family, row.revision);
        ASSERT_NE(handle, nullptr);
        TargetSet* set = handle->compiler->GetTargetSet();
        ASSERT_NE(set, nullptr);
        if (row.vertexMap) {
            // Compares addresses: the unit must point at the shared table, and an equal copy would
            // not do.
            EXPECT_EQ(set->vertex->ilOpcodeMap, row.vertexMap);
        } else {
            // Kind 2 and the second generation read the IL sine (88) and cosine (18) as single
            // instructions; every other entry is the vertex map's.
            const IlOpcodeMapEntry* map = set->vertex->ilOpcodeMap;
            // Whole entries are compared, not just kind and irOpcode, so a difference in any other
            // field shows up too. The two entries that are meant to differ are skipped and checked
            // on their own below.
            for (uint32_t op = 0; op < IL_MAP_BASE_ENTRIES; ++op) {
                if (op == 88 || op == 18) continue;
                EXPECT_EQ(std::memcmp(&map[op], &kIlOpcodeMapVertex[op], sizeof map[op]), 0) << op;
            }
            EXPECT_EQ(map[88].kind, IL_MAP_DIRECT);
            EXPECT_EQ(map[88].irOpcode, OP_SIN);
            EXPECT_EQ(map[18].kind, IL_MAP_DIRECT);
            EXPECT_EQ(map[18].irOpcode, OP_COS);
            // Makes sure that the shared table really differs for the sine. If it were direct
            // there as well, the separate check above would prove nothing.
            EXPECT_EQ(kIlOpcodeMapVertex[88].kind, IL_MAP_MACRO);
        }
        EXPECT_EQ(set->pixel->ilOpcodeMap, row.pixelMap);
        if (row.unified) {
            // One unified unit serves all stages, so its register-type map cannot be fixed once
            // and is switched when a shader begins. Each call is checked before the next one
            // replaces the map.
            set->BeginPixelShader(nullptr, handle->compiler);
            EXPECT_EQ(set->pixel->ilRegTypeMap, kIlRegTypeMapPixel);
            set->BeginGeometryShader(nullptr, handle->compiler);
            EXPECT_EQ(set->pixel->ilRegTypeMap, kIlRegTypeMapGeometry);
            set->BeginComputeShader(nullptr, handle->compiler);
            // Compute shaders take the vertex map, as there is no separate table for them here.
            EXPECT_EQ(set->pixel->ilRegTypeMap, kIlRegTypeMapVertex);
        } else {
            // A split unit serves one kind of shader, so its map is in place without any Begin
            // call.
            EXPECT_EQ(set->vertex->ilRegTypeMap, kIlRegTypeMapVertex);
            EXPECT_EQ(set->pixel->ilRegTypeMap, kIlRegTypeMapPixel);
        }
        EXPECT_EQ(scDestroyCompiler(handle), 0);
    }
}

TEST(TargetIlMaps, RegisterTypeMapsDifferOnlyInStageTypes) {
    struct Row {
        uint32_t type;
        // The register kind for the type in each table; -1 marks a type that has none there. Type
        // 23, for example, is 39 for pixel shaders and -1 for the other two, while type 34 differs
        // in all three.
        int32_t pixel, vertex, geometry;
    };
    const Row rows[] = {
        {0, RK_B, RK_B, RK_B},       {1, RK_C, RK_C, RK_C},       {2, RK_I, RK_I, RK_I},
        {3, 42, 42, 42},             {4, RK_R, RK_R, RK_R},       {5, RK_V, RK_V, RK_V},
        {6, RK_SI, RK_SI, RK_SI},    {7, 20, 21, 21},             {23, 39, -1, -1},
        {24, 40, -1, -1},            {33, RK_PIVO, RK_V, RK_V},   {34, RK_EC, RK_PIVO, 71},
        {39, RK_EPSFOG, -1, -1},     {63, -1, -1, -1},
        // Literal registers and the three thread ids (TID, A_TID, T_BID).
        {32, RK_K, RK_K, RK_K},      {40, 82, 82, 82},            {41, 83, 83, 83},
        {42, RK_T_BID, RK_T_BID, RK_T_BID},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(kIlRegTypeMapPixel[row.type].kind, row.pixel);
        EXPECT_EQ(kIlRegTypeMapVertex[row.type].kind, row.vertex);
        EXPECT_EQ(kIlRegTypeMapGeometry[row.type].kind, row.geometry);
    }
    // The tables are indexed directly with the IL type, so an entry that is added, dropped or
    // moved would shift those behind it. Comparing each stored type with its index catches that.
    for (uint32_t t = 0; t < IL_REG_TYPE_COUNT; ++t) {
        EXPECT_EQ(kIlRegTypeMapPixel[t].ilType, static_cast<int32_t>(t)) << "indexed by the IL type";
        EXPECT_EQ(kIlRegTypeMapGeometry[t].ilType, static_cast<int32_t>(t));
    }
}

TEST(TargetIlMaps, DirectProgramTranslatesOnARealCompiler) {
    TestCompilerClient client;
    CompilerHandle* handle = client.Create(81, 21);
    ASSERT_NE(handle, nullptr);
    IlBuildWatch watch;
    EXPECT_EQ(watch.Compile(handle, "shader compute\nmov r1, r2\nadd r3, r1, c4\nend\n"), SC_OK);
    // Fatal on purpose: the fields read below describe a finished build.
    ASSERT_TRUE(watch.built);
    EXPECT_EQ(watch.missing, "") << "the build itself is whole";
    EXPECT_EQ(watch.errorCode, 0);
    // The mov and the add give one instruction each, and the closing end adds none.
    EXPECT_EQ(watch.firstBlockInstructions, 2) << "both instructions were translated";
    EXPECT_EQ(scDestroyCompiler(handle), 0);
    // Checked after the destroy, when each allocation made through the client has to be back.
    EXPECT_TRUE(client.live.empty());
}

}  // namespace

namespace {

// The unified units say where the thread ids arrive; a split unit has no such slot, and a program
// reading one ends with error 17.
TEST(TargetIlMaps, ThreadIdsNeedAUnitThatGivesThem) {
    // Type 41 has the same kind, 83, in all three register-type maps, so the look-up succeeds on
    // family 26 as well. Error 17 comes from the missing slot, not from a missing map entry.
    const struct {
        int32_t family, revision;
        int32_t error;
    } rows[] = {{81, 21, 0}, {70, 0, 0}, {26, 0, 17}};
    for (const auto& row : rows) {
        TestCompilerClient client;
        CompilerHandle* handle = client.Create(row.family, row.revision);
        ASSERT_NE(handle, nullptr);
        IlBuildWatch watch;
        // The result of Compile is not looked at; the error code kept by the watch decides, and 0
        // means that the thread id was accepted.
        watch.Compile(handle, "shader vertex\nmov r1, t41:0\nend\n");
        EXPECT_EQ(watch.errorCode, row.error) << row.family;
        EXPECT_EQ(scDestroyCompiler(handle), 0);
    }
}

TEST(TargetIlMaps, UnifiedUnitsRefuseRegisterType38UnderOption131) {
    // Kind 5 (revision A) refuses it; kind 7 and the revision-B kinds 8 and 10 do not.
    const std::pair<int32_t, bool> kinds[] = {{5, true}, {6, true}, {7, false}, {8, false}, {10, false}};
    for (auto [kind, refused] : kinds) {
        TestCompilerClient client;
        CompilerCreateInfo info = client.Info(-1, 0);
        // The family passed to Info is -1, so the target is chosen by this kind. That reaches
        // kinds directly, without a family and revision that lead to them.
        info.explicitTargetKind = kind;
        CompilerCreateOut out{};
        CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr);
        IlBuildWatch watch;
        // The option is set from the hook, on the existing compiler, so that it is on when the
        // build starts.
        watch.beforeBuild = [](Compiler* c) { c->SetOption(131); };
        watch.Compile(handle, "shader compute\nmov r1, t38:0\nend\n");
        // A refusal has to show twice, as a build that did not finish and as error 18. An accepted
        // program has to be built with error 0.
        EXPECT_EQ(watch.built, !refused) << kind;
        EXPECT_EQ(watch.errorCode, refused ? 18 : 0) << kind;
        EXPECT_EQ(scDestroyCompiler(handle), 0);
    }
}

}  // namespace
