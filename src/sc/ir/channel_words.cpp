/*
 * Works out which channels an instruction writes, selects and needs, using arithmetic on packed
 * 32-bit words. The lower layer treats masks, swizzles and flags byte by byte, in a loop or all
 * four at once. Above it, the channel-use rule switches on a code in a filled query and returns
 * the swizzle positions one source needs; the read, trim and written tests build on that answer.
 * The last layer fills the query from an IR instruction and applies the same rule. No state is
 * kept between calls, but a query must be filled before the rule reads it.
 */
#include "sc/ir/channel_words.h"

#include <cassert>

#include "sc/ir/cfg.h"
#include "sc/ir/ir_context.h"
#include "sc/ir/ir_inst.h"
#include "sc/ir/ir_opcodes.h"
#include "sc/ir/opcode_descriptor.h"
#include "sc/target/target.h"

namespace {

// The flag of channel c alone, indexed by a select value, so the index must be 0 to 3.
constexpr uint32_t kFlag[4] = {0x1u, 0x100u, 0x10000u, 0x1000000u};

bool FlagSet(ChannelFlags f, uint32_t c) { return scByte(f, c) != 0; }
bool IsSelect(uint32_t b) { return b <= 3; }
bool IsSpecial(uint32_t b) { return b == 2 || b == 3; }

// The four bytes of a word at once. 1 in each byte of w that is not zero, 0 in the others: the low
// seven bits of a byte plus 0x7f reach its top bit (and never carry out of it) unless they are all
// zero.
constexpr uint32_t kOnes = 0x01010101u;
// The OR with w itself catches a byte of 0x80, whose low seven bits are zero. For w = 0x00800403
// the sum is 0x7f7f8382, the OR gives 0x7fff8783, and the result is 0x00010101.
constexpr uint32_t NonzeroBytes(uint32_t w) {
    return ((w | ((w & 0x7f7f7f7fu) + 0x7f7f7f7fu)) & 0x80808080u) >> 7;
}
// Each byte of NonzeroBytes is 0 or 1, so the XOR with ones flips it.
constexpr uint32_t ZeroBytes(uint32_t w) { return NonzeroBytes(w) ^ kOnes; }
// 0xff over each byte of w that is not zero.
constexpr uint32_t NonzeroByteMask(uint32_t w) { return NonzeroBytes(w) * 0xffu; }
// 1 in each byte of a swizzle that selects a channel (0-3).
constexpr uint32_t SelectBytes(Swizzle s) { return ZeroBytes(s & 0xfcfcfcfcu); }

}  // namespace

// Gives the single swizzle equal to applying outer first and inner to its result. With outer
// 0x00010203 and inner 0x04040100, x takes outer's byte 0 (3), y its byte 1 (2), and z and w stay
// unused: 0x04040203.
Swizzle scComposeSwizzle(Swizzle outer, Swizzle inner) {
    Swizzle r = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t in = scByte(inner, c);
        r = scWithByte(r, c, IsSelect(in) ? scByte(outer, in) : in);
    }
    return r;
}

// A swizzle with no used channel counts as a replicate, because the comparison with first is then
// never reached.
bool scIsReplicateSwizzle(Swizzle s) {
    int32_t first = scFirstUsedSelect(s);
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t b = scByte(s, c);
        if (b != SC_SELECT_UNUSED && static_cast<int32_t>(b) != first) return false;
    }
    return true;
}

// Returns the select value, not the position it was found at: 0x04040204 gives 2, although the
// used position is y. The result is -1 when all four positions are unused.
int32_t scFirstUsedSelect(Swizzle s) {
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(s, c) != SC_SELECT_UNUSED) return static_cast<int32_t>(scByte(s, c));
    }
    return -1;
}

// The result -1 covers two cases, no used channel and used channels that differ, so a caller
// cannot tell them apart.
int32_t scReplicatedSelect(Swizzle s) {
    int32_t first = scFirstUsedSelect(s);
    if (first < 0 || !scIsReplicateSwizzle(s)) return -1;
    return first;
}

