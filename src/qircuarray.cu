#include "qircuarray.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace qircuda {

static_assert(std::is_standard_layout<cuarray<float>>::value, "cuarray crosses to the device as raw bytes");
static_assert(sizeof(cuarray<float>) == 16 && offsetof(cuarray<float>, data) == 8, "cuarray layout");

template <typename T>
QIRCU_HD cuarray<T>::cuarray() : length(0), data(nullptr) {}

template <typename T>
QIRCU_HD cuarray<T>::~cuarray() {
    if (data != nullptr) {
#if defined(__CUDA_ARCH__)
        free(data);
#else
        delete[] data;
#endif
        data = nullptr;
    }
    length = 0;
}

template <typename T>
cuarray<T>::cuarray(const cuarray& other) : length(other.length), data(nullptr) {
    if (other.data != nullptr) {
        const int count = std::max(other.length, 0);
        data = new T[count];
        std::copy(other.data, other.data + count, data);
    }
}

template <typename T>
cuarray<T>& cuarray<T>::operator=(const cuarray& other) {
    if (this != &other) {
        cuarray copy(other);
        std::swap(length, copy.length);
        std::swap(data, copy.data);
    }
    return *this;
}

template <typename T>
void cuarray<T>::resize(int newlength) {
    // What new[] of a negative length throws, whichever compiler sizes it.
    if (newlength < 0) throw std::bad_array_new_length();
    T* grown = new T[newlength];
    int first_new = 0;
    if (data != nullptr) {
        const int kept = std::max(0, std::min(length, newlength));
        std::copy(data, data + kept, grown);
        first_new = std::max(length, 0);
    }
    for (int i = first_new; i < newlength; ++i) grown[i] = T(0);
    delete[] data;
    data = grown;
    length = newlength;
}

namespace {

// Writes a header {length, data} into the device object at image. The host
// copy is emptied again so that its destructor releases nothing.
template <typename T>
bool write_image_header(cuarray<T>* image, int length, T* data) {
    cuarray<T> header;
    header.length = length;
    header.data = data;
    const bool written = cudaMemcpy(image, &header, sizeof(cuarray<T>), cudaMemcpyHostToDevice) == cudaSuccess;
    header.length = 0;
    header.data = nullptr;
    return written;
}

}  // namespace

template <typename T>
void cuarray<T>::device_free(cuarray<T>** dptr) {
    if (dptr == nullptr || *dptr == nullptr) return;
    cuarray<T> image;
    cudaMemcpy(&image, *dptr, sizeof(cuarray<T>), cudaMemcpyDeviceToHost);
    if (image.data != nullptr) cudaFree(image.data);
    cudaFree(*dptr);
    *dptr = nullptr;
    image.data = nullptr;
    image.length = 0;
}

template <typename T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr) {
    device_free(dptr);
    if (length < 0 || data == nullptr) {
        if (cudaMalloc(dptr, sizeof(cuarray<T>)) != cudaSuccess) {
            *dptr = nullptr;
            return cuarray_send_no_empty_image;
        }
        if (!write_image_header<T>(*dptr, 0, nullptr)) {
            cudaFree(*dptr);
            *dptr = nullptr;
            return cuarray_send_header_failed;
        }
        return cuarray_send_ok;
    }
    if (cudaMalloc(dptr, sizeof(cuarray<T>)) != cudaSuccess) {
        *dptr = nullptr;
        return cuarray_send_no_image;
    }
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(T);
    T* elements = nullptr;
    if (cudaMalloc(&elements, bytes) != cudaSuccess) {
        // The image object was never written: release it rather than leak it.
        cudaFree(*dptr);
        *dptr = nullptr;
        return cuarray_send_no_elements;
    }
    if (!write_image_header(*dptr, length, elements)) {
        // An unwritten header would send kernels through garbage and hide the
        // element array from device_free.
        cudaFree(elements);
        cudaFree(*dptr);
        *dptr = nullptr;
        return cuarray_send_header_failed;
    }
    if (cudaMemcpy(elements, data, bytes, cudaMemcpyHostToDevice) != cudaSuccess) return cuarray_send_copy_failed;
    return cuarray_send_ok;
}

template struct cuarray<float>;
template struct cuarray<int>;

__global__ void test_cuarray_sum_kf(cuarray<float>* a, float* out) {
    *out = 0;
    float s = 0;
    for (int i = 0; i < a->length; ++i) {
        s = s + a->data[i];
        *out = s;
    }
}

float test_cuarray_sum(cuarray<float>* q) {
    float result = 0;
    cuarray<float>* image = nullptr;
    float* device_result = nullptr;
    const cudaError_t allocated = cudaMalloc(&device_result, sizeof(float));
    const int res = q->_device_send_overwrite(&image);
    std::printf("error: res=%d\n", res);
    if (allocated != cudaSuccess) {
        // No slot for the result: the kernel is skipped, and the reason said.
        cudaGetLastError();
        std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(allocated));
    }
    // Without an image or a result slot the kernel would dereference null.
    if (image != nullptr && device_result != nullptr) {
        QIRCU_LAUNCH(test_cuarray_sum_kf, 1, 1, image, device_result);
        cudaDeviceSynchronize();
        const cudaError_t err = cudaGetLastError();
        if (err != cudaSuccess) std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));
        cudaMemcpy(&result, device_result, sizeof(float), cudaMemcpyDeviceToHost);
    }
    q->device_free(&image);
    cudaFree(device_result);
    return result;
}

void test_cuarray() {
    cuarray<float> q1;
    q1.resize(100);
    for (int i = 0; i < 100; ++i) q1.data[i] = static_cast<float>(i);
    std::printf("q1.length=%d\n", q1.length);
    const float s = test_cuarray_sum(&q1);
    std::printf("sum of array: %1.6g\n", static_cast<double>(s));
}

}  // namespace qircuda
