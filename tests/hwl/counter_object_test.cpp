// Performance-counter objects on a variant X context: event choice and refusal, the select programming,
// the sample packets with their relocations, the result layout and the read-back of the values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hwl/ixar/counter_object.h"
#include "hwl/ixar/hw_context.h"
#include "ixar3_fixture.h"
#include "support/alloc_counter.h"

namespace {

// Filling the request with 0xFF bytes makes every id -1, which marks an empty slot. Other negative
// ids are not empty: -2 is refused below.
struct Request {
    HwlCounterRequest r;
    Request() { std::memset(&r, 0xFF, sizeof r); }
    // Returns the request itself so that calls can be chained within a single expression.
    Request& at(uint32_t row, uint32_t slot, int32_t id) {
        r.ids[row][slot] = id;
        return *this;
    }
};

class CounterObjectTest : public Ixar3Test {
protected:
    // The mark is taken after the attach, so the packets the attach writes do not show up in the
    // first call of written().
    void SetUp() override {
        Ixar3Test::SetUp();
        ASSERT_NE(startAndCreate(), nullptr);
        hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, &resultBlock);
        mark = tb.used();
    }
    // The object goes first, while the context it was created from still exists.
    void TearDown() override {
        hwlCounterDestroy(object);
        Ixar3Test::TearDown();
    }
    // Keeps at most one object alive by destroying the previous one. On the first call that
    // pointer is null, so the destroy function has to accept null. The create call also sets
    // words.
    void* make(const Request& req, bool variantX = false) {
        hwlCounterDestroy(object);
        object = variantX ? hwlIxar3CounterCreate(context, &req.r, &words, &memory, results)
                          : hwlCounterCreate(context, &req.r, &words, &memory, results);
        return object;
    }
    // Returns the packets written since the last call and moves the mark, so consecutive calls do
    // not overlap.
    Pm4Stream written() {
        Pm4Stream s = tb.decodeFrom(mark);
        mark = tb.used();
        return s;
    }
    static uint32_t config(uint32_t offset) { return hwlRegCategoryTable[REG_CAT_CONFIG].base + offset; }

    HwlMemRef resultBlock{9, 0, 0x40000000ull, 0, 0, 0};
    // Where the GPU writes results, at address 0x2_0000_1000; the array below is the CPU side that
    // reading uses. The tests fill that array by hand, as nothing executes the packets.
    HwlMemRef memory{5, 0, 0x200000000ull, 0x1000, 0, 1};
    alignas(8) uint8_t results[4096] = {};
    TestBuffer tb;
    size_t mark = 0;
    void* object = nullptr;
    uint32_t words = 0;
};

TEST_F(CounterObjectTest, EventChoiceAndRefusal) {
    struct Case {
        const char* what;
        Request req;
        uint32_t words;  // 0: refused
    };
    // Each distinct counter takes two result words. Equal ids in one row share a counter, but the
    // same id in SQ rows 6 and 7 makes two. CP holds one counter and PA four, while SQ rows 5 to 9
    // draw on a common limit of eight: 4 + 1 + 1 + 1 + 2 = 9 is refused. STATS accepts ids 0 to 7.
    const Case cases[] = {
        {"same CP id twice", Request().at(0, 0, 7).at(0, 1, 7), 2},
        {"two CP ids", Request().at(0, 0, 7).at(0, 1, 8), 0},
        {"four PA ids", Request().at(2, 0, 1).at(2, 1, 2).at(2, 2, 3).at(2, 3, 4), 8},
        {"five PA ids", Request().at(2, 0, 1).at(2, 1, 2).at(2, 2, 3).at(2, 3, 4).at(2, 4, 5), 0},
        {"SQ rows 6 and 7 same id", Request().at(6, 0, 9).at(7, 0, 9), 4},
        {"nine SQ counters across rows",
         Request().at(5, 0, 1).at(5, 1, 2).at(5, 2, 3).at(5, 3, 4).at(6, 0, 1).at(7, 0, 1).at(8, 0, 1).at(9, 0, 1)
             .at(9, 1, 2),
         0},
        {"STATS ids 0 and 7", Request().at(45, 0, 0).at(45, 1, 7).at(45, 2, 7), 4},
        {"STATS id 8", Request().at(45, 0, 8), 0},
        {"STATS id -2", Request().at(45, 0, -2), 0},
        {"eight ids in one MC block", [] {
             Request r;
             for (int32_t i = 0; i < 8; ++i) r.at(30, static_cast<uint32_t>(i), i);
             return r;
         }(), 16},
        {"empty request", Request(), 0},
    };
    for (const Case& c : cases) {
        void* o = make(c.req);
        // Zero words can mean two things: a refused request gives no object, whereas an empty one
        // gives a valid object without counters.
        const bool refused = c.words == 0 && std::strcmp(c.what, "empty request") != 0;
        EXPECT_EQ(o == nullptr, refused) << c.what;
        EXPECT_EQ(words, c.words) << c.what;
    }
}