// An unused position on either side agrees with anything: 0x04040100 and 0x04020104 are
// compatible, since y is the one position both use and both select 1 there.
bool scSwizzlesCompatible(Swizzle a, Swizzle b) {
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t x = scByte(a, c), y = scByte(b, c);
        if (x != SC_SELECT_UNUSED && y != SC_SELECT_UNUSED && x != y) return false;
    }
    return true;
}

// Not symmetric: a may use more positions than b, but a position b uses and a leaves unused fails,
// because 4 differs from b's select.
bool scSwizzleCovers(Swizzle a, Swizzle b) {
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t y = scByte(b, c);
        if (y != SC_SELECT_UNUSED && scByte(a, c) != y) return false;
    }
    return true;
}

// Where both use a position, a wins. If the two are compatible, the result covers both of them.
Swizzle scSwizzleFillFrom(Swizzle a, Swizzle b) {
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(a, c) == SC_SELECT_UNUSED) a = scWithByte(a, c, scByte(b, c));
    }
    return a;
}

// Used positions keep their selects, so the result is a replicate only if s was one: 0x04020404
// becomes 0x02020202, but 0x04020104 becomes 0x01020101.
Swizzle scSwizzleReplicateFirst(Swizzle s) {
    int32_t first = scFirstUsedSelect(s);
    if (first < 0) return s;
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(s, c) == SC_SELECT_UNUSED) s = scWithByte(s, c, static_cast<uint32_t>(first));
    }
    return s;
}

Swizzle scSwizzleReplicationInfo(Swizzle s) {
    int32_t v = scReplicatedSelect(s);
    // The multiplication copies the select into all four bytes, for example 2 into 0x02020202. A
    // mixed swizzle falls through to the loop, where 0x04000104 becomes 0x03000100.
    if (v >= 0) return 0x01010101u * static_cast<uint32_t>(v);
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(s, c) == SC_SELECT_UNUSED) s = scWithByte(s, c, c);
    }
    return s;
}

bool scIsIdentitySwizzle(Swizzle s) {
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t b = scByte(s, c);
        if (b != SC_SELECT_UNUSED && b != c) return false;
    }
    return true;
}

// Keeps which positions are used and discards what they select: 0x04000304 becomes 0x04020104.
Swizzle scIdentityOnUsed(Swizzle s) {
    Swizzle r = 0;
    for (uint32_t c = 0; c < 4; ++c) r = scWithByte(r, c, scByte(s, c) != SC_SELECT_UNUSED ? c : SC_SELECT_UNUSED);
    return r;
}

// Any nonzero flag byte keeps its select. Identity with flags 0x00000101 gives 0x04040100.
Swizzle scSwizzleClearUnflagged(Swizzle s, ChannelFlags flags) {
    const uint32_t keep = NonzeroByteMask(flags);
    return (s & keep) | (SC_SELECT_UNUSED * kOnes & ~keep);
}

// Flags by destination position, unlike scSwizzleReadFlags, which flags the source channels
// selected. For 0x04040000 this gives 0x00000101 and the other 0x00000001.
ChannelFlags scSwizzleUsedFlags(Swizzle s) { return SelectBytes(s); }

ChannelFlags scSwizzleReadFlags(Swizzle s) {
    ChannelFlags f = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t b = scByte(s, c);
        if (IsSelect(b)) f |= kFlag[b];
    }
    return f;
}

// Selects 0 to 3 become written and other bytes unwritten. scSwizzleUsedMask differs for bytes
// above 4, which it takes as used.
WriteMask scSwizzleToMask(Swizzle s) { return SelectBytes(s) ^ kOnes; }

WriteMask scSwizzleUsedMask(Swizzle s) {
    WriteMask m = 0;
    for (uint32_t c = 0; c < 4; ++c) m = scWithByte(m, c, scByte(s, c) != SC_SELECT_UNUSED ? 0 : 1);
    return m;
}

WriteMask scSwizzleReadMask(Swizzle s) { return scFlagsToMask(scSwizzleReadFlags(s)); }

