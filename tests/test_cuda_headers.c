/* CUDA's C headers of the stand-in compile as C and link: the runtime API,
 * the vector types and the complex numbers. */
#include <cuComplex.h>
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <driver_types.h>
#include <math_constants.h>
#include <vector_types.h>

int c_program_device_count(void);
float c_program_vector_sum(void);

/* The device count as a C program sees it, or -1 where the call fails. */
int c_program_device_count(void) {
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess) return -1;
    return count;
}

/* Components of C-declared vector types and complex numbers: 1 + 2 + 3 + 4 + |3 + 4i| = 15. */
float c_program_vector_sum(void) {
    float4 v;
    uint3 u;
    cuFloatComplex z = make_cuFloatComplex(3.0f, 4.0f);
    v.x = 1.0f;
    v.y = 2.0f;
    v.z = 3.0f;
    v.w = 4.0f;
    u.x = 0u;
    u.y = 0u;
    u.z = 0u;
    return v.x + v.y + v.z + v.w + (float)(u.x + u.y + u.z) + cuCabsf(z) + CUDART_ZERO_F;
}
