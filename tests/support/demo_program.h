// The demo's compute programs as program images: one global buffer "g", entry "main", 64 threads
// per group. Shared by the demo's image writer, the run benchmark and the tests.
#pragma once

#include <cstdint>
#include <vector>

// In the default chip's machine code (machine 4): a program that ends at once.
std::vector<uint8_t> DemoProgramImage();

// The IL the demo compiles at module load (an IL-only image, with constant buffer 0 "cb0" as well):
// for k = 0 to 3, element cb0[1].k of the global buffer (four floats each) := element cb0[0].k *
// itself + cb0[2], channel by channel. Element numbers are integers, the addend four floats.
extern const char* const kDemoIlProgram;
std::vector<uint8_t> DemoIlProgramImage();