// A channel is removed only where m2 holds exactly 1, so a special state in m2 removes nothing.
// With m1 0x00020000 and m2 0x01010100 the result is 0x01020100: y and w go, and z keeps its
// special 2.
WriteMask scMaskIntersect(WriteMask m1, WriteMask m2) {
    for (uint32_t c = 0; c < 4; ++c) {
        if (!IsSpecial(scByte(m1, c)) && scByte(m2, c) == 1) m1 = scWithByte(m1, c, 1);
    }
    return m1;
}

// Only a plain 0 in m2 adds a channel; its special states are not carried over.
WriteMask scMaskUnion(WriteMask m1, WriteMask m2) {
    for (uint32_t c = 0; c < 4; ++c) {
        if (!IsSpecial(scByte(m1, c)) && scByte(m2, c) == 0) m1 = scWithByte(m1, c, 0);
    }
    return m1;
}

// Equal bytes turn into 1, which removes a channel written by both and leaves one unwritten by
// both as it was. SC_MASK_ALL minus SC_MASK_X gives 0x00000001.
WriteMask scMaskSubtract(WriteMask m1, WriteMask m2) {
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t b = scByte(m1, c);
        if (!IsSpecial(b) && b == scByte(m2, c)) m1 = scWithByte(m1, c, 1);
    }
    return m1;
}

// False exactly when w is plainly written together with at least one of x, y and z. Special states
// count here as not written, and a mask that writes nothing passes.
bool scMaskIsPureVectorOrScalar(WriteMask m) {
    bool xyzAllNonzero = scByte(m, 0) != 0 && scByte(m, 1) != 0 && scByte(m, 2) != 0;
    return xyzAllNonzero || scByte(m, 3) != 0;
}

// The whole word is compared, so a special state in any byte gives -1, as do several written
// channels or none.
int32_t scSingleWrittenChannel(WriteMask m) {
    static constexpr WriteMask kSingle[4] = {SC_MASK_X, SC_MASK_Y, SC_MASK_Z, SC_MASK_W};
    for (int32_t c = 0; c < 4; ++c) {
        if (m == kSingle[c]) return c;
    }
    return -1;
}

bool scIsSingleChannelMask(WriteMask m) { return scSingleWrittenChannel(m) >= 0; }

// Special states count as written here, so 0x01010201 gives 1.
int32_t scFirstWrittenChannel(WriteMask m) {
    for (int32_t c = 0; c < 4; ++c) {
        if (scByte(m, c) != 1) return c;
    }
    return -1;
}

int32_t scFirstMaskedChannel(WriteMask m) {
    for (int32_t c = 0; c < 4; ++c) {
        if (scByte(m, c) == 1) return c;
    }
    return -1;
}

// Bytes that are not 1 are written channels.
ChannelFlags scMaskToFlags(WriteMask m) { return NonzeroBytes(m ^ kOnes); }

// Flags plain writes alone, where scMaskToFlags also flags special states: 0x02010000 gives
// 0x00000101 here and 0x01000101 there.
ChannelFlags scMaskZeroFlags(WriteMask m) { return ZeroBytes(m); }

// Flagged channels keep their mask byte, special states included; the others become unwritten.
WriteMask scMaskFromFlags(WriteMask m, ChannelFlags flags) {
    const uint32_t keep = NonzeroByteMask(flags);
    return (m & keep) | (kOnes & ~keep);
}

// Yields bytes of 0 and 1 only, so special states do not survive a trip from mask to flags and
// back.
WriteMask scFlagsToMask(ChannelFlags flags) { return ZeroBytes(flags); }

uint32_t scSelectWhereMasked(WriteMask m, uint32_t v) {
    uint32_t r = 0;
    for (uint32_t c = 0; c < 4; ++c) r = scWithByte(r, c, scByte(m, c) == 1 ? scByte(v, c) : 0);
    return r;
}

// Special states give an unused select, the same as unwritten channels.
Swizzle scMaskToIdentitySwizzle(WriteMask m) {
    Swizzle r = 0;
    for (uint32_t c = 0; c < 4; ++c) r = scWithByte(r, c, scByte(m, c) == 0 ? c : SC_SELECT_UNUSED);
    return r;
}

