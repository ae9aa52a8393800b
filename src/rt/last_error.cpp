#include "rt/last_error.h"

#include <cstdlib>
#include <cstring>

LastErrorState rtLastError;

namespace {

const char* const kResultTexts[] = {
    "No error",
    "Operational error",
    "Parameter passed in is invalid",
    "Function used properly but currently not supported",
    "Stateful operation requested has already been performed",
    "KIV function was called without KIV being initialized",
    "A handle parameter is invalid",
    "A name parameter is invalid",
    "An asynchronous operation is still pending",
    "The resource in question is still in use",
    "KIV generated a warning",
};

// Makes sure the buffer holds at least `need` bytes, keeping the bytes in use. False when it cannot.
bool Reserve(LastErrorState* s, uint32_t need) {
    if (need <= s->capacity) return true;
    auto* fresh = static_cast<char*>(std::malloc(need));
    if (!fresh) return false;
    if (s->length) std::memcpy(fresh, s->text, s->length);
    std::free(s->text);
    s->text = fresh;
    s->capacity = need;
    return true;
}

// The buffer lives for the whole process; it is freed when the library is unloaded.
struct FreeAtUnload {
    ~FreeAtUnload() { rtDetailFree(&rtLastError); }
} freeAtUnload;

}  // namespace

const char* rtResultText(uint32_t code) {
    return code < sizeof kResultTexts / sizeof kResultTexts[0] ? kResultTexts[code] : kResultTexts[0];
}

void rtDetailAppend(LastErrorState* s, const char* text) {
    if (!text) return;
    const size_t add = std::strlen(text);
    if (add > UINT32_MAX - 2 - s->length) return;
    const uint32_t len = static_cast<uint32_t>(add);
    // A detail that cannot be stored is dropped; the fixed text of the code still answers.
    if (!Reserve(s, s->length + len + 2)) return;
    std::memcpy(s->text + s->length, text, len);
    s->length += len;
    s->text[s->length] = '\0';
}

void rtDetailTerminate(LastErrorState* s) {
    if (s->length == UINT32_MAX || !Reserve(s, s->length + 1)) return;
    s->text[s->length++] = '\0';
}

void rtDetailFree(LastErrorState* s) {
    std::free(s->text);
    *s = LastErrorState{};
}
