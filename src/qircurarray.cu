#include "qircurarray.hpp"

#include "qircu_cudafunctions.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <type_traits>

namespace qircuda {

static_assert(std::is_standard_layout<curarray<int>>::value, "curarray crosses to the device as raw bytes");

template <typename T>
QIRCU_HD curarray<T>::curarray()
    : device(-1), devptr(nullptr), N(0), sizes(nullptr), hostarrays(nullptr), devarrays(nullptr) {}

template <typename T>
QIRCU_HD curarray<T>::~curarray() {
    device = -1;
    devptr = nullptr;
    N = 0;
    sizes = nullptr;
    hostarrays = nullptr;
    devarrays = nullptr;
}

namespace {

// Makes `device` current for its lifetime and restores the caller's device.
class device_switch {
public:
    explicit device_switch(int device) {
        cudaGetDevice(&caller_);
        cudaSetDevice(device);
    }
    device_switch(const device_switch&) = delete;
    device_switch& operator=(const device_switch&) = delete;
    ~device_switch() { cudaSetDevice(caller_); }

private:
    int caller_ = 0;
};

// The device tables of an array, read back from its device image.
template <typename T>
struct device_tables {
    T** addresses = nullptr;  // host scratch: the device-address table
    int* sizes = nullptr;     // host scratch: the size table