// Each flag byte is 0 or 1, so the number of set bits is the number of channels.
uint32_t scWrittenChannelCount(WriteMask m) { return static_cast<uint32_t>(__builtin_popcount(scMaskToFlags(m))); }

// A special state in defMask counts as written. A swizzle that selects nothing passes both this
// test and scSelectsAllWritten, so the two are not opposites.
bool scSelectsUnwritten(WriteMask defMask, Swizzle s) {
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t b = scByte(s, c);
        if (IsSelect(b) && scByte(defMask, b) != 1) return false;
    }
    return true;
}

bool scSelectsAllWritten(WriteMask defMask, Swizzle s) {
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t b = scByte(s, c);
        if (IsSelect(b) && scByte(defMask, b) == 1) return false;
    }
    return true;
}

// Special states in c replace b's byte too, even a plain write. Merging SC_MASK_X with SC_MASK_Y
// gives 0x01010000.
WriteMask scMergeMasks(WriteMask b, WriteMask c) {
    for (uint32_t k = 0; k < 4; ++k) {
        if (scByte(c, k) != 1) b = scWithByte(b, k, scByte(c, k));
    }
    return b;
}

Swizzle scClearSelectsOfMasked(Swizzle s, WriteMask m) {
    for (uint32_t c = 0; c < 4; ++c) {
        if (scByte(m, c) == 1) s = scWithByte(s, c, SC_SELECT_UNUSED);
    }
    return s;
}

// The flag reverses the test on b. With SC_MASK_X for both masks the result is false normally, as
// b replaces the x that a provides, and true for a projection, as both write x.
bool scMaskWritesOverlap(WriteMask a, WriteMask b, bool bIsOutputIndexProjection) {
    for (uint32_t c = 0; c < 4; ++c) {
        bool aWrites = scByte(a, c) != 1;
        bool bSide = bIsOutputIndexProjection ? scByte(b, c) != 1 : scByte(b, c) == 1;
        if (aWrites && bSide) return true;
    }
    return false;
}

// ---- channel use ----

ChannelFlags scFetchCoordChannels(int32_t dim) {
    // Indexed by dimension code. The needed channels are not always a leading run: code 8 needs x
    // and z without y, and code 10 needs x, y and w.
    static constexpr ChannelFlags kCoords[12] = {
        scFlags(1, 1, 1, 0),  // 0
        scFlags(1, 0, 0, 0),  // 1
        scFlags(1, 1, 0, 0),  // 2
        scFlags(1, 1, 1, 0),  // 3
        scFlags(1, 1, 1, 0),  // 4
        scFlags(1, 1, 0, 0),  // 5
        scFlags(1, 1, 1, 1),  // 6
        scFlags(1, 0, 0, 0),  // 7
        scFlags(1, 0, 1, 0),  // 8
        scFlags(1, 1, 1, 0),  // 9
        scFlags(1, 1, 0, 1),  // 10
        scFlags(1, 1, 1, 1),  // 11
    };
    // A dimension code the table lacks reads every coordinate: needing too much is safe, too little
    // would let the optimiser drop a live channel.
    if (dim < 0 || dim > 11) return SC_FLAGS_ALL;
    return kCoords[dim];
}

