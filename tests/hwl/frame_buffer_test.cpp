// Frame-buffer records, target descriptions and the binder of the IXAR-class variants, on contexts made
// by the variants' own start-up, with the decoded stream of the bind.
#include "hwl/ixar/frame_buffer.h"

#include "hwl/func_table.h"
#include "hwl/hwl_caps.h"
#include "hwl/ixar/dummy_draws.h"
#include "ixar12_fixture.h"

namespace {

// Drives the frame-buffer function table from record creation to the emitted packets, comparing
// the decoded stream with register words worked out by hand. Block owns the records of one
// attachment block. FrameBufferTest starts a context for a chip type and fills the table that
// Block borrows, so start() must run before a Block is built. describe() fills the colour and
// depth records, and bind() emits them. value(), writes() and since() see only what came after the
// last mark(). Some tests skip that path and call the word builders or single setters on bare
// records.
constexpr uint32_t kFormatRgba8 = 1;  // a format index; its record words are set by the tests

// Records of one attachment block, made and freed through a filled sub-table.
struct Block {
    // Held by reference, so the table has to outlive the block and keep the same entries until the
    // destructor has freed the records through them.
    const HwlFrameBufferFuncs& f;
    // The order B, A, C, D, E is what hwlFbSetTargetIndices and hwlFbBind are handed. The
    // accessors below and the tests' direct uses of items[3] and items[4] depend on it too.
    void* items[HWL_FB_ITEM_RECORDS];
    explicit Block(const HwlFrameBufferFuncs& funcs) : f(funcs) {
        items[0] = f.hwlFbCreateRecordB();
        items[1] = f.hwlFbCreate();
        items[2] = f.hwlFbCreateRecordC();
        // Null on chip types below 19, which make no such record. The slot is still passed to the
        // bind and to the free entry as null.
        items[3] = f.hwlFbCreateRecordD();
        items[4] = f.hwlFbCreateRecordE();
    }
    ~Block() {
        f.hwlFbFreeRecordB(items[0]);
        f.hwlFbFreeRecordA(items[1]);
        f.hwlFbFreeRecordC(items[2]);
        f.hwlFbFreeRecordD(items[3]);
        f.hwlFbFreeRecordE(items[4]);
    }
    HwlFbRecordB* B() const { return static_cast<HwlFbRecordB*>(items[0]); }
    HwlFbRecordA* A() const { return static_cast<HwlFbRecordA*>(items[1]); }
    HwlFbRecordC* C() const { return static_cast<HwlFbRecordC*>(items[2]); }
};

// Whatever is not set here stays zero: slice 0, no descriptor offset, no special flag, empty
// second and third surfaces. Allocation 0 asks for a surface without a relocation. The base is in
// bytes and reaches its register shifted right by 8, so 0x100000 is read back as 0x1000.
HwlFbTarget colourTarget(uint32_t allocation, uint64_t base, uint32_t pitch, uint32_t height) {
    HwlFbTarget t{};
    t.desc.allocation = allocation;
    t.desc.base = base;
    t.format = kFormatRgba8;
    t.pitch = pitch;
    t.height = height;
    t.sampleCount = 1;
    return t;
}

// A variant Y (or X) context with a filled frame-buffer sub-table and an attached buffer.
class FrameBufferTest : public Ixar12Test {
protected:
    // Runs check, create, fill, tune and attach in that order. Tuning replaces entries of a table
    // that is already filled, so it can't come first. The function returns void because the ASSERT
    // macros need that.
    void start(uint32_t chip, uint32_t revision = 5) {
        if (chip >= CHIP_IXAR_3A) {
            identity.chipRevision = revision;
            ASSERT_EQ(hwlIxar3Check(chip, &identity), 1u);
            context = hwlIxar3CreateContext(chip, &identity, 1, 1);
            ASSERT_NE(context, nullptr);
            hwlIxar3FillFrameBufferFuncs(&funcs, &caps);
            hwlIxar3TuneFrameBufferFuncs(&funcs);
            hwlIxar3AttachCmdBuf(context, tb.buf, nullptr, nullptr, nullptr);
        } else {
            ASSERT_NE(startAndCreate(chip, revision), nullptr);
            hwlIxar12FillFrameBufferFuncs(&funcs, &caps, chip);
            // Chip type 13 matches neither line, so here its table stays as the filler left it.
            // That is what separates it from the tuned chip types in the target-base tests.
            if (chip == 16 || chip == 17 || chip == 18 || chip == 20) hwlIxar1TuneFrameBufferFuncs(&funcs, chip, revision);
            if (chip == 19 || chip == 21 || chip == 22) hwlIxar2TuneFrameBufferFuncs(&funcs, chip);
            hwlIxar12AttachCmdBuf(context, tb.buf, nullptr, nullptr, nullptr);
        }
        // The format table hangs off the context, so the entry can only be set after creation.
        // Colour format 26 shows up in the info words as 26 << 2 = 0x68, the depth format as plain
        // 5.
        HwlFormatInfo& f = context->formatTable[kFormatRgba8];
        f.colorFormat = 0x1A;  // colour format 26
        f.depthFormat = 5;
        // Leaves anything written by the start-up and the attach out of what the readers see.
        mark();
    }
    void mark() { from = tb.used(); }
    Pm4Stream since() const { return tb.decodeFrom(from); }
    // Gives the last write since the mark, so an earlier write to the same register in that range
    // goes unnoticed. v starts from a nonzero pattern so that an unwritten register can't pass for
    // one that was expected to hold 0.
    uint32_t value(uint32_t reg) const {
        uint32_t v = 0xBAD0BAD0;
        EXPECT_TRUE(since().lastValue(reg, &v)) << std::hex << reg;
        return v;
    }
    // Unlike value(), this doesn't fail the test when the register is absent, so it can also prove
    // that a register was left out.
    bool writes(uint32_t reg) const {
        uint32_t v;
        return since().lastValue(reg, &v);
    }
    // Fills record A from the colour targets, then record B from the attachment. Records C, D and
    // E are not touched: a test that needs them fills them itself before bind(). Colour-only tests
    // pass an all-zero attachment, which describes an empty depth target.
    void describe(Block& b, const HwlFbTargetSet& set, const HwlFbAttachment& at) {
        funcs.hwlFbDescribeColorTargets(context, &set, b.A());
        funcs.hwlFbDescribeTargetMemoryA(context, &set, b.A());
        funcs.hwlFbDescribeTargetMemoryB(context, &set, b.A());
        funcs.hwlFbReserved8(context, &at, b.B());
        funcs.hwlFbDescribeDepthMemory(context, &at, b.B());
        funcs.hwlFbDescribeDepthTarget(context, &at, b.B());
    }
    // Entry 26, then the bind; mark() lands between them so that since() starts with block 0.
    void bind(Block& b, uint32_t w = 0) {
        funcs.hwlFbSetTargetIndices(context, 1, b.items);
        mark();
        funcs.hwlFbBind(context, 1, b.items, w);
    }
    // Bodies of the target-base updates of a two-target bind.
    std::vector<uint32_t> targetBaseUpdates() {
        HwlFbTargetSet set{};
        set.count = 2;
        set.sampleCount = 1;
        set.targets[0] = colourTarget(0, 0x100000, 64, 64);
        set.targets[1] = colourTarget(0, 0x200000, 64, 64);
        HwlFbAttachment at{};
        Block b(funcs);
        describe(b, set, at);
        bind(b);
        std::vector<uint32_t> bodies;
        // Keeps the first body dword of each update in stream order. On a tuned table two targets
        // give 1, 2 and a closing 0.
        for (const Pm4Packet& p : since().packets)
            if (p.opcode == PM4_TARGET_BASE_UPDATE) bodies.push_back(p.body[0]);
        return bodies;
    }

