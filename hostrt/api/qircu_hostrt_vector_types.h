/// @file
/// CUDA's built-in vector types, with its sizes and alignments.
#ifndef QIRCU_HOSTRT_VECTOR_TYPES_H
#define QIRCU_HOSTRT_VECTOR_TYPES_H

#include "qircu_hostrt_defines.h"

/// Three unsigned extents or indices, as CUDA's built-in vector type.
struct uint3 {
    unsigned int x;  ///< first component
    unsigned int y;  ///< second component
    unsigned int z;  ///< third component
};
typedef struct uint3 uint3;  ///< C callers name it without struct

/// A grid or block geometry; missing extents are 1, as in CUDA.
struct dim3 {
    unsigned int x;  ///< first extent
    unsigned int y;  ///< second extent
    unsigned int z;  ///< third extent
#if defined(__cplusplus)
    ///@{
    /// From extents, or from a uint3.
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    ///@}
    /// The extents as a uint3.
    constexpr operator uint3() const { return uint3{x, y, z}; }
#endif
};
typedef struct dim3 dim3;  ///< C callers name it without struct

#endif
