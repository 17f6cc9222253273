/// @file
/// Pitched 2-D and 3-D device memory: allocations of padded rows, and copies
/// and memsets of boxes of rows over linear memory.
#ifndef QIRCU_HOSTRT_API_MEMORY_PITCHED_H
#define QIRCU_HOSTRT_API_MEMORY_PITCHED_H

#include "qircu_hostrt_api_memory.h"

/// A CUDA array (qircu_hostrt_api_texture.h).
struct cudaArray;
typedef struct cudaArray* cudaArray_t;  ///< a CUDA array handle

/// Pitched memory: rows `pitch` bytes apart, `ysize` rows to a slice.
struct cudaPitchedPtr {
    void* ptr;     ///< first byte
    size_t pitch;  ///< bytes from the start of one row to the next
    size_t xsize;  ///< logical width of a row
    size_t ysize;  ///< rows in one slice
};
typedef struct cudaPitchedPtr cudaPitchedPtr;  ///< C callers name it without struct

/// Size of a box; the width is in bytes for linear memory.
struct cudaExtent {
    size_t width;   ///< bytes in a row
    size_t height;  ///< rows in a slice
    size_t depth;   ///< slices
};
typedef struct cudaExtent cudaExtent;  ///< C callers name it without struct

/// Corner of a box; x is in bytes for linear memory.
struct cudaPos {
    size_t x;  ///< byte in the row
    size_t y;  ///< row in the slice
    size_t z;  ///< slice
};
typedef struct cudaPos cudaPos;  ///< C callers name it without struct

/// A 3-D copy of the box `extent` from srcPos in srcPtr or srcArray to dstPos
/// in dstPtr or dstArray. Where an array takes part, the extent and the
/// array's positions count its texels; linear positions count bytes.
struct cudaMemcpy3DParms {
    cudaArray_t srcArray;          ///< source array, or null for srcPtr
    struct cudaPos srcPos;         ///< corner of the box in the source
    struct cudaPitchedPtr srcPtr;  ///< source memory
    cudaArray_t dstArray;          ///< destination array, or null for dstPtr
    struct cudaPos dstPos;         ///< corner of the box in the destination
    struct cudaPitchedPtr dstPtr;  ///< destination memory
    struct cudaExtent extent;      ///< size of the box
    enum cudaMemcpyKind kind;      ///< direction of the copy
};
typedef struct cudaMemcpy3DParms cudaMemcpy3DParms;  ///< C callers name it without struct

/// A pitched pointer from its parts.
static inline struct cudaPitchedPtr make_cudaPitchedPtr(void* d, size_t p, size_t xsz, size_t ysz) {
    struct cudaPitchedPtr s;
    s.ptr = d;
    s.pitch = p;
    s.xsize = xsz;
    s.ysize = ysz;
    return s;
}

/// An extent from its parts.
static inline struct cudaExtent make_cudaExtent(size_t w, size_t h, size_t d) {
    struct cudaExtent e;
    e.width = w;
    e.height = h;
    e.depth = d;
    return e;
}

/// A position from its parts.
static inline struct cudaPos make_cudaPos(size_t x, size_t y, size_t z) {
    struct cudaPos p;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}

QIRCU_HOSTRT_BEGIN_C

/// Device memory for `height` rows of `width` bytes; *pitch, the distance of
/// the rows, is `width` rounded up to a multiple of 512. A zero width or height
/// succeeds with a null pointer.
cudaError_t cudaMallocPitch(void** devPtr, size_t* pitch, size_t width, size_t height);
/// Device memory for extent.depth slices of extent.height rows of
/// extent.width bytes, rows pitched as by cudaMallocPitch.
cudaError_t cudaMalloc3D(struct cudaPitchedPtr* pitchedDevPtr, struct cudaExtent extent);
///@{
/// Copies `height` rows of `width` bytes. A pitch below the width or above the
/// device's memPitch is an invalid pitch value; every device row must lie in
/// one live allocation, else invalid value. Nothing is written on an error.
cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                         enum cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                              size_t height, enum cudaMemcpyKind kind, cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
///@}
///@{
/// Sets `height` rows of `width` bytes, `pitch` apart, to (unsigned char)value;
/// the rows must lie in one live device allocation.
cudaError_t cudaMemset2D(void* devPtr, size_t pitch, int value, size_t width, size_t height);
cudaError_t cudaMemset2DAsync(void* devPtr, size_t pitch, int value, size_t width, size_t height,
                              cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
///@}
///@{
/// Copies a box between pitched linear memories, with the checks of
/// cudaMemcpy2D; the box must fit its rows (x + width <= pitch) and, where it
/// spans slices, its slices (y + height <= ysize). An array side must hold
/// its box, two arrays must have texels of one size, and both a pointer and
/// an array on one side is an invalid value.
cudaError_t cudaMemcpy3D(const struct cudaMemcpy3DParms* p);
cudaError_t cudaMemcpy3DAsync(const struct cudaMemcpy3DParms* p, cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
///@}
///@{
/// Sets a box of pitched device memory, slices pitch * ysize bytes apart.
cudaError_t cudaMemset3D(struct cudaPitchedPtr pitchedDevPtr, int value, struct cudaExtent extent);
cudaError_t cudaMemset3DAsync(struct cudaPitchedPtr pitchedDevPtr, int value, struct cudaExtent extent,
                              cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
///@}

QIRCU_HOSTRT_END_C

#if defined(__cplusplus)
/// Typed form, as the real runtime header offers.
template <typename T>
cudaError_t cudaMallocPitch(T** devPtr, size_t* pitch, size_t width, size_t height) {
    return cudaMallocPitch(static_cast<void**>(static_cast<void*>(devPtr)), pitch, width, height);
}
#endif

#endif
