// The three four-byte channel words and the channel-use rule.
//
// WriteMask (destination), Swizzle (source) and ChannelFlags hold one byte per channel, x in the
// lowest byte, and travel by value as 32-bit integers. Mask bytes: 0 written, 1 not written, 2 and 3
// special channel states that every combining operation leaves alone. Swizzle bytes: 0 to 3 the
// source channel, 4 not used. Flags: nonzero set; results are 0 or 1. Nothing here allocates.
#pragma once

#include <cstdint>

#include "sc/ir/opcode_table.h"

class CFG;
class IRInst;
class OpcodeDescriptor;
struct IROperand;

using WriteMask = uint32_t;
using Swizzle = uint32_t;
using ChannelFlags = uint32_t;

constexpr Swizzle SC_SWIZZLE_IDENTITY = 0x03020100;
constexpr Swizzle SC_SWIZZLE_NONE = 0x04040404;
constexpr Swizzle SC_SWIZZLE_XXXX = 0x00000000;
constexpr Swizzle SC_SWIZZLE_YYYY = 0x01010101;
constexpr Swizzle SC_SWIZZLE_ZZZZ = 0x02020202;
constexpr Swizzle SC_SWIZZLE_WWWW = 0x03030303;
constexpr uint8_t SC_SELECT_UNUSED = 4;

constexpr WriteMask SC_MASK_ALL = 0x00000000;
constexpr WriteMask SC_MASK_NONE = 0x01010101;
constexpr WriteMask SC_MASK_X = 0x01010100;
constexpr WriteMask SC_MASK_Y = 0x01010001;
constexpr WriteMask SC_MASK_Z = 0x01000101;
constexpr WriteMask SC_MASK_W = 0x00010101;

constexpr ChannelFlags SC_FLAGS_NONE = 0;
constexpr ChannelFlags SC_FLAGS_ALL = 0x01010101;

constexpr uint32_t scByte(uint32_t word, uint32_t c) { return (word >> (8 * c)) & 0xFF; }
constexpr uint32_t scWithByte(uint32_t word, uint32_t c, uint32_t v) {
    return (word & ~(0xFFu << (8 * c))) | ((v & 0xFF) << (8 * c));
}
// Flags word from four booleans, x first.
constexpr ChannelFlags scFlags(bool x, bool y, bool z, bool w) {
    return (x ? 1u : 0u) | (y ? 0x100u : 0u) | (z ? 0x10000u : 0u) | (w ? 0x1000000u : 0u);
}

// ---- Swizzle operations ----
// byte c = outer[inner[c]] where inner[c] is 0 to 3, else inner[c].
Swizzle scComposeSwizzle(Swizzle outer, Swizzle inner);
bool scIsReplicateSwizzle(Swizzle s);
int32_t scFirstUsedSelect(Swizzle s);
int32_t scReplicatedSelect(Swizzle s);
inline int32_t scCommonSelect(Swizzle s) { return scReplicatedSelect(s); }
bool scSwizzlesCompatible(Swizzle a, Swizzle b);
bool scSwizzleCovers(Swizzle a, Swizzle b);
Swizzle scSwizzleFillFrom(Swizzle a, Swizzle b);
Swizzle scSwizzleReplicateFirst(Swizzle s);
// A form the pixel encoder can state: the replicate of the common select, or s with unused channels
// selecting themselves. No used channel gives the identity.
Swizzle scSwizzleReplicationInfo(Swizzle s);
bool scIsIdentitySwizzle(Swizzle s);
Swizzle scIdentityOnUsed(Swizzle s);
Swizzle scSwizzleClearUnflagged(Swizzle s, ChannelFlags flags);
ChannelFlags scSwizzleUsedFlags(Swizzle s);
ChannelFlags scSwizzleReadFlags(Swizzle s);
WriteMask scSwizzleToMask(Swizzle s);
WriteMask scSwizzleUsedMask(Swizzle s);
WriteMask scSwizzleReadMask(Swizzle s);
inline WriteMask scSwizzleSourceMask(Swizzle s) { return scSwizzleReadMask(s); }

// ---- WriteMask operations ----
WriteMask scMaskIntersect(WriteMask m1, WriteMask m2);
WriteMask scMaskUnion(WriteMask m1, WriteMask m2);
WriteMask scMaskSubtract(WriteMask m1, WriteMask m2);
bool scMaskIsPureVectorOrScalar(WriteMask m);
int32_t scSingleWrittenChannel(WriteMask m);
bool scIsSingleChannelMask(WriteMask m);
int32_t scFirstWrittenChannel(WriteMask m);
int32_t scFirstMaskedChannel(WriteMask m);
ChannelFlags scMaskToFlags(WriteMask m);
ChannelFlags scMaskZeroFlags(WriteMask m);
WriteMask scMaskFromFlags(WriteMask m, ChannelFlags flags);
WriteMask scFlagsToMask(ChannelFlags flags);
uint32_t scSelectWhereMasked(WriteMask m, uint32_t v);
Swizzle scMaskToIdentitySwizzle(WriteMask m);
// Number of bytes that are not 1 (channels written, special states included).
uint32_t scWrittenChannelCount(WriteMask m);