namespace {

constexpr ChannelFlags X = scFlags(1, 0, 0, 0);
constexpr ChannelFlags Y = scFlags(0, 1, 0, 0);
constexpr ChannelFlags Z = scFlags(0, 0, 1, 0);
constexpr ChannelFlags W = scFlags(0, 0, 0, 1);
constexpr ChannelFlags ALL = SC_FLAGS_ALL;

ChannelFlags FetchChannels(const ChannelUseQuery& q, WriteMask mask) {
    // The last source of such a fetch is not a coordinate, so this test must come before the
    // dimension lookup.
    if (q.caSample && q.source == q.sourceCount) return X;
    int32_t opcode = q.opcode;
    // Derivatives work channel by channel and have no use for the resource's dimension.
    if (opcode == OP_DSX_V || opcode == OP_DSX || opcode == OP_DSY_V || opcode == OP_DSY) return scMaskZeroFlags(mask);
    ChannelFlags r = scFetchCoordChannels(q.resourceDim);
    if (q.resourceDim == 0 && q.targetQuery65) r |= W;
    // The descriptor's extra channels are added whatever the dimension: dimension 1 with subKind
    // 0x8 needs x and w.
    if (q.subKind & 0x8) r |= W;
    if (q.subKind & 0x1) r |= X;
    if (q.subKind & 0x2) r |= Y;
    return r;
}

}  // namespace

// Writes five fields and leaves the others as they were, so the caller must set those before the
// rule reads them.
void scChannelUseFromDescriptor(ChannelUseQuery* q, const OpcodeDescriptor& d, OpcodeTableView table) {
    q->code = d.ChannelUse(table);
    q->opcode = d.Opcode();
    q->kind = d.Kind();
    q->subKind = d.ExtraReadChannels();
    q->caSample = d.IsCaSample();
}

ChannelFlags scChannelsNeeded(const ChannelUseQuery& q, WriteMask mask) {
    const int32_t i = q.source;
    // Tested before the code, so these register kinds override every rule below. Operand 0, the
    // destination, is excluded.
    if (i > 0 && (q.sourceRegKind == SC_REGKIND_SMB || q.sourceRegKind == SC_REGKIND_TPL)) return X;
    // Special states in the mask ask for nothing in a component-wise rule, because only bytes of 0
    // are flagged.
    const ChannelFlags componentWise = scMaskZeroFlags(mask);
    switch (q.code) {
    case 0:
    case 18: return componentWise;
    case 1:
        switch (i) {
        case 1: return W;
        case 2: return X;
        case 3: return Z;
        default: return SC_FLAGS_NONE;
        }
    case 2: return X | Y | W;
    case 3: return i == 3 ? Z : X | Y;
    case 4: return X | Y | Z;
    case 5:
        if (q.opcode == OP_DOT4_8S || q.opcode == OP_DOT4IEEE_8S) {
            static constexpr ChannelFlags kPairs[4] = {X, Y, Z, W};
            // The eight sources come in pairs, one pair for each channel: sources 1 and 2 need x,
            // and source 5 gives index (5 - 1) / 2 = 2, so z.
            return i >= 1 && i <= 8 ? kPairs[(i - 1) / 2] : SC_FLAGS_NONE;
        }
        return ALL;
    // Source 1 follows the instruction's own mask rather than the mask argument, so asking about
    // fewer channels does not shrink the answer.
    case 6: return i == 1 ? scMaskToFlags(q.ownMask) : ALL;
    case 7: return i <= 2 ? X | Y | Z : W;
    case 8: return q.targetComponentWise ? componentWise : ALL;
    case 9: return FetchChannels(q, mask);
    case 10:
    case 15: return ALL;
    case 11:
    case 20: return X;
    // Component-wise, but a position whose select is unused is left out. It is the one rule here
    // that looks at the swizzle.
    case 12: {
        ChannelFlags r = 0;
        for (uint32_t c = 0; c < 4; ++c) {
            if (scByte(mask, c) == 0 && scByte(q.swizzle, c) != SC_SELECT_UNUSED) r |= 1u << (8 * c);
        }
        return r;
    }
    case 13: return i == 2 ? X : ALL;
    case 14:
        switch (i) {
        case 1: return componentWise;
        case 2: return X;
        case 3: return ALL;
        default: return SC_FLAGS_NONE;
        }
    case 16:
        if (q.opcode == OP_LDEXP_64) return i == 1 ? X | Y : X;
        if (q.opcode == OP_FLT32_TO_FLT64) return X;
        return X | Y;
    case 17: return i == 2 ? X | Y : ALL;
    case 19:
        // The narrower need holds only for a fence with a nonzero first payload word; otherwise
        // all channels are needed.
        if (q.kind == OPK_FENCE && q.payloadP0 != 0) {
            if (i == 1) return X | Y | Z;
            if (i == 2) return X;
        }
        return ALL;
    case 21:
        if (q.opcode == OP_SCATTER) {
            switch (i) {
            case 1: return X | Y;
            case 2: return Z;
            case 3: return W;
            case 4: return ALL;
            default: return SC_FLAGS_NONE;
            }
        }
        return ALL;
    // An unknown code needs everything, which can keep a channel too many but never drops one in
    // use.
    default: return ALL;
    }
}

