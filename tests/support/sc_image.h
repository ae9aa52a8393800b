// Compiles IL text through the compiler's client interface into the machine code the unit runs,
// with the literal constants the compiler asks the client to place, for tests that run the code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sc/sc_client.h"

struct ScImage {
    int32_t result = -1;        // scCompile's answer
    int32_t errorCode = 0;      // the compiler's error code when it failed
    std::vector<uint32_t> code;  // the laid-out program, 32-bit words
    // Constant registers the compiler filled (float list, then integer, then boolean).
    std::vector<ScLiteralEntry> literals[3];
    // Constant registers whose four channels the compiler gives whole (float, integer, boolean).
    std::vector<ScRegisterEntry> tables[3];
    uint32_t shaderType = 0;
    uint32_t csSetupMode = 0;  // compute: 0 when the program takes apart packed thread ids
    uint32_t scratchRows = 0;  // compute: the scratch rows each thread needs
};

// Compiles on a unified chip (family 81, revision 21 unless given) as the runtime asks; family -1
// names the target kind itself, given as `revision`.
ScImage scCompileIlText(const std::string& text, int32_t family = 81, int32_t revision = 21);
// As scCompileIlText on the default chip, with the client flags given set in the request too.
ScImage scCompileIlTextWithFlags(const std::string& text, const std::vector<uint32_t>& clientFlags, int32_t family = 81,
                                 int32_t revision = 21);
// Compiles for a target kind named explicitly (ScTargetKind), as a client without a chip id does.
ScImage scCompileIlTextForKind(const std::string& text, int32_t kind);
// The same with the request's settings block (null: none, as the runtime's compile front leaves
// everything but its mode and limit words 0).
ScImage scCompileIlTextWithSettings(const std::string& text, int32_t kind, const uint32_t* settings);
// The same on a unified kind whose unit gives the compiler `clientRegisters` client registers.
ScImage scCompileIlTextWithClientRegisters(const std::string& text, int32_t kind, int32_t clientRegisters);
// The same, with the IL reader given a second stream read after the first one ends (the compiler
// itself never gives one): the settings block's stage flags take effect at the first one's end.
ScImage scCompileIlTextWithSecondStream(const std::string& text, const std::string& second, int32_t kind,
                                        const uint32_t* settings);
