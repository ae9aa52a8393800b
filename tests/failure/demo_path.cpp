/*
 * Runs one complete GPU job through the C interface and checks its result against values computed
 * on the host. Body does the work in a straight line; STEP and WAIT leave it at the first failing
 * call, while Path carries the description of what failed and whether an event was stuck.
 * RunDemoPath turns that into an outcome and shuts the interface down after an early stop.
 * RunInChild is independent of the path: it runs a given function in a forked process, so that a
 * crash or hang there is reported to the caller instead of ending it.
 */
#include "demo_path.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "kiv/kiv.h"
#include "sim/driver.h"

namespace {

constexpr KIVuint kElements = 640, kThreadsPerGroup = 64, kFormatFloat32 = 11;
// These count elements of four floats, while kElements counts single floats. Elements 3 to 6 are
// read and 100 to 103 written, which are floats 400 to 415 of the 640; the two ranges do not
// overlap.
constexpr KIVuint kComputed = 4, kFrom = 3, kTo = 100;
constexpr float kAddend = 2.5f;
// The simulated GPU runs submitted work on a thread of its own, so polls may come before it is done
// however many there are: after these the path waits until that thread has run all it can, and an
// event still pending then never completes.
constexpr int kPolls = 1000;

// What the demo program leaves in float i of the buffer that held `input`, as the demo computes it.
float Expected(const float* input, KIVuint i) {
    // For i = 401 the element is 100 and the channel 1, so the source is float (100 - 100 + 3) * 4
    // + 1 = 13. That holds 6.5, and the result is 6.5 * 6.5 + 2.5 = 44.75. Such values are exact
    // in a float, which is why Body can compare without a tolerance.
    const KIVuint element = i / 4, channel = i % 4;
    if (element < kTo || element >= kTo + kComputed) return input[i];
    const float x = input[(element - kTo + kFrom) * 4 + channel];
    return x * x + kAddend;
}

struct Path {
    std::string* where;
    // Tells apart the two reasons Wait can answer false: a stuck event or an error code.
    bool pending = false;

