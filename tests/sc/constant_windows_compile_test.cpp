// Whole compiles on the unified kinds of programs that read constants of several buffers at
// literal elements: each read goes through a constant-cache window that its ALU clause locks. The
// clause words' bank fields and the reads' selects are checked as worked out by hand below; the
// same programs run on the simulated GPU among the hand programs of the IL random compile test.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sc/emit/isa_fields.h"
#include "sc/sc_client.h"
#include "support/isa_disasm.h"
#include "support/sc_image.h"

namespace {

// An ALU clause as the listing shows it: its constant-cache fields (the control-flow word's fields
// after the address, without the count) and the constant-cache operands its words read.
struct Clause {
    std::string kcache;
    std::set<std::string> reads;
    bool operator==(const Clause& o) const { return kcache == o.kcache && reads == o.reads; }
};

std::ostream& operator<<(std::ostream& os, const Clause& c) {
    os << "{" << c.kcache << " |";
    for (const std::string& r : c.reads) os << " " << r;
    return os << "}";
}

std::vector<Clause> AluClauses(const std::string& listing) {
    std::vector<Clause> out;
    const std::regex cf(R"(^cf\d+ ALU (Addr=\d+ )?(.*?)(Count=\d+ )?Barrier)");
    const std::regex kc(R"(KC[01]\[\d+\])");
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        std::smatch m;
        if (std::regex_search(line, m, cf)) {
            out.push_back(Clause{m[2].str(), {}});
        } else if (line.rfind("cf", 0) == 0) {
            continue;
        } else if (!out.empty()) {
            for (std::sregex_iterator i(line.begin(), line.end(), kc), e; i != e; ++i) out.back().reads.insert(i->str());
        }
    }
    return out;
}

// Fields of a clause word: bank b locks buffer KcacheBank<b>, KcacheMode<b> lines of 16 constants
// from constant 16 x KcacheAddr<b>. A field that is 0 is not shown. A read of bank b at select
// 128 + 32 b + k is shown as KC<b>[k]: constant first + k of the bank's buffer.
TEST(ConstantWindowsCompile, ReadsOfSeveralBuffersGoThroughTheirClausesWindows) {
    const struct {
        const char* what;
        const char* text;
        std::vector<Clause> clauses;
        bool movedRead = false;  // buffer 1's element 4 is moved into a register in the first clause
    } rows[] = {
        // cb0[2] and cb1[4] are read in the first group: window 0 takes buffer 0's line 0-15
        // (mode 1, address 0), window 1 buffer 1's line 0-15: selects 128 + 2 and 160 + 4. The
        // third buffer needs a window of its own: the next clause locks buffer 2's line 16-31 in
        // bank 0 (address 16 / 16 = 1), and element 20 is 128 + (20 - 16) = KC0[4].
        {"three buffers",
         "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\nmov r14, t41:0\n"
         "mov r1, cb0[imm=2]\nadd r2, r1, cb1[imm=4]\nadd r2, r2, cb2[imm=20]\nmov t38:0[idx=r14.x], r2\nend\n",
         {{"KcacheBank1=1 KcacheMode0=1 KcacheMode1=1 ", {"KC0[2]", "KC1[4]"}},
          {"KcacheBank0=2 KcacheMode0=1 KcacheAddr0=1 ", {"KC0[4]"}}}},
        // cb0[2].x and cb1[4].x first (banks 0 and 1 as above). Then cb2[4].y with cb0[2].y, and
        // the multiply-add of cb0[3].z with cb2[5].z: the new clause's first read is of buffer 2,
        // which takes bank 0 (line 0-15), buffer 0 bank 1: KC0[4], KC0[5], KC1[2], KC1[3].
        {"single channels",
         "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\nmov r14, t41:0\n"
         "mov r1, cb0[imm=2]\nmul r3, r14, cb0[imm=3]\nadd r2.x, r1.x, cb1.x[imm=4]\nadd r2.y, r1.y, cb2.y[imm=4]\n"
         "add r2.z, r3.z, cb2.z[imm=5]\nmov t38:0[idx=r14.x], r2\nend\n",
         {{"KcacheBank1=1 KcacheMode0=1 KcacheMode1=1 ", {"KC0[2]", "KC1[4]"}},
          {"KcacheBank0=2 KcacheMode0=1 KcacheMode1=1 ", {"KC0[4]", "KC0[5]", "KC1[2]", "KC1[3]"}}}},
        // Four buffers more wait than windows. Group 1 reads cb0[2].y (window 0: buffer 0, line
        // 0-15) beside the address computation; group 2 is the multiply of z and w. Then both adds
        // need two windows where one is free, and nothing else is ready: cb1[4], the first waiting
        // read whose buffer has one read waiting, fits the free window (buffer 1 from line 0) and
        // goes into group 2, whose x position is free, as a move KC1[4].x into a register (select
        // 160 + 4). The clause ends; the next reads cb2[4] through bank 0 (buffer 2) with that
        // register, and the one after it cb3[4] and cb4[4] through banks 0 and 1.
        {"a read moved into an earlier group",
         "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\nmov r14, t41:0\n"
         "mul r1.y, r14.y, cb0.y[imm=2]\nadd r2.x, cb1.x[imm=4], cb2.x[imm=4]\nadd r2.y, cb3.y[imm=4], cb4.y[imm=4]\n"
         "mul r2.zw, r1.yyyy, r1.yyyy\nadd r2.xy, r2, r1.yyyy\nmov t38:0[idx=r14.x], r2\nend\n",
         {{"KcacheBank1=1 KcacheMode0=1 KcacheMode1=1 ", {"KC0[2]", "KC1[4]"}},
          {"KcacheBank0=2 KcacheMode0=1 ", {"KC0[4]"}},
          {"KcacheBank0=3 KcacheBank1=4 KcacheMode0=1 KcacheMode1=1 ", {"KC0[4]", "KC1[4]"}}},
         true},
    };
    for (const auto& r : rows) {
        for (int32_t kind : {SC_TARGET_IXAR_2AC, SC_TARGET_UNIFIED_2}) {
            const ScImage image = scCompileIlTextForKind(r.text, kind);
            ASSERT_EQ(image.result, 0) << r.what << " on kind " << kind << ": error " << image.errorCode;
            const std::string listing =
                kivtest::DisasmImage(*scIsaFieldsForTargetKind(static_cast<uint32_t>(kind)), image.code.data(), image.code.size());
            // Constant-buffer reads at literal elements are constant-cache reads, not fetches.
            EXPECT_EQ(listing.find("VFETCH"), std::string::npos) << r.what << "\n" << listing;
            std::vector<Clause> withReads;
            for (const Clause& c : AluClauses(listing))
                if (!c.reads.empty() || !c.kcache.empty()) withReads.push_back(c);
            EXPECT_EQ(withReads, r.clauses) << r.what << " on kind " << kind << "\n" << listing;
            if (r.movedRead) {
                // A move (opcode 25, its second source 248 = 0.0) of KC1[4].x, before the second clause.
                const std::regex move(R"(x: OP2 25 R\d+\.x, KC1\[4\]\.x, 0\.0)");
                std::smatch m;
                ASSERT_TRUE(std::regex_search(listing, m, move)) << listing;
                EXPECT_LT(static_cast<size_t>(m.position(0)), listing.find("\ncf1 ")) << listing;
            }
        }
    }
}

}  // namespace