TEST_F(CounterObjectTest, InfoAndLayoutSizes) {
    uint32_t size = 0, alignment = 0;
    // Ten words are five counters: 5 * 32 bytes plus 128 for the two sample sets make 288. The
    // figure is known before any object exists, so it also covers requests whose layout turns out
    // smaller, such as the next one.
    EXPECT_EQ(hwlCounterGetInfo(context, 10, &size, &alignment), 288u);
    EXPECT_EQ(size, 288u);
    EXPECT_EQ(alignment, 16u);
    ASSERT_NE(make(Request().at(0, 0, 1).at(2, 0, 1).at(2, 1, 2).at(13, 0, 3).at(45, 0, 2)), nullptr);
    EXPECT_EQ(words, 10u);
    // STATS keeps no register: four counters of 32 bytes and the two sample sets.
    EXPECT_EQ(hwlCounterLayout(context, object), 4 * 32 + 128u);
    ASSERT_NE(make(Request().at(0, 0, 1).at(2, 0, 1).at(2, 1, 2).at(13, 0, 3).at(17, 0, 2)), nullptr);
    // Row 17 replaces STATS, so all five counters now need their 32 bytes. The sample sets are
    // part of the layout even without a STATS id.
    EXPECT_EQ(hwlCounterLayout(context, object), 288u);
    ASSERT_NE(make(Request()), nullptr);
    // An empty request gets no sample sets either.
    EXPECT_EQ(hwlCounterLayout(context, object), 0u);
}

TEST_F(CounterObjectTest, ProgramWritesSelectsClearsAndStartStep) {
    context->counterControl = 1;
    ASSERT_NE(make(Request().at(0, 0, 0x45).at(5, 0, 0x312).at(6, 0, 0x12).at(12, 0, 3).at(28, 0, 0x85)
                       .at(29, 0, 0x13).at(43, 0, 2).at(44, 0, 3)),
              nullptr);
    hwlCounterProgram(context, object);
    const Pm4Stream s = written();
    uint32_t v = 0;
    ASSERT_TRUE(s.regWrites().size() > 0);
    // This register write must come before all the others that programming emits.
    EXPECT_EQ(s.regWrites().front().reg, config(0x10));
    EXPECT_EQ(s.regWrites().front().value, 0x8000u);
    const struct {
        uint32_t reg, value;
    } selects[] = {{8700, 5}, {9008, 0x312}, {9009, 0x112}, {10432, 7}, {9864, 5}, {config(0x344), 0},
                   {config(0x353), 0}, {config(0x693), 0}, {config(0x1FF), 1}, {config(0x24C), 0}};
    // The last value written to each register counts, because a register may be written more than
    // once. Ids are cut to the field width, so CP's 0x45 arrives as 5. SQ rows add stage bits
    // above the event: row 6 turns 0x12 into 0x112.
    for (const auto& w : selects) {
        ASSERT_TRUE(s.lastValue(w.reg, &v)) << w.reg;
        EXPECT_EQ(v, w.value) << w.reg;
    }
    ASSERT_TRUE(s.lastValue(hwlRegCategoryTable[REG_CAT_CONTEXT].base + 0x239, &v));
    EXPECT_EQ(v, 1u);
    // MC selects below the configuration space: type-0 writes; MC14 and MC15 share one.
    ASSERT_TRUE(s.lastValue(2163, &v));
    EXPECT_EQ(v, 3u);
    ASSERT_TRUE(s.lastValue(2584, &v));
    // The two ids are packed into one value, 2 in the low four bits and 3 in the next four, so a
    // separate write per block would lose one of them.
    EXPECT_EQ(v, 2u | 3u << 4);
    // Start step, then the STATS begin sample into the first sample set.
    ASSERT_NE(s.find(PM4_EVENT_WRITE, 2), nullptr);
    EXPECT_EQ(s.find(PM4_EVENT_WRITE, 0)->body, std::vector<uint32_t>{0x17});
    EXPECT_EQ(s.find(PM4_EVENT_WRITE, 1)->body, std::vector<uint32_t>{0x19});
    const Pm4Packet* sample = s.find(PM4_EVENT_WRITE, 2);
    const uint32_t begin = 8 * 32;  // eight counters laid out before the sample sets
    // The sample address is 0x1000 + 256 = 0x1100 with 2 as its high word. Both words are
    // relocated, which gives the two entries checked next.
    EXPECT_EQ(sample->body, (std::vector<uint32_t>{0x21E, 0x1000 + begin, 2}));
    ASSERT_EQ(sample->relocs.size(), 2u);

    // Variant X takes stage mask 0 for SQ row 5.
    ASSERT_NE(make(Request().at(5, 0, 0x312), true), nullptr);
    hwlCounterProgram(context, object);
    ASSERT_TRUE(written().lastValue(9008, &v));
    EXPECT_EQ(v, 0x12u);
}

