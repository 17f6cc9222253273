// libFuzzer target: fread_ndarray on arbitrary bytes, record after record.
#include "qircuarray_dops.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (stream == nullptr) return 0;
    for (int record = 0; record < 64; ++record) {
        qircuda::cuarray<int> shape;
        qircuda::cuarray<float> values;
        const int status = qircuda::fread_ndarray(stream, &shape, &values);
        if (status != qircuda::ndarray_ok) break;
        // A record read back holds exactly what its shape promises.
        // Any size of 0 or less means no elements; otherwise the product, which
        // for a record that was read fits an int.
        bool empty = false;
        for (int k = 0; k < shape.length; ++k) empty = empty || shape.data[k] <= 0;
        long long elements = 1;
        for (int k = 0; k < shape.length && !empty; ++k)
            if (__builtin_mul_overflow(elements, static_cast<long long>(shape.data[k]), &elements)) __builtin_trap();
        if (empty) elements = 0;
        if (shape.length > 0 && values.length != elements) __builtin_trap();
        if (shape.length == 0 && values.length != 0) __builtin_trap();
        for (int i = 0; i < values.length; ++i) (void)values.data[i];
    }
    std::fclose(stream);
    return 0;
}
