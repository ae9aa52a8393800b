// Read ports, constant reads and literals of one ALU group: which register channel and value each
// source slot reads, the read-order search, and the constant-file and literal limits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sc/compiler_test_client.h"
#include "sc/ir/channel_words.h"
#include "sc/compiler.h"
#include "sc/compiler_handle.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/vreg.h"
#include "sc/target/alu_read_ports.h"
#include "support/ir_test_compiler.h"

namespace {

constexpr Swizzle Sw(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 8 | z << 16 | w << 24; }
constexpr Swizzle kXXXX = Sw(0, 0, 0, 0);
constexpr Swizzle kXYZW = Sw(0, 1, 2, 3);
constexpr WriteMask Mask(bool x, bool y, bool z, bool w) {
    return (x ? 0u : 1u) | (y ? 0u : 1u) << 8 | (z ? 0u : 1u) << 16 | (w ? 0u : 1u) << 24;
}
constexpr uint32_t kHalf = 0x3F000000, kMinusOne = 0xBF800000, kTwo = 0x40000000, kThree = 0x40400000;

class AluReadPortsTest : public ::testing::Test {
protected:
    void SetUp() override { tc.BeginShader(); }

    // A value in general register r (all channels written).
    IRInst* Value(int32_t r, WriteMask mask = SC_MASK_ALL) {
        IRInst* d = tc.NewInst(OP_MOV_V);
        d->SetOperandRegNumber(0, r, RK_R);
        d->ops[0].select = mask;
        return d;
    }
    void ReadValue(IRInst* inst, int32_t i, IRInst* def, Swizzle sw) {
        inst->StoreSourceDef(i, def, tc.compiler());
        inst->SetOperandRegNumber(i, def->ops[0].number, def->DestKind());
        inst->SetSwizzle(i, sw);
    }
    void ReadConst(IRInst* inst, int32_t i, int32_t kind, int32_t number, Swizzle sw, IRInst* def = nullptr) {
        inst->StoreSourceDef(i, def, tc.compiler());
        inst->SetOperandRegNumber(i, number, kind);
        inst->SetSwizzle(i, sw);
    }
    // An instruction of the opcode whose sources read the given values with the given swizzles.
    IRInst* Op(int32_t opcode, std::initializer_list<std::pair<IRInst*, Swizzle>> srcs, WriteMask mask = SC_MASK_ALL) {
        IRInst* inst = tc.NewInst(opcode);
        inst->ops[0].select = mask;
        int32_t i = 1;
        for (const auto& s : srcs) ReadValue(inst, i++, s.first, s.second);
        return inst;
    }
    IRInst* FloatLiteral(int32_t kind, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
        IRInst* load = tc.NewInst(OP_IR_LOAD_CONST);
        load->SetOperandRegNumber(0, 0, kind);
        const uint32_t v[4] = {x, y, z, w};
        for (int32_t c = 0; c < 4; ++c) load->SetLiteralChannel(c, SC_LIT_FLOAT, v[c]);
        return load;
    }

    bool Collect(IRInst* x, IRInst* y, IRInst* z, IRInst* w, IRInst* t, IRInst* const prev[4] = nullptr,
                 IRInst* prevT = nullptr) {
        IRInst* const vec[4] = {x, y, z, w};
        std::memset(&table, 0x55, sizeof table);
        return scCollectGprReads(tc.compiler(), vec, t, prev, prevT, &table);
    }

