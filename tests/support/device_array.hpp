// A device buffer that test programs fill from and read back into host vectors.
#ifndef QIRCU_TEST_DEVICE_ARRAY_HPP
#define QIRCU_TEST_DEVICE_ARRAY_HPP

#include <cuda_runtime.h>

#include <cstddef>
#include <vector>

namespace qircu_test {

template <typename T>
class device_array {
public:
    explicit device_array(std::size_t n) : size_(n) { cudaMalloc(&data_, n * sizeof(T)); }
    explicit device_array(const std::vector<T>& values) : device_array(values.size()) {
        cudaMemcpy(data_, values.data(), values.size() * sizeof(T), cudaMemcpyHostToDevice);
    }
    device_array(const device_array&) = delete;
    device_array& operator=(const device_array&) = delete;
    ~device_array() { cudaFree(data_); }
    T* get() const { return data_; }
    std::vector<T> read() const {
        std::vector<T> values(size_);
        cudaMemcpy(values.data(), data_, size_ * sizeof(T), cudaMemcpyDeviceToHost);
        return values;
    }

private:
    T* data_ = nullptr;
    std::size_t size_;
};

}  // namespace qircu_test

#endif
