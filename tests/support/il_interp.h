// IL reference interpreter for tests: runs an IL token stream (as ilAsm writes it) directly on the
// host, one thread at a time (a pixel quad's four together), so that results of compiled code can be
// compared with it. It reads the tokens itself and gives every opcode the meaning the IL defines,
// independent of the compiler.
//
// Model:
// - Every value is a 32-bit word per channel; a register is four words, keyed by IL register type and
//   number. Reading a register nothing wrote or defined is an error.
// - Source operands: selects (0.0 and 1.0 selects included), then invert, bias / x2, sign, divide by
//   a component, absolute value, per-channel negate (integer opcodes negate as 0 - x), source clamp.
//   Destinations: result shift, clamp to [0, 1], then per channel write / keep / 0.0 / 1.0.
// - Constant buffers (cb<n>[idx=.. imm=..]), the immediate constant buffer (t35 through an index, its
//   data from dcl_const_buffer's inline words) and memory (register types 30, 37, 38) are host arrays
//   of four-word elements; the element is the nested index plus the immediate word, or the register
//   number when the operand has no index. Type 30 of a number that dcl_indexed_temp_array declared is
//   instead that thread's own array of the declared rows, addressed by the nested index plus the
//   immediate word (the immediate alone without an index).
// - Compute programs: threads of a group run in order, each up to a thread barrier (fence with bit 16)
//   or its end; a thread reads its id within the group, its absolute id and its group's id through
//   their own register types (any number, the id in every channel). Local memory is one array of
//   words per group, addressed in bytes.
// - Resources (dcl_resource): `load` of a buffer (dimension 7) or a one-dimensional resource
//   (dimension 1) reads the element source x names, of a two-dimensional resource (dimension 2) the
//   texel (x, y) and of a volume (dimension 3) the texel (x, y, z), of a two-dimensional array
//   (dimension 9) texel (x, y) of slice z, of the level source w names (0 for arrays; further levels
//   are ILInterpResource::levels); integer coordinates. `sample`, `sample_b`, `sample_g` and
//   `sample_l` of two-dimensional resources and volumes filter the levels their level of detail
//   picks through the client's sampler (ILInterpSampler): sample_l's is source 1's x; sample_g's
//   comes from the derivatives sources 1 (along x) and 2 (along y) give, a sample's from the
//   coordinate's own derivatives, each scaled to texels of level 0 and squared, the squares summed
//   over the axes, half the base-2 logarithm of the larger sum, every step rounded to float;
//   sample_b adds source 1's w to a sample's. The coordinate's own derivatives exist only in a pixel
//   quad (outside one the sampler must sample the base level only, at level of detail 0).
// - Pixel quads (RunQuad): the four threads of a 2 x 2 block of pixels run together. Thread 0 is the
//   top-left pixel, 1 the one to its right, 2 the one below it, 3 the bottom right. dsx of a channel is
//   its value in the right-hand pixel of the thread's row minus the left-hand one, dsy its value in the
//   lower pixel of the thread's column minus the upper one, each after the source's modifiers and
//   rounded once; fwidth is |dsx| + |dsy|. Each thread runs up to its next derivative or implicit-level
//   sample (sample, sample_b), which all four must reach together.
// - Float results are worked in double and rounded once, so sums, products, quotients and square
//   roots are correctly rounded; dp2add, dp3 and dp4 round each product and each partial sum as the unit's
//   dot products do (x + (y + (z + w))); exp, log, ln, pow, the reciprocal square root and the trigonometric
//   opcodes (radians) are the host library's and may sit an ulp or so from a unit's. The clamp, FF and
//   IEEE variants of the reciprocal and logarithm families give the same values.
// - Switch: the first case whose literal equals the selector's x, else default; execution falls
//   through later labels until a break.
// - An opcode without a meaning here, a malformed stream, an access outside a host array or a runaway
//   loop stops the run with an error; nothing is guessed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using ILWord4 = std::array<uint32_t, 4>;

struct ILInterpIds {
    uint32_t flat = 0;        // absolute thread id
    uint32_t inGroup = 0;     // id within the thread group
    uint32_t group = 0;       // thread-group id
};

// A resource of `load`: elements of `components` words (1-4) in rows of `width` elements and slices
// (of a volume or an array) of `height` rows, element (x, y, z) at element (z x height + y) x width + x. A buffer is one row.
// A load gives the element's components and, for components it lacks, 0 in x, y and z and 1.0 in w.
struct ILInterpResource {
    uint32_t components = 4;
    uint32_t width = 0;
    uint32_t height = 1;
    std::vector<uint32_t> words;
    uint32_t depth = 1;
    std::vector<ILInterpResource> levels;  // mip levels 1 and up of `load` (source w the level)
};

// The client's sampler of `sample`: the filter of magnification (a level of detail of 0 and below)
// and of minification (above 0), and how the level of detail picks levels (see
// ILInterp::SampleLevels). Coordinates are normalised (0 to 1 across the level sampled). Point takes
// the texel the coordinate falls in: floor(u x width). Bilinear weighs the two texels around
// p = u x width - 0.5 per axis, texel floor(p) by 1 - a and the next by a = p - floor(p) (a
// texel of weight 0 is not read, and a weight of 0 or 1 takes the other texel as it is), first
// along x, then y, then z, each product and sum a float. A texel past the edge is an error.
struct ILInterpSampler {
    bool bilinear = false;  // magnification
    enum class Mip { kBase, kNearest, kLinear };
    Mip mip = Mip::kBase;
    bool minBilinear = false;
};