    // A fixture member, so it outlives the Blocks in a test body, whose destructors still call
    // through it. Its entries are null until start() has run.
    HwlFrameBufferFuncs funcs{};
    HwlCaps caps{};
    TestBuffer tb;
    // Counted in dwords, because the tests add it to the buffer's uint32_t pointer and compare
    // differences of used() with block lengths.
    size_t from = 0;
};

TEST(FrameBufferWords, SizeViewAndNumberFormat) {
    // 256 x 64 / 64 - 1 = 255 in bits 10-29, 256 / 8 - 1 = 31 in bits 0-9.
    EXPECT_EQ(hwlFbSizeWord(256, 64), (255u << 10) | 31u);
    EXPECT_EQ(hwlFbViewWord(0), 0u);
    // The slice number appears in two fields, from bit 0 and from bit 13, so slice 3 gives 0x6003.
    EXPECT_EQ(hwlFbViewWord(3), 3u | 3u << 13);
    // Of the values tried, 0, 7 and 15 pass through unchanged, 16 becomes 8, 17 becomes 2, and 18
    // and 19 fall back to 0.
    const uint32_t cases[][2] = {{0, 0}, {7, 7}, {15, 15}, {16, 8}, {17, 2}, {18, 0}, {19, 0}};
    for (const auto& k : cases) EXPECT_EQ(hwlFbNumberFormat(k[0]), k[1]) << k[0];
}

TEST(FrameBufferWords, InfoWordByVariant) {
    static HwlFormatInfo formats[HWL_FORMAT_COUNT] = {};
    formats[1].colorFormat = 26;
    formats[1].extra[0] = 2;  // word 19: bits 16-17
    formats[1].extra[1] = 1;  // word 20: bit 25 from the colour-target word (0 here)
    formats[1].extra[2] = 1;  // word 21: bit 23
    formats[1].extra[3] = 3;  // word 22: bits 12-14
    formats[1].extra[4] = 1;  // word 23: bit 22
    formats[2].colorFormat = 5;
    // Format 71 gets the same colour format as format 2 and no extra words. With the flag at 0
    // both must give 0x2009014, so only the flag can explain the 0x2019064 row.
    formats[71].colorFormat = 5;
    const HwlMemRef surface{0, 0, 0x100000, 0, 0, 0};
    // These bits show what survives from the old word. On chip types 13 and 24, bits 18, 19 and 28
    // come through while 21 and 26 are cleared. On chip type 19 all five remain.
    const uint32_t previous = 1u << 18 | 1u << 19 | 1u << 21 | 1u << 26 | 1u << 28;
    const struct {
        uint32_t chip, format, numberFormat, previous, special;
        bool empty;
        uint32_t want;
    } cases[] = {
        // 0x68 format 26, 0x800 number format 16 -> 8, 0x3000 word 22, 0x8000 bit 15, 0x20000 word 19,
        // 0xC0000 kept, 0x100000 m == 1 on variant Y, 0x400000 word 23, 0x800000 word 21, bit 27 m.
        {13, 1, 16, previous, 0, false, 0x18DEB868},
        // Chip types 19, 21, 22 keep bits 15, 21, 23 and 26 as they were.
        {19, 1, 16, previous, 0, false, 0x1C7E3868},
        // Variant X: bit 20 is 0.
        {24, 1, 16, previous, 0, false, 0x18CEB868},
        // Format 5: m is 0 on chip type 13, 1 on variant X; one sample gives 1 in bits 12-14; bit 25 set.
        {13, 2, 0, 0, 0, false, 0x2009014},
        {24, 2, 0, 0, 0, false, 0xA009014},
        {13, 2, 0, 0, 0, true, 0x2009000},
        // Format 71 with its special flag: bits 3, 4, 7, 17 cleared, 2, 5, 6, 16 set.
        {13, 71, 0, 0, 1, false, 0x2019064},
        {13, 71, 0, 0, 0, false, 0x2009014},
    };
    for (const auto& k : cases) {
        // A bare context: the chip type and the format table are the only fields set, so the
        // expected words rest on those two and on zeros.
        HwlContext c{};
        c.chipType = k.chip;
        c.formatTable = formats;
        HwlFbTarget t{};
        t.format = k.format;
        t.numberFormat = k.numberFormat;
        t.sampleCount = 1;
        t.specialFlags = k.special;
        // With an empty memory reference the format code drops out and the rest stays: 0x2009014
        // minus 5 << 2 = 0x14 is 0x2009000.
        EXPECT_EQ(hwlFbInfoWord(&c, t, k.empty ? HwlMemRef{} : surface, k.previous), k.want)
            << k.chip << " format " << k.format;
    }
}

TEST_F(FrameBufferTest, FillersInstallEveryEntryAndTheGroup) {
    for (uint32_t chip : {13u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 24u, 25u}) {
        // A new zeroed table for each chip type, so an entry filled for the previous one can't
        // hide a gap.
        HwlFrameBufferFuncs f{};
        HwlCaps c{};
        if (chip >= 24) {
            hwlIxar3FillFrameBufferFuncs(&f, &c);
            hwlIxar3TuneFrameBufferFuncs(&f);
        } else {
            hwlIxar12FillFrameBufferFuncs(&f, &c, chip);
            if (chip == 19 || chip == 21 || chip == 22)
                hwlIxar2TuneFrameBufferFuncs(&f, chip);
            else
                hwlIxar1TuneFrameBufferFuncs(&f, chip, 5);
        }
        // Walks the table as a plain array of pointers. That holds only while the struct consists
        // of function pointers; a data member added to it would be tested for null as if it were
        // an entry.
        void* const* slots = reinterpret_cast<void* const*>(&f);
        for (size_t i = 0; i < sizeof f / sizeof(void*); ++i) EXPECT_NE(slots[i], nullptr) << chip << " entry " << i;
        EXPECT_EQ(c.frameBuffer[0], 8u);
        EXPECT_EQ(c.frameBuffer[1], 2u);
        // Only variant X and chip types 19-22 make the auxiliary record.
        void* d = f.hwlFbCreateRecordD();
        EXPECT_EQ(d != nullptr, chip >= 19) << chip;
        f.hwlFbFreeRecordD(d);
        auto* b = static_cast<HwlFbRecordB*>(f.hwlFbCreateRecordB());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->sampleCount, 1u);
        EXPECT_EQ(b->modeWord, 1u);
        EXPECT_EQ(b->word344 & 0x3F, chip == 17 || chip == 18 ? 0x2Au : 0u) << chip;
        f.hwlFbFreeRecordB(b);
    }
}