    IrTestCompiler tc;
    GprReadTable table;
};

TEST_F(AluReadPortsTest, OrderTablesGiveTheCycleOfEachSource) {
    const int32_t v2[3] = {1, 2, 0}, v5[3] = {2, 1, 0}, s0[3] = {2, 1, 0}, s1[3] = {1, 2, 2}, s3[3] = {2, 2, 1};
    EXPECT_EQ(0, std::memcmp(VECTOR_READ_ORDERS[2], v2, sizeof v2));
    EXPECT_EQ(0, std::memcmp(VECTOR_READ_ORDERS[5], v5, sizeof v5));
    EXPECT_EQ(0, std::memcmp(SCALAR_READ_ORDERS[0], s0, sizeof s0));
    EXPECT_EQ(0, std::memcmp(SCALAR_READ_ORDERS[1], s1, sizeof s1));
    EXPECT_EQ(0, std::memcmp(SCALAR_READ_ORDERS[3], s3, sizeof s3));
    EXPECT_STREQ(scRegKindInfo(45).name, "CLI");
    EXPECT_STREQ(scRegKindInfo(72).name, "icb");
}

TEST_F(AluReadPortsTest, ConstantOnlyGroupNeedsNoRegisterReadAndTakesOrderZero) {
    IRInst* pos[5];
    for (int32_t p = 0; p < 5; ++p) {
        pos[p] = tc.NewInst(OP_ADD_V);
        ReadConst(pos[p], 1, RK_C, p, kXYZW);
        ReadConst(pos[p], 2, RK_K, 0, kXYZW, FloatLiteral(RK_K, kTwo, kTwo, kTwo, kTwo));
    }
    ASSERT_TRUE(Collect(pos[0], pos[1], pos[2], pos[3], pos[4]));
    for (int32_t slot : table.vector) EXPECT_EQ(slot, -1);
    EXPECT_EQ(table.scalar[0], -1);
    EXPECT_EQ(table.scalar[1], -1);
    EXPECT_EQ(table.constCycles, 2) << "both t sources come from the constant file";
    int32_t out[5] = {9, 9, 9, 9, 9};
    ASSERT_TRUE(scFindReadPortOrders(&table, out));
    for (int32_t o : out) EXPECT_EQ(o, 0);
}

TEST_F(AluReadPortsTest, ChannelHoldsAtMostThreeValuesAndTheyMustSpreadOverTheCycles) {
    IRInst* a = Value(1);
    IRInst* b = Value(2);
    IRInst* c = Value(3);
    IRInst* d = Value(4);
    // Three distinct x values: x reads a and b, y reads c from x too.
    IRInst* x = Op(OP_ADD_V, {{a, kXXXX}, {b, kXXXX}});
    IRInst* y = Op(OP_ADD_V, {{c, kXXXX}, {a, kXXXX}});
    ASSERT_TRUE(Collect(x, y, nullptr, nullptr, nullptr));
    EXPECT_EQ(table.vector[0], 0);
    EXPECT_EQ(table.vector[1], 1);
    EXPECT_EQ(table.vector[3], 2);
    EXPECT_EQ(table.vector[4], 0) << "the same value in the same channel shares its read id";
    int32_t out[5];
    ASSERT_TRUE(scFindReadPortOrders(&table, out));
    // x reads a, b in cycles 0, 1; y must put c in cycle 2 and a in cycle 0: order 4 (2, 0, 1).
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out[4], 0);

    // A fourth distinct value read from channel x does not fit.
    IRInst* z = Op(OP_ADD_V, {{d, kXXXX}, {a, kXXXX}});
    EXPECT_FALSE(Collect(x, y, z, nullptr, nullptr));
    // From another channel it does.
    IRInst* zy = Op(OP_ADD_V, {{d, Sw(1, 1, 1, 1)}, {a, kXXXX}});
    EXPECT_TRUE(Collect(x, y, zy, nullptr, nullptr));
    EXPECT_EQ(table.vector[6], 3 * 1 + 0);
}

TEST_F(AluReadPortsTest, OneValueReadByTwoPositionsClaimsOneCellWhicheverOrders) {
    IRInst* a = Value(1);
    IRInst* x = Op(OP_ADD_V, {{a, kXXXX}, {Value(2), Sw(1, 1, 1, 1)}});
    IRInst* y = Op(OP_MUL_V, {{Value(3), Sw(2, 2, 2, 2)}, {a, kXXXX}});
    ASSERT_TRUE(Collect(x, y, nullptr, nullptr, nullptr));
    ASSERT_EQ(table.vector[0], table.vector[4]);
    for (int32_t ox = 0; ox < 6; ++ox) {
        for (int32_t oy = 0; oy < 6; ++oy) {
            const int32_t orders[4] = {ox, oy, 0, 0};
            EXPECT_TRUE(scReadPortOrderFits(0, &table, orders)) << ox << " " << oy;
        }
    }
}

