// The unified emitter's test fixture: hand-built, already scheduled IR (groups are runs joined by IR
// flag 0x4, registers are the destination operands' numbers) assembled through a host that stands
// in for the compile.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sc/ir/block.h"
#include "sc/ir/block_kinds.h"
#include "sc/ir/cfg.h"
#include "sc/ir/compare_kind.h"
#include "sc/support/grow_array.h"
#include "sc/ir/ir_inst.h"
#include "sc/emit/unified_assembler.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/sc_client.h"
#include "sc/target/unit_targets.h"
#include "support/ir_test_compiler.h"
#include "support/isa_disasm.h"

namespace unified_asm_test {


class TestHost final : public UnifiedAsmHost {
public:
    const IsaFieldTable* Fields() override { return fields; }
    ShaderRecord* StageRecord() override { return nullptr; }
    void* RequestOutputBlock(uint32_t bytes, bool) override {
        requested = bytes;
        if (!givesBlock) return nullptr;
        block.assign(bytes, 0xCD);  // gaps keep whatever the client's block held
        return block.data();
    }
    uint32_t RegisterPoolSize() override { return pool; }
    int32_t DefaultLoopConstant() override { return 9; }
    int32_t LocalMemorySize() override { return localMemory; }
    bool IsRevisionB() override { return fields != &ISA_FIELDS_GEN1A; }
    bool HasHardwareBarrier() override { return fields == &ISA_FIELDS_GEN2; }
    bool VertexOutputsToMemory() override { return false; }
    int32_t RegistersInUse(int32_t cls, int32_t named) override { return cls == 0 ? (regs >= 0 ? regs : named) : 0; }
    UnifiedProgramWords* Words() override { return &words; }
    int32_t AllocTempRegister() override { return 60; }
    void* RequestConstantBlock(uint32_t bytes) override {
        constants.assign(bytes / 4, 0);
        return constants.data();
    }
    std::vector<uint32_t> constants;
    uint32_t ExportMapCount() override { return static_cast<uint32_t>(exportMap.size() / 4); }
    const uint32_t* ExportMapEntry(uint32_t i) override { return exportMap.data() + 4 * i; }
    std::vector<uint32_t> exportMap;  // {key, start, type, mask} per entry
    void RecordVertexInput(int32_t number, int32_t semantic, uint32_t selects) override {
        vertexInputs.push_back({static_cast<uint32_t>(number), static_cast<uint32_t>(semantic), selects});
    }
    void RecordOutput(uint32_t key, uint32_t usage, uint32_t mask) override { outputs.push_back({key, usage, mask}); }
    std::vector<std::vector<uint32_t>> vertexInputs;  // {register, declared number, selects}
    std::vector<std::vector<uint32_t>> outputs;       // {key, usage code, mask}

