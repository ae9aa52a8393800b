// The command dump: records of adapter open, allocations, submissions and close, their shared
// sequence number, and the split of a stream into files of at most 4 MB.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kmd/kmd_fixture.h"
#include "kmd/os_adapter_record.h"
#include "kmd/os_dump.h"
#include "platform/file.h"

namespace {

// Runs adapters, allocations and submissions with dumping on, then reads the files back and checks
// them record by record. A record is a 16-byte header (code, body length, 64-bit sequence number)
// followed by its body, and the reader joins a stream's files before it splits them into these
// structs. The files land in a temporary directory that stands in for the root of the simulated
// machine's drives. The dump flag, configuration and sequence number are process-wide, so the
// fixture resets the dump before and after each test.
struct Record {
    uint32_t code;
    uint64_t sequence;
    std::vector<uint8_t> body;
    // Copies the bytes instead of casting the pointer, so alignment does not matter. The offset is
    // not checked: at + 4 must lie within the body, which is why tests often assert sizes or
    // record counts first.
    uint32_t U32(uint32_t at) const {
        uint32_t v = 0;
        std::memcpy(&v, body.data() + at, 4);
        return v;
    }
    uint64_t U64(uint32_t at) const {
        uint64_t v = 0;
        std::memcpy(&v, body.data() + at, 8);
        return v;
    }
};

class DumpTest : public KmdTest {
protected:
    void SetUp() override {
        KmdTest::SetUp();
        osDumpReset();
        char tmpl[] = "/tmp/kiv_dump_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        mkdir((root + "/c").c_str(), 0755);
        mkdir((root + "/c/PM4_LOG").c_str(), 0755);
        machine.fileRoot = root;
        plat::SetMachine(machine);
    }
    void TearDown() override {
        // Frees adapters that a failed test left open, before open files are counted and the
        // directory is removed.
        osAdapterListFree();
        EXPECT_EQ(plat::OpenFileCount(), 0u);
        osDumpReset();
        // Cleared here as well, since one test sets the flag by hand without opening an adapter.
        osDumpFlag = 0;
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        KmdTest::TearDown();
    }
    // Stream pm4_cs and number 1 give <root>/c/PM4_LOG/Test.0.pm4_cs.1. The numbers start at 0 for
    // each stream.
    std::string FileName(const char* stream, uint32_t n) const {
        return root + "/c/PM4_LOG/Test.0." + stream + "." + std::to_string(n);
    }
    std::string Bytes(const char* stream, uint32_t n) const {
        std::ifstream in(FileName(stream, n), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const char* stream, uint32_t n) const {
        struct stat st {};
        return stat(FileName(stream, n).c_str(), &st) == 0;
    }
    // Every record of a stream, across its files.
    std::vector<Record> Records(const char* stream) const {
        // The files are joined before parsing because a long record runs on into the next file,
        // which starts in the middle of the body and has no header of its own.
        std::string all;
        for (uint32_t n = 0; Exists(stream, n); ++n) all += Bytes(stream, n);
        std::vector<Record> out;
        size_t at = 0;
        // Goes on while a whole header is left; fewer than 16 trailing bytes end the loop and are
        // caught by the check after it.
        while (at + 16 <= all.size()) {
            Record r{};
            uint32_t len = 0;
            std::memcpy(&r.code, all.data() + at, 4);
            std::memcpy(&len, all.data() + at + 4, 4);
            std::memcpy(&r.sequence, all.data() + at + 8, 8);
            at += 16;
            // The length comes from the file, so it is checked before the body is copied; a bad
            // one must not read past the end of the data.
            if (at + len > all.size()) {
                ADD_FAILURE() << stream << ": record cut short";
                break;
            }
            r.body.assign(all.begin() + at, all.begin() + at + len);
            at += len;
            out.push_back(r);
        }
        EXPECT_EQ(at, all.size()) << stream << ": bytes after the last record";
        return out;
    }
    // Opens an adapter with command dumping on; the dump-off test passes a null debug
    // configuration instead.
    OsAdapter* OpenDumping() {
        OsDebugConfig debug{};
        debug.dumpCommands = 1;
        OsAdapterConfig config{};
        return osAdapterOpen(&gslInfo, &debug, nullptr, &config);
    }
    plat::Machine machine;
    std::string root;
    GslAdapterInfo gslInfo{};
};

TEST_F(DumpTest, AdapterLifetimeWritesOrderedRecordsToThreeStreams) {
    OsAdapter* a = OpenDumping();
    ASSERT_NE(a, nullptr);
    void* buffer = nullptr;
    uint32_t size = 0, room = 0;
    HwlReloc* first = nullptr;
    OsContextHandle* h = osContextOpen(&buffer, a, &size, &first, &room);
    ASSERT_NE(h, nullptr);
    const uint32_t local[] = {1};
    OsTrackerNode* n = osAllocCreate(h, 0, 8192, 0, 16, 0, 0, local, 1, nullptr, 7, 4);
    ASSERT_NE(n, nullptr);
    OsTrackerNode* region = osAllocDriverRegion2(h, 256, 64, 1, 2);
    ASSERT_NE(region, nullptr);
    // The dump names allocations by address. Both addresses are saved now, because the region is
    // released by the submission and n by osAllocFree before the records are compared.
    const uint64_t allocId = reinterpret_cast<uintptr_t>(n->allocation);
    const uint64_t regionId = reinterpret_cast<uintptr_t>(region->allocation);
    // Eight words make the 32 bytes given in the request below, and the same 32 bytes must turn up
    // as the body of the command record.
    for (uint32_t i = 0; i < 8; ++i) static_cast<uint32_t*>(buffer)[i] = 0x80000000u;  // filler packets
    OsTrackerNode* items[] = {region};
    OsSubmitRequest request{32, 0, 4, 0, 1, items, 0.0f, 0};
    OsSubmitResult result{};
    osSubmitCommands(h, &request, &result);
    ASSERT_NE(result.fence, 0u);
    osAllocFree(h, n);
    osContextClose(h);
    osAdapterRelease(a);
    EXPECT_EQ(plat::OpenFileCount(), 0u) << "the last release closes every file";

    const std::vector<Record> is = Records("pm4_is"), ms = Records("pm4_ms"), cs = Records("pm4_cs");
    ASSERT_EQ(is.size(), 6u);  // start, prefix, adapter, primary, end marker, end of stream
    // The counter stands at 1 while nothing is dumped and is raised before use, so the first
    // record gets 2.
    EXPECT_EQ(is[0].sequence, 2u) << "the first record of the process";
    EXPECT_EQ(is[0].body.size(), 16u);
    EXPECT_EQ(is[0].U64(8), 1u);
    EXPECT_EQ(is[1].U32(0), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(is[1].body.data() + 4)), "Test");
    EXPECT_EQ(is[2].body.size(), 88u);
    EXPECT_EQ(is[2].U32(12), plat::Machine{}.adapters[0].deviceId);
    EXPECT_EQ(is[3].U32(0), 3u);
    EXPECT_EQ(is[3].U32(12), 32u);
    EXPECT_EQ(is[4].U32(0), 0u);
    EXPECT_EQ(is[5].code, static_cast<uint32_t>(OS_DUMP_END));
    EXPECT_TRUE(is[5].body.empty());