TEST_F(AluReadPortsTest, ScalarRegisterReadMustFollowItsConstantReads) {
    // t: source 1 a register, sources 2 and 3 from the constant file, which take cycles 0 and 1.
    IRInst* t = Op(OP_MULADD_V, {{Value(1), kXXXX}});
    ReadConst(t, 2, RK_C, 0, kXXXX);
    ReadConst(t, 3, RK_C, 1, kXXXX);
    ASSERT_TRUE(Collect(nullptr, nullptr, nullptr, nullptr, t));
    EXPECT_EQ(table.constCycles, 2);
    EXPECT_EQ(table.scalar[0], 0);
    const int32_t zero[4] = {0, 0, 0, 0};
    const bool fits[4] = {true, false, true, true};  // source 1 read in cycle 2, 1, 2, 2
    for (int32_t s = 0; s < 4; ++s) EXPECT_EQ(scReadPortOrderFits(s, &table, zero), fits[s]) << s;

    // A forwarded t source needs no register but is still not read before the constants.
    std::memset(&table, 0xFF, sizeof table);
    table.constCycles = 2;
    table.forwarded[0] = 1;
    table.forwarded[1] = table.forwarded[2] = 0;
    EXPECT_FALSE(scReadPortOrderFits(1, &table, zero));
    EXPECT_TRUE(scReadPortOrderFits(0, &table, zero));
}

TEST_F(AluReadPortsTest, DifferentReadsInOneCellConflict) {
    std::memset(&table, 0xFF, sizeof table);
    table.constCycles = 0;
    std::memset(table.forwarded, 0, sizeof table.forwarded);
    table.vector[0] = 0;  // x slot 0 reads value 0 of channel x
    table.vector[3] = 1;  // y slot 0 reads value 1 of channel x
    const int32_t same[4] = {0, 0, 0, 0}, apart[4] = {0, 2, 0, 0};
    EXPECT_FALSE(scReadPortOrderFits(0, &table, same));
    EXPECT_TRUE(scReadPortOrderFits(0, &table, apart));
    // t slots under scalar order 1 read sources 2 and 3 in one cycle: two values of one channel clash.
    table.scalar[1] = 6;
    table.scalar[2] = 7;
    EXPECT_FALSE(scReadPortOrderFits(1, &table, apart));
    EXPECT_TRUE(scReadPortOrderFits(0, &table, apart));
    int32_t out[5] = {7, 7, 7, 7, 7};
    // Three z values in t behind one constant: order 0 reads source 3 in the constant's cycle and
    // every other order puts two of them in one cycle.
    table.scalar[0] = 8;
    table.constCycles = 1;
    EXPECT_FALSE(scFindReadPortOrders(&table, out));
    EXPECT_EQ(out[0], 7) << "untouched on failure";
}

// The search answers with the first combination, scalar order outermost and then x, y, z, w, that
// every read fits, or none: the same answer as trying each of the 4 x 6^4 combinations in turn.
// Random tables over few channels (most of them clash somewhere, many have no combination at all),
// with constant cycles and forwarded t sources.
TEST(AluReadPortSearch, FindsTheFirstCombinationThatFitsInSearchOrder) {
    std::mt19937 rng(20261230);
    int32_t found = 0, none = 0;
    for (int32_t trial = 0; trial < 3000; ++trial) {
        GprReadTable table;
        const int32_t channels = 1 + static_cast<int32_t>(rng() % 3);
        const uint32_t density = 2 + rng() % 7;  // of 8: how many slots read a register
        auto read = [&]() -> int32_t {
            if (rng() % 8 >= density) return -1;
            return 3 * static_cast<int32_t>(rng() % channels) + static_cast<int32_t>(rng() % 3);
        };
        for (int32_t& slot : table.vector) slot = read();
        for (int32_t& slot : table.scalar) slot = read();
        table.constCycles = static_cast<int32_t>(rng() % 3);
        for (uint8_t& f : table.forwarded) f = rng() % 4 == 0;

        int32_t want[5] = {-1, -1, -1, -1, -1};
        bool wantFits = false;
        for (int32_t s = 0; s < 4 && !wantFits; ++s)
            for (int32_t c = 0; c < 6 * 6 * 6 * 6 && !wantFits; ++c) {
                const int32_t v[4] = {c / 216, c / 36 % 6, c / 6 % 6, c % 6};
                if (!scReadPortOrderFits(s, &table, v)) continue;
                wantFits = true;
                for (int32_t p = 0; p < 4; ++p) want[p] = v[p];
                want[4] = s;
            }
        int32_t out[5] = {-1, -1, -1, -1, -1};
        ASSERT_EQ(scFindReadPortOrders(&table, out), wantFits) << "trial " << trial;
        for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(out[k], want[k]) << "trial " << trial << " order " << k;
        ++(wantFits ? found : none);
    }
    // Both answers occur often enough to matter.
    EXPECT_GT(found, 300);
    EXPECT_GT(none, 300);
}

