// Addressed IL operands: reads through the loop counter, an address register or a nested index,
// constant-buffer, immediate-constant-buffer and memory reads, per-vertex reads, and memory and
// stream writes. Each case gives IL and the instructions it becomes (temporaries print as R and
// their number in order of first use; K-n are integer literals, listed in the comments).
#include "il_ops_fixture.h"
#include "sc/ir/vreg_classes.h"

namespace {

class IlAddressingTest : public IlOpsTest {
protected:
    void MapAll() {
        regTypes[3].kind = 42;  // SA
        regTypes[5].kind = RK_V;
        regTypes[33].kind = RK_V;
        regTypes[34].kind = RK_PIVO;
    }
    static std::string Body(const std::string& code) {
        const size_t nl = code.find('\n');
        return nl == std::string::npos ? code : code.substr(nl + 1);
    }
    IRInst* Find(int32_t opcode) {
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            for (IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                if (i->Opcode() == opcode) return i;
            }
        }
        return nullptr;
    }
};

TEST_F(IlAddressingTest, ReadsThroughIndicesAndMemory) {
    struct Case {
        const char* program;
        const char* stage;
        uint32_t flags;
        uint32_t targetFlags;
        const char* code;
    };
    const Case cases[] = {
        // The loop counter outside any loop: the index is made where the read is.
        {"mov r1, c2[addr=0x10000]\n", "vertex", CFG_VERTEX, 0,
         "  8 IR_LOOP_INDEX CLI1.xyzw <- LOOP0.xyzw uses=0 flags=0x18001\n"
         "  9 MOV_V R1.xyzw <- CLI1.xyzw uses=0 flags=0x1\n"
         "  7 MOV_V R2.xyzw <- R1.xyzw uses=0 flags=0x1\n"},
        // Address register a3, component z (bits 17-18 = 2).
        {"mov r1, c2[addr=0x40003]\n", "vertex", CFG_VERTEX, 0,
         "  8 IR_PROJECTION CBI0.xyzw <- SA1.zzzz uses=0 flags=0x18001\n"
         "  9 MOV_V R2.xyzw <- CBI0.xyzw uses=0 flags=0x1\n"
         "  7 MOV_V R3.xyzw <- R2.xyzw uses=0 flags=0x1\n"},
        // Words: index r2.y times 4 (K-1 = 4), plus the offset 3 in words (K-2 = 12).
        {"mov r1, t38:0[idx=r2.y imm=3]\n", "compute", CFG_COMPUTE, 0,
         "  9 MULLO_INT R1.x___ <- R2.yyyy, K-1.xxxx uses=0 flags=0x1\n"
         "  11 ADDi R3.x___ <- R1.xxxx, K-2.xxxx uses=0 flags=0x1\n"
         "  13 LOAD R4.xyzw <- MEM0.xyzw, R3.xxxx uses=0 flags=0x1\n"
         "  7 MOV_V R5.xyzw <- R4.xyzw uses=0 flags=0x1\n"},
        // No index: the register number is the address (K-1 = 5).
        {"mov r1, t37:5\n", "compute", CFG_COMPUTE, 0,
         "  8 LOAD R1.xyzw <- MEM0.xyzw, K-1.xxxx uses=0 flags=0x1\n"
         "  7 MOV_V R2.xyzw <- R1.xyzw uses=0 flags=0x1\n"},
        {"mov r1, t35:0[idx=r2.x]\n", "compute", CFG_COMPUTE, 0,
         "  9 IMMED_CONST_LOAD R1.xyzw <- R2.xxxx, icb-1.xyzw uses=0 flags=0x1\n"
         "  7 MOV_V R3.xyzw <- R1.xyzw uses=0 flags=0x1\n"},
        // Buffers as the constant file: the index names a constant through CBI (base 4).
        {"mov r1, cb1[idx=r2.x imm=4]\n", "compute", CFG_COMPUTE, 0,
         "  8 MOV_V R1.xyzw <- R2.xxxx uses=0 flags=0x1\n"
         "  9 IR_PROJECTION CBI0.xyzw <- R1.xxxx uses=0 flags=0x18001\n"
         "  10 MOV_V R3.xyzw <- CBI0.xyzw uses=0 flags=0x1\n"
         "  7 MOV_V R4.xyzw <- R3.xyzw uses=0 flags=0x1\n"},
        // Buffers loaded: the index plus 4 (K-1), buffer 1.
        {"mov r1, cb1[idx=r2.x imm=4]\n", "compute", CFG_COMPUTE, 0x8,
         "  9 ADDi R1.x___ <- R2.xxxx, K-1.xxxx uses=0 flags=0x1\n"
         "  11 CB_LOAD R3.xyzw <- cb1.xyzw, R1.xxxx uses=0 flags=0x1\n"
         "  7 MOV_V R4.xyzw <- R3.xyzw uses=0 flags=0x1\n"},
        // A vertex-stage input at a nested index: r3.x + 1 (K-1) projected into TBI.
        {"mov r1, t33:2[idx=r3.x imm=1]\n", "vertex", CFG_VERTEX, 0,
         "  8 ADDi R1.xyzw <- R2.xxxx, K-1.xxxx uses=0 flags=0x1\n"
         "  10 IR_PROJECTION TBI0.xyzw <- R1.xxxx uses=0 flags=0x18001\n"
         "  11 MOV_V R3.xyzw <- TBI0.xyzw uses=0 flags=0x1\n"
         "  7 MOV_V R4.xyzw <- R3.xyzw uses=0 flags=0x1\n"},
    };
    for (const Case& k : cases) {
        Fresh();
        MapAll();
        tc->ownTarget.flags |= k.targetFlags;
        const Result r = Translate(k.program, k.stage, k.flags);
        EXPECT_EQ(r.failCode, 0) << k.program;
        EXPECT_EQ(r.verifier, "") << k.program;
        EXPECT_EQ(Body(r.code), k.code) << k.program << r.literals;
    }
}

