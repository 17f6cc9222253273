// The n-dimensional array record: writer and reader.
#include "qircuarray_dops.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace qircuda {

namespace {

// Shape product with the record's rule, saturating at INT64_MAX on overflow
// (which then never matches a buffer length).
long long record_element_count(const cuarray<int>& shape) {
    long long product = 1;
    bool overflowed = false;
    for (int k = 0; k < shape.length; ++k) {
        const int size = shape.data[k];
        if (size <= 0) return 0;
        if (!overflowed && __builtin_mul_overflow(product, static_cast<long long>(size), &product)) overflowed = true;
    }
    return overflowed ? LLONG_MAX : product;
}

bool write_all(FILE* fp, const void* data, std::size_t size, std::size_t count) {
    return count == 0 || std::fwrite(data, size, count, fp) == count;
}

// Bytes left between the stream position and its end, or -1 when the stream
// cannot tell (a pipe).
long long bytes_left(FILE* fp) {
    const long here = std::ftell(fp);
    if (here < 0 || std::fseek(fp, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(fp);
    std::fseek(fp, here, SEEK_SET);
    return end < here ? -1 : end - here;
}

// Reads count items of T, growing the storage only as data arrives when the
// stream's length is unknown. False when the stream ends first.
template <typename T>
bool read_items(FILE* fp, long long count, T*& out) {
    out = nullptr;
    if (count == 0) return true;
    const long long left = bytes_left(fp);
    if (left >= 0) {
        if (left / static_cast<long long>(sizeof(T)) < count) return false;
        out = new T[count];
        if (std::fread(out, sizeof(T), count, fp) == static_cast<std::size_t>(count)) return true;
        delete[] out;
        out = nullptr;
        return false;
    }
    constexpr long long chunk = 1 << 16;
    long long capacity = std::min(count, chunk);
    long long have = 0;
    T* items = new T[capacity];
    while (have < count) {
        if (have == capacity) {
            const long long grown = std::min(count, capacity * 2);
            T* bigger = new T[grown];
            std::copy(items, items + have, bigger);
            delete[] items;
            items = bigger;
            capacity = grown;
        }
        const std::size_t got = std::fread(items + have, sizeof(T), capacity - have, fp);
        if (got == 0) {
            delete[] items;
            return false;
        }
        have += static_cast<long long>(got);
    }
    out = items;
    return true;
}

template <typename T>
void adopt(cuarray<T>* target, T* data, int length) {
    delete[] target->data;
    target->data = data;
    target->length = length;
}

}  // namespace

template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer) {
    if (fp == nullptr) {
        std::puts("fwrite_ndarray: fp=NULL");
        return ndarray_no_stream;
    }
    if (shape == nullptr || buffer == nullptr || (shape->length > 0 && shape->data == nullptr))
        return ndarray_bad_argument;
    const int dimensions = shape->length;
    const long long elements = dimensions > 0 ? record_element_count(*shape) : 1;
    if (static_cast<long long>(buffer->length) != elements) {
        std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", static_cast<long>(buffer->length),
                    static_cast<long>(elements));
        return ndarray_size_mismatch;
    }
    const bool has_elements = dimensions > 0 && elements != 0;
    if (has_elements && buffer->data == nullptr) return ndarray_bad_argument;
    bool written = write_all(fp, &dimensions, sizeof(int), 1);
    if (dimensions > 0) {
        written = write_all(fp, shape->data, sizeof(int), dimensions) && written;
        if (has_elements) written = write_all(fp, buffer->data, sizeof(T), buffer->length) && written;
    }
    return written ? ndarray_ok : ndarray_io_error;
}

template <typename T>
int fread_ndarray(FILE* fp, cuarray<int>* shape, cuarray<T>* buffer) {
    if (fp == nullptr) return ndarray_no_stream;
    if (shape == nullptr || buffer == nullptr) return ndarray_bad_argument;
    int dimensions = 0;
    const std::size_t got = std::fread(&dimensions, 1, sizeof dimensions, fp);
    if (got == 0) return ndarray_end_of_stream;
    if (got != sizeof dimensions) return ndarray_truncated;
    if (dimensions <= 0) {
        adopt<int>(shape, nullptr, 0);
        adopt<T>(buffer, nullptr, 0);
        return ndarray_ok;
    }
    int* sizes = nullptr;
    if (!read_items(fp, dimensions, sizes)) return ndarray_truncated;
    cuarray<int> read_shape;
    read_shape.data = sizes;
    read_shape.length = dimensions;
    const long long elements = record_element_count(read_shape);
    if (elements > INT_MAX) return ndarray_malformed;
    T* values = nullptr;
    if (!read_items(fp, elements, values)) return ndarray_truncated;
    adopt(shape, read_shape.data, dimensions);
    read_shape.data = nullptr;
    read_shape.length = 0;
    adopt(buffer, values, static_cast<int>(elements));
    return ndarray_ok;
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fread_ndarray<float>(FILE*, cuarray<int>*, cuarray<float>*);

}  // namespace qircuda