TEST_F(AluReadPortsTest, ForwardedResultsAndMixesNeedNoRead) {
    IRInst* p = Value(1, Mask(true, false, false, false));  // previous group's x result
    IRInst* pt = Value(2);                                   // previous group's t result
    IRInst* const prev[4] = {p, nullptr, nullptr, nullptr};
    IRInst* x = Op(OP_ADD_V, {{p, kXXXX}, {pt, kXXXX}});
    IRInst* y = Op(OP_ADD_V, {{p, Sw(1, 1, 1, 1)}, {Value(3), kXXXX}});  // p's y is not forwarded
    IRInst* t = Op(OP_ADD_V, {{pt, Sw(2, 2, 2, 2)}, {p, kXXXX}});
    ASSERT_TRUE(Collect(x, y, nullptr, nullptr, t, prev, pt));
    EXPECT_EQ(table.vector[0], -1);
    EXPECT_EQ(table.vector[1], -1);
    EXPECT_EQ(table.vector[3], 3 * 1 + 0);
    EXPECT_EQ(table.scalar[0], -1);
    EXPECT_EQ(table.scalar[1], -1);
    EXPECT_EQ(table.forwarded[0], 1);
    EXPECT_EQ(table.forwarded[1], 1);
    EXPECT_EQ(table.forwarded[2], 0);

    // A MIX reads as its source 1; a MIX channel from the constant file is a constant cycle of t.
    IRInst* v = Value(5);
    IRInst* mix = Op(OP_MIX, {{v, kXYZW}});
    IRInst* cmix = tc.NewInst(OP_MIX);
    ReadConst(cmix, 1, RK_C, 4, kXYZW);
    IRInst* x2 = Op(OP_ADD_V, {{mix, Sw(2, 2, 2, 2)}, {v, Sw(2, 2, 2, 2)}});
    IRInst* t2 = Op(OP_ADD_V, {{cmix, kXXXX}, {mix, kXXXX}});
    ASSERT_TRUE(Collect(x2, nullptr, nullptr, nullptr, t2));
    EXPECT_EQ(table.vector[0], 3 * 2 + 0);
    EXPECT_EQ(table.vector[1], -1) << "slot 1 shares slot 0's read of the same value and channel";
    EXPECT_EQ(table.constCycles, 1);
    EXPECT_EQ(table.scalar[0], -1);
    EXPECT_EQ(table.scalar[1], 0);
}

