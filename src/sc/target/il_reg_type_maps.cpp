#include "sc/target/il_reg_type_maps.h"

#include <array>

#include "il/il_tokens.h"

namespace {

// Kinds the maps name that the IR code itself does not (numbers of the register-kind table).
constexpr int32_t kKindAP = 20;
constexpr int32_t kKindAV = 21;
constexpr int32_t kKindPRIMC = 39;
constexpr int32_t kKindPRIMT = 40;
constexpr int32_t kKindSA = 42;
constexpr int32_t kKindTPL = 71;
constexpr int32_t kKindG = 79;
constexpr int32_t kKindTID = 82;
constexpr int32_t kKindA_TID = 83;
constexpr int32_t kKindIN = 23, kKindINTEX = 24, kKindINC0 = 25, kKindINC1 = 26, kKindFACE = 30, kKindSPRITE = 31,
                  kKindWP = 38;

enum class Stage { Pixel, Vertex, Geometry };

using Map = std::array<IlRegTypeMapEntry, IL_REG_TYPE_COUNT>;

constexpr Map Build(Stage stage) {
    Map m{};
    for (uint32_t t = 0; t < IL_REG_TYPE_COUNT; ++t) m[t] = {static_cast<int32_t>(t), -1};
    // Common to every stage.
    m[0].kind = RK_B;
    m[1].kind = RK_C;
    m[2].kind = RK_I;
    m[3].kind = kKindSA;
    m[4].kind = RK_R;
    m[5].kind = RK_V;
    m[6].kind = RK_SI;
    // Literal registers (dcl_literal): constants whose values the program itself gives.
    m[32].kind = RK_K;
    // Global memory: the kind a global-memory fence orders and the emitter writes through memory
    // exports; without it a store to the type names no memory the code can reach.
    m[38].kind = kKindG;
    // Thread ids of a compute program: within the group, absolute, and the group's own. The target
    // names the input slot they arrive in; a unit without one refuses the read.
    m[ILOperandToken::kTypeThreadIdInGroup].kind = kKindTID;
    m[ILOperandToken::kTypeAbsoluteThreadId].kind = kKindA_TID;
    m[ILOperandToken::kTypeThreadGroupId].kind = RK_T_BID;
    // Stage-specific input and output types.
    const bool pixel = stage == Stage::Pixel;
    m[7].kind = pixel ? kKindAP : kKindAV;
    if (pixel) {
        m[23].kind = kKindPRIMC;
        m[24].kind = kKindPRIMT;
        m[39].kind = RK_EPSFOG;
        // The interpolated and system inputs, numbered as the register kinds' usage index numbers
        // them: without these a declared texture coordinate, colour, fog, sprite, facing or
        // window-position input names no register.
        m[15].kind = kKindIN;
        m[16].kind = RK_INFOG;
        m[17].kind = kKindINTEX;
        m[18].kind = kKindINC0;
        m[19].kind = kKindINC1;
        m[20].kind = kKindSPRITE;
        m[21].kind = kKindFACE;
        m[22].kind = kKindWP;
    }
    m[33].kind = pixel ? RK_PIVO : RK_V;
    m[34].kind = pixel ? RK_EC : (stage == Stage::Vertex ? RK_PIVO : kKindTPL);
    return m;
}

constexpr Map kPixel = Build(Stage::Pixel);
constexpr Map kVertex = Build(Stage::Vertex);
constexpr Map kGeometry = Build(Stage::Geometry);

}  // namespace

const IlRegTypeMapEntry* const kIlRegTypeMapPixel = kPixel.data();
const IlRegTypeMapEntry* const kIlRegTypeMapVertex = kVertex.data();
const IlRegTypeMapEntry* const kIlRegTypeMapGeometry = kGeometry.data();