TEST_F(IlAddressingTest, LoopCountedIndicesBelongToTheirLoop) {
    MapAll();
    const Result r = Translate("loop i0\nmov r1, c4[addr=0x10000]\nendloop\n");
    EXPECT_EQ(r.failCode, 0);
    const IRInst* li = Find(OP_IR_LOOP_INDEX);
    ASSERT_NE(li, nullptr);
    EXPECT_TRUE(li->block->IsLoopHeader()) << r.code;
    EXPECT_EQ(li->indexBase, 4);
    EXPECT_EQ(cfg->flags & 0x40000000u, 0u) << "bit 30 is for indices outside loops";
    // The read is through the register the loop index defines.
    const IRInst* mov = li->block->Successor(0)->FirstInst();
    ASSERT_NE(mov, nullptr);
    EXPECT_EQ(mov->Operand(1).reg, li->Operand(0).reg) << r.code;
    EXPECT_EQ(mov->OperandIndexInstr(1), li);
    Fresh();
    MapAll();
    Translate("mov r1, c4[addr=0x10000]\n");
    EXPECT_NE(cfg->flags & 0x40000000u, 0u);
}

TEST_F(IlAddressingTest, MemoryWritesAreStoredRoots) {
    MapAll();
    // Type 38 at register 2: the value the move writes, then address 8 in words (K-1), the order in
    // which the register binding, the emitter and the IR interpreter read a store.
    Result r = Translate("mov t38:2, r1\n", "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    EXPECT_EQ(Body(r.code),
              "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
              "  8 STORE MEM0.xyzw <- R1.xyzw, K-1.xxxx uses=0 flags=0x11\n");
    EXPECT_NE(r.literals.find("[x=i:0x8]"), std::string::npos) << r.literals;
    IRInst* store = Find(OP_STORE);
    ASSERT_NE(store, nullptr);
    bool root = false;
    for (uint32_t i = 0; i < cfg->fixedRegInstrs->Count(); ++i) root |= cfg->fixedRegInstrs->PtrAt<IRInst>(i) == store;
    EXPECT_TRUE(root) << "a store to global memory is kept like any other store";
    // Scratch at a nested index, only x and y written.
    Fresh();
    MapAll();
    r = Translate("mov t30:1.xy[idx=r2.x], r1\n", "compute", CFG_COMPUTE);
    EXPECT_EQ(Body(r.code),
              "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
              "  9 STORE MEM0.xy__ <- R1.xyzw, R3.xxxx uses=0 flags=0x11\n");
    // A result scale, constant channels and a clamp on a store: the move writes a temporary; the
    // scale (K-1 = 2.0, clamped by its saturate flag: x2 comes before the clamp) and the 1.0 channel
    // leave the result in the stored value; the store writes x, y and w of it.
    Fresh();
    MapAll();
    r = Translate("mov t38:2.xy_1[sat x2], r1\n", "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    EXPECT_EQ(Body(r.code),
              "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
              "  8 MUL_V R3.xy__ <- R1.xyzw, K-1.xxxx sat uses=0 flags=0x1\n"
              "  10 MOV_V R3.___w <- K-2.yyyx uses=0 flags=0x1\n"
              "  12 STORE MEM0.xy_w <- R3.xyzw, K-3.xxxx uses=0 flags=0x11\n");
    EXPECT_NE(r.literals.find("K-1.xyzw [x=f:0x40000000]"), std::string::npos) << r.literals;
    EXPECT_NE(r.literals.find("K-2.xyzw [x=f:0x3f800000"), std::string::npos) << r.literals;
    // A ring write scales its value the same way before the export writes it.
    Fresh();
    MapAll();
    r = Translate("mov t34:2.xy__[x4], r1\n", "geometry", CFG_GEOMETRY | 0x8000u);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    EXPECT_EQ(Body(r.code),
              "  7 MOV_V R1.xyzw <- R2.xyzw uses=0 flags=0x1\n"
              "  8 MUL_V R3.xy__ <- R1.xyzw, K-1.xxxx uses=0 flags=0x1\n"
              "  10 EXPORT_RING MEM0.xy__ <- R3.xyzw uses=0 flags=0x13\n");
    EXPECT_NE(r.literals.find("K-1.xyzw [x=f:0x40800000]"), std::string::npos) << r.literals;  // 4.0
    // A store dropped after a break is not listed.
    Fresh();
    MapAll();
    r = Translate("loop i0\nbreak\nmov t38:2, r1\nendloop\n", "compute", CFG_COMPUTE);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(Find(OP_STORE), nullptr);
    for (uint32_t i = 0; i < cfg->fixedRegInstrs->Count(); ++i) {
        EXPECT_NE(cfg->fixedRegInstrs->PtrAt<IRInst>(i)->Opcode(), OP_STORE);
    }
}