TEST_F(AluReadPortsTest, SlotChannelFollowsThePositionTheOpcodeAndTheResultChannel) {
    IRInst* a = Value(1);
    IRInst* b = Value(2);
    // A single-channel result (y) issued in x reads the first select.
    IRInst* moved = Op(OP_ADD_V, {{a, Sw(4, 3, 4, 4)}, {b, Sw(4, 2, 4, 4)}}, Mask(false, true, false, false));
    ASSERT_TRUE(Collect(moved, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(table.vector[0], 3 * 3 + 0);
    EXPECT_EQ(table.vector[1], 3 * 2 + 0);
    // In its own position it reads its own component.
    ASSERT_TRUE(Collect(nullptr, moved, nullptr, nullptr, nullptr));
    EXPECT_EQ(table.vector[3], 3 * 3 + 0);
    // A select of 4 or more reads nothing.
    IRInst* none = Op(OP_ADD_V, {{a, Sw(5, 6, 4, 4)}, {b, Sw(6, 5, 4, 4)}});
    ASSERT_TRUE(Collect(none, none, none, none, nullptr));
    for (int32_t slot : table.vector) EXPECT_EQ(slot, -1);

    // 64-bit operations read channel pairs: component 1 in x and z, 0 in y and w ...
    IRInst* add64 = Op(OP_ADD_64, {{a, kXYZW}, {b, kXYZW}});
    ASSERT_TRUE(Collect(add64, add64, add64, add64, nullptr));
    EXPECT_EQ(table.vector[0], 3 * 1 + 0);
    EXPECT_EQ(table.vector[3], 3 * 0 + 0);
    EXPECT_EQ(table.vector[6], 3 * 1 + 0);
    EXPECT_EQ(table.vector[9], 3 * 0 + 0);
    // ... but source 1 of FLT32_TO_FLT64 component 0 in x and y, 2 in z and w.
    IRInst* cvt = Op(OP_FLT32_TO_FLT64, {{a, Sw(3, 2, 1, 0)}});
    ASSERT_TRUE(Collect(cvt, cvt, cvt, cvt, nullptr));
    EXPECT_EQ(table.vector[0], 3 * 3);
    EXPECT_EQ(table.vector[3], 3 * 3);
    EXPECT_EQ(table.vector[6], 3 * 1);
    EXPECT_EQ(table.vector[9], 3 * 1);

    // DOT4_8S: position p reads sources 2p + 1 and 2p + 2 in slots 0 and 1.
    IRInst* dot = tc.NewInst(OP_DOT4_8S);
    for (int32_t i = 1; i <= 8; ++i) ReadValue(dot, i, Value(10 + i), kXYZW);
    ASSERT_TRUE(Collect(dot, dot, dot, dot, nullptr));
    for (int32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(table.vector[3 * p], 3 * p + 0) << p;
        EXPECT_EQ(table.vector[3 * p + 1], 3 * p + 1) << p;
        EXPECT_EQ(table.vector[3 * p + 2], -1) << p;
    }
}

// ---- constant reads and literals ----

struct ConstState {
    int32_t literalCount = 0;
    GroupLiteral literals[ALU_GROUP_LITERALS] = {};
    int32_t constCount = 0;
    int32_t keys[ALU_GROUP_CONST_READS] = {};
    int32_t channels[ALU_GROUP_CONST_READS] = {};
    uint8_t known[16] = {};
    uint32_t values[ALU_GROUP_CONST_READS] = {};

    void Add(int32_t key, int32_t channel, bool isKnown = false, uint32_t value = 0) {
        keys[constCount] = key;
        channels[constCount] = channel;
        known[constCount] = isKnown;
        values[constCount++] = value;
    }
    bool Check(bool pairRule, int32_t extra = 0) {
        return scCheckReadPortsWithRule(&literalCount, literals, constCount, keys, channels, known, values, extra,
                                        pairRule);
    }
};

TEST(AluConstantReads, HardwareReadLimitAndPairRule) {
    struct Read {
        int32_t key, channel;
    };
    const struct {
        std::initializer_list<Read> reads;
        bool fitsPlain, fitsPaired;
    } cases[] = {
        {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, true, false},
        {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}}, false, false},
        {{{0, 0}, {0, 2}, {1, 0}}, true, false},  // c0.x, c0.z, c1.x: three pairs
        {{{0, 0}, {0, 1}, {1, 2}}, true, true},   // c0.x, c0.y, c1.z: two pairs
        {{{0, 0}, {0, 1}, {1, 2}, {1, 3}}, true, true},
    };
    for (const auto& c : cases) {
        for (bool pair : {false, true}) {
            ConstState s;
            for (const Read& r : c.reads) s.Add(r.key, r.channel);
            EXPECT_EQ(s.Check(pair), pair ? c.fitsPaired : c.fitsPlain) << c.reads.size() << " pair " << pair;
            EXPECT_EQ(s.literalCount, 0);
        }
    }
}

TEST(AluConstantReads, KnownValuesBecomeLiteralsWhenReadsRunOut) {
    // Under the pair rule c0.x and c1.x take both pairs; c2.x (known 2.0) becomes a literal.
    ConstState s;
    s.Add(0, 0);
    s.Add(1, 0);
    s.Add(2, 0, true, kTwo);
    s.literals[0].placeholder = 1;  // left over from an earlier trial placement
    ASSERT_TRUE(s.Check(true));
    ASSERT_EQ(s.literalCount, 1);
    EXPECT_EQ(s.literals[0].value, kTwo);
    EXPECT_EQ(s.literals[0].placeholder, 0u) << "a stale placeholder flag is not carried into the new entry";
    // Without the rule it is an ordinary read.
    ConstState plain = s;
    plain.literalCount = 0;
    ASSERT_TRUE(plain.Check(false));
    EXPECT_EQ(plain.literalCount, 0);

    // A literal already in the list serves it; a full list (counting the extra slots) fails.
    ConstState served = s;
    served.literalCount = 1;
    ASSERT_TRUE(served.Check(true, 3));
    EXPECT_EQ(served.literalCount, 1);
    ConstState full = s;
    full.literalCount = 1;
    full.literals[0].value = kThree;
    EXPECT_FALSE(full.Check(true, 3));
    // Known reads are admitted in (key, channel) order: c5.y wins the last read, c7.x needs a literal.
    ConstState sorted;
    sorted.Add(0, 0);
    sorted.Add(1, 0);
    sorted.Add(2, 0);
    sorted.Add(7, 0, true, kThree);
    sorted.Add(5, 1, true, kTwo);
    ASSERT_TRUE(sorted.Check(false));
    ASSERT_EQ(sorted.literalCount, 1);
    EXPECT_EQ(sorted.literals[0].value, kThree);
}

