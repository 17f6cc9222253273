// Summarises the n-dimensional array records of a file: per record its shape,
// element count and min / mean / max / standard deviation.
//
//   qircu_records FILE
#include "qircuarray_dops.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

std::string shape_text(const qircuda::cuarray<int>& shape) {
    std::string text = "(";
    for (int k = 0; k < shape.length; ++k) text += (k ? ", " : "") + std::to_string(shape.data[k]);
    return text + ")";
}

void summarise(int index, const qircuda::cuarray<int>& shape, const qircuda::cuarray<float>& values) {
    std::printf("record %d: shape %s, %d elements", index, shape_text(shape).c_str(), values.length);
    if (values.length == 0) {
        std::printf("\n");
        return;
    }
    // Two passes in double: the mean first, then the spread around it.
    double sum = 0, lowest = values.data[0], highest = values.data[0];
    for (int i = 0; i < values.length; ++i) {
        sum += values.data[i];
        lowest = std::fmin(lowest, values.data[i]);
        highest = std::fmax(highest, values.data[i]);
    }
    const double mean = sum / values.length;
    double squares = 0;
    for (int i = 0; i < values.length; ++i) squares += (values.data[i] - mean) * (values.data[i] - mean);
    std::printf(", min %.6g, mean %.6g, max %.6g, std %.6g\n", lowest, mean, highest,
                std::sqrt(squares / values.length));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qircu_records FILE\n");
        return 2;
    }
    FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "qircu_records: cannot open %s\n", argv[1]);
        return 1;
    }
    int index = 0;
    for (;;) {
        qircuda::cuarray<int> shape;
        qircuda::cuarray<float> values;
        const int status = qircuda::fread_ndarray(file, &shape, &values);
        if (status == qircuda::ndarray_end_of_stream) break;
        if (status != qircuda::ndarray_ok) {
            std::fprintf(stderr, "qircu_records: record %d of %s is %s\n", index, argv[1],
                         status == qircuda::ndarray_truncated ? "truncated" : "malformed");
            std::fclose(file);
            return 1;
        }
        summarise(index++, shape, values);
    }
    std::fclose(file);
    return 0;
}
