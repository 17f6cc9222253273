// Pitched 2-D and 3-D memory: allocations of padded rows, and copies and
// memsets of boxes of rows, each validated in full before a byte moves.
#include "arrays.hpp"
#include "graph.hpp"
#include "state.hpp"

#include <cstdint>

namespace qircu_hostrt {
namespace {

// cudaMallocPitch's row multiple: the device's textureAlignment, which real
// devices report as 512 too.
constexpr std::size_t pitch_alignment = 512;
// The device's memPitch: the largest pitch a copy accepts.
constexpr std::size_t max_pitch = 2147483647;

// A box of `depth` slices of `height` rows of `width` bytes.
struct box_shape {
    std::size_t width;
    std::size_t height;
    std::size_t depth;
};

// Where a box lies: its first byte, the distance of its rows and of its slices.
struct box_place {
    std::uintptr_t first;
    std::size_t pitch;
    std::size_t slice_pitch;
};

// Bytes from the box's first byte to one past its last, or false on overflow.
bool box_span(const box_place& place, const box_shape& shape, std::size_t* span) {
    std::size_t slices, rows;
    return !__builtin_mul_overflow(shape.depth - 1, place.slice_pitch, &slices) &&
           !__builtin_mul_overflow(shape.height - 1, place.pitch, &rows) &&
           !__builtin_add_overflow(slices, rows, span) && !__builtin_add_overflow(*span, shape.width, span);
}

// The byte at `pos` of pitched memory, or false on overflow.
bool place_at(const cudaPitchedPtr& memory, const cudaPos& pos, box_place* place) {
    std::size_t slice_pitch, offset, row_offset;
    if (__builtin_mul_overflow(memory.pitch, memory.ysize, &slice_pitch) ||
        __builtin_mul_overflow(pos.z, slice_pitch, &offset) ||
        __builtin_mul_overflow(pos.y, memory.pitch, &row_offset) ||
        __builtin_add_overflow(offset, row_offset, &offset) || __builtin_add_overflow(offset, pos.x, &offset) ||
        __builtin_add_overflow(reinterpret_cast<std::uintptr_t>(memory.ptr), offset, &place->first))
        return false;
    place->pitch = memory.pitch;
    place->slice_pitch = slice_pitch;
    return true;
}

bool dense(const box_place& place, const box_shape& shape) {
    return place.pitch == shape.width && (shape.depth == 1 || place.slice_pitch == shape.width * shape.height);
}

char* at(const box_place& place, std::size_t z, std::size_t y) {
    return reinterpret_cast<char*>(place.first + z * place.slice_pitch + y * place.pitch);
}

cudaError_t check_copy_pitches(std::size_t width, std::size_t dst_pitch, std::size_t src_pitch) {
    if (width > dst_pitch || width > src_pitch || dst_pitch > max_pitch || src_pitch > max_pitch)
        return fail(cudaErrorInvalidPitchValue);
    return cudaSuccess;
}

cudaError_t copy_box(const box_place& dst, const box_place& src, const box_shape& shape, cudaMemcpyKind kind) {
    const cudaError_t injected = enter_call(runtime_call::memcpy);
    if (injected != cudaSuccess) return fail(injected);
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return fail(cudaErrorInvalidMemcpyDirection);
    const cudaError_t pitches = check_copy_pitches(shape.width, dst.pitch, src.pitch);
    if (pitches != cudaSuccess) return pitches;
    if (shape.width == 0 || shape.height == 0 || shape.depth == 0) return cudaSuccess;
    std::size_t dst_span, src_span;
    if (dst.first == 0 || src.first == 0 || !box_span(dst, shape, &dst_span) || !box_span(src, shape, &src_span))
        return fail(cudaErrorInvalidValue);
    const void* dst_first = reinterpret_cast<const void*>(dst.first);
    const void* src_first = reinterpret_cast<const void*>(src.first);
    // cudaMemcpyDefault: a side is device memory when its first byte is; then all of it must be.
    const bool dst_on_device = kind == cudaMemcpyDefault
                                   ? in_device_memory(dst_first)
                                   : kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool src_on_device = kind == cudaMemcpyDefault
                                   ? in_device_memory(src_first)
                                   : kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    device_memory_hold in_use;
    if ((dst_on_device && !in_use.hold(dst_first, dst_span)) || (src_on_device && !in_use.hold(src_first, src_span)))
        return fail(cudaErrorInvalidValue);
    if (dense(dst, shape) && dense(src, shape)) {
        move_bytes(at(dst, 0, 0), at(src, 0, 0), shape.width * shape.height * shape.depth);
        return cudaSuccess;
    }
    for (std::size_t z = 0; z < shape.depth; ++z)
        for (std::size_t y = 0; y < shape.height; ++y) move_bytes(at(dst, z, y), at(src, z, y), shape.width);
    return cudaSuccess;
}

cudaError_t set_box(const box_place& dst, int value, const box_shape& shape) {
    const cudaError_t injected = enter_call(runtime_call::memset);
    if (injected != cudaSuccess) return fail(injected);
    if (shape.width == 0 || shape.height == 0 || shape.depth == 0) return cudaSuccess;
    std::size_t span;
    device_memory_hold in_use;
    if (!box_span(dst, shape, &span) || !in_use.hold(reinterpret_cast<const void*>(dst.first), span))
        return fail(cudaErrorInvalidValue);
    if (dense(dst, shape)) {
        fill_bytes(at(dst, 0, 0), value, shape.width * shape.height * shape.depth);
        return cudaSuccess;
    }
    for (std::size_t z = 0; z < shape.depth; ++z)
        for (std::size_t y = 0; y < shape.height; ++y) fill_bytes(at(dst, z, y), value, shape.width);
    return cudaSuccess;
}

// A box at `pos` of `memory` must fit its rows and, where it reaches past the
// first slice, its slices.
bool fits(const cudaPitchedPtr& memory, const cudaPos& pos, const cudaExtent& extent) {
    std::size_t right, bottom;
    if (__builtin_add_overflow(pos.x, extent.width, &right) || right > memory.pitch) return false;
    const bool spans_slices = extent.depth > 1 || pos.z > 0;
    return !spans_slices || (!__builtin_add_overflow(pos.y, extent.height, &bottom) && bottom <= memory.ysize);
}

// One side of a 3-D copy as pitched memory with a byte position: an array
// side becomes its dense storage, after its box is checked against it.
struct copy_side {
    cudaPitchedPtr memory;
    cudaPos pos;
};

bool array_side(const cudaPos& pos, const cudaExtent& extent, const array_info& info,
                copy_side* side) {
    std::size_t right, bottom, back;
    if (__builtin_add_overflow(pos.x, extent.width, &right) || right > info.width ||
        __builtin_add_overflow(pos.y, extent.height, &bottom) || bottom > info.height ||
        __builtin_add_overflow(pos.z, extent.depth, &back) || back > info.depth)
        return false;
    side->memory = make_cudaPitchedPtr(info.storage, info.row_bytes(), info.row_bytes(), info.height);
    side->pos = make_cudaPos(pos.x * info.texel_bytes, pos.y, pos.z);
    return true;
}

}  // namespace

cudaError_t copy_3d(const cudaMemcpy3DParms* p) {
    if (p == nullptr || (p->srcArray != nullptr && p->srcPtr.ptr != nullptr) ||
        (p->dstArray != nullptr && p->dstPtr.ptr != nullptr))
        return fail(cudaErrorInvalidValue);
    copy_side dst_side{p->dstPtr, p->dstPos}, src_side{p->srcPtr, p->srcPos};
    cudaExtent extent = p->extent;
    if (p->srcArray != nullptr || p->dstArray != nullptr) {
        // Extent and array positions count texels of the array; the linear side's positions stay bytes.
        array_info dst_info{}, src_info{};
        if ((p->dstArray != nullptr && !find_array(p->dstArray, &dst_info)) ||
            (p->srcArray != nullptr && !find_array(p->srcArray, &src_info)))
            return fail(cudaErrorInvalidValue);
        if (p->dstArray != nullptr && p->srcArray != nullptr && dst_info.texel_bytes != src_info.texel_bytes)
            return fail(cudaErrorInvalidValue);
        if (p->dstArray != nullptr && check_array_kind(p->kind, true) != cudaSuccess)
            return cudaErrorInvalidMemcpyDirection;
        if (p->srcArray != nullptr && check_array_kind(p->kind, false) != cudaSuccess)
            return cudaErrorInvalidMemcpyDirection;
        if ((p->dstArray != nullptr && !array_side(p->dstPos, extent, dst_info, &dst_side)) ||
            (p->srcArray != nullptr && !array_side(p->srcPos, extent, src_info, &src_side)))
            return fail(cudaErrorInvalidValue);
        const std::size_t texel_bytes = p->dstArray != nullptr ? dst_info.texel_bytes : src_info.texel_bytes;
        if (__builtin_mul_overflow(extent.width, texel_bytes, &extent.width)) return fail(cudaErrorInvalidValue);
    }
    const cudaError_t pitches = check_copy_pitches(extent.width, dst_side.memory.pitch, src_side.memory.pitch);
    if (pitches != cudaSuccess) return pitches;
    box_place dst, src;
    if (!fits(dst_side.memory, dst_side.pos, extent) || !fits(src_side.memory, src_side.pos, extent) ||
        !place_at(dst_side.memory, dst_side.pos, &dst) || !place_at(src_side.memory, src_side.pos, &src))
        return fail(cudaErrorInvalidValue);
    return copy_box(dst, src, box_shape{extent.width, extent.height, extent.depth}, p->kind);
}

namespace {

cudaError_t set_3d(const cudaPitchedPtr& memory, int value, const cudaExtent& extent) {
    box_place dst;
    if (!fits(memory, cudaPos{0, 0, 0}, extent) || !place_at(memory, cudaPos{0, 0, 0}, &dst))
        return fail(cudaErrorInvalidValue);
    return set_box(dst, value, box_shape{extent.width, extent.height, extent.depth});
}

cudaError_t copy_2d(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                    std::size_t height, cudaMemcpyKind kind) {
    return copy_box(box_place{reinterpret_cast<std::uintptr_t>(dst), dpitch, 0},
                    box_place{reinterpret_cast<std::uintptr_t>(src), spitch, 0}, box_shape{width, height, 1}, kind);
}

cudaError_t set_2d(void* dst, std::size_t pitch, int value, std::size_t width, std::size_t height) {
    if (width > pitch) return fail(cudaErrorInvalidValue);
    return set_box(box_place{reinterpret_cast<std::uintptr_t>(dst), pitch, 0}, value, box_shape{width, height, 1});
}

}  // namespace
}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height) {
    if (devPtr == nullptr || pitch == nullptr) return fail(cudaErrorInvalidValue);
    constexpr std::size_t align = qircu_hostrt::pitch_alignment;
    std::size_t padded, bytes;
    if (__builtin_add_overflow(width, align - 1, &padded)) return fail(cudaErrorMemoryAllocation);
    padded -= padded % align;
    if (__builtin_mul_overflow(padded, height, &bytes)) return fail(cudaErrorMemoryAllocation);
    const cudaError_t err = cudaMalloc(devPtr, bytes);
    if (err == cudaSuccess) *pitch = padded;
    return err;
}

