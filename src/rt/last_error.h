// Result codes of the C interface with their fixed texts, and the process-wide record of the last
// call's code and detail text. Every exported function clears the detail at entry (rtCallBegin) and
// stores its code on every path (rtCallEnd). Unguarded: the C interface is called from one thread
// at a time, and the detail belongs to the last call from any thread.
#ifndef KIV_RT_LAST_ERROR_H
#define KIV_RT_LAST_ERROR_H

#include <cstdint>

#include "kiv/kiv.h"

// The fixed text of a code; any code without a text gives "No error".
const char* rtResultText(uint32_t code);

struct LastErrorState {
    int32_t code;       // the last stored result code
    char* text;         // detail buffer, null until first needed
    uint32_t capacity;  // bytes allocated
    uint32_t length;    // bytes in use, the terminating NUL included once terminated
};

extern LastErrorState rtLastError;

// Appends the characters of a NUL-terminated text to the detail. The buffer always has room for a
// NUL after them, and keeps one there, so the text is readable even before rtDetailTerminate.
void rtDetailAppend(LastErrorState* state, const char* text);
// Ends the detail with its NUL.
void rtDetailTerminate(LastErrorState* state);
// Frees the buffer and zeroes the record (at unload; tests).
void rtDetailFree(LastErrorState* state);

inline void rtCallBegin() { rtLastError.length = 0; }
inline KIVResultCode rtCallEnd(KIVResultCode code) {
    rtLastError.code = static_cast<int32_t>(code);
    return code;
}

#endif
