// CUDA arrays as the copies and the texture and surface objects reach them
// (arrays.cpp): a registry of live arrays, each one dense device memory.
#ifndef QIRCU_HOSTRT_ARRAYS_HPP
#define QIRCU_HOSTRT_ARRAYS_HPP

#include "state.hpp"

namespace qircu_hostrt {

// A live array as it was made. Its texels lie in `storage`, rows of `width`
// texels without padding, `height` rows to a slice and `depth` slices (or
// layers, or faces); missing dimensions count 1.
struct array_info {
    cudaChannelFormatDesc desc;
    cudaExtent extent;  // as cudaArrayGetInfo reports it
    unsigned int flags;
    std::size_t texel_bytes;
    std::size_t width;
    std::size_t height;
    std::size_t depth;
    unsigned char* storage;

    std::size_t row_bytes() const { return width * texel_bytes; }
    std::size_t slice_bytes() const { return row_bytes() * height; }
};

// Bytes of a texel of a valid channel format, or 0 when the format is not one
// an array or texture takes.
std::size_t texel_bytes_of(const cudaChannelFormatDesc& desc);
// Copies out the array `array` stands for; false when it is no live array.
bool find_array(cudaArray_const_t array, array_info* info);
// An array side of a copy takes the kinds that put it on the device: else
// cudaErrorInvalidMemcpyDirection, made the last error.
cudaError_t check_array_kind(cudaMemcpyKind kind, bool array_is_destination);
// The pitched copy of cudaMemcpy3D (memory_pitched.cpp), arrays included.
cudaError_t copy_3d(const cudaMemcpy3DParms* p);
// Frees every live array.
void release_arrays();
// Destroys a live texture object (textures.cpp) without making an unknown
// handle the last error; false for one.
bool destroy_texture_quietly(unsigned long long handle);

}  // namespace qircu_hostrt

#endif
