// Compute kernels compiled whole through the client interface on the unified units, watched
// between the rows: after scheduling and after register allocation the issue groups and clauses
// keep the unit's limits and every value sits in a register of the file; and the program, run with
// every source read from its definition's hardware register, computes what it computed before it
// was scheduled.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "sc/compiler_test_client.h"
#include "sc/ir/block.h"
#include "sc/ir/cfg.h"
#include "sc/compile_pipeline.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_table.h"
#include "sc/target/bundle_sched_model.h"
#include "sc/target/issue_groups.h"
#include "sc/target/reg_alloc.h"
#include "sc/target/target.h"
#include "sc/target/unit_targets.h"
#include "support/allocated_form.h"
#include "support/il_asm.h"
#include "support/ir_dump.h"
#include "support/ir_interp.h"

namespace {

// One element of buffer 0 at index c0.x is stored to the global buffer's element c1.x, another
// (c0.y) to c1.y. The lanes give c1 as integers, so it indexes without a conversion.
const char* const kBufferCopy =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "dcl_resource[ctrl=0 bits=0x07000000] 0\n"
    "mov r9, c1\n"
    "load[ctrl=0] r1, c0.xxxx\n"
    "load[ctrl=0] r2, c0.yyyy\n"
    "mov t38:0[idx=r9.x], r1\n"
    "mov t38:0[idx=r9.y], r2\n"
    "end\n";

// y = a x + y over two elements: x in buffer 0, y in buffer 1, a = c2.x for the first element and
// the defined constant 2.5 for the second (whose result is also halved).
const char* const kSaxpy =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "dcl_resource[ctrl=0 bits=0x07000000] 0\n"
    "dcl_resource[ctrl=1 bits=0x07000000] 0\n"
    "def c3, 2.5, 0.5, 0, 0\n"
    "mov r9, c1\n"
    "load[ctrl=0] r1, c0.xxxx\n"
    "load[ctrl=1] r2, c0.xxxx\n"
    "mad r3, c2.xxxx, r1, r2\n"
    "mov t38:0[idx=r9.x], r3\n"
    "load[ctrl=0] r4, c0.yyyy\n"
    "load[ctrl=1] r5, c0.yyyy\n"
    "mad r6, c3.xxxx, r4, r5\n"
    "mul r7, r6, c3.yyyy\n"
    "mov t38:0[idx=r9.y], r7\n"
    "end\n";

// The same over three elements in a loop: index, address and trip counter advance each trip.
const char* const kSaxpyLoop =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "dcl_resource[ctrl=0 bits=0x07000000] 0\n"
    "dcl_resource[ctrl=1 bits=0x07000000] 0\n"
    "def c4, 0, 3, 1, 4\n"
    "mov r0, c4.xxxx\n"
    "mov r8, c0\n"
    "mov r10, c1\n"
    "while\n"
    "i_ge r9, r0, c4.yyyy\n"
    "break_logicalnz r9\n"
    "load[ctrl=0] r1, r8.xxxx\n"
    "load[ctrl=1] r2, r8.xxxx\n"
    "mad r3, c2.xxxx, r1, r2\n"
    "mov t38:0[idx=r10.x], r3\n"
    "i_add r8, r8, c4.zzzz\n"
    "i_add r10, r10, c4.wwww\n"
    "i_add r0, r0, c4.zzzz\n"
    "endloop\n"
    "end\n";

// A float compare deciding an if: the element, or the element times c2.x when it is at least
// c2.x. The compare that sets the predicate writes no register.
const char* const kCompareIf =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "dcl_resource[ctrl=0 bits=0x07000000] 0\n"
    "mov r9, c1\n"
    "load[ctrl=0] r1, c0.xxxx\n"
    "mov r2, r1\n"
    "ifc[ctrl=3] r1.x, c2.x\n"
    "mul r2, r1, c2.xxxx\n"
    "endif\n"
    "mov t38:0[idx=r9.x], r2\n"
    "end\n";

constexpr uint32_t kMaxGroupInstructions = 5;  // x, y, z, w and t
constexpr uint32_t kMaxGroupLiterals = 4;
constexpr uint32_t kMaxClauseGroups = 32;

// Lanes: the constants c0 (indices), c1 (the indices stored to) and c2 (the factor a).
std::vector<InterpRegisters> Lanes() {
    std::vector<InterpRegisters> lanes;
    const uint32_t rows[][3] = {{0, 16, 0x40000000u}, {7, 3, 0xbf800000u}, {123456, 99, 0x3e800000u}};
    for (const auto& row : rows) {
        InterpRegisters in;
        in[{RK_C, 0}] = InterpVec::Of(row[0], row[0] + 1, row[0] + 2, row[0] + 3);
        in[{RK_C, 1}] = InterpVec::Of(row[1], row[1] + 4, row[1] + 8, row[1] + 12);
        in[{RK_C, 2}] = InterpVec::Splat(row[2]);
        lanes.push_back(in);
    }
    return lanes;
}

bool JoinsNext(const IRInst* i) { return i->TestFlag(IRF_JOINED); }

// The members of a scheduled block's issue groups, markers left out.
std::vector<std::vector<const IRInst*>> Groups(const Block* b) {
    std::vector<std::vector<const IRInst*>> groups;
    bool open = false;
    for (const IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
        if (!i->IsLive() || i->Kind() == OPK_ENTRY || i->Kind() == OPK_EXIT) continue;
        // Initial definitions and allocation markers take no issue slot, but may still join the
        // group that follows them.
        if (!open) groups.emplace_back();
        if (!i->TestFlag(IRF_NO_ISSUE)) groups.back().push_back(i);
        open = JoinsNext(i);
        if (!open && groups.back().empty()) groups.pop_back();
    }
    return groups;
}

// Values the hardware encodes in the instruction word itself, taking no literal slot.
bool IsInline(uint32_t value, bool integer) {
    if (integer) return value == 0 || value == 1 || value == 0xFFFFFFFFu;
    return value == 0 || value == 0x3F000000u || value == 0x3F800000u || value == 0xBF000000u || value == 0xBF800000u;
}

// The literal slots the group's sources take: one per distinct literal word that is not inline in
// the reading opcode's context, and one for the literal whose words are supplied when the program
// runs (a K load none of whose channels is known now). Known constants that lose the read-port
// race also take slots; the limit checked here is the part the literals alone decide.
uint32_t GroupLiterals(const std::vector<const IRInst*>& group, Target* t) {
    std::set<uint32_t> words;
    bool runTime = false;
    for (const IRInst* i : group) {
        const bool integerOp = scOpHasFlags(i->Opcode(), OPF_INTEGER, t->OpcodeTableRows());
        for (int32_t j = 1; j <= i->srcCount; ++j) {
            const IRInst* d = i->SourceDef(j);
            if (!d || !d->IsLiteralLoad() || d->DestKind() != RK_K) continue;
            for (int32_t c = 0; c < 4; ++c) {
                const int32_t sel = i->SwizzleByte(j, c);
                if (sel >= 4 || !i->WritesChannel(c)) continue;
                if (!d->LiteralChannelDefined(sel)) {
                    runTime |= d->LiteralPresentBits() == 0;
                    continue;
                }
                const bool integer = integerOp || (i->Kind() == OPK_MOVE && d->LiteralType(sel) == SC_LIT_INT);
                if (!IsInline(d->LiteralValue(sel), integer)) words.insert(d->LiteralValue(sel));
            }
        }
    }
    return static_cast<uint32_t>(words.size()) + (runTime ? 1u : 0u);
}

bool IsAluGroup(const std::vector<const IRInst*>& group) {
    for (const IRInst* i : group) {
        if (scIsGroupFetchLike(i) || i->Kind() == OPK_EXPORT || i->IsStoreKind()) return false;
    }
    return true;
}

// Empty when the groups and clauses keep the unit's limits, else the first fault.
std::string GroupFaults(const CFG* cfg, Target* t) {
    for (const Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        uint32_t clauseGroups = 0;
        for (const auto& group : Groups(b)) {
            const std::string at = "block " + std::to_string(b->id) + " group at " + std::to_string(group[0]->id);
            if (group.size() > kMaxGroupInstructions) return at + ": " + std::to_string(group.size()) + " instructions";
            const uint32_t literals = GroupLiterals(group, t);
            if (literals > kMaxGroupLiterals) return at + ": " + std::to_string(literals) + " literals";
            if (!IsAluGroup(group)) {
                clauseGroups = 0;
                continue;
            }
            bool starts = false;
            for (const IRInst* i : group) starts |= i->TestFlag(IRF_GROUP_START);
            clauseGroups = starts ? 1 : clauseGroups + 1;
            if (clauseGroups > kMaxClauseGroups) return at + ": clause of more than 32 groups";
        }
    }
    return "";
}

// Empty when every value of class 0 sits below the temporaries and every general register below
// the file the unit gives the shader.
std::string RegisterFaults(const CFG* cfg, Target* t, Compiler* c) {
    const int32_t temps = t->TempRegisterCount(c);
    const int32_t file = temps + t->ClientRegisterCount() + t->ReservedRegisterCount();
    // The allocator colours only when some value is left without a register: a kernel of one
    // block can have every value placed while it is scheduled.
    if (!cfg->regAlloc || cfg->regAlloc->phase != 6) {
        for (const Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
            for (const IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
                if (i->IsLive() && i->WritesGpr() && i->Kind() != OPK_UNDEFINED && !i->TestFlag(IRF_PHYSICAL_DEST)) {
                    return "the values were never coloured (instruction " + std::to_string(i->id) + " has no register)";
                }
            }
        }
    }
    for (const Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
        for (const IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
            if (!i->IsLive() || !i->WritesGpr()) continue;
            const int32_t r = cfg->AssignedRegister(i);
            const bool value = i->DestKind() == RK_R && !i->TestFlag(IRF_PHYSICAL_DEST);
            if (r < 0 || r >= file || (value && r >= temps)) {
                return "instruction " + std::to_string(i->id) + " in register " + std::to_string(r) + " (temporaries " +
                       std::to_string(temps) + ", file " + std::to_string(file) + ")";
            }
        }
    }
    return "";
}

// Watches one compile: the run of every lane before scheduling, the limits after scheduling and
// after allocation, and the runs in register form after allocation.
struct KernelWatch {
    std::vector<InterpRegisters> lanes = Lanes();
    std::vector<std::pair<uint32_t, bool>> options;  // forced on or off at the start of each attempt
    std::vector<InterpRun> before;
    std::string scheduled, allocated, registers, runs, program, source, afterSchedule;
    bool reachedAllocation = false;
    std::string lastRow;  // the row the compile reached
    int32_t retries = 0;  // colourings that failed and spilled
    std::set<uint32_t> optionsOn;  // of the forced ones, those the unit allows
    std::set<const IRInst*> unscheduled;  // the live instructions before scheduling
    int32_t channelPieces = 0;  // channels the scheduler split off into instructions of their own