struct ILInterpOptions {
    // IL_OP_MUL, MAD, MAX, MIN, DP3, DP4 with a non-zero control field take their IEEE forms.
    bool keepSourceModifiers = false;
    uint64_t stepLimit = 1u << 22;  // instructions per thread before the run counts as runaway
};

// The loosely rounded functions (exp, log, the reciprocal square root, sine and cosine, and the
// opcodes built on them) may give any value within the bound that il_loose_rounding.h lists for
// them. A pattern other than 0 moves each such result of the runs that follow on this thread to an
// end of that bound before it is used: 1 all up, 2 all down, any other pattern up or down by a
// hash of the pattern and the result's place in the run. A comparison can take the values these
// runs give as the spread the loose results allow after the exact operations that follow them.
// Zeros, infinities and NaNs are not moved. 0 (the default) leaves every result as computed.
void ilInterpNudgeLoose(uint32_t pattern);

class ILInterp {
   public:
    struct Operand;
    struct Instr;
    struct Thread;

    ILInterp();
    ~ILInterp();
    ILInterp(const ILInterp&) = delete;
    ILInterp& operator=(const ILInterp&) = delete;

    // Frames the stream and matches its structure; false with the reason in *error.
    bool Load(const std::vector<uint32_t>& words, std::string* error);
    void SetOptions(const ILInterpOptions& o) { options_ = o; }

    // Host arrays of four-word elements.
    void SetConstBuffer(uint32_t number, const std::vector<uint32_t>& words) { constBuffers_[number] = words; }
    // Register types 30, 37, 38; the interpreter reads and writes the caller's array.
    void SetMemory(uint32_t regType, std::vector<uint32_t>* words) { memory_[regType] = words; }
    // Resource `number` of the IL (the load's resource field).
    void SetResource(uint32_t number, const ILInterpResource& r) { resources_[number] = r; }
    // Sampler `number` of the IL (the sample's sampler field).
    void SetSampler(uint32_t number, const ILInterpSampler& s) { samplers_[number] = s; }
    // A register every thread starts with (inputs, client constants).
    void SetRegister(uint32_t regType, uint32_t number, const ILWord4& value);

    // Runs one thread of a non-compute program (or thread 0 of group 0); false with the reason.
    bool RunThread(std::string* error);
    // Runs every thread of groupCount groups of the declared group size.
    bool RunCompute(uint32_t groupCount, std::string* error);
    // A register thread `thread` (0-3) of a pixel quad starts with, over those SetRegister gives.
    void SetQuadRegister(uint32_t thread, uint32_t regType, uint32_t number, const ILWord4& value);
    // Runs the four threads of a pixel quad together; false with the reason.
    bool RunQuad(std::string* error);
    // Registers of thread `thread` of the last quad run; false when it never wrote the register.
    bool QuadRegister(uint32_t thread, uint32_t regType, uint32_t number, ILWord4* out) const;
    // Whether thread `thread` (0-3) of the last quad run was discarded.
    bool QuadKilled(uint32_t thread) const;

    // Registers of the last thread run; false when it never wrote the register.
    bool Register(uint32_t regType, uint32_t number, ILWord4* out) const;
    // Whether the last thread run was discarded (kill, discard).
    bool Killed() const;
    // Local memory of the last group run.
    const std::vector<uint32_t>& Lds() const { return lds_; }
    uint32_t GroupSize() const { return groupSize_; }

   private:
    bool Frame(const std::vector<uint32_t>& words, std::string* error);
    bool Match(std::string* error);
    bool Step(Thread* t, bool* barrier, std::string* error);
    bool RunGroup(uint32_t group, uint32_t size, std::string* error);
    bool QuadStep(std::vector<Thread>* quad, std::string* error);
    bool SampledResource(const Instr& in, const ILInterpResource** r, const ILInterpSampler** smp, uint32_t* axes,
                         std::string* why) const;
    bool SampleLevels(const ILInterpResource& r, uint32_t axes, const ILInterpSampler& smp, const ILWord4& coord,
                      float lod, ILWord4* out, std::string* why) const;

    ILInterpOptions options_;
    std::vector<Instr>* program_ = nullptr;
    std::vector<Operand>* nested_ = nullptr;
    std::map<uint32_t, std::vector<uint32_t>> constBuffers_;
    std::map<uint32_t, std::vector<uint32_t>*> memory_;
    std::map<uint32_t, ILInterpResource> resources_;
    std::map<uint32_t, ILInterpSampler> samplers_;
    std::map<uint32_t, uint32_t> resourceDims_;  // declared dimension by resource number
    std::map<uint64_t, ILWord4> initial_;
    std::map<uint64_t, ILWord4> quadInitial_[4];
    std::vector<uint32_t> immediate_;      // the immediate constant buffer
    std::map<uint32_t, uint32_t> funcs_;   // function number -> its FUNC instruction
    std::map<uint64_t, uint32_t> arrays_;  // indexed temporary arrays: (type, number) -> size
    uint32_t groupSize_ = 1;
    uint32_t ldsPerThread_ = 0;
    std::vector<uint32_t> lds_;
    Thread* last_ = nullptr;
    std::vector<Thread>* lastQuad_ = nullptr;
};
