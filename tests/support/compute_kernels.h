// Three IL compute kernels for whole compiles (tests and the compile benchmark). They read their
// element indices from c0 (as floats) and work on one global buffer (IL register type 38, byte
// addresses: element i is at 4i):
//   copy:   buf[c0.y] := buf[c0.x]
//   saxpy:  buf[c0.y] := c1.x * buf[c0.x] + buf[c0.y]
//   matmul: acc := c2; for i0 trips: acc += buf[k.x].x * buf[k.y]; k += c3 (as integers); buf[c0.z] := acc
#pragma once

#include <string>

namespace kivtest {

inline const char* const kCopyKernel =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "ftoi r1, c0\n"
    "mov r0, t38:0[idx=r1.x]\n"
    "mov t38:0[idx=r1.y], r0\n"
    "end\n";

inline const char* const kSaxpyKernel =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "ftoi r1, c0\n"
    "mov r2, t38:0[idx=r1.x]\n"
    "mov r3, t38:0[idx=r1.y]\n"
    "mad r4, c1.xxxx, r2, r3\n"
    "mov t38:0[idx=r1.y], r4\n"
    "end\n";

inline const char* const kMatmulKernel =
    "shader compute\n"
    "dcl_num_thread_per_group[ctrl=1] 64\n"
    "ftoi r1, c0\n"
    "ftoi r6, c3\n"
    "mov r0, c2\n"
    "mov r5, r1\n"
    "loop i0\n"
    "mov r2, t38:0[idx=r5.x]\n"
    "mov r3, t38:0[idx=r5.y]\n"
    "mad r0, r2.xxxx, r3, r0\n"
    "i_add r5, r5, r6\n"
    "endloop\n"
    "mov t38:0[idx=r1.z], r0\n"
    "end\n";

// The copy's body n times, each copy through its own constant (c0, c1, ...) and registers.
inline std::string UnrolledCopyKernel(int n) {
    std::string s = "shader compute\ndcl_num_thread_per_group[ctrl=1] 64\n";
    for (int i = 0; i < n; ++i) {
        const std::string a = "r" + std::to_string(2 * i), b = "r" + std::to_string(2 * i + 1);
        s += "ftoi " + b + ", c" + std::to_string(i) + "\n";
        s += "mov " + a + ", t38:0[idx=" + b + ".x]\n";
        s += "mov t38:0[idx=" + b + ".y], " + a + "\n";
    }
    return s + "end\n";
}

}  // namespace kivtest