    static void Observe(Compiler* c, const PipelinePhase& phase, void* context) {
        auto* w = static_cast<KernelWatch*>(context);
        CFG* cfg = c->CurrentCfg();
        w->lastRow = phase.name;
        if (std::strcmp(phase.name, "read IL input") == 0) {
            for (const auto& [n, on] : w->options) on ? c->SetOption(n) : c->ClearOption(n);
            for (const auto& [n, on] : w->options) {
                if (c->IsOptionOn(n)) w->optionsOn.insert(n);
            }
        }
        if (!cfg) return;
        if (std::strcmp(phase.name, "schedule") == 0) {
            w->source = scDumpCFG(cfg);
            w->before.clear();
            for (const InterpRegisters& lane : w->lanes) w->before.push_back(scInterpret(cfg, lane));
            w->unscheduled.clear();
            for (const Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
                for (const IRInst* i = b->FirstInst(); i; i = i->NextInst()) w->unscheduled.insert(i);
            }
        } else if (std::strcmp(phase.name, "replace phis") == 0) {
            // A piece is new and is the previous value of the rest of its instruction.
            for (const Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
                for (const IRInst* i = b->FirstInst(); i; i = i->NextInst()) {
                    const IRInst* p = i->IsLive() && i->TestFlag(IRF_PREVIOUS_VALUE) ? i->PreviousValueDef() : nullptr;
                    w->channelPieces += p && !w->unscheduled.count(p) && p->Opcode() == i->Opcode();
                }
            }
            w->scheduled = GroupFaults(cfg, c->CurrentTarget());
            w->afterSchedule = scDumpCFG(cfg);
        } else if (std::strcmp(phase.name, "assign constant registers") == 0) {
            w->reachedAllocation = true;
            w->allocated = GroupFaults(cfg, c->CurrentTarget());
            w->registers = RegisterFaults(cfg, c->CurrentTarget(), c);
            w->retries = cfg->regAlloc ? cfg->regAlloc->retryCount : 0;
            w->program = scDumpCFG(cfg);
            // Each block's definitions with the hardware register each got.
            for (Block* b = cfg->FirstBlock(); b; b = CFG::NextBlock(b)) {
                w->program += "registers of block " + std::to_string(b->id) + ":";
                for (IRInst* i = b->FirstInst(); i && i != b->exitMarker; i = i->NextInst()) {
                    if (i->WritesGpr()) w->program += " " + std::to_string(i->id) + "->" + std::to_string(cfg->AssignedRegister(i));
                }
                w->program += "\n";
            }
            w->runs = RunRegisterForm(w, cfg);
        }
    }