TEST_F(FrameBufferTest, ThreeColourTargetsDescribeAndBind) {
    start(CHIP_IXAR_1A);
    // Must be set before the bind, which turns the mask into a device index for the relocations:
    // bit 2 gives index 2, stored as 2 << 2 = 8 in the kind word.
    context->deviceMask = 0x4;  // device index 2
    HwlFbTargetSet set{};
    set.count = 3;
    set.sampleCount = 1;
    set.targets[0] = colourTarget(0x77, 0x100000, 256, 64);
    set.targets[1] = colourTarget(0, 0x200000, 128, 32);  // no allocation: no relocation
    set.targets[2] = colourTarget(0x78, 0x300000, 64, 64);
    set.targets[2].slice = 3;
    set.targets[2].sliceSize = 0x4000;
    // The slice is taken out of the address again: 0x300000 + 0xC000 - 3 * 0x4000 = 0x300000,
    // hence 0x3000 in register 0xA012. The slice itself travels in the view word, register 0xA022.
    set.targets[2].desc.offset = 3 * 0x4000;  // the descriptor points at slice 3
    set.aux[0][0] = {HwlMemRef{}, 0xABC};      // empty surface B: its control word is dropped
    set.aux[1][0] = {HwlMemRef{0x79, 0, 0x400000, 0, 0, 0}, 0x123};
    HwlFbAttachment at{};
    Block b(funcs);
    describe(b, set, at);
    for (uint32_t t = 3; t < 8; ++t) EXPECT_EQ(b.A()->info[t], 0u) << t;
    EXPECT_EQ(b.A()->mask[0] & 0xFFF, 0u);
    EXPECT_EQ(b.A()->mask[1] & 0xFFF, 0x123u);
    bind(b);

    const Pm4Stream s = since();
    EXPECT_EQ(value(0xA010), 0x1000u);
    EXPECT_EQ(value(0xA011), 0x2000u);
    EXPECT_EQ(value(0xA012), 0x3000u) << "the offset is lowered to slice 0";
    // From pitch 256 and height 64: 255 << 10 = 0x3FC00, plus 31 = 0x1F.
    EXPECT_EQ(value(0xA018), 0x3FC1Fu);
    EXPECT_EQ(value(0xA022), 3u | 3u << 13);
    EXPECT_EQ(value(0xA031), 0x4000u);
    // Each r is the register of target 0 in a run with one register per target, so r + 2 belongs
    // to the last target in use and r + 3 to the first unused one.
    for (uint32_t r : {0xA010u, 0xA018u, 0xA020u, 0xA030u, 0xA038u, 0xA040u}) {
        EXPECT_TRUE(writes(r + 2)) << std::hex << r;
        EXPECT_FALSE(writes(r + 3)) << std::hex << r;
    }
    // The unused slots are the exception to the check above: their info words are written, as 0.
    // Registers keep their values, so without these writes a target from an earlier, wider bind
    // would stay described.
    for (uint32_t t = 3; t < 8; ++t) EXPECT_EQ(value(0xA028 + t), 0u) << t;
    // Info of target 0: colour format 26 in bits 2-7, one sample in bits 12-14, bit 15, m bit 0 of
    // variant Y's format 26 in bits 20 and 27, bit 25 from the missing word 20.
    EXPECT_EQ(value(0xA028), 0x68u | 1u << 12 | 1u << 15 | 1u << 20 | 1u << 25 | 1u << 27);

    // Relocations: targets 0 and 2 and surface B of target 1, each {code, 0xC00, device 2 in bits 2-5}.
    std::vector<HwlReloc> relocs;
    for (const Pm4Packet& p : s.packets)
        for (const DecodedReloc& r : p.relocs) relocs.push_back(r.entry);
    // Entries follow the targets: target 0, surface B of target 1, target 2. Target 1's own base
    // has allocation 0 and target 0's surface B is empty, so neither adds one.
    ASSERT_EQ(relocs.size(), 3u);
    EXPECT_EQ(relocs[0].kindWord, 0x01000C00u | 2u << 2);
    EXPECT_EQ(relocs[0].allocation, 0x77u);
    EXPECT_EQ(relocs[0].allocOffset, 0x1000u);
    EXPECT_EQ(relocs[1].kindWord, 0x37000C00u | 2u << 2);
    EXPECT_EQ(relocs[2].allocOffset, 0x3000u);

    // Block 0: the short placeholder, length n from its header to the end of the block.
    const uint32_t* w = tb.buf->begin + from;
    // A PM4_NOP with 2 in its count field has three body dwords: the marker, the length n and the
    // block number. The register writes after it are therefore packets of their own, although n
    // covers them as well.
    ASSERT_EQ(s.packets[0].header, 0xC0021000u);
    EXPECT_EQ(w[1], HWL_MARKER_FB_BLOCK);
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ(w[2], tb.used() - from) << "the block runs to the end of the bind";
    EXPECT_EQ(tb.buf->nesting, 0);
}

