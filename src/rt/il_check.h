// Opcode check of an IL token stream before it is compiled: every opcode must be known, meant for
// the device's instruction set and laid out as the IL opcode table says; a stream that reads the
// constant files directly is refused. Only the table in src/il is consulted.
#ifndef KIV_RT_IL_CHECK_H
#define KIV_RT_IL_CHECK_H

#include <stdint.h>

// Results of rtCheckILOpcodes.
enum : uint32_t {
    RT_IL_ACCEPTED = 0,
    RT_IL_REFUSED = 1,
    RT_IL_UNSUPPORTED = 2,  // accepted, but an opcode is marked unsupported
};

// Texts rtCheckILOpcodes hands back; the compile front keeps them as its compile message.
extern const char* const kILMsgUnknownOpcode;
extern const char* const kILMsgWrongArchitecture;
extern const char* const kILMsgUnsupportedOpcode;
extern const char* const kILMsgConstantFile;

// The IL_ARCH_* bit of an image machine; 0 for machines that run no IL.
uint32_t rtILArchBit(uint32_t machine);

// Scans `sizeBytes` bytes of tokens (any alignment) from token 2 on. Returns RT_IL_ACCEPTED,
// RT_IL_UNSUPPORTED or RT_IL_REFUSED. When the scan has something to say, *message is set to one
// of the kILMsg* texts (static storage); otherwise it is left as it was. `message` may be null.
uint32_t rtCheckILOpcodes(uint32_t machine, uint32_t sizeBytes, const void* tokens, const char** message);

// True with the resource number in *resource when the stream declares a resource of the buffer
// dimension (the first such declaration); the scan stops at an opcode it does not know.
bool rtILBufferResource(uint32_t sizeBytes, const void* tokens, uint32_t* resource);

// Tokens taken by the operand at `index` of a stream of `count` tokens, never more than are left.
// Sets *constFile when the operand or an index operand inside it names a constant-file register.
uint32_t rtILOperandLength(const void* tokens, uint32_t count, uint32_t index, bool* constFile);

// Index after `n` operands starting at `index`, at most `count`.
uint32_t rtILSkipOperands(const void* tokens, uint32_t count, uint32_t index, uint32_t n, bool* constFile);

#endif