    // ms: primary (type 0), allocation created (type 1, alignment raised), region created
    // (types 1 and 4), region released behind the fence (5 then 2), allocation freed (2), end.
    ASSERT_EQ(ms.size(), 8u);
    EXPECT_EQ(ms[0].U32(0), 0u);
    // The primary has the id 0, unlike the allocations below, which carry their addresses.
    EXPECT_EQ(ms[0].U64(8), 0u);
    EXPECT_EQ(ms[1].U32(0), 1u);
    EXPECT_EQ(ms[1].U64(8), allocId);
    EXPECT_EQ(ms[1].U64(24), 8192u);
    EXPECT_EQ(ms[1].U32(32), 2048u);
    EXPECT_EQ(ms[1].body[44], 2u) << "dump kind 5 places in 2";
    EXPECT_EQ(ms[1].U32(76), 1u);
    EXPECT_EQ(ms[2].U32(0), 1u);
    EXPECT_EQ(ms[2].U64(24), 1u) << "regions are described with size 1";
    EXPECT_EQ(ms[2].body[44], 1u);
    EXPECT_EQ(ms[3].U32(0), 4u);
    EXPECT_EQ(ms[3].U32(4), 2u) << "region 2 has dump kind 2";
    EXPECT_EQ(ms[3].U32(20), 256u);
    EXPECT_EQ(ms[3].U32(24), 4u);
    EXPECT_EQ(ms[3].U32(28), 64u);
    EXPECT_EQ(ms[4].U32(0), 5u);
    EXPECT_EQ(ms[4].U64(8), regionId);
    EXPECT_EQ(ms[5].U32(0), 2u);
    EXPECT_EQ(ms[5].U64(8), regionId);
    EXPECT_EQ(ms[6].U32(0), 2u);
    EXPECT_EQ(ms[6].U64(8), allocId);
    EXPECT_EQ(ms[7].code, static_cast<uint32_t>(OS_DUMP_END));

    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0].code, static_cast<uint32_t>(OS_DUMP_CS));
    // The body is the raw command bytes with nothing in front, so offsets 0 and 28 are the first
    // and last of the eight words.
    ASSERT_EQ(cs[0].body.size(), 32u);
    EXPECT_EQ(cs[0].U32(0), 0x80000000u);
    EXPECT_EQ(cs[0].U32(28), 0x80000000u);
    EXPECT_EQ(cs[1].code, static_cast<uint32_t>(OS_DUMP_END));

    EXPECT_EQ(is[5].sequence, ms[7].sequence) << "one sequence number for the three end headers";
    EXPECT_EQ(cs[1].sequence, ms[7].sequence);
    EXPECT_EQ(is[5].sequence, is[4].sequence + 1);
    // Every record has its own number: merged, the streams count up without gaps.
    std::vector<uint64_t> seqs;
    // End headers are left out because the three share one number and would show up as duplicates.
    for (const auto* v : {&is, &ms, &cs})
        for (const Record& r : *v)
            if (r.code != OS_DUMP_END) seqs.push_back(r.sequence);
    std::sort(seqs.begin(), seqs.end());
    // Five, seven and one records remain, 13 in all, so the sorted numbers run from 2 to 14 and
    // the end headers carry 15.
    for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], 2 + i);
}