    explicit device_tables(int n) : addresses(new (std::nothrow) T*[n]), sizes(new (std::nothrow) int[n]) {}
    device_tables(const device_tables&) = delete;
    device_tables& operator=(const device_tables&) = delete;
    ~device_tables() {
        delete[] addresses;
        delete[] sizes;
    }
    bool allocated() const { return addresses != nullptr && sizes != nullptr; }
};

template <typename T>
std::size_t item_bytes(int items) {
    return static_cast<std::size_t>(items) * sizeof(T);
}

// Fills the scratch tables from the image's device tables (addresses, then sizes).
template <typename T>
bool read_device_tables(const curarray<T>& image, device_tables<T>& scratch) {
    const bool addresses_read =
        cudaMemcpy(scratch.addresses, image.devarrays, item_bytes<T*>(image.N), cudaMemcpyDeviceToHost) == cudaSuccess;
    const bool sizes_read =
        cudaMemcpy(scratch.sizes, image.sizes, item_bytes<int>(image.N), cudaMemcpyDeviceToHost) == cudaSuccess;
    return addresses_read && sizes_read;
}

// Frees every element's device storage, the image's two device tables and the
// image itself, and unbinds the array.
template <typename T>
void release_device_side(curarray<T>* a, const curarray<T>& image) {
    for (int i = 0; i < a->N; ++i) {
        if (a->devarrays[i] != nullptr) {
            cudaFree(a->devarrays[i]);
            a->devarrays[i] = nullptr;
        }
    }
    cudaFree(image.devarrays);
    cudaFree(image.sizes);
    cudaFree(a->devptr);
    a->device = -1;
    a->devptr = nullptr;
}

}  // namespace

template <typename T>
void curarray_device_send(curarray<T>* a) {
    if (a == nullptr) return;
    if (a->devptr != nullptr) curarray_device_delete(a);
    cudaGetDevice(&a->device);

    curarray<T> image;
    image.device = a->device;
    image.N = a->N;
    const bool sizes_ready =
        cudaMalloc(&image.sizes, item_bytes<int>(a->N)) == cudaSuccess &&
        cudaMemcpy(image.sizes, a->sizes, item_bytes<int>(a->N), cudaMemcpyHostToDevice) == cudaSuccess;
    bool elements_ready = true;
    for (int i = 0; i < a->N; ++i) {
        if (a->devarrays[i] != nullptr) {
            cudaFree(a->devarrays[i]);
            a->devarrays[i] = nullptr;
        }
        if (a->sizes[i] > 0) {
            if (cudaMalloc(&a->devarrays[i], item_bytes<T>(a->sizes[i])) != cudaSuccess) elements_ready = false;
            cudaMemcpy(a->devarrays[i], a->hostarrays[i], item_bytes<T>(a->sizes[i]), cudaMemcpyHostToDevice);
        }
    }
    const bool addresses_ready =
        cudaMalloc(&image.devarrays, item_bytes<T*>(a->N)) == cudaSuccess &&
        cudaMemcpy(image.devarrays, a->devarrays, item_bytes<T*>(a->N), cudaMemcpyHostToDevice) == cudaSuccess;
    const bool image_ready = cudaMalloc(&a->devptr, sizeof(curarray<T>)) == cudaSuccess &&
                             cudaMemcpy(a->devptr, &image, sizeof(curarray<T>), cudaMemcpyHostToDevice) == cudaSuccess;
    if (!sizes_ready || !elements_ready || !addresses_ready || !image_ready) {
        // A device side whose tables disagree with its storage would send
        // kernels out of bounds, and one without a readable image could never
        // be released: release it now. The failure stays pending for the
        // caller's next check.
        release_device_side(a, image);
    }
}

template <typename T>
int curarray_push(curarray<T>* a) {
    if (a == nullptr) return curarray_null_array;
    if (a->devptr == nullptr) return curarray_no_device_image;
    const device_switch on_array_device(a->device);

    curarray<T> image;
    if (cudaMemcpy(&image, a->devptr, sizeof(curarray<T>), cudaMemcpyDeviceToHost) != cudaSuccess) {
        cuda_errortrap("curarray_push cuda error:");
        return curarray_runtime_error;
    }
    if (image.N != a->N) return curarray_image_mismatch;
    device_tables<T> scratch(a->N);
    if (!scratch.allocated()) return curarray_no_scratch;
    // Unreadable tables would make push free addresses it never saw.
    if (!read_device_tables(image, scratch)) {
        cuda_errortrap("curarray_push cuda error:");
        return curarray_runtime_error;
    }

    bool consistent = true;
    for (int i = 0; i < a->N; ++i) {
        if (a->sizes[i] != scratch.sizes[i] || a->devarrays[i] != scratch.addresses[i]) {
            cudaFree(scratch.addresses[i]);
            scratch.addresses[i] = nullptr;
            a->devarrays[i] = nullptr;
            if (a->sizes[i] > 0) {
                if (cudaMalloc(&a->devarrays[i], item_bytes<T>(a->sizes[i])) != cudaSuccess) consistent = false;
                scratch.sizes[i] = a->sizes[i];
                scratch.addresses[i] = a->devarrays[i];
            } else {
                scratch.sizes[i] = 0;
            }
        }
        if (a->sizes[i] > 0)
            cudaMemcpy(a->devarrays[i], a->hostarrays[i], item_bytes<T>(a->sizes[i]), cudaMemcpyHostToDevice);
    }

    image.device = a->device;
    image.devptr = nullptr;
    image.N = a->N;
    image.hostarrays = nullptr;
    consistent =
        cudaMemcpy(image.sizes, a->sizes, item_bytes<int>(a->N), cudaMemcpyHostToDevice) == cudaSuccess && consistent;
    consistent =
        cudaMemcpy(image.devarrays, a->devarrays, item_bytes<T*>(a->N), cudaMemcpyHostToDevice) == cudaSuccess &&
        consistent;
    consistent =
        cudaMemcpy(a->devptr, &image, sizeof(curarray<T>), cudaMemcpyHostToDevice) == cudaSuccess && consistent;
    const bool reported = cuda_errortrap("curarray_push cuda error:") != 0;
    // Device tables that disagree with the device storage would send kernels
    // out of bounds: a push that could not complete releases the device side.
    if (!consistent) release_device_side(a, image);
    return reported || !consistent ? curarray_runtime_error : curarray_ok;
}

template <typename T>
int curarray_pull(curarray<T>* a) {
    if (a == nullptr) return curarray_null_array;
    if (a->devptr == nullptr) return curarray_no_device_image;
    const device_switch on_array_device(a->device);
    // "dbg1", "dbg2", "dbg3" and "<element> dbg <items>" are pull's fixed
    // checkpoint labels, terse as they are: logs are matched against them.
    bool reported = cuda_errortrap("dbg1") != 0;

    curarray<T> image;
    const bool image_read = cudaMemcpy(&image, a->devptr, sizeof(curarray<T>), cudaMemcpyDeviceToHost) == cudaSuccess;
    if (image_read && image.N != a->N) return curarray_image_mismatch;
    device_tables<T> scratch(a->N);
    reported = cuda_errortrap("dbg2") != 0 || reported;
    if (!image_read) return curarray_runtime_error;
    if (!scratch.allocated()) return curarray_no_scratch;
    // Unreadable tables would make pull adopt addresses the device never had.
    const bool tables_read = read_device_tables(image, scratch);
    reported = cuda_errortrap("dbg3") != 0 || reported;
    if (!tables_read) return curarray_runtime_error;

    bool host_storage_missing = false;
    for (int i = 0; i < a->N; ++i) {
        a->devarrays[i] = scratch.addresses[i];
        if (a->sizes[i] != scratch.sizes[i]) {
            delete[] a->hostarrays[i];
            a->hostarrays[i] = nullptr;
            if (scratch.sizes[i] > 0) {
                a->hostarrays[i] = new (std::nothrow) T[scratch.sizes[i]];
                // Without host storage the element keeps no items, so that no
                // later push copies from a null host pointer.
                a->sizes[i] = a->hostarrays[i] != nullptr ? scratch.sizes[i] : 0;
                host_storage_missing = host_storage_missing || a->hostarrays[i] == nullptr;
            } else {
                a->sizes[i] = 0;
                continue;
            }
        }
        if (a->hostarrays[i] != nullptr && a->devarrays[i] != nullptr) {
            cudaMemcpy(a->hostarrays[i], a->devarrays[i], item_bytes<T>(scratch.sizes[i]), cudaMemcpyDeviceToHost);
            char label[50];
            std::snprintf(label, sizeof label, "%d dbg %d", i, a->sizes[i]);
            reported = cuda_errortrap(label) != 0 || reported;
        }
    }
    if (host_storage_missing) return curarray_no_host_storage;
    return reported ? curarray_runtime_error : curarray_ok;
}

template <typename T>
int curarray_device_delete(curarray<T>* a) {
    if (a == nullptr) return curarray_null_array;
    if (a->devptr == nullptr) return curarray_nothing_to_delete;
    {
        const device_switch on_array_device(a->device);
        curarray<T> image;
        cudaMemcpy(&image, a->devptr, sizeof(curarray<T>), cudaMemcpyDeviceToHost);
        release_device_side(a, image);
    }
    return curarray_ok;
}

template <typename T>
void curarray_resize(curarray<T>* a, int index, int newsize) {
    if (a == nullptr || index < 0 || index >= a->N || newsize < 0) return;
    const int oldsize = a->sizes[index];
    if (oldsize == newsize) return;
    if (newsize == 0) {
        delete[] a->hostarrays[index];
        a->hostarrays[index] = nullptr;
        a->sizes[index] = 0;
        return;
    }
    T* items = new (std::nothrow) T[newsize];
    if (items == nullptr) return;
    T* old = a->hostarrays[index];
    const int kept = old != nullptr ? std::max(0, std::min(oldsize, newsize)) : 0;
    std::copy(old, old + kept, items);
    for (int k = std::max(oldsize, 0); k < newsize; ++k) items[k] = T(0);
    delete[] old;
    a->hostarrays[index] = items;
    a->sizes[index] = newsize;
}

template <typename T>
void curarray_free(curarray<T>* a) {
    if (a == nullptr) return;
    if (a->devptr != nullptr) curarray_device_delete(a);
    a->device = -1;
    for (int i = 0; i < a->N; ++i) {
        if (a->hostarrays != nullptr) {
            delete[] a->hostarrays[i];
            a->hostarrays[i] = nullptr;
        }
        if (a->devarrays != nullptr) a->devarrays[i] = nullptr;
        if (a->sizes != nullptr) a->sizes[i] = 0;
    }
    delete[] a->sizes;
    delete[] a->hostarrays;
    delete[] a->devarrays;
    a->sizes = nullptr;
    a->hostarrays = nullptr;
    a->devarrays = nullptr;
    a->N = 0;
}

template struct curarray<int>;
template void curarray_device_send<int>(curarray<int>*);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);
template void curarray_resize<int>(curarray<int>*, int, int);
template void curarray_free<int>(curarray<int>*);