TEST_F(FrameBufferTest, SecondBlockIsHiddenWhole) {
    start(CHIP_IXAR_1A);
    HwlFbTargetSet set0{}, set1{};
    set0.count = set1.count = 1;
    set0.sampleCount = set1.sampleCount = 1;
    set0.targets[0] = colourTarget(0, 0x100000, 256, 64);
    set1.targets[0] = colourTarget(0, 0x900000, 256, 64);
    HwlFbAttachment at{};
    Block b0(funcs), b1(funcs);
    describe(b0, set0, at);
    describe(b1, set1, at);
    // Several blocks are passed as one flat array, HWL_FB_ITEM_RECORDS pointers apiece. Only the
    // pointers are copied; b0 and b1 still own the records and free them.
    void* items[2 * HWL_FB_ITEM_RECORDS];
    std::memcpy(items, b0.items, sizeof b0.items);
    std::memcpy(items + HWL_FB_ITEM_RECORDS, b1.items, sizeof b1.items);
    funcs.hwlFbSetTargetIndices(context, 2, items);
    mark();
    funcs.hwlFbBind(context, 2, items, 0);

    const uint32_t* w = tb.buf->begin + from;
    const uint32_t n0 = w[2];
    ASSERT_EQ(w[0], 0xC0021000u);
    const uint32_t* second = w + n0;
    const uint32_t n1 = second[2];
    // The count field holds the body length minus one, and the body is the block without its
    // header, hence n1 - 2. A block of 10 dwords would carry 8, and the whole block is then
    // skipped as NOP data.
    EXPECT_EQ(second[0], ((n1 - 2) << 16) | 0xC0001000u);
    EXPECT_EQ(second[1], HWL_MARKER_FB_BLOCK);
    EXPECT_EQ(second[3], 1u);
    EXPECT_EQ(n0 + n1, tb.used() - from);
    EXPECT_EQ(n0, n1) << "both blocks write the same packets";
    // Only block 0's registers are packets of the stream: block 1 is the body of one PM4_NOP.
    EXPECT_EQ(value(0xA010), 0x1000u);
    size_t targetBaseWrites = 0;
    // Counts the writes instead of taking the last value, so that a write of block 1's base,
    // 0x9000, would show as a second one.
    for (const Pm4RegWrite& r : since().regWrites()) targetBaseWrites += r.reg == 0xA010;
    EXPECT_EQ(targetBaseWrites, 1u);
}