    bool Ok(KIVResultCode r, const char* what) {
        if (r == KIV_RESULT_NO_ERROR) return true;
        *where = std::string(what) + " answered " + std::to_string(r);
        return false;
    }
    bool Wait(KIVContextHandle ctx, KIVEventHandle event, const char* what) {
        KIVResultCode r = KIV_RESULT_STILL_PENDING;
        // Any answer other than "still pending" ends the polling, errors included; Ok then sorts
        // success from failure.
        for (int i = 0; i < kPolls && r == KIV_RESULT_STILL_PENDING; ++i) r = kivCtxIsEventDone(ctx, event);
        if (r == KIV_RESULT_STILL_PENDING) {
            sim::WaitIdle();
            r = kivCtxIsEventDone(ctx, event);
        }
        if (r == KIV_RESULT_STILL_PENDING) {
            pending = true;
            *where = std::string(what) + ": the event stayed pending";
            return false;
        }
        return Ok(r, what);
    }
};

// Needs a Path named `p` in scope and a function returning PathOutcome. The text of the call
// itself becomes the description in `where`. An early return skips the releases at the end of Body
// and leaves the clean-up to RunDemoPath's kivShutdown.
#define STEP(call)                                         \
    do {                                                   \
        if (!p.Ok((call), #call)) return PathOutcome::ErrorCode; \
    } while (0)
#define WAIT(ctx, event, what)                                                            \
    do {                                                                                  \
        if (!p.Wait(ctx, event, what)) return p.pending ? PathOutcome::Pending : PathOutcome::ErrorCode; \
    } while (0)

PathOutcome Body(Path& p, const std::vector<uint8_t>& imageBytes) {
    KIVuint count = 0, pitch = 0;
    KIVDeviceInfo info;
    KIVDeviceHandle device = 0;
    KIVContextHandle ctx = 0;
    KIVResourceHandle remote = 0, local = 0, params = 0;
    KIVMemHandle remoteMem = 0, localMem = 0, paramsMem = 0;
    KIVNameHandle buffer = 0, paramsName = 0;
    KIVImageHandle image = nullptr;
    KIVModuleHandle module = 0;
    KIVFuncHandle func = 0;
    KIVEventHandle event = 0;
    float* mapped = nullptr;
    KIVuint* paramWords = nullptr;
    float input[kElements];

    STEP(kivInit());
    STEP(kivDeviceGetCount(&count));
    if (count == 0) {
        *p.where = "no device";
        return PathOutcome::ErrorCode;
    }
    STEP(kivDeviceGetInfo(&info, 0));
    STEP(kivDeviceOpen(&device, 0));
    STEP(kivCtxCreate(&ctx, device));
    STEP(kivResAllocRemote1D(&remote, &device, 1, kElements, kFormatFloat32, 0));
    STEP(kivResAllocLocal1D(&local, device, kElements, kFormatFloat32, 0));
    for (KIVuint i = 0; i < kElements; ++i) input[i] = 0.5f * static_cast<float>(i);
    STEP(kivResMap(reinterpret_cast<void**>(&mapped), &pitch, remote, 0));
    std::memcpy(mapped, input, sizeof input);
    STEP(kivResUnmap(remote));
    STEP(kivCtxGetMem(&remoteMem, ctx, remote));
    STEP(kivCtxGetMem(&localMem, ctx, local));
    // This copy's event is not waited for: the grid run below overwrites the variable, and the
    // first wait is on that later event.
    STEP(kivMemCopy(&event, ctx, remoteMem, localMem, 0));

    STEP(kivImageRead(&image, imageBytes.data(), static_cast<KIVuint>(imageBytes.size())));
    STEP(kivModuleLoad(&module, ctx, image));
    STEP(kivModuleGetEntry(&func, ctx, module, "main"));
    STEP(kivModuleGetName(&buffer, ctx, module, "g"));
    STEP(kivCtxSetMem(ctx, buffer, localMem));
    // Sixteen words: 0 to 3 hold the source elements 3 to 6, 4 to 7 the targets 100 to 103, 8 to
    // 11 the addend, and 12 to 15 stay zero.
    STEP(kivResAllocRemote1D(&params, &device, 1, 16, kFormatFloat32, 0));
    STEP(kivResMap(reinterpret_cast<void**>(&paramWords), &pitch, params, 0));
    std::memset(paramWords, 0, 16 * sizeof(KIVuint));
    for (KIVuint i = 0; i < kComputed; ++i) {
        paramWords[i] = kFrom + i;
        paramWords[4 + i] = kTo + i;
        // Copies the bits of the float. A plain assignment would convert 2.5 to the integer 2.
        std::memcpy(&paramWords[8 + i], &kAddend, sizeof kAddend);
    }
    STEP(kivResUnmap(params));
    STEP(kivCtxGetMem(&paramsMem, ctx, params));
    STEP(kivModuleGetName(&paramsName, ctx, module, "cb0"));
    STEP(kivCtxSetMem(ctx, paramsName, paramsMem));

    KIVGridRun grid{};
    grid.function = func;
    grid.gridBlock = {kThreadsPerGroup, 1, 1};
    // 640 / 64 gives 10 groups, one thread for each float of the buffer.
    grid.gridSize = {kElements / kThreadsPerGroup, 1, 1};
    STEP(kivCtxRunProgramGrid(&event, ctx, &grid));
    STEP(kivCtxFlush(ctx));
    WAIT(ctx, event, "the grid run");
    STEP(kivMemCopy(&event, ctx, localMem, remoteMem, 0));
    STEP(kivCtxFlush(ctx));
    WAIT(ctx, event, "the copy back");
    STEP(kivResMap(reinterpret_cast<void**>(&mapped), &pitch, remote, 0));
    // A mismatch is noted and not returned at once, so the teardown still runs. If a teardown call
    // then fails, the outcome is ErrorCode and `where` names that call instead.
    bool same = true;
    for (KIVuint i = 0; i < kElements && same; ++i)
        if (mapped[i] != Expected(input, i)) {
            *p.where = "float " + std::to_string(i) + " reads " + std::to_string(mapped[i]);
            same = false;
        }
    STEP(kivResUnmap(remote));
    // Teardown undoes the bindings first, then releases each memory handle before freeing its
    // resource, and leaves the context, the device and the interface for last.
    STEP(kivCtxSetMem(ctx, buffer, 0));
    STEP(kivCtxSetMem(ctx, paramsName, 0));
    STEP(kivCtxReleaseMem(ctx, paramsMem));
    STEP(kivResFree(params));
    STEP(kivModuleUnload(ctx, module));
    STEP(kivImageFree(image));
    STEP(kivCtxReleaseMem(ctx, localMem));
    STEP(kivCtxReleaseMem(ctx, remoteMem));
    STEP(kivResFree(local));
    STEP(kivResFree(remote));
    STEP(kivCtxDestroy(ctx));
    STEP(kivDeviceClose(device));
    STEP(kivShutdown());
    return same ? PathOutcome::Right : PathOutcome::Wrong;
}

}  // namespace

PathOutcome RunDemoPath(const std::vector<uint8_t>& image, std::string* where) {
    Path p{where};
    // Right and Wrong are returned only after Body's own kivShutdown has succeeded, so those two
    // outcomes need no second one.
    const PathOutcome o = Body(p, image);
    // A path that stopped early still shuts down (as an application would), and must be able to.
    if (o != PathOutcome::Right && o != PathOutcome::Wrong) kivShutdown();
    return o;
}

bool RunInChild(int (*body)(void*), void* user, unsigned seconds, int* exitCode, std::string* how) {
    const pid_t child = fork();
    if (child < 0) {
        *how = "fork failed";
        return false;
    }
    if (child == 0) {
        // Set in the child, so the time limit ends only that process. SIGALRM's default action
        // kills it, and the parent reports that signal as a hang.
        alarm(seconds);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice. Only the low 8 bits of the result reach the parent.
        _exit(body(user));
    }
    int status = 0;
    // waitpid can fail because a signal interrupted it, so it is called again until it has the
    // child's status.
    while (waitpid(child, &status, 0) < 0) {
    }
    // `exitCode` is written only on this branch and `how` only on the others, so the caller must
    // look at the result before reading either.
    if (WIFEXITED(status)) {
        *exitCode = WEXITSTATUS(status);
        return true;
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        *how = sig == SIGALRM ? "hang (time limit)" : std::string("signal ") + strsignal(sig);
    } else {
        *how = "ended otherwise";
    }
    return false;
}