cudaError_t cudaMalloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent) {
    if (pitchedDevPtr == nullptr) return fail(cudaErrorInvalidValue);
    std::size_t rows;
    if (__builtin_mul_overflow(extent.height, extent.depth, &rows)) return fail(cudaErrorMemoryAllocation);
    void* ptr = nullptr;
    std::size_t pitch = 0;
    const cudaError_t err = cudaMallocPitch(&ptr, &pitch, extent.width, rows);
    if (err == cudaSuccess) *pitchedDevPtr = make_cudaPitchedPtr(ptr, pitch, extent.width, extent.height);
    return err;
}

cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind) {
    return qircu_hostrt::copy_2d(dst, dpitch, src, spitch, width, height, kind);
}

cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                              std::size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    cudaError_t captured;
    if (checked == cudaSuccess &&
        qircu_hostrt::capture_operation(stream, cudaGraphNodeTypeMemcpy, [=](cudaStream_t s) {
            cudaMemcpy2DAsync(dst, dpitch, src, spitch, width, height, kind, s);
        }, &captured))
        return captured;
    return checked != cudaSuccess ? checked : qircu_hostrt::copy_2d(dst, dpitch, src, spitch, width, height, kind);
}

cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height) {
    return qircu_hostrt::set_2d(devPtr, pitch, value, width, height);
}

cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    cudaError_t captured;
    if (checked == cudaSuccess &&
        qircu_hostrt::capture_operation(stream, cudaGraphNodeTypeMemset, [=](cudaStream_t s) {
            cudaMemset2DAsync(devPtr, pitch, value, width, height, s);
        }, &captured))
        return captured;
    return checked != cudaSuccess ? checked : qircu_hostrt::set_2d(devPtr, pitch, value, width, height);
}

cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p) { return qircu_hostrt::copy_3d(p); }

cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    cudaError_t captured;
    if (checked == cudaSuccess && p != nullptr &&
        qircu_hostrt::capture_operation(stream, cudaGraphNodeTypeMemcpy,
                                        [copy = *p](cudaStream_t s) { cudaMemcpy3DAsync(&copy, s); }, &captured))
        return captured;
    return checked != cudaSuccess ? checked : qircu_hostrt::copy_3d(p);
}

cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent) {
    return qircu_hostrt::set_3d(pitchedDevPtr, value, extent);
}

cudaError_t cudaMemset3DAsync(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent, cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    cudaError_t captured;
    if (checked == cudaSuccess &&
        qircu_hostrt::capture_operation(stream, cudaGraphNodeTypeMemset, [=](cudaStream_t s) {
            cudaMemset3DAsync(pitchedDevPtr, value, extent, s);
        }, &captured))
        return captured;
    return checked != cudaSuccess ? checked : qircu_hostrt::set_3d(pitchedDevPtr, value, extent);
}