TEST(AluConstantReads, PairRuleHoldsOnKindTenAndTheSecondGeneration) {
    const struct {
        int32_t kind;
        bool pairRule;
    } kinds[] = {{SC_TARGET_IXAR_1A, false}, {SC_TARGET_IXAR_2AC, false}, {SC_TARGET_IXAR_2B, true},
                 {SC_TARGET_UNIFIED_2, true}, {SC_TARGET_OBEL_1, false}};
    for (const auto& k : kinds) {
        TestCompilerClient client;
        CompilerCreateInfo info = client.Info(-1, 0);
        info.explicitTargetKind = k.kind;
        CompilerCreateOut out{};
        CompilerHandle* handle = scCreateCompiler(&info, &out, SC_INTERFACE_VERSION);
        ASSERT_NE(handle, nullptr) << k.kind;
        Target* target = handle->compiler->CurrentTarget();
        EXPECT_EQ(scTargetHasConstantPairRule(target), k.pairRule) << k.kind;
        // c0.x, c0.z and c1.x: three channel pairs.
        ConstState s;
        s.Add(0, 0);
        s.Add(0, 2);
        s.Add(1, 0);
        EXPECT_EQ(scCheckReadPorts(&s.literalCount, s.literals, s.constCount, s.keys, s.channels, s.known, s.values, 0,
                                   target),
                  !k.pairRule)
            << k.kind;
        scDestroyCompiler(handle);
    }
    EXPECT_FALSE(scTargetHasConstantPairRule(nullptr));
}

class AluConstantCollectTest : public AluReadPortsTest {
protected:
    bool Add(IRInst* inst, int32_t extra = 0) {
        return scCollectConstantReadsFor(inst, &s.literalCount, s.literals, &s.constCount, s.keys, s.channels,
                                         s.known, s.values, extra, tc.compiler(), nullptr);
    }
    IRInst* ReadsConsts(int32_t opcode, std::initializer_list<std::pair<IRInst*, Swizzle>> srcs) {
        IRInst* inst = tc.NewInst(opcode);
        int32_t i = 1;
        for (const auto& src : srcs) ReadConst(inst, i++, src.first->DestKind(), 0, src.second, src.first);
        return inst;
    }
    ConstState s;
};

TEST_F(AluConstantCollectTest, LiteralsTakeSlotsUnlessInline) {
    const struct {
        int32_t opcode;
        uint32_t type;
        uint32_t value;
        int32_t slots;
    } cases[] = {
        {OP_ADD_V, SC_LIT_FLOAT, kHalf, 0},      {OP_ADD_V, SC_LIT_FLOAT, kMinusOne, 0},
        {OP_ADD_V, SC_LIT_FLOAT, kTwo, 1},       {OP_ADD_V, SC_LIT_INT, 1, 1},  // 1 is no inline float
        {OP_MOVA_INT, SC_LIT_INT, 2, 1},         {OP_MOVA_INT, SC_LIT_INT, 0xFFFFFFFF, 0},
        {OP_MOV_V, SC_LIT_INT, 1, 0},            {OP_MOV_V, SC_LIT_FLOAT, 1, 1},
    };
    for (const auto& c : cases) {
        s = ConstState{};
        IRInst* load = tc.NewInst(OP_IR_LOAD_CONST);
        load->SetOperandRegNumber(0, 0, RK_K);
        for (int32_t ch = 0; ch < 4; ++ch) load->SetLiteralChannel(ch, c.type, c.value);
        ASSERT_TRUE(Add(ReadsConsts(c.opcode, {{load, kXYZW}})));
        EXPECT_EQ(s.literalCount, c.slots) << c.opcode << " " << std::hex << c.value;
        EXPECT_EQ(s.constCount, 0);
    }
}