TEST_F(FrameBufferTest, MultisampleStateOfChipType13) {
    start(CHIP_IXAR_1A);
    // The state is on only when the mode is set and there is more than one sample. bits60E follows
    // the sample count alone: the two rows with 8 samples share a value although one is off.
    struct Case {
        uint32_t mode, samples, bits60E;
        bool on;
    } cases[] = {{1, 4, 0x01020204, true}, {1, 8, 0x11FF801F, true}, {0, 8, 0x11FF801F, false}, {1, 1, 0x01020204, false}};
    for (const Case& k : cases) {
        context->msaaMode = k.mode;
        // All ones in the shadow reveal which bits the bind leaves alone. 0x0E007800 survives and
        // the rest is replaced, so four samples give 0x0E007800 | 0x01020204 = 0x0F027A04.
        hwlShadowWord(context, 0x260E) = 0xFFFFFFFF;
        HwlFbTargetSet set{};
        set.count = 1;
        set.sampleCount = k.samples;
        set.targets[0] = colourTarget(0, 0x100000, 256, 64);
        HwlFbAttachment at{};
        Block b(funcs);
        describe(b, set, at);
        mark();
        bind(b);
        EXPECT_EQ(value(0xA300) >> 9 & 1, k.on ? 1u : 0u) << k.samples;
        EXPECT_EQ(value(0xA293) & 1, k.on ? 1u : 0u) << k.samples;
        EXPECT_EQ(value(0x260E), 0x0E007800u | k.bits60E) << k.samples;
        EXPECT_EQ(value(0xA312), 0xFFFFFFFFu) << "coverage off, no extra target";
    }
}

TEST_F(FrameBufferTest, SampleFieldsOfTheMultisampleWord) {
    start(CHIP_IXAR_1B);
    // Columns are the sample count, its base-2 logarithm expected in bits 0-1, and the value
    // expected in bits 13-16. Eight samples give 8 << 13 | 3 = 0x10003 in those fields.
    const uint32_t cases[][3] = {{8, 3, 8}, {4, 2, 6}, {2, 1, 4}, {1, 0, 0}};
    for (const auto& k : cases) {
        Block b(funcs);
        HwlFbTargetSet set{};
        set.count = 1;
        set.sampleCount = k[0];
        set.targets[0] = colourTarget(0, 0x100000, 64, 64);
        funcs.hwlFbDescribeColorTargets(context, &set, b.A());
        // No bind follows: describing the targets and setting the indices must be enough to fill
        // both the record's word and the context's sample count.
        funcs.hwlFbSetTargetIndices(context, 1, b.items);
        EXPECT_EQ(b.A()->multisampleWord & 3, k[1]) << k[0];
        EXPECT_EQ(b.A()->multisampleWord >> 13 & 0xF, k[2]) << k[0];
        EXPECT_EQ(context->sampleCount, k[0]);
    }
}

TEST_F(FrameBufferTest, DepthTargetWords) {
    start(CHIP_IXAR_1A);
    HwlFbAttachment at{};
    at.depth = colourTarget(0x55, 0x800000, 128, 64);
    at.depth.numberFormat = 17;  // -> 2
    at.depthAux = {HwlMemRef{0x56, 0, 0xA00000, 0, 0, 0}, 0xFFFFFFFF};
    at.auxControl2 = 0x44;
    at.specialTarget = 1;
    Block b(funcs);
    funcs.hwlFbDescribeDepthMemory(context, &at, b.B());
    funcs.hwlFbDescribeDepthTarget(context, &at, b.B());
    // Format code 5, bit 3, number format 2 in bits 15-18, bit 25 for the auxiliary surface.
    EXPECT_EQ(b.B()->info, 5u | 8u | 2u << 15 | 1u << 25);
    // 64 / 8 - 1 = 7 comes from the height; the pitch of 128 would give 15.
    EXPECT_EQ(b.B()->word34D, 64u / 8 - 1);
    // The all-ones control word shows what is masked: bits 5-17 drop out and 0xFFFC001F is left.
    // Bits 0-1 are set by the code and not merely passed through, as the empty attachment below
    // shows by ending up with 3.
    EXPECT_EQ(b.B()->word349, (0xFFFFFFFFu & ~0x3FFE0u) | 3u);
    EXPECT_EQ(b.B()->word34C, 0x44u);
    EXPECT_EQ(context->noStencil, 1u);
    HwlFbAttachment none{};
    Block e(funcs);
    funcs.hwlFbDescribeDepthMemory(context, &none, e.B());
    EXPECT_EQ(e.B()->word349, 3u);
    EXPECT_EQ(e.B()->info >> 25 & 1, 0u);
}

