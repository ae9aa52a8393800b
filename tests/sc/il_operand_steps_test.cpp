// Source and destination operands that need instructions of their own: each case gives the IL
// instruction and the block it becomes (literal loads are listed with the block that reads them).
#include "il_ops_fixture.h"
#include "sc/ir/ir_inst.h"
#include "sc/il/register_binding.h"
#include "sc/ir/ir_opcodes.h"

namespace {

constexpr const char* kHead = "block 2 SIMPLE #2 succ=[1] pred=[0]\n";

struct StepCase {
    const char* program;
    const char* code;  // after the block line
};

// The literal-load lines of an expected listing, and the rest.
std::string LiteralLines(const std::string& text, bool wantLiterals) {
    std::string out;
    for (size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1) {
        const std::string line = text.substr(at, next + 1 - at);
        if ((line.find("IR_LOAD_CONST") != std::string::npos) == wantLiterals) out += line;
    }
    return out;
}


TEST_F(IlOpsTest, SourceSteps) {
    const StepCase cases[] = {
        // .x0y1: x and z copy r2.x and r2.y; y takes 0.0 (K.y) and w 1.0 (K.x).
        {"mov r1, r2.x0y1\n",
         "  8 MOV_V R1.x_z_ <- R2.xyyw uses=0 flags=0x1\n"
         "  9 MOV_V R1._y_w <- K-1.yyyx uses=0 flags=0x1\n"
         "  7 MOV_V R3.xyzw <- R1.xyzw uses=0 flags=0x1\n"
         "  10 IR_LOAD_CONST K-1.xyzw [x=f:0x3f800000, y=f:0x0] uses=0 flags=0x18001\n"},
        // Every channel a constant: only the literal move.
        {"mov r1, r2.0101\n",
         "  8 MOV_V R1.xyzw <- K-1.yxyx uses=0 flags=0x1\n"
         "  7 MOV_V R2.xyzw <- R1.xyzw uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0x3f800000, y=f:0x0] uses=0 flags=0x18001\n"},
        // Integer negation is 0 - x, the 0 read from the one channel of the load that holds it;
        // a float add keeps the negate modifier.
        {"i_add r1, -r2, r3\n",
         "  8 SUBi R1.xyzw <- K-1.xxxx, R2.xyzw uses=0 flags=0x1\n"
         "  7 ADDi R3.xyzw <- R1.xyzw, R4.xyzw uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=i:0x0] uses=0 flags=0x18001\n"},
        {"add r1, -r2, r3\n", "  7 ADD_V R1.xyzw <- -R2.xyzw, R3.xyzw uses=0 flags=0x1\n"},
        // Integer negation of y and z only: the other channels keep their value.
        {"i_add r1, r2.x-y-zw, r3\n",
         "  8 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
         "  9 SUBi R1._yz_ <- K-1.xxxx, R1.xyzw uses=0 flags=0x1\n"
         "  7 ADDi R3.xyzw <- R1.xyzw, R4.xyzw uses=0 flags=0x1\n"
         "  10 IR_LOAD_CONST K-1.xyzw [x=i:0x0] uses=0 flags=0x18001\n"},
        // Invert: -x + 1.0 (0x3f800000).
        {"mov r1, r2[inv]\n",
         "  8 ADD_V R1.xyzw <- -R2.xyzw, K-1.xxxx uses=0 flags=0x1\n"
         "  7 MOV_V R3.xyzw <- R1.xyzw uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0x3f800000] uses=0 flags=0x18001\n"},
        // Bias and scale: x * 2.0 (0x40000000) + -1.0 (0xbf800000).
        {"mov r1, r2[bias x2]\n",
         "  8 MULADD_V R1.xyzw <- R2.xyzw, K-1.xxxx, K-2.xxxx uses=0 flags=0x1\n"
         "  7 MOV_V R3.xyzw <- R1.xyzw uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0x40000000] uses=0 flags=0x18001\n"
         "  10 IR_LOAD_CONST K-2.xyzw [x=f:0xbf800000] uses=0 flags=0x18001\n"},
        // Bias alone: x + -0.5 (0xbf000000).
        {"mov r1, r2[bias]\n",
         "  8 ADD_V R1.xyzw <- R2.xyzw, K-1.xxxx uses=0 flags=0x1\n"
         "  7 MOV_V R3.xyzw <- R1.xyzw uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0xbf000000] uses=0 flags=0x18001\n"},
        // Scale alone, and the first step takes the selects.
        {"mov r1, r2.yzwx[x2]\n",
         "  8 MUL_V R1.xyzw <- R2.yzwx, K-1.xxxx uses=0 flags=0x1\n"
         "  7 MOV_V R3.xyzw <- R1.xyzw uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0x40000000] uses=0 flags=0x18001\n"},
        // Sign: (x > 0) ? 1.0 : x, then (t >= 0) ? t : -1.0.
        {"mov r1, r2[sign]\n",
         "  8 CNDGT_V R1.xyzw <- R2.xyzw, K-1.xxxx, R2.xyzw uses=0 flags=0x1\n"
         "  10 CNDGE_V R1.xyzw <- R1.xyzw, R1.xyzw, K-2.xxxx uses=0 flags=0x1\n"
         "  7 MOV_V R3.xyzw <- R1.xyzw uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0x3f800000] uses=0 flags=0x18001\n"
         "  11 IR_LOAD_CONST K-2.xyzw [x=f:0xbf800000] uses=0 flags=0x18001\n"},
        // Divide by z of .wzyx: z selects r2.y; x and y are divided, z and w copied.
        {"mov r1, r2.wzyx[divz]\n",
         "  8 RECIP_IEEE R1.___w <- R2.yyyy uses=0 flags=0x1\n"
         "  9 MUL_V R1.xy__ <- R2.wzyx, R1.wwww uses=0 flags=0x1\n"
         "  10 MOV_V R1.__zw <- R2.wzyx uses=0 flags=0x1\n"
         "  7 MOV_V R3.xyzw <- R1.xyzw uses=0 flags=0x1\n"},
    };
    for (const StepCase& k : cases) {
        Fresh();
        const Result r = Translate(k.program);
        EXPECT_EQ(r.failCode, 0) << k.program;
        EXPECT_EQ(r.code, std::string(kHead) + LiteralLines(k.code, false)) << k.program;
        EXPECT_EQ(r.literals, LiteralLines(k.code, true)) << k.program;
        EXPECT_EQ(r.verifier, "") << k.program;
    }
}

TEST_F(IlOpsTest, ProjectedFetchDividesInTheFetch) {
    struct Case {
        const char* source;
        uint32_t opcode;
        bool projected;
        int32_t emitted;  // instructions made for the source
    };
    const Case cases[] = {
        // By w: nothing emitted, the flow graph notes the projection.
        {"r2[divw]", IL_OP_TEXLD, true, 0},
        // By z: one move puts z into w, then the fetch projects.
        {"r2[divz]", IL_OP_TEXLD, true, 1},
        // By y, which the fetch cannot project, or on another opcode: RECIP_IEEE, MUL_V and MOV_V.
        {"r2[divy]", IL_OP_TEXLD, false, 3},
        {"r2[divw]", IL_OP_MOV, false, 3},
    };
    for (const Case& k : cases) {
        Fresh();
        tc->ownTarget.projectedFetch = true;
        Translate(std::string("mov r1, ") + k.source + "\n");
        // Translate again the source token of the assembled program: header, opcode, dest, source.
        std::vector<uint32_t> words = ilAsm(std::string("shader pixel\nmov r1, ") + k.source + "\nend\n");
        cfg->projectionFlag = 0;
        const int32_t before = tc->InstructionCounter();
        ASSERT_TRUE(translator_->TranslateSource(&words[4], k.opcode));
        EXPECT_EQ(cfg->projectionFlag, k.projected ? 1 : 0) << k.source;
        EXPECT_EQ(tc->InstructionCounter() - before, k.emitted) << k.source;
    }
}

TEST_F(IlOpsTest, DestinationSteps) {
    struct Case {
        const char* program;
        bool clampsByFlag;
        bool flagOnIntegerOps;
        const char* code;
    };
    const Case cases[] = {
        // x2 and clamp: the main instruction writes a temporary, MUL_V by 2.0 clamps into r1.
        {"mov r1[x2 sat], r2\n", true, true,
         "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
         "  8 MUL_V R3.xyzw <- R1.xyzw, K-1.xxxx sat uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0x40000000] uses=0 flags=0x18001\n"},
        // Without the flag: the scale, then MAX_V 0.0 and MIN_V 1.0 on r1.
        {"mov r1[x2 sat], r2\n", false, true,
         "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
         "  8 MUL_V R3.xyzw <- R1.xyzw, K-1.xxxx uses=0 flags=0x1\n"
         "  10 MAX_V R3.xyzw <- R3.xyzw, K-2.xxxx uses=0 flags=0x1\n"
         "  12 MIN_V R3.xyzw <- R3.xyzw, K-3.xxxx uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0x40000000] uses=0 flags=0x18001\n"
         "  11 IR_LOAD_CONST K-2.xyzw [x=f:0x0] uses=0 flags=0x18001\n"
         "  13 IR_LOAD_CONST K-3.xyzw [x=f:0x3f800000] uses=0 flags=0x18001\n"},
        // Clamp alone: the flag on the main instruction, or the pair reading the temporary.
        {"mov r1[sat], r2\n", true, true, "  7 MOV_V R1.xyzw <- R2.xyzw sat uses=0 flags=0x1\n"},
        {"mov r1[sat], r2\n", false, true,
         "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
         "  8 MAX_V R3.xyzw <- R1.xyzw, K-1.xxxx uses=0 flags=0x1\n"
         "  10 MIN_V R3.xyzw <- R3.xyzw, K-2.xxxx uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0x0] uses=0 flags=0x18001\n"
         "  11 IR_LOAD_CONST K-2.xyzw [x=f:0x3f800000] uses=0 flags=0x18001\n"},
        // An integer op on a target that clamps only float results: a clamping move.
        {"i_add r1[sat], r2, r3\n", true, false,
         "  7 ADDi R1.xyzw <- R2.xyzw, R3.xyzw uses=0 flags=0x1\n"
         "  8 MOV_V R4.xyzw <- R1.xyzw sat uses=0 flags=0x1\n"},
        {"i_add r1[sat], r2, r3\n", true, true, "  7 ADDi R1.xyzw <- R2.xyzw, R3.xyzw sat uses=0 flags=0x1\n"},
        // Constant channels: x is copied, y gets 0.0 (K.y) and w 1.0 (K.x); z is not written.
        {"mov r1.x0_1, r2\n", true, true,
         "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
         "  10 MOV_V R3.x___ <- R1.xyzw uses=0 flags=0x1\n"
         "  8 MOV_V R3._y_w <- K-1.yyyx uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0x3f800000, y=f:0x0] uses=0 flags=0x18001\n"},
        // x4 (0x40800000) writes only the plain channel; the constants follow.
        {"mov r1.x0_1[x4], r2\n", true, true,
         "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
         "  8 MUL_V R3.x___ <- R1.xyzw, K-1.xxxx uses=0 flags=0x1\n"
         "  10 MOV_V R3._y_w <- K-2.yyyx uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0x40800000] uses=0 flags=0x18001\n"
         "  11 IR_LOAD_CONST K-2.xyzw [x=f:0x3f800000, y=f:0x0] uses=0 flags=0x18001\n"},
        // d8: x0.125 (0x3e000000).
        {"mov r1[d8], r2\n", true, true,
         "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
         "  8 MUL_V R3.xyzw <- R1.xyzw, K-1.xxxx uses=0 flags=0x1\n"
         "  9 IR_LOAD_CONST K-1.xyzw [x=f:0x3e000000] uses=0 flags=0x18001\n"},
    };
    for (const Case& k : cases) {
        Fresh();
        tc->ownTarget.clampsByFlag = k.clampsByFlag;
        tc->ownTarget.clampFlagOnIntegerOps = k.flagOnIntegerOps;
        const Result r = Translate(k.program);
        EXPECT_EQ(r.failCode, 0) << k.program;
        EXPECT_EQ(r.code, std::string(kHead) + LiteralLines(k.code, false)) << k.program << k.clampsByFlag;
        EXPECT_EQ(r.literals, LiteralLines(k.code, true)) << k.program;
        EXPECT_EQ(r.verifier, "") << k.program;
    }
    // A register kind the target cannot clamp drops the clamp.
    Fresh();
    tc->ownTarget.unclampableKind = RK_R;
    const Result r = Translate("mov r1[sat], r2\n");
    EXPECT_EQ(r.code, std::string(kHead) + "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n");
}

TEST_F(IlOpsTest, OperandErrors) {
    // A refused select (6 or 7) and a register type without a kind are compile error 13.
    EXPECT_EQ(Translate("mov r1, r2.x6zw\n").failCode, 13);
    EXPECT_EQ(Translate("mov t20:1[x2], r2\n").failCode, 13);
    Fresh();
    // A temporary number past the token's 16 bits ends the compile instead of wrapping.
    tc->tempCounter = INT16_MIN;
    EXPECT_EQ(Translate("mov r1, r2[inv]\n").failCode, 13);
}

}  // namespace