// Goes from destination channels to needed positions, then through the swizzle to source channels.
// For code 0 with own mask 0x01010000, swizzle 0x04040302 and flag x, the mask narrows to
// 0x01010100, position x is needed, and its select 2 gives 0x00010000, the source's z.
ChannelFlags scChannelsRead(const ChannelUseQuery& q, ChannelFlags flags) {
    ChannelFlags needed = scChannelsNeeded(q, scMaskFromFlags(q.ownMask, flags));
    ChannelFlags r = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t s = scByte(q.swizzle, c);
        if (FlagSet(needed, c) && IsSelect(s)) r |= kFlag[s];
    }
    return r;
}

Swizzle scTrimmedSwizzle(const ChannelUseQuery& q) {
    return scSwizzleClearUnflagged(q.swizzle, scChannelsNeeded(q, q.ownMask));
}

bool scReadsOnlyWritten(const ChannelUseQuery& q, WriteMask defMask) {
    // All flags leave the instruction's own mask unchanged, so this covers everything the source
    // reads. A source that reads nothing passes.
    ChannelFlags read = scChannelsRead(q, SC_FLAGS_ALL);
    for (uint32_t c = 0; c < 4; ++c) {
        if (FlagSet(read, c) && scByte(defMask, c) == 1) return false;
    }
    return true;
}

// ---- on instructions ----

namespace {

// The query as far as the rule of the instruction's channel-use code reads it: the words every rule
// may read, the target's flag for code 8 and the fetch's words for code 9; the others stay zero.
void ChannelUseForRule(ChannelUseQuery* q, const IRInst* inst, int32_t i, CFG* cfg, IRContext* ctx) {
    const OpcodeDescriptor& d = *inst->desc;
    q->code = d.ChannelUse(ctx->IrOpcodeTable());
    q->opcode = d.Opcode();
    q->kind = d.Kind();
    const IROperand& op = inst->Operand(i);
    q->source = i;
    // A linked definition decides the kind, and the operand's own register kind is used only
    // without one.
    q->sourceRegKind = op.def ? op.def->DestKind() : op.kind;
    q->ownMask = inst->ops[0].select;
    q->swizzle = op.select;
    q->payloadP0 = inst->payload[0];
    q->subKind = 0;
    q->caSample = false;
    q->sourceCount = 0;
    q->targetComponentWise = false;
    // Only fetches read the resource word; for other instructions P1 holds something else.
    q->resourceDim = 0;
    q->targetQuery65 = false;
    if (q->code == 8) q->targetComponentWise = (ctx->IrTargetFlags() & TGF_COMPONENT_WISE_READS) != 0;
    if (q->code == 9) {
        q->subKind = d.ExtraReadChannels();
        q->caSample = d.IsCaSample();
        q->sourceCount = inst->SourceCount();
        // The dimension comes from the flow graph's resource record, found through the payload
        // word of the fetch.
        q->resourceDim = cfg->ResourceDimension(static_cast<int32_t>(inst->payload[PW_RESOURCE_INDEX]));
        q->targetQuery65 = ctx->IrTargetFetchReadsW();
    }
}

void RuleQuery(ChannelUseQuery* q, const IRInst* inst, int32_t i, CFG* cfg) {
    // Operand 0 passes this check, although the rules number sources from 1.
    assert(i >= 0 && i < inst->OperandCapacity() && "channel use of a source that does not exist");
    ChannelUseForRule(q, inst, i, cfg, scIRContext(cfg->compiler));
}

}  // namespace

