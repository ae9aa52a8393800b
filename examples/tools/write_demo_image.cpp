// Writes the demo's program image (IL, compiled when the demo loads it) to the file named on the
// command line (a build step of the demo).
#include <cstdio>
#include <vector>

#include "support/demo_program.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <image file>\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> image = DemoIlProgramImage();
    FILE* f = image.empty() ? nullptr : std::fopen(argv[1], "wb");
    const bool ok = f && std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (f) std::fclose(f);
    if (!ok) std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return ok ? 0 : 1;
}