TEST_F(FrameBufferTest, VariantXKeepsNormalColourOutput) {
    start(CHIP_IXAR_3A);
    hwlShadowWord(context, 0xA202) = 1u << 4;  // colour output on
    HwlFbTargetSet set{};
    set.count = 1;
    set.sampleCount = 1;
    set.targets[0] = colourTarget(0, 0x100000, 64, 64);
    HwlFbAttachment at{};
    Block b(funcs);
    describe(b, set, at);
    bind(b);
    // The codes in bits 4-6 differ by variant: 1 is normal output here on variant X, while on
    // variant Y 0 is normal and 1 is off.
    EXPECT_EQ(value(0xA202) >> 4 & 7, 1u);
    EXPECT_EQ(context->depthStateBits >> 3 & 1, 1u);
}

TEST_F(FrameBufferTest, ExtraTargetTakesItsSlotAndDrawsDummies) {
    start(CHIP_IXAR_3A);
    // A process-wide switch. The fixture's reset before and after each test keeps it from reaching
    // the others.
    hwlFlagFbA = 1;
    // Ends up OR-ed with the output mask in register 0xA08F, 0xF | 0x30 = 0x3F, while
    // context->targetShaderMask is expected to hold 0xF alone.
    context->psShaderMask = 0x30;
    HwlFbTargetSet set{};
    set.count = 1;
    set.sampleCount = 1;
    set.targets[0] = colourTarget(0, 0x100000, 64, 64);
    HwlFbTarget extra = colourTarget(0, 0x500000, 64, 64);
    HwlFbAttachment at{};
    Block b(funcs);
    describe(b, set, at);
    funcs.hwlFbPrepareTarget(context, &extra, b.C());
    EXPECT_EQ(b.C()->mask >> 12, 64u * 64 / 64 - 1) << "variant X: the blocks of the main surface";
    // Puts the extra target in slot 1, next to the main target in slot 0. That is why its base,
    // 0x500000 >> 8 = 0x5000, is looked for in register 0xA011. It has to come before the bind,
    // which reads the index from record A.
    funcs.hwlFbEntry18(b.A(), 1);
    EXPECT_EQ(b.A()->extraTargetIndex, 1u);
    EXPECT_EQ(b.A()->colorModeWord, 3u);
    bind(b);
    EXPECT_EQ(value(0xA011), 0x5000u);
    EXPECT_EQ(value(0xA08F), 0xFu | 0x30u) << "blend switch 0: output mask 0xF";
    EXPECT_EQ(context->targetShaderMask, 0xFu);
    EXPECT_EQ(context->fbSpecialOpPending, 1u);
    const Pm4Stream s = since();
    const Pm4Packet* pred = s.find(PM4_PRED_EXEC);
    ASSERT_NE(pred, nullptr);
    EXPECT_EQ(pred->body[0], context->deviceMask << 24 | 0x33);
    // The packet's offset counts from the mark, so this is the distance from the packet to the end
    // of the buffer. Anything emitted after the draws would make it larger than the constant.
    EXPECT_EQ(tb.used() - pred->offset - from, HWL_DUMMY_DRAWS_DWORDS) << "the dummy draws end the bind";
}

TEST_F(FrameBufferTest, ChipType13WritesNoTargetBaseUpdates) {
    start(CHIP_IXAR_1A);
    EXPECT_EQ(targetBaseUpdates(), std::vector<uint32_t>{});
}

TEST_F(FrameBufferTest, TunedFormsUpdateEachTargetBaseAndEnd) {
    start(CHIP_IXAR_1C);
    EXPECT_EQ(targetBaseUpdates(), (std::vector<uint32_t>{1, 2, 0}));
}

