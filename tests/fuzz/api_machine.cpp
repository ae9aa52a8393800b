// A machine description from outside (the file KIV_MACHINE names), then the C interface on it:
// kivInit over whatever adapters it shows, and on every device a context that loads an IL compute
// image (compiled for that device's chip), binds its symbols, runs a small grid, flushes, waits
// within a bound and is taken down. Every call answers a result code, and once kivShutdown has
// answered the simulated driver holds nothing.
//
// Input: the file's bytes. A description of more than 4 adapters or 8 GPUs on one adapter is
// skipped, to keep an input to milliseconds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "whole_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kiv_fuzz_api_machine_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    plat::Machine m;
    std::string error;
    const bool read = plat::LoadMachineFile(path.c_str(), &m, &error);
    std::remove(path.c_str());
    if (!read) return 0;
    if (m.adapters.size() > 4) return 0;
    for (const plat::MachineAdapter& a : m.adapters)
        if (a.gpuCount > 8) return 0;

    // The compute image of 64 threads a group with "g" and "cb0", and a grid of two groups.
    const std::vector<uint8_t>& image = fuzzpath::Images()[3];
    fuzzpath::RunShape shape{};
    shape.form = 2;
    shape.groups = 1;
    fuzzpath::BeginInput(m);
    KIVuint count = 0;
    if (FUZZ_CALL(kivInit()) == KIV_RESULT_NO_ERROR && kivDeviceGetCount(&count) == KIV_RESULT_NO_ERROR) {
        for (KIVuint ordinal = 0; ordinal < count && ordinal < 8; ++ordinal) {
            KIVDeviceInfo info{};
            KIVDeviceAttributes attributes{};
            attributes.size = sizeof attributes;
            FUZZ_CALL(kivDeviceGetInfo(&info, ordinal));
            FUZZ_CALL(kivDeviceGetAttribs(&attributes, ordinal));
            KIVDeviceHandle device = 0;
            KIVContextHandle ctx = 0;
            if (FUZZ_CALL(kivDeviceOpen(&device, ordinal)) != KIV_RESULT_NO_ERROR) continue;
            KIVDeviceStatusInfo status{};
            status.size = sizeof status;
            FUZZ_CALL(kivDeviceGetStatus(&status, device));
            if (FUZZ_CALL(kivCtxCreate(&ctx, device)) == KIV_RESULT_NO_ERROR) {
                fuzzpath::LoadBindRun(device, ctx, image.data(), static_cast<uint32_t>(image.size()), shape);
                FUZZ_CALL(kivCtxDestroy(ctx));
            }
            FUZZ_CALL(kivDeviceClose(device));
        }
    }
    fuzzpath::EndInput();
    return 0;
}