    // The lanes in register form; the program's register names are put back afterwards, so the
    // rows after this one see the program as allocation left it.
    static std::string RunRegisterForm(KernelWatch* w, CFG* cfg) {
        const ScOperandNamesKept names(cfg);
        scApplyAssignedRegisters(cfg);
        std::string fault;
        InterpOptions reg;
        reg.mode = InterpMode::Register;
        for (size_t k = 0; k < w->lanes.size() && fault.empty(); ++k) {
            const InterpRun& expected = w->before[k];
            InterpRun after = scInterpret(cfg, w->lanes[k], reg);
            // Memory the program did not write before is spill memory, no output of the program.
            for (auto it = after.memory.begin(); it != after.memory.end();) {
                it = expected.memory.count(it->first) ? std::next(it) : after.memory.erase(it);
            }
            if (expected.status != InterpStatus::Ok || after.status != InterpStatus::Ok) {
                fault = "lane " + std::to_string(k) + ": " + expected.message + " / " + after.message;
            } else if (!expected.memoryKnown || expected.memory.empty()) {
                fault = "lane " + std::to_string(k) + ": the program stores nothing known";
            } else {
                // Every channel the kernel stores (all four, each store writes the whole vector) is
                // computed: an undefined one would match anything.
                for (const auto& [addr, value] : expected.memory) {
                    for (const InterpChannel& ch : value.c) {
                        if (!ch.defined) fault = "a stored channel is not computed";
                    }
                }
                if (fault.empty()) fault = scCompareRuns(expected, after, InterpTolerance::Exact);
                if (fault.empty()) fault = LostChannels(expected, after);
                if (!fault.empty()) fault = "lane " + std::to_string(k) + ": " + fault;
            }
        }
        return fault;
    }