TEST_F(CounterObjectTest, TcpSelectRegistersFollowTheChipType) {
    uint32_t v = 0;
    ASSERT_NE(make(Request().at(21, 0, 4)), nullptr);
    hwlCounterProgram(context, object);
    EXPECT_TRUE(written().lastValue(9606, &v));
    // Changed before the new object is made, so creation and programming see the same chip type.
    // The select moves from register 9606 to 9609.
    context->chipType = CHIP_IXAR_2A;
    ASSERT_NE(make(Request().at(21, 0, 4)), nullptr);
    hwlCounterProgram(context, object);
    EXPECT_TRUE(written().lastValue(9609, &v));
}

TEST_F(CounterObjectTest, StatsOnlyProgramsNoSelectsButSamples) {
    ASSERT_NE(make(Request().at(45, 0, 1)), nullptr);
    hwlCounterProgram(context, object);
    Pm4Stream s = written();
    // The two allowed registers are the opening write and the control step; any other write would
    // be a select or a clear that STATS does not need.
    for (const Pm4RegWrite& w : s.regWrites())
        EXPECT_TRUE(w.reg == config(0x10) || w.reg == config(0x1FF)) << w.reg;
    EXPECT_NE(s.find(PM4_EVENT_WRITE, 2), nullptr);
    hwlCounterSample(context, object);
    s = written();
    // STATS values arrive through the sample event, so there is no register to copy.
    EXPECT_EQ(s.find(PM4_COPY_DW), nullptr);
    ASSERT_NE(s.find(PM4_EVENT_WRITE, 2), nullptr);
    // Without other counters the sample sets start at offset 0. Each is 64 bytes long, eight
    // 64-bit values, so the end set lies at 64.
    EXPECT_EQ(s.find(PM4_EVENT_WRITE, 2)->body[1], 0x1000u + 64);  // end sample set
    // Nothing at all for an object without result words.
    ASSERT_NE(make(Request()), nullptr);
    hwlCounterProgram(context, object);
    hwlCounterSample(context, object);
    // The last call of written() left the mark at the current position, so equality means that not
    // a single dword was added.
    EXPECT_EQ(tb.used(), mark);
}

