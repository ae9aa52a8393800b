// TargetSet: the targets of one chip and the switch between its shader stages.
//
// Split generations keep a vertex and a pixel unit; the unified generations one unit in all four
// stage fields. The holder and its targets come from Compiler::Alloc, so a set is either complete or
// the attempt is over (a partly built set is still released by Release). Release frees each target
// once, however many fields hold it.
#pragma once

#include <cstdint>

class Compiler;
class Target;

class TargetSet {
public:
    Target* vertex = nullptr;
    Target* pixel = nullptr;
    Target* geometry = nullptr;  // unified sets only
    Target* compute = nullptr;   // unified sets only

    // Called when a shader's IL header has been read (header: its first word, or null when the
    // stage is chosen without one); the set prepares the stage's unit.
    virtual void BeginPixelShader(const uint32_t* header, Compiler* compiler) = 0;
    virtual void BeginVertexShader(const uint32_t* header, Compiler* compiler) = 0;
    virtual void BeginGeometryShader(const uint32_t* header, Compiler* compiler) = 0;
    virtual void BeginComputeShader(const uint32_t* header, Compiler* compiler) = 0;

    // Each builds its set in `holder` (Compiler::Alloc'd, at least HolderSize bytes) and returns it.
    static TargetSet* InitGen1Split(void* holder, Compiler* compiler);
    static TargetSet* InitGen2Split(void* holder, Compiler* compiler);
    static TargetSet* InitUnifiedGen1(void* holder, Compiler* compiler);
    static TargetSet* InitUnifiedGen2(void* holder, Compiler* compiler);
    static uint32_t HolderSize();

    // Frees the targets (with their scheduling models and policies) through the client's free and
    // clears the fields; the holder itself is the caller's.
    void Release(Compiler* compiler);
    // The field of a stage (STAGE_PIXEL ... STAGE_COMPUTE).
    Target* StageTarget(int32_t stage) const;
    void EnterStage(int32_t stage, const uint32_t* header, Compiler* compiler);

protected:
    TargetSet() = default;
    ~TargetSet() = default;
};
