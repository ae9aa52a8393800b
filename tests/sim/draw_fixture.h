// Hand-built pixel draws on the simulated GPU: a submission fixture that runs the draws it records,
// places machine code in GPU memory and sets context registers through PM4.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kmd/submit_fixture.h"
#include "sc/emit/isa_fields.h"
#include "sim/driver.h"
#include "tests/sim/gpu_program.h"

namespace gputest {

// An export word's type, array base and channel selects, set in the image after the builder placed it.
inline void SetExport(std::vector<uint32_t>& image, uint32_t word, uint32_t type, uint32_t base,
                      const uint32_t (&sel)[4]) {
    const IsaFieldTable& t = ISA_FIELDS_GEN1B;
    uint32_t* w = &image[word * 2];
    t.SetExportType(w, type);
    t.SetExportArrayBase(w, base);
    t.SetExportSelX(w, sel[0]);
    t.SetExportSelY(w, sel[1]);
    t.SetExportSelZ(w, sel[2]);
    t.SetExportSelW(w, sel[3]);
}

// The same with selects x, y, z, w.
inline void SetExport(std::vector<uint32_t>& image, uint32_t word, uint32_t type, uint32_t base) {
    SetExport(image, word, type, base, {0, 1, 2, 3});
}

// Vertex i exports the position (i AND 1, i >> 1, 0, 1), which the viewport takes to the corners of
// a rectangle list; with `parameter` it exports the same values as parameter 0 first.
inline std::vector<uint32_t> CornerVertexProgram(bool parameter) {
    constexpr uint32_t MOV = 25, AND_INT = 48, INT_TO_FLT = 108, LSHR_INT = 113;
    constexpr uint32_t ALU = 8, EXPORT = 39, EXPORT_DONE = 40;
    constexpr Src kOne{249}, kIntOne{250};
    Program p(ISA_FIELDS_GEN1B);
    p.Clause(ALU);
    p.Op2(AND_INT, 1, 0, R(0, 0), kIntOne, true);
    p.Op2(LSHR_INT, 1, 1, R(0, 0), kIntOne, true);
    p.Op2(INT_TO_FLT, 1, 0, R(1, 0), kZero, true);
    p.Op2(INT_TO_FLT, 1, 1, R(1, 1), kZero, true);
    p.Op2(MOV, 1, 2, kZero, kZero, true);
    p.Op2(MOV, 1, 3, kOne, kZero, true);
    p.EndClause();
    const uint32_t param = parameter ? p.Export(EXPORT, 1) : 0;
    const uint32_t position = p.Export(EXPORT_DONE, 1);
    p.EndOfProgram();
    std::vector<uint32_t> image = p.Image();
    if (parameter) SetExport(image, param, 2, 0);
    SetExport(image, position, 1, 60);
    return image;
}

class DrawTest : public SubmitTest {
protected:
    void SetUp() override {
        SubmitTest::SetUp();
        sim::RunDraws(true);
    }
    void TearDown() override {
        sim::RunDraws(false);
        SubmitTest::TearDown();
    }
    static uint64_t Gpu(OsAllocation* a) { return sim::FindAllocation(a->handle).gpuAddress; }
    // The image in an allocation of its own; its GPU address.
    uint64_t Place(const std::vector<uint32_t>& image) {
        OsAllocation* a = Allocation(4096);
        std::memcpy(Memory(a), image.data(), image.size() * 4);
        return Gpu(a);
    }
    void Context(uint32_t reg, std::initializer_list<uint32_t> values) {
        Put({pm4Type3Header(PM4_SET_CONTEXT_REG, static_cast<uint32_t>(values.size()) + 1), reg});
        for (uint32_t v : values) Put({v});
    }
};

}  // namespace gputest
