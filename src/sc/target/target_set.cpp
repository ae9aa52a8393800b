#include "sc/target/target_set.h"

#include <cassert>
#include <new>

#include "sc/compiler.h"
#include "sc/target/sched_model.h"
#include "sc/target/unit_targets.h"

namespace {

class SplitTargetSet final : public TargetSet {
public:
    void BeginPixelShader(const uint32_t*, Compiler*) override { pixel->floatConstCount = 256; }
    void BeginVertexShader(const uint32_t*, Compiler*) override {}
    void BeginGeometryShader(const uint32_t*, Compiler*) override {}
    void BeginComputeShader(const uint32_t*, Compiler*) override {}
};

class UnifiedTargetSet final : public TargetSet {
public:
    void BeginPixelShader(const uint32_t*, Compiler*) override { Enter(Unit()->pixelRegTypeMap); }
    void BeginVertexShader(const uint32_t*, Compiler*) override { Enter(Unit()->vertexRegTypeMap); }
    void BeginGeometryShader(const uint32_t*, Compiler*) override { Enter(Unit()->geometryRegTypeMap); }
    // Compute shares the vertex map.
    void BeginComputeShader(const uint32_t*, Compiler*) override { Enter(Unit()->vertexRegTypeMap); }

private:
    UnifiedTargetGen1* Unit() const { return static_cast<UnifiedTargetGen1*>(pixel); }
    void Enter(const IlRegTypeMapEntry* map) {
        pixel->ilRegTypeMap = map;
        pixel->floatConstCount = 256;
    }
};

static_assert(sizeof(SplitTargetSet) == sizeof(UnifiedTargetSet), "both sets fit one holder");

template <class T>
T* NewTarget(Compiler* compiler) {
    void* block = compiler->Alloc(sizeof(T));
    return new (block) T(compiler);
}

void FreeTarget(Target* t, Compiler* compiler) {
    if (SchedModel* model = t->GetSchedModel()) {
        model->~SchedModel();
        compiler->Free(model);
    }
    if (SchedPolicy* policy = t->schedPolicy) {
        policy->~SchedPolicy();
        compiler->Free(policy);
    }
    t->~Target();
    compiler->Free(t);
}

// The compiler holds the set before its first target is allocated and each field is stored as soon
// as its target exists, so a failed allocation leaves a set that Release frees completely.
template <class V, class Px>
TargetSet* InitSplit(void* holder, Compiler* compiler) {
    TargetSet* set = new (holder) SplitTargetSet();
    compiler->AdoptTargetSet(set);
    set->vertex = NewTarget<V>(compiler);
    set->pixel = NewTarget<Px>(compiler);
    return set;
}

template <class U>
TargetSet* InitUnified(void* holder, Compiler* compiler) {
    TargetSet* set = new (holder) UnifiedTargetSet();
    compiler->AdoptTargetSet(set);
    U* unit = NewTarget<U>(compiler);
    set->vertex = set->pixel = set->geometry = set->compute = unit;
    return set;
}

}  // namespace

uint32_t TargetSet::HolderSize() { return sizeof(SplitTargetSet); }

TargetSet* TargetSet::InitGen1Split(void* holder, Compiler* compiler) {
    return InitSplit<VertexTargetGen1, PixelTargetGen1>(holder, compiler);
}

TargetSet* TargetSet::InitGen2Split(void* holder, Compiler* compiler) {
    return InitSplit<VertexTargetGen2, PixelTargetGen2>(holder, compiler);
}

TargetSet* TargetSet::InitUnifiedGen1(void* holder, Compiler* compiler) {
    return InitUnified<UnifiedTargetGen1>(holder, compiler);
}

TargetSet* TargetSet::InitUnifiedGen2(void* holder, Compiler* compiler) {
    return InitUnified<UnifiedTargetGen2>(holder, compiler);
}

void TargetSet::Release(Compiler* compiler) {
    if (vertex) FreeTarget(vertex, compiler);
    if (pixel && pixel != vertex) FreeTarget(pixel, compiler);
    vertex = pixel = geometry = compute = nullptr;
}

Target* TargetSet::StageTarget(int32_t stage) const {
    switch (stage) {
    case STAGE_PIXEL: return pixel;
    case STAGE_VERTEX: return vertex;
    case STAGE_GEOMETRY: return geometry;
    case STAGE_COMPUTE: return compute;
    default: return nullptr;
    }
}

void TargetSet::EnterStage(int32_t stage, const uint32_t* header, Compiler* compiler) {
    switch (stage) {
    case STAGE_PIXEL: BeginPixelShader(header, compiler); break;
    case STAGE_VERTEX: BeginVertexShader(header, compiler); break;
    case STAGE_GEOMETRY: BeginGeometryShader(header, compiler); break;
    case STAGE_COMPUTE: BeginComputeShader(header, compiler); break;
    default: assert(false && "shader stage out of range");
    }
}