TEST_F(IlAddressingTest, AddressFormsWithoutARuleAreErrors) {
    const struct {
        const char* program;
        int32_t failCode;
    } cases[] = {
        {"mov r1, r2[addr=0x3]\n", kILAddressedNonConstant},  // an address register on a temporary
        {"mov r1, r2[addr=0x10000]\n", kILBadField},          // the loop counter on a temporary
        {"mov r1, r2[idx=r3.x]\n", kILBadField},              // a nested index on a temporary
        {"mov r1, cb2[hi=0]\n", kILBadField},                 // a buffer without an index
        {"mov r1[idx=r3.x], r2\n", kILBadField},              // an indexed temporary destination
    };
    for (const auto& k : cases) {
        Fresh();
        MapAll();
        EXPECT_EQ(Translate(k.program, "compute", CFG_COMPUTE).failCode, k.failCode) << k.program;
    }
}

TEST_F(IlAddressingTest, PerVertexReads) {
    MapAll();
    // Vertex 1, attribute 3: one fetch at the vertex's ring offset (the test unit gives input SI0.x).
    Result r = Translate("mov r1, t5:1[dim=t5:3]\n", "geometry", CFG_GEOMETRY);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    EXPECT_EQ(Body(r.code).find("  8 FETCHVERTEX R1.xyzw <- SI"), 0u) << r.code;
    EXPECT_EQ(Find(OP_FETCHVERTEX)->payload[0], 3u);
    // An attribute declared with usage 11 (channel y) gets that channel from the unit's system input.
    Fresh();
    MapAll();
    r = Translate("dcl_input[ctrl=11] t5:3.xy__\nmov r1, t5:1[dim=t5:3]\n", "geometry", CFG_GEOMETRY);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_NE(r.code.find("FETCHVERTEX R1.xyzw <- SI"), std::string::npos) << r.code;
    EXPECT_NE(r.code.find("MOV_V R1._y__ <- SI"), std::string::npos) << r.code;
    // With the shared loads of stage bit 20, two reads of one attribute use one load in ENTRY.
    Fresh();
    MapAll();
    r = Translate("mov r1, t5:1[dim=t5:3]\nmov r2, t5:1[dim=t5:3]\n", "geometry", CFG_GEOMETRY | 0x100000u);
    EXPECT_EQ(r.failCode, 0);
    int32_t loads = 0;
    for (IRInst* i = cfg->entryBlock->FirstInst(); i; i = i->NextInst()) loads += i->Opcode() == OP_IR_LOAD_VERTEX;
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(Find(OP_FETCHVERTEX), nullptr);
    // The vertex through an index (point input: one vertex): its offset moves into physical register
    // 2 once, merged into BLK0; each read projects the index (base 0 + 2) and reads the merge.
    Fresh();
    MapAll();
    r = Translate("mov r1, t5:0[idx=r2.x dim=t5:3]\nmov r3, t5:0[idx=r2.x dim=t5:3]\n", "geometry", CFG_GEOMETRY);
    EXPECT_EQ(r.failCode, 0);
    EXPECT_EQ(r.verifier, "");
    const std::string body = Body(r.code);
    EXPECT_LT(body.find("MOV_V P2.x___ <- SI"), body.find("IR_MERGE BLK0.xyzw <- P2.xxxx")) << body;
    size_t merges = 0, projections = 0;
    for (size_t at = body.find("IR_MERGE"); at != std::string::npos; at = body.find("IR_MERGE", at + 1)) ++merges;
    for (size_t at = body.find("IR_PROJECTION TBI"); at != std::string::npos; at = body.find("IR_PROJECTION TBI", at + 1)) {
        ++projections;
    }
    EXPECT_EQ(merges, 1u) << body;
    EXPECT_EQ(projections, 2u) << body;
    EXPECT_NE(body.find("<- TBI0.xxxx, BLK0.xyzw"), std::string::npos) << body;
    EXPECT_EQ(Find(OP_IR_PROJECTION)->indexBase, 2);
    EXPECT_NE(scDumpBlock(cfg->entryBlock).find("IR_LOAD_TEMP P2"), std::string::npos) << scDumpBlock(cfg->entryBlock);
    // An input primitive code past the table is an IL field naming nothing.
    Fresh();
    MapAll();
    EXPECT_EQ(Translate("dcl_input_primitive[ctrl=3]\nmov r1, t5:0[idx=r2.x dim=t5:3]\n", "geometry", CFG_GEOMETRY)
                  .failCode,
              0);
}

TEST_F(IlAddressingTest, AddressMovesMarkTheirDestination) {
    // MOVA with a control field marks its destination temporary as an address target; without, not.
    for (const auto& [program, marked] : {std::pair{"mova[ctrl=1] r1, r2\n", 1}, std::pair{"mova r1, r2\n", 0}}) {
        Fresh();
        EXPECT_EQ(Translate(program).failCode, 0) << program;
        VReg* r1 = cfg->registerTable->Find(RK_R, 1);
        ASSERT_NE(r1, nullptr) << program;
        EXPECT_EQ(static_cast<TempReg*>(r1)->byteField, marked) << program;
    }
}

}  // namespace