TEST_F(AluConstantCollectTest, GroupLiteralsAreSharedAndLimitedToFour) {
    IRInst* lits = FloatLiteral(RK_K, kTwo, kThree, 0x40800000, 0x40A00000);
    IRInst* enc = FloatLiteral(RK_ENC, kTwo, 0x40C00000, kHalf, kHalf);
    ASSERT_TRUE(Add(ReadsConsts(OP_ADD_V, {{lits, Sw(0, 1, 0, 1)}, {enc, Sw(0, 0, 2, 3)}})));
    EXPECT_EQ(s.literalCount, 2) << "2.0 shared by both loads";
    ASSERT_TRUE(Add(ReadsConsts(OP_MUL_V, {{lits, Sw(2, 2, 2, 2)}})));
    EXPECT_EQ(s.literalCount, 3);
    ASSERT_TRUE(Add(ReadsConsts(OP_MUL_V, {{enc, Sw(1, 1, 1, 1)}})));
    EXPECT_EQ(s.literalCount, 4);
    EXPECT_FALSE(Add(ReadsConsts(OP_MUL_V, {{lits, Sw(3, 3, 3, 3)}})));

    // Extra slots held by other instructions count against the four.
    s = ConstState{};
    EXPECT_FALSE(Add(ReadsConsts(OP_MUL_V, {{lits, kXXXX}}), 4));
    s = ConstState{};
    EXPECT_TRUE(Add(ReadsConsts(OP_MUL_V, {{lits, kXXXX}}), 3));
}

// A source in SSA form names only its definition (its own kind is RK_NONE): the definition's
// destination kind says whether the read takes a literal word or a constant-file read.
TEST_F(AluConstantCollectTest, SourcesNamingOnlyTheirDefinitionAreCounted) {
    IRInst* lits = FloatLiteral(RK_K, kTwo, kThree, 0x40800000, 0x40A00000);
    IRInst* c1 = tc.NewInst(OP_IR_LOAD_CONST);
    c1->SetOperandRegNumber(0, 1, RK_C);
    IRInst* add = tc.NewInst(OP_ADD_V);
    for (int32_t i = 1; i <= 2; ++i) {
        add->StoreSourceDef(i, i == 1 ? lits : c1, tc.compiler());
        add->Operand(i).kind = RK_NONE;
        add->Operand(i).number = -1;
        add->SetSwizzle(i, kXYZW);
    }
    ASSERT_TRUE(Add(add));
    EXPECT_EQ(s.literalCount, 4);
    ASSERT_EQ(s.constCount, 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.keys[i], 1) << "c1 is keyed by its register";
        EXPECT_EQ(s.channels[i], i);
    }
    // A fifth literal word does not fit beside them.
    IRInst* mul = tc.NewInst(OP_MULLO_INT);
    IRInst* four = tc.NewInst(OP_IR_LOAD_CONST);
    four->SetOperandRegNumber(0, 2, RK_K);
    four->SetLiteralChannel(0, SC_LIT_INT, 4);
    mul->StoreSourceDef(2, four, tc.compiler());
    mul->Operand(2).kind = RK_NONE;
    mul->SetSwizzle(2, kXXXX);
    EXPECT_FALSE(Add(mul));
}

TEST_F(AluConstantCollectTest, RunTimeLiteralTakesOnePlaceholderSlot) {
    IRInst* placeholder = tc.NewInst(OP_IR_LOAD_CONST);
    placeholder->SetOperandRegNumber(0, 0, RK_K);
    ASSERT_TRUE(Add(ReadsConsts(OP_ADD_V, {{placeholder, kXYZW}, {placeholder, Sw(1, 1, 1, 1)}})));
    ASSERT_EQ(s.literalCount, 1);
    EXPECT_EQ(s.literals[0].placeholder, 1u);
    EXPECT_EQ(s.literals[0].value, 0u);
    // Its value 0 is not a literal a later 0-valued read could share (0 is inline anyway), and a
    // literal of another value gets its own entry.
    ASSERT_TRUE(Add(ReadsConsts(OP_ADD_V, {{FloatLiteral(RK_K, kTwo, kTwo, kTwo, kTwo), kXXXX}})));
    EXPECT_EQ(s.literalCount, 2);
}