void scChannelUseOf(ChannelUseQuery* q, const IRInst* inst, int32_t i, CFG* cfg) {
    assert(i >= 0 && i < inst->OperandCapacity() && "channel use of a source that does not exist");
    IRContext* ctx = scIRContext(cfg->compiler);
    ChannelUseForRule(q, inst, i, cfg, ctx);
    // These fields are set after ChannelUseForRule, which zeroes them for codes that do not need
    // them. The resource dimension and slot 65 answer still stay zero unless the code is 9.
    q->subKind = inst->desc->ExtraReadChannels();
    q->caSample = inst->desc->IsCaSample();
    q->sourceCount = inst->SourceCount();
    q->targetComponentWise = (ctx->IrTargetFlags() & TGF_COMPONENT_WISE_READS) != 0;
}

// The rules read only what ChannelUseForRule fills for their code.
ChannelFlags scSourceChannelsNeeded(const IRInst* inst, int32_t i, CFG* cfg, WriteMask mask) {
    // The query starts uninitialised; RuleQuery writes all of its fields before the rule runs.
    ChannelUseQuery q;
    RuleQuery(&q, inst, i, cfg);
    return scChannelsNeeded(q, mask);
}

ChannelFlags scSourceReadFlags(const IRInst* inst, int32_t i, ChannelFlags flags, CFG* cfg) {
    ChannelUseQuery q;
    RuleQuery(&q, inst, i, cfg);
    return scChannelsRead(q, flags);
}

// The trim follows the current destination mask and overwrites the select, so dropped selects are
// lost: widening the mask later does not bring them back.
IROperand& scTrimSourceSwizzle(IRInst* inst, int32_t i, CFG* cfg) {
    ChannelUseQuery q;
    RuleQuery(&q, inst, i, cfg);
    IROperand& op = inst->Operand(i);
    op.select = scTrimmedSwizzle(q);
    return op;
}

// The definition is given by the caller and need not be the one linked to source i.
bool scSourceReadsOnlyWritten(const IRInst* inst, int32_t i, const IRInst* def, CFG* cfg) {
    ChannelUseQuery q;
    RuleQuery(&q, inst, i, cfg);
    return scReadsOnlyWritten(q, def->ops[0].select);
}

// Looks at every select in the swizzle without asking the channel-use rule, so a position the
// instruction does not need still counts until the swizzle is trimmed.
bool scSourceChannelsUnwritten(const IRInst* inst, int32_t i) {
    const IRInst* def = inst->SourceDef(i);
    assert(def && "source without a definition");
    return scSelectsUnwritten(def->ops[0].select, inst->Swizzle(i));
}

bool scSourceChannelsAllWritten(const IRInst* inst, int32_t i) {
    const IRInst* def = inst->SourceDef(i);
    assert(def && "source without a definition");
    return scSelectsAllWritten(def->ops[0].select, inst->Swizzle(i));
}

// Both masks are read before the store, so a may be the same instruction as b or c.
void scMergeMasksInto(IRInst* a, const IRInst* b, const IRInst* c) {
    a->ops[0].select = scMergeMasks(b->ops[0].select, c->ops[0].select);
}

// Clears by position for all sources alike, without the channel-use rule, so it fits instructions
// whose sources are read component-wise.
void scClearSelectsOfMaskedChannels(IRInst* inst) {
    const WriteMask mask = inst->ops[0].select;
    const int32_t n = inst->SourceCount();
    // The second bound stops the loop at the operands that exist, should the source count exceed
    // the capacity.
    for (int32_t i = 1; i <= n && i < inst->OperandCapacity(); ++i) {
        inst->SetSwizzle(i, scClearSelectsOfMasked(inst->Swizzle(i), mask));
    }
}

// The order of arguments matters: b alone is asked whether it is a projection, and the normal test
// is not symmetric.
bool scWritesOverlap(const IRInst* a, const IRInst* b) {
    return scMaskWritesOverlap(a->ops[0].select, b->ops[0].select, b->IsOutputIndexProjection());
}