    // Stored channels computed before and not after.
    static std::string LostChannels(const InterpRun& expected, const InterpRun& actual) {
        if (!actual.memoryKnown) return "the stores' addresses are not computed";
        for (const auto& [addr, value] : expected.memory) {
            auto it = actual.memory.find(addr);
            for (int32_t c = 0; c < 4; ++c) {
                if (value.c[c].defined && (it == actual.memory.end() || !it->second.c[c].defined)) {
                    return "memory address " + std::to_string(addr) + " channel " + std::to_string(c) + " lost";
                }
            }
        }
        return "";
    }

    int32_t Compile(CompilerHandle* handle, const char* text, int32_t kind) {
        handle->compiler->SetPipelineObserver(Observe, this);
        const std::vector<uint32_t> il = ilAsm(text);
        uint32_t empty[4] = {};
        CompileRequest request;
        scTestRuntimeRequest(&request, empty);
        // The runtime's flag 46 refuses global memory on revision A, which has none of its own; the
        // kernels store to it there all the same.
        if (kind == 5) scSetFlag(request.clientFlags, 46, 0);
        request.ilProgram = il.data();
        request.ilSize = static_cast<uint32_t>(il.size() * 4);
        TestResultRecord record{};
        record.size = SC_RECORD_SIZE_COMPUTE;
        record.codeBlock = &record;
        const int32_t result = scCompile(handle, &request, &record);
        handle->compiler->SetPipelineObserver(nullptr, nullptr);
        return result;
    }
};

CompilerHandle* CreateForKind(TestCompilerClient& client, int32_t kind) {
    CompilerCreateInfo info = client.Info(-1, 0);
    info.explicitTargetKind = kind;
    CompilerCreateOut out{};
    return scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
}

TEST(KernelAllocation, KernelsKeepTheLimitsAndComputeTheSameInRegisters) {
    const struct {
        const char* name;
        const char* text;
    } kernels[] = {{"buffer copy", kBufferCopy}, {"saxpy", kSaxpy}, {"saxpy loop", kSaxpyLoop}, {"compare and if", kCompareIf}};
    const uint32_t switches[] = {44, 45, 47, 85};
    for (const auto& kernel : kernels) {
        for (int32_t kind : {5, 8, 11}) {
            // With 16 client registers the unit keeps 110 temporaries (128 less the client's 16 and
            // its 2 reserved ones).
            for (int32_t clients : {0, 16}) {
                // Every switch on, every switch off, and each one on alone.
                for (int32_t pattern = -2; pattern < 4; ++pattern) {
                    KernelWatch w;
                    for (int32_t k = 0; k < 4; ++k) {
                        const bool on = pattern == -1 || pattern == k;
                        w.options.push_back({switches[k], on});
                    }
                    SCOPED_TRACE(testing::Message() << kernel.name << " kind " << kind << " clients " << clients
                                                    << " pattern " << pattern);
                    TestCompilerClient client;
                    CompilerHandle* handle = CreateForKind(client, kind);
                    ASSERT_NE(handle, nullptr);
                    auto* unit = static_cast<UnifiedTargetGen1*>(handle->compiler->CurrentTarget());
                    unit->clientRegisterCount = clients;
                    EXPECT_EQ(unit->TempRegisterCount(handle->compiler), clients ? 110 : 126);
                    EXPECT_EQ(w.Compile(handle, kernel.text, kind), SC_OK)
                        << "error " << handle->compiler->ErrorCode() << " at " << w.lastRow;
                    ASSERT_TRUE(w.reachedAllocation);
                    for (const auto& [n, on] : w.options) {
                        EXPECT_EQ(w.optionsOn.count(n), on ? 1u : 0u) << "option " << n;
                    }
                    EXPECT_EQ(w.scheduled, "") << "after scheduling\n" << w.afterSchedule;
                    EXPECT_EQ(w.allocated, "") << "after allocation";
                    EXPECT_EQ(w.registers, "");
                    EXPECT_EQ(w.runs, "") << "before scheduling\n" << w.source << "allocated\n" << w.program;
                    EXPECT_EQ(scDestroyCompiler(handle), 0);
                }
            }
        }
    }
}

// Work written in parts of registers, left whole before scheduling (options 61 and 84 off): the
// two-channel results that find one of their channels taken hand the other to a piece in a free
// position, and the kernel still computes what it did.
TEST(KernelAllocation, ChannelsSplitOffWhileSchedulingComputeTheSame) {
    const char* const kPartialWrites =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "dcl_resource[ctrl=0 bits=0x07000000] 0\n"
        "mov r9, c1\n"
        "load[ctrl=0] r1, c0.xxxx\n"
        "load[ctrl=0] r2, c0.yyyy\n"
        "add r3.xy__, r1, r2\n"
        "mul r4._yz_, r1, r2\n"
        "add r5.x_z_, r1, c2\n"
        "mul r6.__zw, r2, c2\n"
        "add r7, r3.xyxy, r4.yzzy\n"
        "mad r8, r5.xzxz, r6.zwzw, r7\n"
        "mov t38:0[idx=r9.x], r8\n"
        "end\n";
    for (int32_t kind : {5, 8, 11}) {
        for (bool assign : {false, true}) {
            KernelWatch w;
            w.options = {{44, true}, {45, assign}, {48, true}, {61, false}, {84, false}};
            SCOPED_TRACE(testing::Message() << "kind " << kind << (assign ? ", registers" : ""));
            TestCompilerClient client;
            CompilerHandle* handle = CreateForKind(client, kind);
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(w.Compile(handle, kPartialWrites, kind), SC_OK)
                << "error " << handle->compiler->ErrorCode() << " at " << w.lastRow;
            ASSERT_TRUE(w.reachedAllocation);
            EXPECT_GT(w.channelPieces, 0) << "channels split off\n" << w.afterSchedule;
            EXPECT_EQ(w.scheduled, "") << "after scheduling\n" << w.afterSchedule;
            EXPECT_EQ(w.allocated, "");
            EXPECT_EQ(w.registers, "");
            EXPECT_EQ(w.runs, "") << "before scheduling\n" << w.source << "allocated\n" << w.program;
            EXPECT_EQ(scDestroyCompiler(handle), 0);
        }
    }
}

// n elements of buffer 0 (at the indices c0.x to c0.w, then c2.x to c2.w) summed in a chain that
// reads each one twice, so that all of them are live at once.
std::string ChainedSum(int32_t n) {
    std::string text =
        "shader compute\n"
        "dcl_num_thread_per_group[ctrl=1] 64\n"
        "dcl_resource[ctrl=0 bits=0x07000000] 0\n";
    auto r = [](int32_t k) { return "r" + std::to_string(k); };
    for (int32_t k = 1; k <= n; ++k) {
        text += "load[ctrl=0] " + r(k) + (k <= 4 ? ", c0." : ", c2.") + std::string(4, "xyzw"[(k - 1) % 4]) + "\n";
    }
    text += "add " + r(n + 1) + ", " + r(1) + ", " + r(2) + "\n";
    for (int32_t k = 2; k <= 2 * n; ++k) text += "add " + r(n + k) + ", " + r(n + k - 1) + ", " + r((k % n) + 1) + "\n";
    text += "mov " + r(3 * n + 1) + ", c1\n";
    text += "mov t38:0[idx=" + r(3 * n + 1) + ".x], " + r(3 * n) + "\nend\n";
    return text;
}

TEST(KernelAllocation, TightRegisterFilesSpillAndStillComputeTheSame) {
    // Six loaded vectors live at once, and the saxpy loop, over files of 4 to 12 temporaries, the
    // scheduling switches all off or all on.
    int32_t spilled = 0;
    const std::string kernels[] = {ChainedSum(6), kSaxpyLoop};
    for (int32_t k = 0; k < 2; ++k) {
        for (int32_t kind : {5, 8, 11}) {
            for (int32_t temps : {4, 6, 8, 12}) {
                for (bool on : {false, true}) {
                    KernelWatch w;
                    for (uint32_t n : {44u, 45u, 47u, 85u}) w.options.push_back({n, on});
                    SCOPED_TRACE(testing::Message() << (k ? "saxpy loop" : "chained sum") << " kind " << kind << " temps "
                                                    << temps << (on ? " switches on" : ""));
                    TestCompilerClient client;
                    CompilerHandle* handle = CreateForKind(client, kind);
                    ASSERT_NE(handle, nullptr);
                    static_cast<UnifiedTargetGen1*>(handle->compiler->CurrentTarget())->clientTempLimit = temps;
                    const int32_t result = w.Compile(handle, kernels[k].c_str(), kind);
                    // With the scheduler's register choice on, its fixed registers crowd these files
                    // until the retries release them.
                    EXPECT_EQ(result, SC_OK) << "error " << handle->compiler->ErrorCode() << " at " << w.lastRow;
                    if (result == SC_OK) {
                        spilled += w.retries > 0;
                        EXPECT_EQ(w.allocated, "");
                        EXPECT_EQ(w.registers, "") << w.program;
                        EXPECT_EQ(w.runs, "") << w.program;
                    }
                    EXPECT_EQ(scDestroyCompiler(handle), 0);
                }
            }
        }
    }
    EXPECT_GT(spilled, 0) << "some files are too small for these kernels";
}

}  // namespace
