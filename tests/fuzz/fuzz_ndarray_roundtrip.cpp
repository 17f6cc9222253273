// libFuzzer target: a shape and elements taken from the input, written with
// fwrite_ndarray and read back with fread_ndarray, must come back unchanged.
#include "qircuarray_dops.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The writer's mismatch messages would flood the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return std::freopen("/dev/null", "w", stdout) != nullptr ? 0 : 1; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int dimensions = static_cast<std::int8_t>(data[0]) % 6;  // -5 .. 5
    std::size_t at = 1;
    qircuda::cuarray<int> shape;
    shape.resize(dimensions > 0 ? dimensions : 0);
    shape.length = dimensions;
    for (int k = 0; k < dimensions; ++k) {
        // Sizes from -2 to 13, so that products stay small but zeros and negatives occur.
        shape.data[k] = at < size ? static_cast<int>(data[at++] % 16) - 2 : 1;
    }
    const std::size_t left = (size - at) / sizeof(float);
    qircuda::cuarray<float> values;
    values.resize(static_cast<int>(left < 4096 ? left : 4096));
    if (values.length > 0) std::memcpy(values.data, data + at, values.length * sizeof(float));

    char* bytes = nullptr;
    std::size_t written = 0;
    FILE* out = open_memstream(&bytes, &written);
    if (out == nullptr) return 0;
    const int status = qircuda::fwrite_ndarray(out, &shape, &values);
    std::fclose(out);
    if (status != qircuda::ndarray_ok) {
        if (written != 0) __builtin_trap();  // a refused record writes nothing
        std::free(bytes);
        return 0;
    }
    FILE* in = fmemopen(bytes, written, "rb");
    qircuda::cuarray<int> shape_back;
    qircuda::cuarray<float> values_back;
    if (qircuda::fread_ndarray(in, &shape_back, &values_back) != qircuda::ndarray_ok) __builtin_trap();
    if (dimensions > 0) {
        if (shape_back.length != dimensions) __builtin_trap();
        if (std::memcmp(shape_back.data, shape.data, dimensions * sizeof(int)) != 0) __builtin_trap();
        const bool has_elements = values_back.length > 0;
        if (has_elements && (values_back.length != values.length ||
                             std::memcmp(values_back.data, values.data, values.length * sizeof(float)) != 0))
            __builtin_trap();
    } else if (shape_back.length != 0 || values_back.length != 0) {
        __builtin_trap();
    }
    qircuda::cuarray<float> none;
    if (qircuda::fread_ndarray(in, &shape_back, &none) != qircuda::ndarray_end_of_stream) __builtin_trap();
    std::fclose(in);
    std::free(bytes);
    return 0;
}
