/* A small application of the C interface: one compute run over a buffer on the first device.
   It writes a buffer in remote memory through a map, copies it to device-local memory, loads a
   module whose program is IL (compiled for the device when it loads), runs it over the buffer,
   copies the buffer back and checks it against values computed here. Its parameters come in
   constant buffer "cb0": for k = 0 to 3 the program sets element kTo + k of the buffer (four floats
   each) to element kFrom + k times itself plus kAddend, and leaves the rest.
   The program image comes from the file named on the command line (the build writes one next to
   the demo). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kiv/kiv.h"

#ifndef KIV_DEMO_IMAGE
#define KIV_DEMO_IMAGE "kiv_demo_program.img"
#endif

enum { kElements = 640, kThreadsPerGroup = 64, kFormatFloat32 = 11, kComputed = 4, kFrom = 3, kTo = 100 };
static const float kAddend = 2.5f;

/* What the program leaves in float i of the buffer that held `input`. */
static float Expected(const float* input, KIVuint i) {
    const KIVuint element = i / 4, channel = i % 4;
    if (element < kTo || element >= kTo + kComputed) return input[i];
    {
        const float x = input[(element - kTo + kFrom) * 4 + channel];
        return x * x + kAddend;
    }
}

static int Check(KIVResultCode result, const char* what) {
    if (result == KIV_RESULT_NO_ERROR) return 1;
    fprintf(stderr, "%s failed: %d (%s)\n", what, (int)result, kivGetErrorString());
    return 0;
}