TEST_F(FrameBufferTest, ExtraTargetSurfacesByChipType) {
    HwlFbTarget extra = colourTarget(0, 0x500000, 64, 32);
    extra.second = {HwlMemRef{0x61, 0, 0x600000, 0, 0, 0}, 0x5A5};
    extra.third = {HwlMemRef{0x62, 0, 0x700000, 0, 0, 0}, 0x321};
    const struct {
        uint32_t chip;
        uint32_t surface3, high, blend;
    } cases[] = {
        {13, 0x7000, 0x321, 1},         // the third descriptor and its control word
        {16, 0x5000, 64 * 32 / 64 - 1, 1},  // a copy of the main descriptor, its blocks of 64
        {19, 0x5000, 64 * 32 / 64 - 1, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.chip);
        context = nullptr;
        // Each pass starts a different chip type, so the process state is reset as in SetUp. The
        // identity's configuration values stay as SetUp left them.
        ixar12ProcessReset();
        HwlContext* c = startAndCreate(k.chip);
        ASSERT_NE(c, nullptr);
        auto* r = static_cast<HwlFbRecordC*>(hwlFbCreateRecordC());
        // Bit 18 is set beforehand so that the last check can see it being cleared when bit 19 is
        // set.
        r->info = 1u << 18;
        hwlFbPrepareTarget(c, &extra, r);
        EXPECT_EQ(r->surface2, 0x6000u);
        EXPECT_EQ(r->surface3, k.surface3);
        // The low 12 bits are the second surface's control word, the rest is the per-chip value:
        // 31 << 12 | 0x5A5 = 0x1F5A5 on chip types 16 and 19, 0x3215A5 on 13.
        EXPECT_EQ(r->mask, 0x5A5u | k.high << 12);
        EXPECT_EQ(r->blendSwitch, k.blend);
        EXPECT_EQ(r->info >> 18 & 3, 2u) << "surface 2 present: bit 19 set, bit 18 cleared";
        hwlFreeBlock(r);
        hwlIxar3DestroyContext(c);
        // startAndCreate also stored the pointer in the fixture. Clearing it keeps TearDown from
        // destroying the same context a second time.
        context = nullptr;
    }
}

TEST_F(FrameBufferTest, AuxiliaryAndMemoryRecordsReachTheConfigRegisters) {
    start(CHIP_IXAR_2A);
    MemSurfaceRecord aux{}, mem{};
    aux.memory = HwlMemRef{0x91, 0, 0x1000000, 0x100, 0, 1};
    aux.levels[0].sliceSize = 200;  // below 256: size 1
    mem.memory = HwlMemRef{0x92, 0, 0x2000000, 0, 0, 0};
    // Sizes reach the registers in units of 256 bytes, so 0x10000 is read back as 0x100 from
    // 0x231B.
    mem.levels[0].sliceSize = 0x10000;
    const uint32_t word968 = 0x1234;
    // Places the word by its byte offset in the record. The bind sends four times its value cut to
    // 15 bits: 4 * 0x1234 = 0x48D0, which fits without loss.
    std::memcpy(reinterpret_cast<uint8_t*>(&mem) + 968, &word968, 4);
    HwlFbTargetSet set{};
    set.sampleCount = 1;
    HwlFbAttachment at{};
    Block b(funcs);
    ASSERT_NE(b.items[3], nullptr) << "chip type 19 makes the auxiliary record";
    funcs.hwlFbDescribeAux(context, &aux, b.items[3]);
    funcs.hwlFbDescribeMemory(context, &mem, b.items[4]);
    describe(b, set, at);
    auto* e = static_cast<HwlFbRecordE*>(b.items[4]);
    EXPECT_EQ(e->lastWord, (4u * 0x1234) & 0x7FFF);
    context->deviceMask = 2;
    bind(b);
    EXPECT_EQ(value(0x2404), 0x10001u);  // (0x1000000 + 0x100) >> 8
    EXPECT_EQ(value(0x2405), 1u);
    EXPECT_EQ(value(0x231A), 0x20000u);
    EXPECT_EQ(value(0x231B), 0x100u);
    EXPECT_EQ(value(0xA22F), (4u * 0x1234) & 0x7FFF);
    // Configuration registers are indexed from 0x2000 here, so 0x31A is register 0x231A. The
    // shadow has to match what went into the stream.
    EXPECT_EQ(hwlShadowConfigReg(context, 0x31A), 0x20000u);
    // Neither entry carries a device index; the first carries the descriptor's flag bit.
    std::vector<HwlReloc> relocs;
    for (const Pm4Packet& p : since().packets)
        for (const DecodedReloc& r : p.relocs) relocs.push_back(r.entry);
    // The target set has count 0 and the depth target is empty, so only the two records add
    // entries. Device mask 2 would mean index 1, that is 1 << 2 = 4, and neither kind word has
    // that bit.
    ASSERT_EQ(relocs.size(), 2u);
    EXPECT_EQ(relocs[0].kindWord, 0x01000C02u);
    EXPECT_EQ(relocs[1].kindWord, 0x27000C00u);
}

TEST_F(FrameBufferTest, DepthRulesOfChipType19) {
    start(CHIP_IXAR_2A);
    hwlShadowWord(context, 0x260C) = 0;
    HwlFbAttachment at{};
    at.depth = colourTarget(0, 0x800000, 64, 64);
    at.depth.sampleCount = 8;
    at.depthAux = {HwlMemRef{0, 0, 0xA00000, 0, 0, 0}, 0xFFFC0040};
    Block b(funcs);
    b.B()->word344 = 0x3E00000;
    funcs.hwlFbDescribeDepthMemory(context, &at, b.B());
    funcs.hwlFbDescribeDepthTarget(context, &at, b.B());
    EXPECT_EQ(b.B()->word344, 1u << 22) << "bits 21-25 cleared, then 22-23 := 1 above four samples";
    EXPECT_EQ(b.B()->word349, 0xFFFC0003u) << "bits 5-17 of the control word cleared, bits 0-1 set";
    HwlFbTargetSet set{};
    funcs.hwlFbDescribeColorTargets(context, &set, b.A());
    // The 0x349 rule: bit 5 is cleared (in the record too) while any of bits 6-17 is set.
    b.B()->word349 = 0x23;
    bind(b);
    EXPECT_EQ(value(0xA349), 0x23u);
    // Bits 0, 1, 5 and 6. Bit 6 forces bit 5 out, leaving 0x43. The earlier 0x23 has nothing in
    // bits 6-17 and so keeps its bit 5.
    b.B()->word349 = 0x63;
    bind(b);
    EXPECT_EQ(value(0xA349), 0x43u);
    EXPECT_EQ(b.B()->word349, 0x43u);
    EXPECT_EQ(value(0xA344) & 0x3E00000, 1u << 22);
}