TEST_F(CounterObjectTest, SampleCopiesEveryResultRegister) {
    context->counterControl = 1;
    ASSERT_NE(make(Request().at(0, 0, 1).at(32, 0, 1).at(43, 0, 1)), nullptr);
    hwlCounterSample(context, object);
    const Pm4Stream s = written();
    uint32_t v = 0;
    ASSERT_TRUE(s.lastValue(config(0x1FF), &v));
    EXPECT_EQ(v, 0x402u);
    EXPECT_TRUE(s.lastValue(config(0x24C), &v));
    // The two events come in this order, 27 before 24.
    EXPECT_EQ(s.find(PM4_EVENT_WRITE, 0)->body, std::vector<uint32_t>{27});
    EXPECT_EQ(s.find(PM4_EVENT_WRITE, 1)->body, std::vector<uint32_t>{24});
    // CP low and high, MC3's one register, MC14's pair.
    const uint32_t want[][2] = {{8701, 0}, {8702, 16}, {2170, 32}, {2585, 64}, {2586, 80}};
    // Counters lie 32 bytes apart in request order. The low word is at the start of a counter and
    // the high word at +16, so CP uses 0 and 16, MC3 only 32, and MC14 uses 64 and 80.
    for (uint32_t i = 0; i < 5; ++i) {
        const Pm4Packet* copy = s.find(PM4_COPY_DW, i);
        ASSERT_NE(copy, nullptr) << i;
        EXPECT_EQ(copy->body, (std::vector<uint32_t>{2, want[i][0], 0, 0x1000 + want[i][1], 2})) << i;
        ASSERT_EQ(copy->relocs.size(), 2u);
    }
    EXPECT_EQ(s.find(PM4_COPY_DW, 5), nullptr);
    const std::string text = s.text();
    // The low address word carries kind 0x3D and the high one its companion kind 0x65, both for
    // allocation 5 of the result memory.
    EXPECT_NE(text.find("0x1000[0x3D RW H M a=0x5 o=0x1000]"), std::string::npos) << text;
    EXPECT_NE(text.find("[0x65 RW M a=0x5"), std::string::npos) << text;
}

TEST_F(CounterObjectTest, ReadGivesValuesPerRowAndSlot) {
    // CP id 1 is asked for in two slots but needs one counter. With MC3 that makes two counters,
    // and the sample sets follow at 64 (begin) and 128 (end).
    ASSERT_NE(make(Request().at(0, 0, 1).at(0, 3, 1).at(32, 1, 6).at(45, 2, 3)), nullptr);
    const uint32_t layoutBytes = hwlCounterLayout(context, object);
    ASSERT_EQ(layoutBytes, 2 * 32 + 128u);
    auto put32 = [&](uint32_t offset, uint32_t value) { std::memcpy(results + offset, &value, 4); };
    auto put64 = [&](uint32_t offset, uint64_t value) { std::memcpy(results + offset, &value, 8); };
    put32(0, 0x11111111);
    put32(16, 0x2);
    put32(32, 0x33333333);
    put32(48, 0xFFFFFFFF);  // not copied for a one-register counter
    // Within a sample set a STATS id selects its 64-bit value, so id 3 lies 24 bytes in. The
    // result is end minus begin: 0x100000064 - 100 = 0x100000000.
    put64(64 + 3 * 8, 100);
    put64(128 + 3 * 8, 0x100000064ull);
    // Filled with a recognisable value to show which entries the read leaves untouched.
    std::vector<uint64_t> values(HWL_COUNTER_ROWS * HWL_COUNTER_SLOTS, 0xABCD);
    EXPECT_EQ(hwlCounterRead(context, object, values.data()), 1u);
    EXPECT_EQ(values[0], 0x211111111ull);
    EXPECT_EQ(values[3], 0x211111111ull);
    // Values are indexed by row times eight plus slot. The result stays 32 bits wide, as the word
    // at offset 48 is ignored for this counter.
    EXPECT_EQ(values[32 * 8 + 1], 0x33333333ull);
    EXPECT_EQ(values[45 * 8 + 2], 0x100000000ull);
    EXPECT_EQ(values[1], 0xABCDull);  // empty slots are left as they were
}

