// Fuzzes the compiler's IL reader: the first byte picks the reader's settings, the rest is the
// stream. Every delivered instruction's operands are touched so that a bad slice shows up.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "sc/support/arena.h"
#include "sc/il/il_reader.h"

namespace {

struct HeapOwner final : ArenaOwner {
    void* AllocChunk(uint32_t bytes) override {
        void* block = calloc(1, bytes);
        if (!block) abort();
        return block;
    }
    void FreeChunk(void* block) override { free(block); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    HeapOwner owner;
    Arena arena(&owner);
    ILReaderSettings settings;
    settings.foldConstants = (data[0] & 1) != 0;
    settings.inlineCalls = (data[0] & 2) != 0;
    settings.dropDefinitions = (data[0] & 4) != 0;
    settings.readBudget = 1u << 16;
    // The stream is the rest of the input, at an odd address when the size makes it so.
    const uint32_t words = static_cast<uint32_t>((size - 1) / 4);
    uint32_t sink = 0;
    {
        ILReader reader(data + 1, words, &arena, settings);
        while (reader.NextToken()) {
            sink += reader.TokenCount() + reader.CurrentOpcode();
            for (uint32_t k = 0; k < reader.DestCount(); ++k) sink += reader.Dest(k)[0];
            for (uint32_t i = 0; i < reader.SourceCount(); ++i) {
                for (uint32_t k = 0; k <= reader.SourceCopies(i); ++k) sink += reader.Source(i, k)[0];
            }
            for (uint32_t i = 0; i < reader.LiteralCount(); ++i) sink += reader.Tokens()[reader.LiteralStart() + i];
        }
        sink += reader.Fault();
    }
    arena.Reset();
    return sink == 0xFFFFFFFFu ? 1 : 0;
}