TEST_F(FrameBufferTest, FlagRev1TurnsColourOutputOffWithAnExtraTarget) {
    start(CHIP_IXAR_2A);
    hwlFlagRev1 = 1;
    // Starts from normal output, so the 1 read back at the end can only come from the bind.
    hwlShadowWord(context, 0xA202) = 0;  // variant Y: mode 0 is normal output
    HwlFbTargetSet set{};
    set.count = 1;
    set.sampleCount = 1;
    set.targets[0] = colourTarget(0, 0x100000, 64, 64);
    HwlFbTarget extra = colourTarget(0, 0x500000, 64, 64);
    HwlFbAttachment at{};
    Block b(funcs);
    describe(b, set, at);
    funcs.hwlFbPrepareTarget(context, &extra, b.C());
    funcs.hwlFbEntry18(b.A(), 1);
    EXPECT_EQ(b.A()->colorModeWord, 7u);
    bind(b);
    EXPECT_EQ(value(0xA202) >> 4 & 7, 1u) << "variant Y's off code";
}

TEST(FrameBufferSetters, SingleWordEntries) {
    HwlFrameBufferFuncs x{}, y{};
    hwlIxar3FillFrameBufferFuncs(&x, nullptr);
    hwlIxar12FillFrameBufferFuncs(&y, nullptr, 13);
    HwlFbRecordA a{};
    // Entries 18-20 by variant: {value 0, value 1} colour-mode codes.
    const struct {
        void (*entry)(void*, uint32_t);
        uint32_t word;  // 0 index, 1 and 2 the words after it
        uint32_t off, on;
    } modes[] = {{x.hwlFbEntry18, 0, 1, 3}, {x.hwlFbEntry19, 1, 1, 4}, {x.hwlFbEntry20, 2, 1, 5},
                 {y.hwlFbEntry18, 0, 0, 7}, {y.hwlFbEntry19, 1, 0, 4}, {y.hwlFbEntry20, 2, 0, 6}};
    for (const auto& k : modes) {
        k.entry(&a, 1);
        // Indexes from extraTargetIndex into the two words after it, so the three must stay
        // adjacent 32-bit fields in this order. All three entries write the same colorModeWord, so
        // the last call decides it.
        EXPECT_EQ((&a.extraTargetIndex)[k.word], 1u);
        EXPECT_EQ(a.colorModeWord, k.on);
        k.entry(&a, 0);
        EXPECT_EQ((&a.extraTargetIndex)[k.word], 0u);
        EXPECT_EQ(a.colorModeWord, k.off);
    }
    HwlFbRecordB b{};
    b.auxControl1 = 0x3FFE0;
    b.word349 = 3;
    // Switching on merges auxControl1, bits 5-17, into word349: 3 | 0x3FFE0 = 0x3FFE3. Switching
    // off takes them out again and leaves 3. They are the same bits that the depth description
    // masks out of the control word.
    x.hwlFbEntry17(&b, 1);
    EXPECT_EQ(b.flagWord, 1u);
    EXPECT_EQ(b.word343, 0x803u);
    EXPECT_EQ(b.word349, 0x3FFE3u);
    x.hwlFbEntry17(&b, 0);
    EXPECT_EQ(b.word343, 0u);
    EXPECT_EQ(b.word349, 3u);
    HwlFrameBufferFuncs rev1{};
    hwlIxar12FillFrameBufferFuncs(&rev1, nullptr, 17);
    hwlIxar1TuneFrameBufferFuncs(&rev1, 17, 1);
    rev1.hwlFbEntry17(&b, 0);
    EXPECT_EQ(b.word344 >> 8 & 1, 1u) << "revision 1: bit 8 := NOT f";
    rev1.hwlFbEntry17(&b, 1);
    EXPECT_EQ(b.word344 >> 8 & 1, 0u);
    EXPECT_EQ(reinterpret_cast<void*>(rev1.hwlFbEntry23), reinterpret_cast<void*>(&hwlNop2<void*, uint32_t>));
    // A new record starts with mode word 1, so 2 departs from that and must raise bit 6 of
    // word343.
    x.hwlFbEntry22(&b, 2);
    EXPECT_EQ(b.modeWord, 2u);
    EXPECT_EQ(b.word343 >> 6 & 1, 1u) << "bit 6 := (value != 1)";
    x.hwlFbEntry24(&b, 0);
    EXPECT_EQ(b.word344 & 3, 2u);
}

}  // namespace