TEST_F(CounterObjectTest, ReconfigureAccumulatesAndRefusesWithoutChange) {
    ASSERT_NE(make(Request().at(2, 0, 1)), nullptr);
    EXPECT_EQ(words, 2u);
    uint32_t count = 99;
    EXPECT_EQ(hwlCounterReconfigure(context, object, &Request().at(2, 0, 2).at(2, 1, 3).r, &count), 1u);
    // Counters accumulate: id 1 from creation stays and ids 2 and 3 join it, giving three counters
    // of two words.
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(hwlCounterLayout(context, object), 3 * 32 + 128u);
    // PA already holds 1, 2, 3: two new ids overflow it.
    EXPECT_EQ(hwlCounterReconfigure(context, object, &Request().at(2, 0, 4).at(2, 1, 5).r, &count), 0u);
    // A refusal sets the count to zero but leaves the object as it was, which the unchanged layout
    // confirms.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(hwlCounterLayout(context, object), 3 * 32 + 128u);
    hwlCounterSample(context, object);
    const Pm4Stream s = written();
    // Three PA counters with a low and a high register each make exactly six copies.
    EXPECT_NE(s.find(PM4_COPY_DW, 5), nullptr);
    EXPECT_EQ(s.find(PM4_COPY_DW, 6), nullptr);
    // The request kept is the last accepted one: row 2 slot 0 reads id 2's counter.
    std::memset(results, 0, sizeof results);
    const uint32_t second = 1;  // id 2 is the second counter of PA
    std::memcpy(results + second * 32, "\x07\0\0\0", 4);
    std::vector<uint64_t> values(HWL_COUNTER_ROWS * HWL_COUNTER_SLOTS, 0);
    hwlCounterRead(context, object, values.data());
    // Slot 0 held id 1 at creation. Reading id 2's counter here shows that the accepted request
    // replaced the slot assignment while the counters themselves stayed.
    EXPECT_EQ(values[2 * 8 + 0], 7u);
}

// Programming, sampling and reading run for every query: they use only the object's own storage.
TEST_F(CounterObjectTest, QueryPathAllocatesNothing) {
    ASSERT_NE(make(Request().at(0, 0, 1).at(6, 0, 2).at(45, 0, 0)), nullptr);
    std::vector<uint64_t> values(HWL_COUNTER_ROWS * HWL_COUNTER_SLOTS, 0);
    // Started after the object and the vector exist, so that their allocations are not counted.
    AllocCounter allocs;
    hwlCounterProgram(context, object);
    hwlCounterSample(context, object);
    hwlCounterRead(context, object, values.data());
    EXPECT_EQ(allocs.count(), 0u);
}

TEST_F(CounterObjectTest, ControlStepAlone) {
    // The control step needs no counter object. The write to 0x224C comes first and depends on
    // counterControl being set.
    hwlCounterEmitControl(context);
    EXPECT_EQ(written().lines(), (std::vector<std::string>{"PM4_SET_CONFIG_REG 0x21FF=0x1", "PM4_EVENT_WRITE 0x17"}));
    context->counterControl = 1;
    hwlCounterEmitControl(context);
    EXPECT_EQ(written().lines(), (std::vector<std::string>{"PM4_SET_CONFIG_REG 0x224C=0x0",
                                                           "PM4_SET_CONFIG_REG 0x21FF=0x1", "PM4_EVENT_WRITE 0x17"}));
}

}  // namespace

namespace {

// Both variants fill the same table of function pointers, and the flag selects the create
// function. The entries checked only for null are there to catch a slot left unfilled.
TEST(CounterFuncs, VariantsShareAllButCreate) {
    HwlCounterFuncs x{}, y{};
    hwlIxarFillCounterFuncs(&x, true);
    hwlIxarFillCounterFuncs(&y, false);
    EXPECT_EQ(x.hwlCounterCreate, &hwlIxar3CounterCreate);
    EXPECT_EQ(y.hwlCounterCreate, &hwlCounterCreate);
    EXPECT_EQ(x.hwlCounterRead, y.hwlCounterRead);
    EXPECT_EQ(x.hwlCounterLayout, &hwlCounterLayout);
    EXPECT_EQ(x.hwlCounterGetInfo, &hwlCounterGetInfo);
    EXPECT_NE(x.hwlCounterDestroy, nullptr);
    EXPECT_NE(x.hwlCounterReconfigure, nullptr);
    EXPECT_NE(x.hwlCounterProgram, nullptr);
    EXPECT_NE(x.hwlCounterSample, nullptr);
}

}  // namespace
