// Write masks, swizzles, channel flags and the channel-use rule.
#include <gtest/gtest.h>

#include "sc/ir/channel_words.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"

namespace {

// Swizzle from four selects, x first (4 = not used).
constexpr Swizzle Sw(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 8 | z << 16 | w << 24; }
// The arguments go x first, as in Sw. The flag byte of x is the lowest one and that of w the
// highest.
constexpr ChannelFlags F(bool x, bool y, bool z, bool w) { return scFlags(x, y, z, w); }

// The second argument picks from the first: channel c of the result is the first swizzle's select
// at the position that the second names for c. A 4 in the second stays 4, since there is nothing
// to look up.
TEST(Swizzle, Compose) {
    // The four cases are a partly used swizzle, an empty one, one with a repeated select and the
    // identity itself. Looking any of them up in the identity must give it back unchanged, its
    // unused channels included.
    for (Swizzle s : {Sw(1, 4, 0, 4), SC_SWIZZLE_NONE, Sw(3, 3, 2, 0), SC_SWIZZLE_IDENTITY}) {
        EXPECT_EQ(scComposeSwizzle(SC_SWIZZLE_IDENTITY, s), s) << std::hex << s;
    }
    // .wzyx over (x <- y, z <- x): x <- z, z <- w.
    EXPECT_EQ(scComposeSwizzle(Sw(3, 2, 1, 0), Sw(1, 4, 0, 4)), Sw(2, 4, 3, 4));
}

// The queries look at used selects alone, so a 4 breaks neither a replicate nor an identity.
// SC_SWIZZLE_NONE therefore counts as both, while the queries that return a select answer -1 for
// it.
TEST(Swizzle, SelectQueries) {
    struct Row {
        Swizzle s;
        bool replicate;
        // Both hold a select value, not the position where it was found. Sw(4, 2, 4, 2) is first
        // used at position 1 (y), but the answer is 2. common is -1 when the used selects differ.
        int32_t first, common;
        bool identity;
    };
    const Row rows[] = {
        {SC_SWIZZLE_NONE, true, -1, -1, true},
        {SC_SWIZZLE_IDENTITY, false, 0, -1, true},
        {Sw(4, 2, 4, 2), true, 2, 2, false},
        {Sw(4, 1, 2, 4), false, 1, -1, true},
        {SC_SWIZZLE_WWWW, true, 3, 3, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(scIsReplicateSwizzle(r.s), r.replicate) << std::hex << r.s;
        EXPECT_EQ(scFirstUsedSelect(r.s), r.first) << std::hex << r.s;
        EXPECT_EQ(scReplicatedSelect(r.s), r.common) << std::hex << r.s;
        // scReplicatedSelect and scCommonSelect have to agree on each row, including the -1 for
        // the empty swizzle and for mixed selects.
        EXPECT_EQ(scCommonSelect(r.s), r.common) << std::hex << r.s;
        EXPECT_EQ(scIsIdentitySwizzle(r.s), r.identity) << std::hex << r.s;
    }
}

TEST(Swizzle, Combinations) {
    // Two swizzles clash only where both use a channel. Here that is z alone, and both select 2
    // there; in the next line both use x, with 0 against 1.
    EXPECT_TRUE(scSwizzlesCompatible(Sw(0, 4, 2, 4), Sw(4, 1, 2, 4)));
    EXPECT_FALSE(scSwizzlesCompatible(Sw(0, 4, 2, 4), Sw(1, 4, 4, 4)));
    // The first must supply each select that the second uses, at the same position. The second
    // needs 1 in y and 3 in w; the next line leaves y of the first unused, so it no longer covers.
    EXPECT_TRUE(scSwizzleCovers(Sw(0, 1, 2, 3), Sw(4, 1, 4, 3)));
    EXPECT_FALSE(scSwizzleCovers(Sw(0, 4, 2, 3), Sw(4, 1, 4, 3)));
    // Only the unused channels are filled. x and z take 0 and 2 from the second swizzle, while y
    // and w keep their own 1 and 3.
    EXPECT_EQ(scSwizzleFillFrom(Sw(4, 1, 4, 3), Sw(0, 0, 2, 2)), Sw(0, 1, 2, 3));
    // The first used select is 2, and it goes into the unused x and z. The used w keeps its 1, so
    // the result need not be a replicate.
    EXPECT_EQ(scSwizzleReplicateFirst(Sw(4, 2, 4, 1)), Sw(2, 2, 2, 1));
    EXPECT_EQ(scSwizzleReplicateFirst(SC_SWIZZLE_NONE), SC_SWIZZLE_NONE);
    // Each used channel gets its own number and each unused one stays 4, whatever the old selects
    // were.
    EXPECT_EQ(scIdentityOnUsed(Sw(3, 4, 0, 1)), Sw(0, 4, 2, 3));
    EXPECT_EQ(scSwizzleClearUnflagged(Sw(3, 2, 1, 0), F(1, 0, 1, 0)), Sw(3, 4, 1, 4));
    // Used flags go by position and read flags by the source channel named. Sw(3, 4, 4, 0) is used
    // at x and w; Sw(3, 4, 4, 3) in the next line is used at the same two positions but reads w
    // alone.
    EXPECT_EQ(scSwizzleUsedFlags(Sw(3, 4, 4, 0)), F(1, 0, 0, 1));
    EXPECT_EQ(scSwizzleReadFlags(Sw(3, 4, 4, 3)), F(0, 0, 0, 1));
    // The masks follow the same split. In a mask byte 0 means written and 1 not written, so the
    // used x and z become 0 here. The two read masks below flag w and x, the channels that selects
    // 3 and 0 name, not the positions x, y and w that hold them.
    EXPECT_EQ(scSwizzleToMask(Sw(3, 4, 0, 4)), 0x01000100u);
    EXPECT_EQ(scSwizzleUsedMask(Sw(4, 1, 4, 4)), 0x01010001u);
    EXPECT_EQ(scSwizzleReadMask(Sw(3, 3, 4, 0)), 0x00010100u);
    EXPECT_EQ(scSwizzleSourceMask(Sw(3, 3, 4, 0)), 0x00010100u);
}

// With one common select the result is that select in all four channels. Otherwise each unused
// channel gets its own number: in Sw(4, 1, 4, 2) x becomes 0 and z becomes 2. An empty swizzle has
// no common select and so turns into the identity.
TEST(Swizzle, ReplicationInfo) {
    EXPECT_EQ(scSwizzleReplicationInfo(Sw(1, 4, 1, 4)), SC_SWIZZLE_YYYY);
    EXPECT_EQ(scSwizzleReplicationInfo(Sw(4, 1, 4, 2)), Sw(0, 1, 2, 2));
    EXPECT_EQ(scSwizzleReplicationInfo(SC_SWIZZLE_IDENTITY), SC_SWIZZLE_IDENTITY);
    EXPECT_EQ(scSwizzleReplicationInfo(SC_SWIZZLE_NONE), SC_SWIZZLE_IDENTITY);
}

// Bytes other than 0 and 1 are special states, and they must outlive the set operations. In the
// union the 3 in y stays although the other mask writes y plainly, and subtracting a mask from
// itself turns x and w to 1 but leaves the 3 in z.
TEST(WriteMaskWords, CombiningKeepsSpecialStates) {
    EXPECT_EQ(scMaskUnion(0x01010301, SC_MASK_ALL), 0x00000300u);
    EXPECT_EQ(scMaskIntersect(0x00020000, SC_MASK_NONE), 0x01020101u);
    EXPECT_EQ(scMaskSubtract(0x00030100, 0x00030100), 0x01030101u);
    EXPECT_EQ(scMaskSubtract(SC_MASK_ALL, SC_MASK_X), 0x00000001u);
}

TEST(WriteMaskWords, Queries) {
    struct Row {
        // Among the rows, the two that are not pure write w together with some of x, y and z.
        // Writing x, y and z without w is pure, and so is writing nothing.
        WriteMask m;
        bool pure;
        int32_t single, firstWritten, firstMasked;
        uint32_t count;
    };
    // The row 0x01010102 holds a special state in x. It counts as a written channel and is found
    // as the first written one, yet it is no single written channel, so single stays -1 while the
    // count is 1.
    const Row rows[] = {
        {SC_MASK_ALL, false, -1, 0, -1, 4}, {SC_MASK_W, true, 3, 3, 0, 1},
        {0x01000000, true, -1, 0, 3, 3},    {0x00010100, false, -1, 0, 1, 2},
        {SC_MASK_Z, true, 2, 2, 0, 1},      {0x01010102, true, -1, 0, 1, 1},
        {SC_MASK_NONE, true, -1, -1, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(scMaskIsPureVectorOrScalar(r.m), r.pure) << std::hex << r.m;
        EXPECT_EQ(scSingleWrittenChannel(r.m), r.single) << std::hex << r.m;
        EXPECT_EQ(scIsSingleChannelMask(r.m), r.single >= 0) << std::hex << r.m;
        EXPECT_EQ(scFirstWrittenChannel(r.m), r.firstWritten) << std::hex << r.m;
        EXPECT_EQ(scFirstMaskedChannel(r.m), r.firstMasked) << std::hex << r.m;
        EXPECT_EQ(scWrittenChannelCount(r.m), r.count) << std::hex << r.m;
    }
}

TEST(WriteMaskWords, FlagConversions) {
    // The 2 in z is a special state: it sets the flag here, because it differs from 1, but not in
    // the next line, which flags plain zero bytes only.
    EXPECT_EQ(scMaskToFlags(0x01020100), F(1, 0, 1, 0));
    EXPECT_EQ(scMaskZeroFlags(0x01020100), F(1, 0, 0, 0));
    // A flagged channel keeps its byte, special states included, and an unflagged one becomes 1.
    // So y and z keep 3 and 2, while x and w go from 0 to 1.
    EXPECT_EQ(scMaskFromFlags(0x00020300, F(0, 1, 1, 0)), 0x01020301u);
    EXPECT_EQ(scFlagsToMask(F(1, 0, 0, 1)), 0x00010100u);
    EXPECT_EQ(scFlagsToMask(0x00070000), SC_MASK_Z) << "any nonzero byte is a set flag";
    // The value bytes survive where the mask byte is 1. x and z are masked, which keeps 0x11 and
    // 0x33 and zeroes the other two.
    EXPECT_EQ(scSelectWhereMasked(0x00010001, 0x44332211), 0x00330011u);
    // Only plainly written channels get a select. The special state in z gives 4, although
    // scMaskToFlags would flag the same channel.
    EXPECT_EQ(scMaskToIdentitySwizzle(0x00020100), Sw(0, 4, 4, 3));
}

// The conversions look at every byte at once: bytes with the top bit set, 0xff and values next
// to the ones tested (0, 1, 3, 4) must not spill into their neighbours.
TEST(WriteMaskWords, ConversionsTakeEachByteAlone) {
    // Bytes 0x80, 0x00, 0xff, 0x01: a written channel is any byte but 1; zero only the second.
    EXPECT_EQ(scMaskToFlags(0x01ff0080), F(1, 1, 1, 0));
    EXPECT_EQ(scMaskZeroFlags(0x01ff0080), F(0, 1, 0, 0));
    EXPECT_EQ(scWrittenChannelCount(0x01ff0080), 3u);
    EXPECT_EQ(scMaskToFlags(0x81010100), F(1, 0, 0, 1)) << "0x81 is no 1";
    EXPECT_EQ(scMaskZeroFlags(0x00000000), SC_FLAGS_ALL);
    EXPECT_EQ(scMaskZeroFlags(0xffffffff), 0u);
    // Flags 0x80 (x) and 0xff (w) are set; y and z are not.
    EXPECT_EQ(scFlagsToMask(0xff000080), 0x00010100u);
    // The flagged x and w keep 0x00 and 0x02. The unflagged y and z become 1 even from 0x80 and
    // 0xff.
    EXPECT_EQ(scMaskFromFlags(0x02ff8000, 0xff000080), 0x02010100u);
    EXPECT_EQ(scSwizzleClearUnflagged(Sw(3, 0xff, 0x80, 2), 0xff000080), Sw(3, 4, 4, 2));
    // Selects 0-3 only: 4, 0x80, 0xff and 0xfc select nothing.
    EXPECT_EQ(scSwizzleUsedFlags(Sw(0x80, 3, 0xff, 0)), F(0, 1, 0, 1));
    EXPECT_EQ(scSwizzleUsedFlags(Sw(4, 0xfc, 2, 1)), F(0, 0, 1, 1));
    EXPECT_EQ(scSwizzleToMask(Sw(0x80, 3, 0xff, 0)), 0x00010001u);
    // Read channels: 0x83 and 0xff name no channel, though their low bits would.
    EXPECT_EQ(scSwizzleReadFlags(Sw(0x83, 2, 0xff, 0)), F(1, 0, 1, 0));
    // Select 1 comes up three times and still sets only the flag of y, so repeated selects must
    // not add up into a neighbouring byte.
    EXPECT_EQ(scSwizzleReadFlags(Sw(1, 1, 4, 1)), F(0, 1, 0, 0));
}

TEST(InstructionWords, SourceAndDefinitionQueries) {
    // The definition writes x and w (and holds a special state in z).
    const WriteMask def = 0x00020100;
    // The used selects are 3, 0 and 3, so they name w and x, both written. In the next line select
    // 1 names y, which the definition leaves alone, and one such select is enough to fail.
    EXPECT_TRUE(scSelectsAllWritten(def, Sw(3, 0, 4, 3)));
    EXPECT_FALSE(scSelectsAllWritten(def, Sw(3, 1, 4, 4)));
    EXPECT_TRUE(scSelectsAllWritten(def, Sw(2, 4, 4, 4))) << "a special state counts as written";
    // This is not the plain opposite of scSelectsAllWritten: each used select has to name an
    // unwritten channel. A swizzle that mixes y with a written channel gets false from either
    // query, and one that uses nothing gets true here.
    EXPECT_TRUE(scSelectsUnwritten(def, Sw(1, 1, 4, 4)));
    EXPECT_FALSE(scSelectsUnwritten(def, Sw(1, 4, 4, 0)));
    EXPECT_TRUE(scSelectsUnwritten(def, SC_SWIZZLE_NONE));

    // A channel counts as unwritten only if both masks say so, as z does here. x and y take the 0
    // of the first mask, and w takes the special 2 over the 1.
    EXPECT_EQ(scMergeMasks(0x01010000, 0x02010101), 0x02010000u);
    // Writing x only: every source keeps x and loses y, z and w.
    EXPECT_EQ(scClearSelectsOfMasked(Sw(2, 1, 0, 3), SC_MASK_X), Sw(2, 4, 4, 4));

    // The last argument changes the question. With false it asks whether the first mask writes a
    // channel that the second does not; with true, whether both write a common channel.
    EXPECT_TRUE(scMaskWritesOverlap(SC_MASK_Y, SC_MASK_X, false)) << "a writes y, which b leaves";
    EXPECT_FALSE(scMaskWritesOverlap(SC_MASK_X, SC_MASK_X, false));
    EXPECT_TRUE(scMaskWritesOverlap(SC_MASK_X, 0x01010000, true));
    EXPECT_FALSE(scMaskWritesOverlap(SC_MASK_Z, 0x01010000, true));
}

// ---- channel use ----

ChannelUseQuery Query(int32_t code, int32_t source, Swizzle swizzle = SC_SWIZZLE_IDENTITY) {
    // Value initialisation zeroes the fields not set below, such as payloadP0, caSample and the
    // target answers, so a test starts from the plain case and switches on just what it is about.
    ChannelUseQuery q{};
    q.code = code;
    q.opcode = OP_ADD_V;
    q.kind = OPK_BINARY;
    q.source = source;
    q.sourceCount = 2;
    q.sourceRegKind = 0;
    q.ownMask = SC_MASK_ALL;
    q.swizzle = swizzle;
    return q;
}

TEST(ChannelUse, ComponentWiseThroughTheSwizzle) {
    ChannelUseQuery q = Query(0, 1, Sw(1, 1, 3, 3));
    q.ownMask = 0x01000100;  // writes x and z
    // Needed channels are counted before the swizzle and read channels after it. The instruction
    // writes x and z, so those positions are needed, and their selects 1 and 3 turn them into y
    // and w of the source.
    EXPECT_EQ(scChannelsNeeded(q, q.ownMask), F(1, 0, 1, 0));
    EXPECT_EQ(scChannelsRead(q, SC_FLAGS_ALL), F(0, 1, 0, 1)) << "reads y and w of the source";
    EXPECT_EQ(scTrimmedSwizzle(q), Sw(1, 4, 3, 4));
    // The definition mask 0x00010001 writes y and w, exactly what is read. The next one writes y
    // only, so the read of w is not covered.
    EXPECT_TRUE(scReadsOnlyWritten(q, 0x00010001));
    EXPECT_FALSE(scReadsOnlyWritten(q, 0x01010001));
}

TEST(ChannelUse, RulesPerCode) {
    struct Row {
        int32_t code, opcode, source;
        ChannelFlags expected;
    };
    // The opcode matters for some codes only, which is why 5, 16 and 21 appear with several. For
    // the dot products under code 5, (source - 1) / 2 fits the channel: sources 2, 5 and 8 give 0,
    // 2 and 3, that is x, z and w. Code 99 has no rule of its own and answers all channels.
    const Row rows[] = {
        {1, OP_ADD_V, 1, F(0, 0, 0, 1)},       {1, OP_ADD_V, 3, F(0, 0, 1, 0)},
        {1, OP_ADD_V, 4, 0},                   {2, OP_ADD_V, 1, F(1, 1, 0, 1)},
        {3, OP_ADD_V, 3, F(0, 0, 1, 0)},       {3, OP_ADD_V, 1, F(1, 1, 0, 0)},
        {5, OP_DOT4_8S, 5, F(0, 0, 1, 0)},     {5, OP_DOT4_8S, 8, F(0, 0, 0, 1)},
        {5, OP_DOT4_8S, 9, 0},                 {5, OP_DOT4IEEE_8S, 2, F(1, 0, 0, 0)},
        {5, OP_ADD_V, 9, SC_FLAGS_ALL},        {7, OP_ADD_V, 2, F(1, 1, 1, 0)},
        {7, OP_ADD_V, 3, F(0, 0, 0, 1)},       {11, OP_ADD_V, 2, F(1, 0, 0, 0)},
        {13, OP_ADD_V, 2, F(1, 0, 0, 0)},      {13, OP_ADD_V, 1, SC_FLAGS_ALL},
        {14, OP_ADD_V, 2, F(1, 0, 0, 0)},      {14, OP_ADD_V, 4, 0},
        {16, OP_LDEXP_64, 1, F(1, 1, 0, 0)},   {16, OP_LDEXP_64, 2, F(1, 0, 0, 0)},
        {16, OP_FLT32_TO_FLT64, 1, F(1, 0, 0, 0)}, {16, OP_ADD_V, 1, F(1, 1, 0, 0)},
        {17, OP_ADD_V, 2, F(1, 1, 0, 0)},      {21, OP_SCATTER, 1, F(1, 1, 0, 0)},
        {21, OP_SCATTER, 4, SC_FLAGS_ALL},     {21, OP_SCATTER, 5, 0},
        {21, OP_ADD_V, 5, SC_FLAGS_ALL},       {99, OP_ADD_V, 1, SC_FLAGS_ALL},
    };
    for (const Row& r : rows) {
        ChannelUseQuery q = Query(r.code, r.source);
        q.opcode = r.opcode;
        // Only x of the result is wanted in each row, so an answer that flags other channels comes
        // from the rule of the code, not from the wanted mask.
        EXPECT_EQ(scChannelsNeeded(q, SC_MASK_X), r.expected) << "code " << r.code << " source " << r.source;
    }
}

TEST(ChannelUse, SpecialSourcesAndTargetDependentCodes) {
    // Code 0 reads component-wise and would need all four channels for SC_MASK_ALL. The register
    // kind of the source must win over that.
    ChannelUseQuery q = Query(0, 2);
    q.sourceRegKind = SC_REGKIND_SMB;
    EXPECT_EQ(scChannelsNeeded(q, SC_MASK_ALL), F(1, 0, 0, 0)) << "SMB sources need x alone";
    q.sourceRegKind = SC_REGKIND_TPL;
    EXPECT_EQ(scChannelsNeeded(q, SC_MASK_ALL), F(1, 0, 0, 0));

    ChannelUseQuery own = Query(6, 1);
    own.ownMask = 0x01020100;  // y and w not written; z in a special state
    EXPECT_EQ(scChannelsNeeded(own, SC_MASK_ALL), F(1, 0, 1, 0)) << "code 6 uses the instruction's own mask";

    ChannelUseQuery eight = Query(8, 1);
    EXPECT_EQ(scChannelsNeeded(eight, SC_MASK_Y), SC_FLAGS_ALL);
    eight.targetComponentWise = true;
    EXPECT_EQ(scChannelsNeeded(eight, SC_MASK_Y), F(0, 1, 0, 0));

    ChannelUseQuery twelve = Query(12, 1, Sw(0, 4, 2, 4));
    // The mask asks for x, z and w, but the swizzle leaves w unused, so w needs nothing from the
    // source.
    EXPECT_EQ(scChannelsNeeded(twelve, 0x00000100), F(1, 0, 1, 0));

    ChannelUseQuery fence = Query(19, 1);
    fence.kind = OPK_FENCE;
    EXPECT_EQ(scChannelsNeeded(fence, SC_MASK_X), SC_FLAGS_ALL);
    fence.payloadP0 = 1;
    EXPECT_EQ(scChannelsNeeded(fence, SC_MASK_X), F(1, 1, 1, 0));
}

TEST(ChannelUse, Fetches) {
    ChannelUseQuery q = Query(9, 1);
    q.opcode = OP_SAMPLE_L;
    q.kind = OPK_TEXTURE_FETCH;
    q.resourceDim = 8;
    EXPECT_EQ(scChannelsNeeded(q, SC_MASK_X), F(1, 0, 1, 0));
    q.resourceDim = 0;  // no resource
    EXPECT_EQ(scChannelsNeeded(q, SC_MASK_X), F(1, 1, 1, 0));
    q.targetQuery65 = true;
    EXPECT_EQ(scChannelsNeeded(q, SC_MASK_X), SC_FLAGS_ALL);
    // Put back so that the answers below come from the dimension and the sub-kind and not from
    // this query.
    q.targetQuery65 = false;
    q.resourceDim = 1;
    q.subKind = 0xB;
    EXPECT_EQ(scChannelsNeeded(q, SC_MASK_X), F(1, 1, 0, 1)) << "the sub-kind adds x, y and w";
    q.subKind = 0;
    q.resourceDim = 12;
    EXPECT_EQ(scChannelsNeeded(q, SC_MASK_X), SC_FLAGS_ALL) << "unknown dimension codes read everything";

    // The dimension is still 12, which has just answered every channel. The x alone below shows
    // that the CA sample rule is applied in spite of it; source equals sourceCount, which makes it
    // the last one.
    q.caSample = true;
    q.sourceCount = 2;
    q.source = 2;
    EXPECT_EQ(scChannelsNeeded(q, SC_MASK_ALL), F(1, 0, 0, 0)) << "the last source of a CA sample";

    ChannelUseQuery d = Query(9, 1);
    d.opcode = OP_DSX_V;
    d.resourceDim = 6;
    EXPECT_EQ(scChannelsNeeded(d, 0x01000100), F(1, 0, 1, 0)) << "derivatives read component-wise";
}

// The rule read through the real descriptors of the unified unit.
TEST(ChannelUse, ThroughTheOpcodeDescriptors) {
    OpcodeDescriptorTable table;
    // The table has to be built before Get is used in the loop.
    table.Build();
    const OpcodeTableView unified = scOpcodeTable(OpcodeUnit::Unified);
    struct Row {
        int32_t opcode, source;
        WriteMask mask;
        ChannelFlags expected;
    };
    const Row rows[] = {
        {OP_ADD_V, 1, 0x01000100, F(1, 0, 1, 0)},    // component-wise
        {OP_DOT4_8S, 5, SC_MASK_X, F(0, 0, 1, 0)},
        {OP_DOT4_8S, 8, SC_MASK_X, F(0, 0, 0, 1)},
        {OP_SCATTER, 1, SC_MASK_ALL, F(1, 1, 0, 0)},
        {OP_SCATTER, 4, SC_MASK_X, SC_FLAGS_ALL},
        {OP_LOAD, 2, SC_MASK_ALL, F(1, 0, 0, 0)},
        {OP_STORE, 1, SC_MASK_Y, F(0, 1, 0, 0)},
        {OP_DS_STORE, 1, SC_MASK_W, F(0, 0, 0, 1)},
        {OP_DS_LOAD, 2, SC_MASK_ALL, F(1, 1, 0, 0)},
    };
    for (const Row& r : rows) {
        ChannelUseQuery q{};
        // The descriptor provides what belongs to the opcode. The source number, source count, own
        // mask and swizzle belong to a single instruction, so they are filled in by hand; 8 covers
        // the highest source asked for.
        scChannelUseFromDescriptor(&q, *table.Get(r.opcode), unified);
        q.source = r.source;
        q.sourceCount = 8;
        q.ownMask = r.mask;
        q.swizzle = SC_SWIZZLE_IDENTITY;
        // The own mask and the wanted mask are the same here, so these rows do not tell the two
        // apart. The test with code 6 does that.
        EXPECT_EQ(scChannelsNeeded(q, r.mask), r.expected) << table.Get(r.opcode)->Name() << " source " << r.source;
    }
}

}  // namespace