TEST_F(DumpTest, LongCommandBufferContinuesInTheNextFile) {
    // Sets the flag, directory and prefix directly, so the dump runs without an adapter. The copy
    // lengths 12 and 5 include the terminating zero.
    osDumpFlag = 1;
    std::memcpy(osDumpConfig.directory, "c:\\PM4_LOG\\", 12);
    std::memcpy(osDumpConfig.prefix, "Test", 5);
    OsAdapterInfo info{};
    osDumpStart(info);
    std::vector<uint8_t> commands(5u << 20);
    // The pattern repeats every 256 bytes, so a piece shifted by the 16 bytes of a header would
    // differ from the source and fail the comparison.
    for (size_t i = 0; i < commands.size(); ++i) commands[i] = static_cast<uint8_t>(i * 7);
    osDumpCommandBuffer(1, static_cast<uint32_t>(commands.size()), commands.data());
    // Closing writes the end headers, so it has to come before the files are read.
    osDumpClose();

    const std::string f0 = Bytes("pm4_cs", 0), f1 = Bytes("pm4_cs", 1);
    // The header takes 16 bytes of the first file, which leaves capacity - 16 for commands. With 4
    // MB (4,194,304) that is 4,194,288 of the 5,242,880 bytes; the other 1,048,592 and a 16-byte
    // end header make the second file 1,048,608 bytes long.
    ASSERT_EQ(f0.size(), kOsDumpFileCapacity);
    EXPECT_EQ(std::memcmp(f0.data() + 16, commands.data(), kOsDumpFileCapacity - 16), 0);
    ASSERT_EQ(f1.size(), commands.size() - (kOsDumpFileCapacity - 16) + 16) << "the rest, then the end header";
    EXPECT_EQ(std::memcmp(f1.data(), commands.data() + kOsDumpFileCapacity - 16, f1.size() - 16), 0);
    EXPECT_FALSE(Exists("pm4_cs", 2));
    EXPECT_FALSE(Exists("pm4_ms", 1));
}