__global__ void test_qircurarray1_kf1(curarray<int>* a) {
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    const int n = a->N;
    for (long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; i < n; i += stride) {
        const int items = a->sizes[i];
        int* element = a->devarrays[i];
        for (int k = 0; k < items; ++k) element[k] = k;
    }
}

void test_qircurarray1() {
    constexpr int elements = 100;
    std::puts("test_qircurarray1:");
    int device = 0;
    cudaGetDevice(&device);

    curarray<int>* a = new (std::nothrow) curarray<int>();
    int* sizes = new (std::nothrow) int[elements];
    int** hostarrays = new (std::nothrow) int*[elements];
    int** devarrays = new (std::nothrow) int*[elements];
    if (a == nullptr || sizes == nullptr || hostarrays == nullptr || devarrays == nullptr) {
        std::puts("test_qircurarray1: could not allocate the array");
        delete a;
        delete[] sizes;
        delete[] hostarrays;
        delete[] devarrays;
        return;
    }
    a->N = elements;
    a->device = device;
    a->sizes = sizes;
    a->hostarrays = hostarrays;
    a->devarrays = devarrays;
    for (int j = 0; j < elements; ++j) {
        sizes[j] = 0;
        hostarrays[j] = nullptr;
        devarrays[j] = nullptr;
    }

    curarray_device_send(a);
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(err));

    for (int j = 0; j < elements; ++j) curarray_resize(a, j, 5);
    curarray_push(a);
    curarray_pull(a);
    cuda_errortrap("debug: error trap 2");
    for (int j = 0; j < 5; ++j) std::printf("array[%d], size %d\n", j, a->sizes[j]);

    for (int j = 0; j < elements; ++j) {
        curarray_resize(a, j, j % 5);
        cuda_errortrap("debug: error trap resize2");
    }
    curarray_push(a);
    curarray_pull(a);

    // Without a device image (a failed send) the kernel would read through null.
    if (a->devptr != nullptr) QIRCU_LAUNCH(test_qircurarray1_kf1, dim3(128, 1, 1), dim3(1, 1, 1), a->devptr);
    cuda_errortrap("debug: error trap kf1");
    curarray_pull(a);
    cuda_errortrap("debug: error trap pull2");
    for (int j = 0; j < 5; ++j) std::printf("array[%d], size %d\n", j, a->sizes[j]);

    // An array whose device side is gone (a failed send or push) is bound to
    // no device: there is nothing to switch to, and the switch would only
    // report an invalid ordinal instead of the failure that happened.
    const bool bound = a->device >= 0;
    int caller_device = 0;
    if (bound) {
        cudaGetDevice(&caller_device);
        cudaSetDevice(a->device);
    }
    curarray_free(a);
    delete a;
    if (bound) cudaSetDevice(caller_device);
    cuda_errortrap("debug: error trap 3");
}

}  // namespace qircuda
