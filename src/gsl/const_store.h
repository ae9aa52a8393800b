// Constant stores: host-side arrays of shader constants (float, int or bool) of one shader stage, made
// as memory objects of type 13 without GPU allocation. Upload and Unmap hand the constants to the
// stage's constant entries of the hardware table; a bool store has none and never reaches the hardware.
#pragma once

#include <cstdint>

#include "gsl/mem_object.h"

namespace gsl {

enum : uint32_t {
    GS_CONST_FORMAT_BOOL = 4,
    GS_CONST_FORMAT_INT = 27,
    GS_CONST_FORMAT_FLOAT = 46,
};

// Shader stages a store feeds.
enum : uint32_t {
    GS_STAGE_FRAGMENT = 0,
    GS_STAGE_VERTEX = 1,
    GS_STAGE_COMPUTE = 4,
};

class ConstStoreObject : public MemObject {
public:
    ~ConstStoreObject() override;
    // The store of `count` zeroed constants of `format` (4, 27 or 46), or null.
    static ConstStoreObject* Create(const gsMemDesc& desc, gslSurfaceFormat format, uint32_t count, gsCtx* ctx);

    // Upload (ctx, count, -, data, -, -, first): constants [first, first + count) from data; 1 when the
    // range leaves the store.
    uint32_t Upload(gsCtx* ctx, uint32_t width, uint32_t height, const void* data, uint32_t format, uint32_t hostPitch,
                    uint32_t x, uint32_t y, uint32_t slice, uint32_t level) override;
    uint32_t CopyFrom(gsCtx*, MemObject*, uint64_t, uint64_t, uint64_t, uint32_t) override { return 0; }
    void* Map(gsCtx*, uint32_t) override { return host; }
    // Hands every constant to the stage's entry.
    void Unmap(gsCtx* ctx) override;
    void ReleaseAllocation(gsCtx* ctx) override;
    void UpdateGpuAddress(gsCtx*) override {}

    virtual bool AcceptsFormat(gsCtx* ctx, uint32_t format) const = 0;
    virtual void UploadVertex(gsCtx* ctx, uint32_t first, uint32_t count) = 0;
    virtual void UploadFragment(gsCtx* ctx, uint32_t first, uint32_t count) = 0;
    virtual void UploadCompute(gsCtx* ctx, uint32_t first, uint32_t count) = 0;
    // The entry of `stage` with (first, count); other stages have none.
    void UploadByStage(gsCtx* ctx, uint32_t first, uint32_t count);

    void* host = nullptr;  // the value 1 marks an empty array
    uint32_t count = 0;
    uint32_t elementBytes = 0;
    uint32_t format = GS_CONST_FORMAT_FLOAT;
    uint32_t stage = GS_STAGE_FRAGMENT;

protected:
    explicit ConstStoreObject(const gsMemDesc& d);
    const uint32_t* At(uint32_t first) const {
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(host) + uint64_t{first} * elementBytes);
    }

private:
    bool Initialise(gslSurfaceFormat f, uint32_t n);
};

class FloatConstStoreObject : public ConstStoreObject {
public:
    explicit FloatConstStoreObject(const gsMemDesc& d);
    bool AcceptsFormat(gsCtx*, uint32_t f) const override { return f == GS_CONST_FORMAT_FLOAT; }
    void UploadVertex(gsCtx* ctx, uint32_t first, uint32_t count) override;
    void UploadFragment(gsCtx* ctx, uint32_t first, uint32_t count) override;
    void UploadCompute(gsCtx* ctx, uint32_t first, uint32_t count) override;
};

class IntConstStoreObject : public ConstStoreObject {
public:
    explicit IntConstStoreObject(const gsMemDesc& d);
    bool AcceptsFormat(gsCtx*, uint32_t f) const override { return f == GS_CONST_FORMAT_INT; }
    void UploadVertex(gsCtx* ctx, uint32_t first, uint32_t count) override;
    void UploadFragment(gsCtx* ctx, uint32_t first, uint32_t count) override;
    void UploadCompute(gsCtx* ctx, uint32_t first, uint32_t count) override;
};

class BoolConstStoreObject : public ConstStoreObject {
public:
    explicit BoolConstStoreObject(const gsMemDesc& d);
    bool AcceptsFormat(gsCtx*, uint32_t f) const override { return f == GS_CONST_FORMAT_BOOL; }
    void UploadVertex(gsCtx*, uint32_t, uint32_t) override {}
    void UploadFragment(gsCtx*, uint32_t, uint32_t) override {}
    void UploadCompute(gsCtx*, uint32_t, uint32_t) override {}
};

}  // namespace gsl
