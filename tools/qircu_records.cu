// Summarises the n-dimensional array records of a file: per record its shape,
// element count and min / mean / max / standard deviation. With --copy it
// reads every record of IN and writes it to OUT, the library's reader and
// writer end to end.
//
//   qircu_records FILE
//   qircu_records --copy IN OUT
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

// Calls visit(index, shape, values) for every record of path; false (with the
// reason on standard error) when the file cannot be opened or a record is damaged.
template <typename Visit>
bool for_each_record(const char* path, Visit visit) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "qircu_records: cannot open %s\n", path);
        return false;
    }
    for (int index = 0;; ++index) {
        qircuda::cuarray<int> shape;
        qircuda::cuarray<float> values;
        const int status = qircuda::fread_ndarray(file, &shape, &values);
        if (status == qircuda::ndarray_end_of_stream) break;
        if (status != qircuda::ndarray_ok) {
            std::fprintf(stderr, "qircu_records: record %d of %s is %s\n", index, path,
                         status == qircuda::ndarray_truncated ? "truncated" : "malformed");
            std::fclose(file);
            return false;
        }
        if (!visit(index, shape, values)) {
            std::fclose(file);
            return false;
        }
    }
    std::fclose(file);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--copy") {
        FILE* out = std::fopen(argv[3], "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "qircu_records: cannot open %s for writing\n", argv[3]);
            return 1;
        }
        const bool copied = for_each_record(argv[2], [&](int index, const auto& shape, const auto& values) {
            // A record without dimensions is the single int32 0, which the
            // writer emits for an empty shape and one (unwritten) element.
            qircuda::cuarray<float> placeholder;
            if (shape.length == 0) placeholder.resize(1);
            const auto& written = shape.length == 0 ? placeholder : values;
            if (qircuda::fwrite_ndarray(out, &shape, &written) == qircuda::ndarray_ok) return true;
            std::fprintf(stderr, "qircu_records: record %d could not be written to %s\n", index, argv[3]);
            return false;
        });
        return std::fclose(out) == 0 && copied ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: qircu_records FILE\n       qircu_records --copy IN OUT\n");
        return 2;
    }
    return for_each_record(argv[1],
                           [](int index, const auto& shape, const auto& values) {
                               summarise(index, shape, values);
                               return true;
                           })
               ? 0
               : 1;
}