    const IsaFieldTable* fields = &ISA_FIELDS_GEN1B;
    bool givesBlock = true;
    uint32_t requested = 0;
    std::vector<uint8_t> block;
    uint32_t pool = 128;
    int32_t localMemory = 4096;
    int32_t regs = -1;
    UnifiedProgramWords words;
};

constexpr uint32_t kIdentity = SC_SWIZZLE_IDENTITY;

inline uint32_t FloatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

class UnifiedAsmTest : public ::testing::Test {
protected:
    void Begin(uint32_t stageFlags, const IsaFieldTable* t = &ISA_FIELDS_GEN1B) {
        cfg = tc.BeginShader(stageFlags);
        host.fields = t;
        host.words = UnifiedProgramWords{};
        as = new (tc.IrPassArena()) UnifiedAssembler(tc.compiler(), &host);
        as->BeginShader(nullptr, 0, tc.compiler());
        as->BeginAssembly();
    }
    // An unplaced definition of R<r> (all four channels).
    IRInst* Reg(int32_t r) {
        IRInst* i = tc.NewInst(OP_MOV_V);
        i->SetOperandRegNumber(0, r, RK_R);
        i->ops[0].select = SC_MASK_ALL;
        i->destCount = 1;
        return i;
    }
    // Scratch arrays of 3 and 5 rows (the second starts at row 3) with the shader begun again over
    // them; answers the declaration of the second.
    IRInst* TwoScratchArrays() {
        cfg->indexedArraySizes = new (tc.IrShaderArena()) GrowArray(tc.IrShaderArena(), 2);
        cfg->indexedArraySizes->Push(3);
        cfg->indexedArraySizes->Push(5);
        as->BeginShader(nullptr, 0, tc.compiler());
        as->BeginAssembly();
        IRInst* decl = tc.NewInst(OP_MEM_INIT);
        decl->SetOperandRegNumber(0, 1, RK_SMB);
        decl->destCount = 1;
        decl->payload[0] = 5;  // rows
        decl->payload[1] = 1;  // array number
        return decl;
    }
    // A K literal load of four floats (channel-present bits all set), unplaced.
    IRInst* Literal(uint32_t x, uint32_t y, uint32_t z, uint32_t w, uint32_t type = SC_LIT_FLOAT) {
        IRInst* i = tc.NewInst(OP_IR_LOAD_CONST);
        i->SetOperandRegNumber(0, 0, RK_K);
        i->destCount = 1;
        const uint32_t v[4] = {x, y, z, w};
        for (int32_t c = 0; c < 4; ++c) i->SetLiteralChannel(c, type, v[c]);
        i->payload[PW_LIT_PRESENT] = 0xF;
        return i;
    }
    IRInst* Op(int32_t opcode, int32_t dst, WriteMask mask, std::initializer_list<IRInst*> sources,
               uint32_t swizzle = kIdentity) {
        IRInst* i = tc.NewInst(opcode);
        i->SetOperandRegNumber(0, dst, RK_R);
        i->ops[0].select = mask;
        i->destCount = 1;
        int32_t k = 1;
        for (IRInst* s : sources) {
            i->SetSourceDef(k, s, false, tc.compiler());
            i->SetSwizzle(k, swizzle);
            i->Operand(k).kind = s->DestKind();
            i->Operand(k).number = s->ops[0].number;
            ++k;
        }
        return i;
    }
    IRInst* Mov(int32_t dst, WriteMask mask, IRInst* src, uint32_t swizzle = kIdentity) {
        return Op(OP_MOV_V, dst, mask, {src}, swizzle);
    }
    // Appends one group: every instruction but the last joined to the next.
    static void Group(Block* b, std::initializer_list<IRInst*> insts) {
        const IRInst* last = *(insts.end() - 1);
        for (IRInst* i : insts) {
            if (i != last) i->SetFlag(IRF_JOINED);
            b->Append(i);
        }
    }
    // One block's groups, with the clause they leave open closed.
    void AssembleBlock(Block* b) {
        as->AssembleList(&b->insts, false);
        as->CloseClause();
    }
    // An export of the value's xyzw to colour 0, as its own group.
    void ExportColour(Block* b, IRInst* value) {
        IRInst* exp = tc.NewInst(OP_EXPORT_V);
        exp->SetOperandRegNumber(0, 0, RK_EC);
        exp->SetSourceDef(1, value, false, tc.compiler());
        exp->SetSwizzle(1, kIdentity);
        Group(b, {exp});
    }
    // The driver's block walk: an else side's visit first, then the block.
    void Assemble() {
        for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            bool isContinue = false;
            if (b->IsIfHeader() && static_cast<IfHeaderBlock*>(b)->GuardsBreakOrContinue(&isContinue) &&
                as->VisitGuardedJump(b, &b->insts, &isContinue, nullptr, tc.compiler())) {
                b = static_cast<IfHeaderBlock*>(b)->footer;
                continue;
            }
            Block* p = b->Predecessor(0);
            if (p && p->IsIfHeader() && static_cast<IfHeaderBlock*>(p)->elseSide == b)
                as->VisitElse(p, &p->insts, tc.compiler());
            as->VisitNode(b);
        }
        as->FinishProgram();
    }
    // The laid-out image the client received.
    std::string ImageListing() {
        uint32_t size = 0;
        as->WriteProgram(&size, 0);
        return kivtest::DisasmImage(*host.fields, reinterpret_cast<const uint32_t*>(host.block.data()), size);
    }
    std::string Listing() {
        kivtest::IsaSections s;
        s.cf = as->CfWords();
        s.cfWords = as->CfCount();
        s.alu = as->AluWords();
        s.aluWords = as->AluCount();
        s.fetch = as->FetchWords();
        s.fetchWords = as->FetchCount();
        return kivtest::DisasmSections(*host.fields, s);
    }
    const uint32_t* Alu(uint32_t i) { return as->AluWords() + 2 * i; }
    const uint32_t* Cf(uint32_t i) { return as->CfWords() + 2 * i; }

    IrTestCompiler tc;
    CFG* cfg = nullptr;
    TestHost host;
    UnifiedAssembler* as = nullptr;
};

}  // namespace unified_asm_test