#define CHECK(call)                  \
    do {                             \
        if (!Check((call), #call)) { \
            kivShutdown();           \
            return 1;                \
        }                            \
    } while (0)

static void* ReadFile(const char* path, KIVuint* size) {
    FILE* f = fopen(path, "rb");
    void* data = NULL;
    long n = 0;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc((size_t)n);
        if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    *size = (KIVuint)n;
    return data;
}

/* Polls until the event is done; anything but "still pending" ends the wait. */
static KIVResultCode Wait(KIVContextHandle ctx, KIVEventHandle event) {
    KIVResultCode r;
    do r = kivCtxIsEventDone(ctx, event);
    while (r == KIV_RESULT_STILL_PENDING);
    return r;
}

int main(int argc, char** argv) {
    const char* imagePath = argc > 1 ? argv[1] : KIV_DEMO_IMAGE;
    KIVuint major = 0, minor = 0, patch = 0, count = 0, pitch = 0, imageSize = 0, i;
    KIVDeviceInfo info;
    KIVDeviceHandle device = 0;
    KIVContextHandle ctx = 0;
    KIVResourceHandle remote = 0, local = 0, params = 0;
    KIVMemHandle remoteMem = 0, localMem = 0, paramsMem = 0;
    KIVNameHandle paramsName = 0;
    KIVuint* paramWords = NULL;
    KIVImageHandle image = NULL;
    KIVModuleHandle module = 0;
    KIVFuncHandle func = 0;
    KIVNameHandle buffer = 0;
    KIVEventHandle event = 0;
    KIVGridRun grid;
    float* mapped = NULL;
    float input[kElements];
    void* imageBytes;
    int same = 1;

    CHECK(kivGetVersion(&major, &minor, &patch));
    printf("KIV runtime %u.%u.%u\n", major, minor, patch);
    CHECK(kivInit());
    CHECK(kivDeviceGetCount(&count));
    if (count == 0) {
        fprintf(stderr, "no device\n");
        kivShutdown();
        return 1;
    }
    CHECK(kivDeviceGetInfo(&info, 0));
    printf("%u device(s); device 0: target %u, 1D width up to %u, 2D up to %u x %u\n", count, info.target,
           info.maxWidth1D, info.maxWidth2D, info.maxHeight2D);
    CHECK(kivDeviceOpen(&device, 0));
    CHECK(kivCtxCreate(&ctx, device));

    CHECK(kivResAllocRemote1D(&remote, &device, 1, kElements, kFormatFloat32, 0));
    CHECK(kivResAllocLocal1D(&local, device, kElements, kFormatFloat32, 0));
    for (i = 0; i < kElements; ++i) input[i] = 0.5f * (float)i;
    CHECK(kivResMap((void**)&mapped, &pitch, remote, 0));
    memcpy(mapped, input, sizeof input);
    CHECK(kivResUnmap(remote));
    CHECK(kivCtxGetMem(&remoteMem, ctx, remote));
    CHECK(kivCtxGetMem(&localMem, ctx, local));
    CHECK(kivMemCopy(&event, ctx, remoteMem, localMem, 0));
    printf("copy to local memory: event engine %u\n", event >> 28);

    imageBytes = ReadFile(imagePath, &imageSize);
    if (!imageBytes) {
        fprintf(stderr, "cannot read the program image %s\n", imagePath);
        kivShutdown();
        return 1;
    }
    CHECK(kivImageRead(&image, imageBytes, imageSize));
    free(imageBytes);
    CHECK(kivModuleLoad(&module, ctx, image));
    CHECK(kivModuleGetEntry(&func, ctx, module, "main"));
    CHECK(kivModuleGetName(&buffer, ctx, module, "g"));
    CHECK(kivCtxSetMem(ctx, buffer, localMem));

    /* cb0: the elements read (integers), the elements written (integers), the addend (floats). */
    CHECK(kivResAllocRemote1D(&params, &device, 1, 16, kFormatFloat32, 0));
    CHECK(kivResMap((void**)&paramWords, &pitch, params, 0));
    memset(paramWords, 0, 16 * sizeof(KIVuint));
    for (i = 0; i < kComputed; ++i) {
        paramWords[i] = kFrom + i;
        paramWords[4 + i] = kTo + i;
        memcpy(&paramWords[8 + i], &kAddend, sizeof kAddend);
    }
    CHECK(kivResUnmap(params));
    CHECK(kivCtxGetMem(&paramsMem, ctx, params));
    CHECK(kivModuleGetName(&paramsName, ctx, module, "cb0"));
    CHECK(kivCtxSetMem(ctx, paramsName, paramsMem));

    grid.function = func;
    grid.gridBlock.width = kThreadsPerGroup;
    grid.gridBlock.height = grid.gridBlock.depth = 1;
    grid.gridSize.width = kElements / kThreadsPerGroup;
    grid.gridSize.height = grid.gridSize.depth = 1;
    grid.flags = 0;
    CHECK(kivCtxRunProgramGrid(&event, ctx, &grid));
    CHECK(kivCtxFlush(ctx));
    CHECK(Wait(ctx, event));
    printf("grid run of %u x %u threads: done\n", grid.gridSize.width, grid.gridBlock.width);

    CHECK(kivMemCopy(&event, ctx, localMem, remoteMem, 0));
    CHECK(kivCtxFlush(ctx));
    CHECK(Wait(ctx, event));
    CHECK(kivResMap((void**)&mapped, &pitch, remote, 0));
    for (i = 0; i < kElements; ++i) {
        const float want = Expected(input, i);
        if (mapped[i] != want) {
            if (same) fprintf(stderr, "float %u: %g, expected %g\n", i, (double)mapped[i], (double)want);
            same = 0;
        }
    }
    for (i = kTo; i < kTo + kComputed; ++i)
        printf("element %u: %g %g %g %g\n", i, (double)mapped[4 * i], (double)mapped[4 * i + 1], (double)mapped[4 * i + 2],
               (double)mapped[4 * i + 3]);
    CHECK(kivResUnmap(remote));
    printf("read back %u floats: %s\n", (unsigned)kElements, same ? "as computed on the host" : "DIFFERENT");

    CHECK(kivCtxSetMem(ctx, buffer, 0));
    CHECK(kivCtxSetMem(ctx, paramsName, 0));
    CHECK(kivCtxReleaseMem(ctx, paramsMem));
    CHECK(kivResFree(params));
    CHECK(kivModuleUnload(ctx, module));
    CHECK(kivImageFree(image));
    CHECK(kivCtxReleaseMem(ctx, localMem));
    CHECK(kivCtxReleaseMem(ctx, remoteMem));
    CHECK(kivResFree(local));
    CHECK(kivResFree(remote));
    CHECK(kivCtxDestroy(ctx));
    CHECK(kivDeviceClose(device));
    CHECK(kivShutdown());
    return same ? 0 : 1;
}