TEST_F(DumpTest, DumpOffWritesNothingAndUsesNoSequenceNumber) {
    OsAdapter* a = osAdapterOpen(&gslInfo, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    OsContextHandle* h = osContextOpen(nullptr, a, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    const uint32_t local[] = {1};
    OsTrackerNode* n = osAllocCreate(h, 0, 4096, 0, 16, 0, 0, local, 1, nullptr, 7, 4);
    ASSERT_NE(n, nullptr);
    // These two are called directly, so each has to check the dump flag for itself.
    osDumpMemoryRange(n->allocation, 0, 4, "abcd");
    osDumpPresent(n->allocation, a, h);
    osAllocFree(h, n);
    osContextClose(h);
    osAdapterRelease(a);
    // Still the starting value: neither the adapter's life nor the direct calls took a number.
    EXPECT_EQ(osDumpSequence, 1u);
    EXPECT_FALSE(Exists("pm4_is", 0));
    EXPECT_FALSE(Exists("pm4_ms", 0));
    EXPECT_FALSE(Exists("pm4_cs", 0));
}

TEST_F(DumpTest, MissingDirectoryDropsRecordsSafely) {
    std::string cmd = "rm -rf '" + root + "/c/PM4_LOG'";
    // Removes the directory that the set-up made, so no stream file can be created, yet opening
    // the adapter must still succeed.
    ASSERT_EQ(system(cmd.c_str()), 0);
    OsAdapter* a = OpenDumping();
    ASSERT_NE(a, nullptr);
    osAdapterRelease(a);
    EXPECT_EQ(plat::OpenFileCount(), 0u);
    EXPECT_GT(osDumpSequence, 2u) << "the records were numbered, then dropped";
}

TEST_F(DumpTest, MemoryRangeAndPresentRecords) {
    OsAdapter* a = OpenDumping();
    ASSERT_NE(a, nullptr);
    OsContextHandle* h = osContextOpen(nullptr, a, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    const uint32_t remote[] = {2};
    OsSurfaceDesc surface{};
    surface.width = 64;
    surface.height = 16;
    surface.pitch = 64;
    surface.rows = 16;
    surface.levels = 1;
    // The size is that of the surface: 64 by 16 pixels at 4 bytes each, 4096 bytes. The allocation
    // after it has the same size but no surface description.
    OsTrackerNode* n = osAllocCreate(h, 0, 64 * 16 * 4, 0, 0, 0, 0, remote, 1, &surface, 7, 4);
    OsTrackerNode* plain = osAllocCreate(h, 0, 4096, 0, 0, 0, 0, remote, 1, nullptr, 7, 4);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(plain, nullptr);
    osDumpMemoryRange(n->allocation, 12, 3, "xyz");
    osDumpPresent(n->allocation, a, h);
    osDumpPresent(plain->allocation, a, h);
    osAllocFree(h, n);
    osAllocFree(h, plain);
    osContextClose(h);
    osAdapterRelease(a);

    const std::vector<Record> is = Records("pm4_is"), ms = Records("pm4_ms");
    std::vector<const Record*> ranges, presents;
    for (const Record& r : ms)
        if (r.code == OS_DUMP_MS && r.U32(0) == 3) ranges.push_back(&r);
    for (const Record& r : is)
        if (r.code == OS_DUMP_IS && r.U32(0) == 4) presents.push_back(&r);
    ASSERT_EQ(ranges.size(), 1u);
    // 56 fixed bytes come before the data, and the three bytes of "xyz" make 59.
    EXPECT_EQ(ranges[0]->body.size(), 59u);
    EXPECT_EQ(ranges[0]->U64(16), 12u);
    EXPECT_EQ(ranges[0]->U64(24), 3u);
    EXPECT_EQ(std::string(ranges[0]->body.begin() + 56, ranges[0]->body.end()), "xyz");
    ASSERT_EQ(presents.size(), 2u);
    // The pitch in pixels is read from the record, and the height and byte pitch are checked
    // against it. A pitch of 64 would give 4096 / 256 = 16 rows and 256 bytes.
    const uint32_t p = presents[0]->U32(24);
    EXPECT_GT(p, 0u);
    EXPECT_EQ(presents[0]->U32(28), 64u * 16 * 4 / (p * 4));
    EXPECT_EQ(presents[0]->U32(40), p * 4);
    EXPECT_EQ(presents[0]->U32(48), 32u);
    EXPECT_EQ(presents[0]->U32(64), 0xFF0000u);
    const uint32_t p1 = presents[1]->U32(24);
    // Without a surface description the pitch may be 0, and the test then expects a height of 0
    // instead of dividing by it.
    EXPECT_EQ(presents[1]->U32(28), p1 ? 4096u / (p1 * 4) : 0u) << "rounded down";
}

TEST(DumpPlacement, CodesOfTheDumpKinds) {
    // Kinds 0 to 2 map to themselves, 4 to 6 map to 1 to 3, and 3 and those from 7 to 9 give 0.
    // Kind 5 giving 2 is the case seen in the adapter lifetime test.
    const uint32_t expected[] = {0, 1, 2, 0, 1, 2, 3, 0, 0, 0};
    for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(osDumpPlacementCode(k), expected[k]) << k;
}

}  // namespace
