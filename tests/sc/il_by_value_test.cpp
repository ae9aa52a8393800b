// Translated programs judged by what they compute: the IR reference interpreter runs the blocks a
// small IL program becomes and the value of its last result is exported.
#include <cstdio>
#include <cstring>

#include "il_ops_fixture.h"
#include "sc/ir/block.h"
#include "sc/ir/ir_opcodes.h"
#include "support/ir_interp.h"

namespace {

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

class IlByValueTest : public IlOpsTest {
protected:
    // Translates the program (its sources are literal registers), exports the register the last
    // placed instruction writes, and runs the flow graph once.
    // operand: which operand of the last placed instruction names the exported register.
    InterpRun Run(const std::string& program, int32_t operand = 0, const char* stage = "vertex",
                  uint32_t flags = CFG_VERTEX) {
        Fresh();
        const Result r = Translate(program, stage, flags);
        EXPECT_EQ(r.failCode, 0) << program;
        code = r.code;
        Block* last = CFG::NextBlock(cfg->entryBlock);
        for (Block* b = last; b && b != cfg->exitBlock; b = CFG::NextBlock(b)) last = b;
        IRInst* result = nullptr;
        for (IRInst* i = last->FirstInst(); i; i = i->NextInst()) {
            if (i->Operand(0).kind == RK_R || i->Operand(0).kind == RK_KN) result = i;
        }
        if (result) {
            IRInst* exp = IRInst::New(OP_EXPORT_V, tc->compiler());
            exp->SetOperandRegNumber(0, 0, RK_EC);
            exp->Operand(0).select = SC_MASK_ALL;
            // The operand as bound, read whole.
            exp->CopyOperandFrom(1, *result, operand);
            exp->Operand(1).select = SC_SWIZZLE_IDENTITY;
            exp->Operand(1).modifiers = 0;
            last->Append(exp);
        }
        InterpOptions options;
        options.mode = InterpMode::Register;
        return scInterpret(cfg, {}, options);
    }
    std::string code;
};

// KILL fires exactly when the smallest of the four channels is below 0.0.
TEST_F(IlByValueTest, KillFiresWhenTheSmallestChannelIsNegative) {
    const struct {
        float x, y, z, w;
        bool killed;
    } cases[] = {
        {1.0f, 1.0f, 1.0f, 1.0f, false},
        {0.0f, 0.0f, 0.0f, 0.0f, false},    // 0.0 is not below 0.0
        {-0.0f, 2.0f, 3.0f, 4.0f, false},   // nor is -0.0
        {1.0f, -1.0f, 1.0f, 1.0f, true},
        {2.0f, 3.0f, 4.0f, -0.5f, true},
        {-3.0f, -2.0f, -1.0f, -1e-30f, true},
    };
    for (const auto& k : cases) {
        char program[160];
        std::snprintf(program, sizeof program, "dcl_literal l0, 0x%08x, 0x%08x, 0x%08x, 0x%08x\nkill l0\n",
                      Bits(k.x), Bits(k.y), Bits(k.z), Bits(k.w));
        const InterpRun run = Run(program, 0, "pixel", CFG_PIXEL);
        EXPECT_EQ(run.status, InterpStatus::Ok) << program;
        // The kill compares against a literal 0.0 loaded in x only, so a lane that is not killed reads
        // as unknown (channels y to w of the literal are absent); a killed lane is certain.
        EXPECT_EQ(run.killed == InterpKill::Yes, k.killed) << program << code;
    }
}

// The results the hardware approximates (the reciprocal of U_DIV, the logarithms) are undefined to
// the interpreter, so the special cases are checked where they are chosen: the last select of each
// program picks the literal when the input is the special one.
TEST_F(IlByValueTest, SpecialCasesChosenByTheLastSelect) {
    // U_DIV: the quotient is CNDE_INT (divisor == 0) ? 0xFFFFFFFF : q.
    Run("dcl_literal l0, 7, 7, 7, 7\ndcl_literal l1, 0, 0, 0, 0\nu_div r1, l0, l1\n");
    EXPECT_NE(code.find("CNDE_INT R4.xyzw <- K1.xyzw, K-3.xxxx, R4.xyzw"), std::string::npos) << code;
    EXPECT_NE(scDumpBlock(cfg->entryBlock).find("K-3.xyzw [x=i:0xffffffff"), std::string::npos)
        << scDumpBlock(cfg->entryBlock);
    // LN: CNDE_V (x == 0) ? -FLT_MAX (0xff7fffff) : ln(|x|).
    Run("dcl_literal l0, 0, 0, 0, 0\nln r1, l0\n");
    EXPECT_NE(code.find("CNDE_V R3.xyzw <- R1.xyzw, K-2.xxxx, R2.xyzw"), std::string::npos) << code;
    EXPECT_NE(scDumpBlock(cfg->entryBlock).find("K-2.xyzw [x=f:0xff7fffff]"), std::string::npos)
        << scDumpBlock(cfg->entryBlock);
    // LOGP: y = (s0.w > 0) ? the fraction : w, where w was set to 1.0 first.
    Run("dcl_literal l0, 0x3f800000, 0x3f800000, 0x3f800000, 0xbf800000\nlogp r1, l0\n");
    EXPECT_NE(code.find("MOV_V R1.___w <- K-1.xxxx"), std::string::npos) << code;
    EXPECT_NE(code.find("CNDGT_V R1._y__ <- K0.wwww, R1.yyyy, R1.wwww"), std::string::npos) << code;
    EXPECT_NE(scDumpBlock(cfg->entryBlock).find("K-1.xyzw [x=f:0x3f800000"), std::string::npos)
        << scDumpBlock(cfg->entryBlock);
}

}  // namespace