namespace {

TEST_F(IlOpsTest, ConstantBufferElements) {
    regTypes[31].kind = 66;  // cb
    // Without buffer loads, element 5 of a buffer is constant register 5.
    Result r = Translate("mov r1, cb2.yxzw[imm=5]\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    EXPECT_NE(r.code.find("MOV_V R1.xyzw <- C5.yxzw"), std::string::npos) << r.code;
    // With them: CB_LOAD of element 7 of buffer 3 into a temporary the move reads with its selects.
    Fresh();
    regTypes[31].kind = 66;
    tc->ownTarget.flags |= 0x8;
    r = Translate("mov r1, cb3.yxzw[imm=7]\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    EXPECT_NE(r.code.find("CB_LOAD R1.xyzw <- cb3.xyzw, K-1.xxxx"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("MOV_V R2.xyzw <- R1.yxzw"), std::string::npos) << r.code;
    EXPECT_NE(r.literals.find("K-1.xyzw [x=i:0x7]"), std::string::npos) << r.literals;
    EXPECT_TRUE(tc->ownTarget.usedConstBuffers.test(3));
    // A negated load: the negation stays on the reader.
    Fresh();
    regTypes[31].kind = 66;
    tc->ownTarget.flags |= 0x8;
    r = Translate("add r1, -cb0[imm=1], r2\n");
    EXPECT_NE(r.code.find("ADD_V R2.xyzw <- -R1.xyzw"), std::string::npos) << r.code;
}

}  // namespace

namespace {

TEST_F(IlOpsTest, OutputWrittenThroughAnAddressRegister) {
    regTypes[41].kind = 41;  // PIVO
    // Outputs 0-3 declared as the indexed range; a write through a0.x names the output-index
    // register, and binding turns it into one projection per output of the range, each writing
    // the value that output's export reads.
    Result r = Translate("dclarray t41:0, t41:3\nmov t41:0[addr=0x0], r1\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_NE(r.code.find("MOV_V OLI"), std::string::npos) << r.code;
    cfg->BindSpecialOperands();
    const std::string code = Blocks();
    size_t projections = 0;
    for (size_t at = code.find("IR_PROJECTION"); at != std::string::npos; at = code.find("IR_PROJECTION", at + 1)) {
        ++projections;
    }
    EXPECT_EQ(projections, 4u) << code;
    for (int32_t j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        VReg* out = cfg->registerTable->Find(41, j);
        IRInst* exp = out ? out->LinkedInstr() : nullptr;
        ASSERT_NE(exp, nullptr);
        EXPECT_EQ(exp->block, cfg->exitBlock);
        EXPECT_EQ(exp->Operand(0).reg, out);
        int32_t feeding = 0;
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                if (i->Opcode() != OP_IR_PROJECTION || i->payload[PW_PROJECTION_INDEX] != static_cast<uint32_t>(j)) continue;
                EXPECT_EQ(i->Operand(1).kind, RK_OLI);
                feeding += i->Operand(0).reg == exp->Operand(1).reg;
            }
        }
        EXPECT_EQ(feeding, 1) << code;
    }
    // With a result scale the value goes through a temporary; the scaling writes the index register.
    Fresh();
    regTypes[41].kind = 41;
    r = Translate("dclarray t41:0, t41:3\nmov t41:0[addr=0x0 x2], r1\n");
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.missing, "");
    EXPECT_NE(r.code.find("MOV_V R5.xyzw <- R6.xyzw"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("MUL_V OLI0.xyzw <- R5.xyzw, K"), std::string::npos) << r.code;
}

}  // namespace
