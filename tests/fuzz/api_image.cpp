// A program image from outside through the C interface: kivImageRead, kivModuleLoad on a context of
// the default device, every symbol the image names bound to a small resource, the entry run over a
// small domain or grid, flushed and waited for within a bound, then taken down. Whatever the image
// holds, every call answers a result code, and once kivShutdown has answered the simulated driver
// holds nothing.
//
// Input: 8 bytes of run shape (whole_path.h), then the image.
#include <cstddef>
#include <cstdint>

#include "whole_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    fuzzpath::Reader in{data, size};
    const fuzzpath::RunShape shape = fuzzpath::ReadShape(in);
    size_t n = 0;
    const uint8_t* image = in.Rest(&n);
    fuzzpath::BeginInput(plat::Machine{});
    KIVDeviceHandle device = 0;
    KIVContextHandle ctx = 0;
    if (fuzzpath::OpenContext(0, &device, &ctx))
        fuzzpath::LoadBindRun(device, ctx, image, static_cast<uint32_t>(n), shape);
    fuzzpath::EndInput();
    return 0;
}