// ---- instruction queries on the words they read ----
// The IR instruction's queries (IRInst::WritesChannel, scSourceChannelsUnwritten, scMergeMasksInto,
// scClearSelectsOfMaskedChannels, scWritesOverlap, ...) are these applied to its operands' words.
// The definition (mask defMask) writes none of the channels that the swizzle selects.
bool scSelectsUnwritten(WriteMask defMask, Swizzle s);
// The definition writes every channel that the swizzle selects.
bool scSelectsAllWritten(WriteMask defMask, Swizzle s);
// b with every byte of c that is not 1 copied over it.
WriteMask scMergeMasks(WriteMask b, WriteMask c);
// s with 4 in every channel whose mask byte is 1.
Swizzle scClearSelectsOfMasked(Swizzle s, WriteMask m);
// Whether a provides a channel that b leaves in place; for b an output-index projection, whether
// both write a common channel.
bool scMaskWritesOverlap(WriteMask a, WriteMask b, bool bIsOutputIndexProjection);

// ---- channel use ----
// Register kinds whose sources are read in x alone.
constexpr int32_t SC_REGKIND_SMB = 64;
constexpr int32_t SC_REGKIND_TPL = 71;

// What the channel-use rule needs to know of an instruction and one of its sources. The IR
// instruction fills it from its descriptor, operands, payload, resource record and target.
struct ChannelUseQuery {
    int32_t code;            // OpcodeDescriptor::ChannelUse on the current target
    int32_t opcode;          // the descriptor's IR opcode
    int32_t kind;            // the descriptor's kind
    uint32_t subKind;        // OpcodeDescriptor::ExtraReadChannels: bit 0 x, 1 y, 3 w
    bool caSample;           // IRInst::IsCaSample
    int32_t sourceCount;     // IRInst::SourceCount
    int32_t source;          // i, 1-based
    int32_t sourceRegKind;   // kind of the source's definition's destination, else of its register
    WriteMask ownMask;       // the instruction's destination mask
    Swizzle swizzle;         // source i's Swizzle
    int32_t resourceDim;     // dimension code of the fetch's resource; 0 when it has none
    uint32_t payloadP0;      // payload word P0 (the FENCE rule)
    bool targetComponentWise;  // the target's flags have TGF_COMPONENT_WISE_READS
    bool targetQuery65;        // the target's slot 65
};

// Fills what the descriptor says of the opcode (channel-use code on the unit's table, opcode, kind,
// sub-kind, CA sample); the instruction adds its own operand, payload and target words.
void scChannelUseFromDescriptor(ChannelUseQuery* q, const OpcodeDescriptor& d, OpcodeTableView table);

// The channels, by destination position in source i's Swizzle, that the instruction needs from
// source i when it writes the channels of mask.
ChannelFlags scChannelsNeeded(const ChannelUseQuery& q, WriteMask mask);
// The source channels (after the Swizzle) that source i reads for the destination channels in flags.
ChannelFlags scChannelsRead(const ChannelUseQuery& q, ChannelFlags flags);
// q.swizzle with 4 in every position the instruction does not need for its own mask.
Swizzle scTrimmedSwizzle(const ChannelUseQuery& q);
// Every channel source i reads is written by a definition with mask defMask.
bool scReadsOnlyWritten(const ChannelUseQuery& q, WriteMask defMask);
// The coordinate channels a fetch reads of a resource of the dimension code.
ChannelFlags scFetchCoordChannels(int32_t dim);

// ---- the rule on an instruction ----
// The instruction's words fill the query: its descriptor on the current target's opcode table, its
// operands and payload, the declared dimension of its resource and the target's answers. Source i
// must exist; cfg is the instruction's flow graph.
void scChannelUseOf(ChannelUseQuery* q, const IRInst* inst, int32_t i, CFG* cfg);
// scChannelsNeeded, scChannelsRead, scTrimmedSwizzle and scReadsOnlyWritten of the instruction's
// source i; the trim stores the new swizzle in the operand and returns it.
ChannelFlags scSourceChannelsNeeded(const IRInst* inst, int32_t i, CFG* cfg, WriteMask mask);
ChannelFlags scSourceReadFlags(const IRInst* inst, int32_t i, ChannelFlags flags, CFG* cfg);
IROperand& scTrimSourceSwizzle(IRInst* inst, int32_t i, CFG* cfg);
bool scSourceReadsOnlyWritten(const IRInst* inst, int32_t i, const IRInst* def, CFG* cfg);

// ---- the instruction queries on the words of IR instructions ----
// The definition of source i (which must have one) writes none / every channel source i selects.
bool scSourceChannelsUnwritten(const IRInst* inst, int32_t i);
bool scSourceChannelsAllWritten(const IRInst* inst, int32_t i);
// a's destination mask := b's with every written byte of c's copied over it.
void scMergeMasksInto(IRInst* a, const IRInst* b, const IRInst* c);
// Every source swizzle selects nothing in the channels the destination does not write.
void scClearSelectsOfMaskedChannels(IRInst* inst);
// a provides a channel b leaves in place (for b an output-index projection: both write a channel).
bool scWritesOverlap(const IRInst* a, const IRInst* b);
