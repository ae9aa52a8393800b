// The demo's path through the C interface (init, device, context, buffers, a copy to local
// memory, an IL module compiled at load, a grid run, the copy back, teardown), as the failure
// sweeps run it once per injected failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PathOutcome {
    Right,      // every call answered 0 and the buffer reads back as computed on the host
    ErrorCode,  // a call answered a result code; the path stopped there and shut down
    Wrong,      // every call answered 0 but the buffer reads back otherwise
    Pending,    // an event answered "still pending" for longer than any run of this path takes
};

// Runs the path once with the demo's program image (made beforehand, so that making it is no part
// of the path); `where` names the call that answered an error, or what went wrong.
PathOutcome RunDemoPath(const std::vector<uint8_t>& image, std::string* where);

// Runs `body` in a child process with a time limit; the child's exit code is the outcome
// (PathOutcome's value), or a description of how it ended (signal, time-out) in `how`.
// Answers true when the child exited normally.
bool RunInChild(int (*body)(void*), void* user, unsigned seconds, int* exitCode, std::string* how);
