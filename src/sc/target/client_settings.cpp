// The words of the client's settings block that the targets read: the export map and the option
// words. A request without a block, or a word left 0, asks for nothing.
#include "sc/ir/ir_context.h"
#include "sc/sc_client.h"
#include "sc/target/target.h"

namespace {

// The index is not checked against the length of the block, so callers must pass a position that
// lies inside it.
uint32_t WordOf(const CompileRequest* request, uint32_t i) {
    return request && request->settings ? request->settings[i] : 0;
}

}  // namespace

uint32_t Target::SettingsWord(uint32_t i, Compiler* compiler) {
    return WordOf(scIRContext(compiler)->IrClientRequest(false), i);
}

uint32_t Target::VertexSettingsWord(uint32_t i, Compiler* compiler) {
    return WordOf(scIRContext(compiler)->IrClientRequest(true), i);
}

bool Target::ExportMapEnabled(Compiler* compiler) { return VertexSettingsWord(SC_SETTINGS_EXPORT_MAP, compiler) != 0; }

// The count word comes from the client and is clamped here, so loops over the map stop at
// SC_SETTINGS_EXPORT_MAP_MAX entries whatever it holds.
uint32_t Target::ExportMapCount(Compiler* compiler) {
    const uint32_t n = VertexSettingsWord(SC_SETTINGS_EXPORT_MAP, compiler);
    return n < SC_SETTINGS_EXPORT_MAP_MAX ? n : SC_SETTINGS_EXPORT_MAP_MAX;
}

uint32_t Target::ExportMapWord(uint32_t i, uint32_t word, Compiler* compiler) {
    // An entry takes four consecutive words, so entry 2, word 1 lies at
    // SC_SETTINGS_EXPORT_MAP_ENTRIES + 9. Word 4 would already be the first word of the next
    // entry, hence the upper bound of 3.
    if (i >= ExportMapCount(compiler) || word > 3) return 0;
    return VertexSettingsWord(SC_SETTINGS_EXPORT_MAP_ENTRIES + 4 * i + word, compiler);
}

bool Target::ExportMapHasKey(uint32_t key, Compiler* compiler) {
    const uint32_t n = ExportMapCount(compiler);
    for (uint32_t i = 0; i < n; ++i) {
        if (ExportMapKey(i, compiler) == key) return true;
    }
    return false;
}

// The bits of the word are taken as signed: 0xFFFFFFFF reads as -1.
int32_t Target::ClientOptionA(Compiler* compiler) {
    return static_cast<int32_t>(SettingsWord(SC_SETTINGS_OPTION_A, compiler));
}

int32_t Target::ClientOptionB(Compiler* compiler) {
    return static_cast<int32_t>(SettingsWord(SC_SETTINGS_OPTION_B, compiler));
}

int32_t Target::ClientExportBase(Compiler* compiler) {
    return static_cast<int32_t>(SettingsWord(SC_SETTINGS_EXPORT_BASE, compiler));
}
