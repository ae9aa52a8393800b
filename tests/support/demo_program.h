// The demo's compute program as a program image in the default chip's machine code (machine 4): one
// global buffer "g", entry "main", 64 threads per group. Shared by the demo's image writer, the run
// benchmark and the tests.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> DemoProgramImage();