TEST_F(AluConstantCollectTest, ConstantFileReadsAreKeyedAndDeduplicated) {
    IRInst* a = tc.NewInst(OP_MULADD_V);
    ReadConst(a, 1, RK_C, 3, kXYZW);
    ReadConst(a, 2, RK_C, 3, Sw(0, 0, 0, 0));  // c3.x again
    ReadConst(a, 3, RK_R, 1, kXYZW, Value(1));  // a register: no constant read
    ASSERT_TRUE(Add(a));
    ASSERT_EQ(s.constCount, 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.keys[i], 3);
        EXPECT_EQ(s.channels[i], i);
    }
    // A fifth distinct read fails the group.
    IRInst* b = tc.NewInst(OP_MOV_V);
    ReadConst(b, 1, RK_C, 4, kXXXX);
    EXPECT_FALSE(Add(b));

    // Reads through index registers: keyed by the index instruction, CBI and CLI never equal.
    s = ConstState{};
    // Index instruction ids 0 and 256 would meet if the kinds were only offset by 256 and 512.
    IRInst* index = Value(9);
    index->id = 0;
    IRInst* other = Value(10);
    other->id = 256;
    IRInst* cbiDef = tc.NewInst(OP_MOV_V);
    cbiDef->SetOperandRegNumber(0, 0, RK_CBI);
    cbiDef->indexInstr = other;
    IRInst* cliDef = tc.NewInst(OP_MOV_V);
    cliDef->SetOperandRegNumber(0, 0, 45);
    cliDef->indexInstr = index;
    IRInst* cbi = tc.NewInst(OP_MOV_V);
    ReadConst(cbi, 1, RK_CBI, 0, kXXXX, cbiDef);
    IRInst* cli = tc.NewInst(OP_MOV_V);
    ReadConst(cli, 1, 45, 0, kXXXX, cliDef);
    ASSERT_TRUE(Add(cbi));
    ASSERT_TRUE(Add(cli));
    ASSERT_EQ(s.constCount, 2);
    EXPECT_NE(s.keys[0], s.keys[1]);
    EXPECT_GE(s.keys[0], 256);
    EXPECT_GE(s.keys[1], 256);
}

TEST_F(AluConstantCollectTest, KnownConstantValuesAndMixSources) {
    // A C register whose channels are known: inline values need nothing, others are known reads.
    IRInst* known = FloatLiteral(RK_C, 0x3F800000, kTwo, kTwo, kTwo);
    known->SetOperandRegNumber(0, 6, RK_C);
    IRInst* inst = tc.NewInst(OP_MUL_V);
    ReadConst(inst, 1, RK_C, 6, Sw(0, 1, 1, 1), known);
    ASSERT_TRUE(Add(inst));
    ASSERT_EQ(s.constCount, 1);
    EXPECT_EQ(s.keys[0], 6);
    EXPECT_EQ(s.channels[0], 1);
    EXPECT_EQ(s.known[0], 1);
    EXPECT_EQ(s.values[0], kTwo);

    // A MIX is looked through when its source 1 reads the constant file, else skipped.
    s = ConstState{};
    IRInst* cmix = tc.NewInst(OP_MIX);
    ReadConst(cmix, 1, RK_C, 8, Sw(4, 2, 4, 4));
    IRInst* rmix = Op(OP_MIX, {{Value(1), kXYZW}});
    IRInst* user = Op(OP_ADD_V, {{cmix, Sw(1, 0, 1, 1)}, {rmix, kXYZW}});
    ASSERT_TRUE(Add(user));
    ASSERT_EQ(s.constCount, 1) << "channel x of the MIX selects nothing";
    EXPECT_EQ(s.keys[0], 8);
    EXPECT_EQ(s.channels[0], 2) << "MIX channel y reads z of its constant";
}

TEST_F(AluConstantCollectTest, ListFullOfDistinctReadsFailsInsteadOfOverflowing) {
    // Known reads sharing one literal value fit; past the list's capacity the group is refused.
    IRInst* loads[ALU_GROUP_CONST_READS + 1];
    for (int32_t i = 0; i <= ALU_GROUP_CONST_READS; ++i) {
        loads[i] = FloatLiteral(RK_C, kTwo, kTwo, kTwo, kTwo);
        loads[i]->SetOperandRegNumber(0, 20 + i, RK_C);
    }
    for (int32_t i = 0; i < ALU_GROUP_CONST_READS / 3; ++i) {
        IRInst* inst = tc.NewInst(OP_MULADD_V);
        for (int32_t k = 0; k < 3; ++k) ReadConst(inst, k + 1, RK_C, 20 + 3 * i + k, kXXXX, loads[3 * i + k]);
        ASSERT_TRUE(Add(inst)) << i;
    }
    EXPECT_EQ(s.constCount, ALU_GROUP_CONST_READS);
    EXPECT_EQ(s.literalCount, 1);
    IRInst* more = tc.NewInst(OP_MOV_V);
    ReadConst(more, 1, RK_C, 20 + ALU_GROUP_CONST_READS, kXXXX, loads[ALU_GROUP_CONST_READS]);
    EXPECT_FALSE(Add(more));
    EXPECT_EQ(s.constCount, ALU_GROUP_CONST_READS);
}

}  // namespace
