// cuarray, the n-dimensional array record and the buffer self-tests, through
// the runtime subset only.
#include "qircu_random.hpp"
#include "qircu_test_support.hpp"
#include "qircuarray.hpp"
#include "qircuarray_dops.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <climits>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qircu_test::bits;
using qircu_test::capture_stdout;
using qircuda::cuarray;

template <typename T>
std::vector<T> elements_of(const cuarray<T>& a) {
    return std::vector<T>(a.data, a.data + a.length);
}

template <typename T>
cuarray<T> make_array(const std::vector<T>& values) {
    cuarray<T> a;
    a.resize(static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), a.data);
    return a;
}

TEST(CuArray, ResizeGrowsZeroesAndKeepsLeadingElements) {
    cuarray<float> a;
    a.resize(100);
    EXPECT_EQ(a.length, 100);
    EXPECT_EQ(elements_of(a), std::vector<float>(100, 0.0f));

    cuarray<int> b = make_array<int>({7, 8, 9});
    b.resize(100);
    ASSERT_EQ(b.length, 100);
    EXPECT_EQ(b.data[0], 7);
    EXPECT_EQ(b.data[2], 9);
    for (int i = 3; i < 100; ++i) ASSERT_EQ(b.data[i], 0) << i;

    b.resize(2);
    EXPECT_EQ(elements_of(b), (std::vector<int>{7, 8}));
    b.resize(0);
    EXPECT_EQ(b.length, 0);
}

TEST(CuArray, NegativeResizeThrowsAndChangesNothing) {
    cuarray<int> a = make_array<int>({1, 2});
    EXPECT_THROW(a.resize(-1), std::bad_array_new_length);
    EXPECT_EQ(elements_of(a), (std::vector<int>{1, 2}));
}

TEST(CuArray, CopiesAreDeep) {
    cuarray<float> original = make_array<float>({1, 2, 3});
    cuarray<float> copy(original);
    copy.data[0] = 10;
    EXPECT_EQ(original.data[0], 1.0f);
    EXPECT_NE(copy.data, original.data);

    cuarray<float> assigned;
    assigned = original;
    assigned.data[1] = 20;
    EXPECT_EQ(original.data[1], 2.0f);
    const cuarray<float>& itself = assigned;
    assigned = itself;
    EXPECT_EQ(elements_of(assigned), (std::vector<float>{1, 20, 3}));

    cuarray<float> empty;
    cuarray<float> empty_copy(empty);
    EXPECT_EQ(empty_copy.length, 0);
    EXPECT_EQ(empty_copy.data, nullptr);
}

TEST(CuArray, LayoutCrossesAsRawBytes) {
    EXPECT_TRUE(std::is_standard_layout<cuarray<float>>::value);
    EXPECT_EQ(sizeof(cuarray<float>), 16u);
    EXPECT_EQ(offsetof(cuarray<float>, length), 0u);
    EXPECT_EQ(offsetof(cuarray<float>, data), 8u);
}

// Reads the device image at `image`: its length, and its elements when present.
struct image_view {
    int length;
    bool has_data;
    std::vector<float> elements;
};

image_view read_image(cuarray<float>* image) {
    cuarray<float> header;
    cudaMemcpy(&header, image, sizeof header, cudaMemcpyDeviceToHost);
    image_view view{header.length, header.data != nullptr, {}};
    if (header.data != nullptr && header.length > 0) {
        view.elements.resize(header.length);
        cudaMemcpy(view.elements.data(), header.data, header.length * sizeof(float), cudaMemcpyDeviceToHost);
    }
    header.data = nullptr;  // a device address: not this host object's to free
    header.length = 0;
    return view;
}

TEST(CuArray, SendMakesAFaithfulImage) {
    cuarray<float> q = make_array<float>({1.5f, -2, 3});
    cuarray<float>* image = nullptr;
    ASSERT_EQ(q._device_send_overwrite(&image), 1);
    ASSERT_NE(image, nullptr);
    const image_view view = read_image(image);
    EXPECT_EQ(view.length, 3);
    EXPECT_EQ(view.elements, (std::vector<float>{1.5f, -2, 3}));
    EXPECT_EQ(elements_of(q), (std::vector<float>{1.5f, -2, 3})) << "the host object is not modified";

    q.data[0] = 99;
    ASSERT_EQ(q._device_send_overwrite(&image), 1);
    EXPECT_EQ(read_image(image).elements[0], 99.0f);
    q.device_free(&image);
    EXPECT_EQ(image, nullptr);
}

TEST(CuArray, EmptyOrDatalessObjectsSendAnEmptyImage) {
    struct dataless_case {
        int length;
        bool with_data;
    };
    for (const dataless_case& c : std::vector<dataless_case>{{0, false}, {5, false}, {-3, true}, {0, true}}) {
        cuarray<float> q;
        if (c.with_data) q.data = new float[1];
        q.length = c.length;
        cuarray<float>* image = nullptr;
        EXPECT_EQ(q._device_send_overwrite(&image), 1);
        ASSERT_NE(image, nullptr);
        const image_view view = read_image(image);
        EXPECT_EQ(view.length, 0) << c.length;
        EXPECT_FALSE(view.has_data) << c.length;
        q.device_free(&image);
        q.length = 0;
    }
}

TEST(CuArray, DeviceFreeOfNothingDoesNothing) {
    cuarray<float> q;
    cuarray<float>* image = nullptr;
    q.device_free(&image);
    EXPECT_EQ(image, nullptr);
    q.device_free(nullptr);
}

TEST(CuArraySelfTest, SumOfZeroToNinetyNine) {
    cuarray<float> q;
    q.resize(100);
    for (int i = 0; i < 100; ++i) q.data[i] = static_cast<float>(i);
    float sum = 0;
    EXPECT_EQ(capture_stdout([&] { sum = qircuda::test_cuarray_sum(&q); }), "error: res=1\n");
    EXPECT_EQ(sum, 4950.0f);
}

TEST(CuArraySelfTest, PrintsLengthStatusAndSum) {
    EXPECT_EQ(capture_stdout(qircuda::test_cuarray), "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}

// A temporary file read back as bytes.
class record_file {
public:
    record_file() : fp_(std::tmpfile()) {}
    record_file(const record_file&) = delete;
    record_file& operator=(const record_file&) = delete;
    ~record_file() { std::fclose(fp_); }
    FILE* get() const { return fp_; }
    std::vector<unsigned char> bytes() const {
        std::fflush(fp_);
        const long here = std::ftell(fp_);
        std::rewind(fp_);
        std::vector<unsigned char> all;
        for (int c; (c = std::fgetc(fp_)) != EOF;) all.push_back(static_cast<unsigned char>(c));
        std::fseek(fp_, here, SEEK_SET);
        return all;
    }

private:
    FILE* fp_;
};

template <typename T>
void append_bytes(std::vector<unsigned char>& out, T value) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

TEST(Record, ByteLayoutOfATwoDimensionalArray) {
    record_file file;
    const cuarray<int> shape = make_array<int>({3, 4});
    std::vector<float> values(12);
    for (int i = 0; i < 12; ++i) values[i] = 0.5f * i - 1;
    const cuarray<float> buffer = make_array(values);
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(qircuda::fwrite_ndarray(file.get(), &shape, &buffer), 1); }), "");
    std::vector<unsigned char> expected;
    append_bytes<std::int32_t>(expected, 2);
    append_bytes<std::int32_t>(expected, 3);
    append_bytes<std::int32_t>(expected, 4);
    for (float v : values) append_bytes(expected, v);
    EXPECT_EQ(file.bytes(), expected);
    // Little-endian on the disk: the first field reads 02 00 00 00.
    EXPECT_EQ(std::vector<unsigned char>(expected.begin(), expected.begin() + 4),
              (std::vector<unsigned char>{2, 0, 0, 0}));
}

struct record_case {
    const char* name;
    std::vector<int> shape;
    int buffer_length;
    std::string message;
    std::vector<std::int32_t> header;  // the int32 fields written; the elements follow when present
    bool elements_written;
};

TEST(Record, ShapeAndBufferRules) {
    const std::vector<record_case> cases = {
        {"mismatch", {3, 4}, 10, "fwrite_ndarray: buffer is size 10, while shape is size 12\n", {}, false},
        {"empty shape, one element", {}, 1, "", {0}, false},
        {"empty shape, empty buffer", {}, 0, "fwrite_ndarray: buffer is size 0, while shape is size 1\n", {}, false},
        {"zero size", {4, 0, 2}, 0, "", {3, 4, 0, 2}, false},
        {"negative size", {-2, 5}, 0, "", {2, -2, 5}, false},
        {"negative size, non-empty buffer",
         {-2, 5},
         3,
         "fwrite_ndarray: buffer is size 3, while shape is size 0\n",
         {},
         false},
        {"product beyond 64 bits",
         {INT_MAX, INT_MAX, INT_MAX},
         5,
         "fwrite_ndarray: buffer is size 5, while shape is size 9223372036854775807\n",
         {},
         false},
        {"one dimension", {3}, 3, "", {1, 3}, true},
    };
    for (const record_case& c : cases) {
        record_file file;
        cuarray<int> shape = make_array(c.shape);
        cuarray<float> buffer;
        buffer.resize(c.buffer_length);
        for (int i = 0; i < c.buffer_length; ++i) buffer.data[i] = static_cast<float>(i + 1);
        EXPECT_EQ(capture_stdout([&] { qircuda::fwrite_ndarray(file.get(), &shape, &buffer); }), c.message) << c.name;
        std::vector<unsigned char> expected;
        for (std::int32_t field : c.header) append_bytes(expected, field);
        if (c.elements_written)
            for (int i = 0; i < c.buffer_length; ++i) append_bytes(expected, static_cast<float>(i + 1));
        EXPECT_EQ(file.bytes(), expected) << c.name;
    }
}

TEST(Record, NullStreamIsReported) {
    const cuarray<int> shape = make_array<int>({1});
    const cuarray<float> buffer = make_array<float>({1});
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(qircuda::fwrite_ndarray(nullptr, &shape, &buffer), -1); }),
              "fwrite_ndarray: fp=NULL\n");
    EXPECT_EQ(qircuda::fread_ndarray(nullptr, &const_cast<cuarray<int>&>(shape), &const_cast<cuarray<float>&>(buffer)),
              qircuda::ndarray_no_stream);
}

TEST(Record, MissingShapeOrBufferWritesNothing) {
    record_file file;
    const cuarray<int> shape = make_array<int>({2});
    const cuarray<float> buffer = make_array<float>({1, 2});
    cuarray<float> dataless;
    dataless.length = 2;
    EXPECT_EQ(qircuda::fwrite_ndarray<float>(file.get(), nullptr, &buffer), qircuda::ndarray_bad_argument);
    EXPECT_EQ(qircuda::fwrite_ndarray<float>(file.get(), &shape, nullptr), qircuda::ndarray_bad_argument);
    EXPECT_EQ(qircuda::fwrite_ndarray(file.get(), &shape, &dataless), qircuda::ndarray_bad_argument);
    EXPECT_TRUE(file.bytes().empty());
}

TEST(Record, RecordsBackToBackReadBackInOrder) {
    record_file file;
    const std::vector<std::vector<int>> shapes = {{2, 3}, {}, {4}, {2, 0}, {1, 1, 2}};
    const std::vector<std::vector<float>> contents = {{1, 2, 3, 4, 5, 6}, {42}, {-1, -2, -3, -4}, {}, {7, 8}};
    for (std::size_t r = 0; r < shapes.size(); ++r) {
        const cuarray<int> shape = make_array(shapes[r]);
        const cuarray<float> buffer = make_array(contents[r]);
        ASSERT_EQ(qircuda::fwrite_ndarray(file.get(), &shape, &buffer), 1);
    }
    std::rewind(file.get());
    for (std::size_t r = 0; r < shapes.size(); ++r) {
        cuarray<int> shape;
        cuarray<float> buffer;
        ASSERT_EQ(qircuda::fread_ndarray(file.get(), &shape, &buffer), qircuda::ndarray_ok) << r;
        EXPECT_EQ(elements_of(shape), shapes[r]) << r;
        // A record without dimensions carries no elements.
        EXPECT_EQ(elements_of(buffer), shapes[r].empty() ? std::vector<float>{} : contents[r]) << r;
    }
    cuarray<int> shape;
    cuarray<float> buffer;
    EXPECT_EQ(qircuda::fread_ndarray(file.get(), &shape, &buffer), qircuda::ndarray_end_of_stream);
}

TEST(Record, TruncatedRecordsAreRejectedAndLeaveTheOutputs) {
    record_file whole;
    const cuarray<int> shape = make_array<int>({2, 2});
    const cuarray<float> buffer = make_array<float>({1, 2, 3, 4});
    qircuda::fwrite_ndarray(whole.get(), &shape, &buffer);
    const std::vector<unsigned char> bytes = whole.bytes();
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        record_file partial;
        std::fwrite(bytes.data(), 1, cut, partial.get());
        std::rewind(partial.get());
        cuarray<int> read_shape = make_array<int>({9});
        cuarray<float> read_buffer = make_array<float>({9});
        EXPECT_EQ(qircuda::fread_ndarray(partial.get(), &read_shape, &read_buffer), qircuda::ndarray_truncated) << cut;
        EXPECT_EQ(elements_of(read_shape), std::vector<int>{9});
        EXPECT_EQ(elements_of(read_buffer), std::vector<float>{9});
    }
}

TEST(Record, HeadersClaimingMoreThanTheStreamHolds) {
    struct bad_header {
        std::vector<std::int32_t> fields;
        int status;
    };
    const std::vector<bad_header> headers = {
        {{1000000000}, qircuda::ndarray_truncated},          // a billion sizes, none present
        {{2, 40000, 40000}, qircuda::ndarray_truncated},     // 1.6e9 elements, none present
        {{2, 65536, 65536, 0}, qircuda::ndarray_malformed},  // more elements than an int can count
        {{3, INT_MAX, INT_MAX, INT_MAX}, qircuda::ndarray_malformed},
    };
    for (const bad_header& h : headers) {
        record_file file;
        for (std::int32_t field : h.fields) std::fwrite(&field, sizeof field, 1, file.get());
        std::rewind(file.get());
        cuarray<int> shape;
        cuarray<float> buffer;
        EXPECT_EQ(qircuda::fread_ndarray(file.get(), &shape, &buffer), h.status) << h.fields[0];
        EXPECT_EQ(shape.length, 0);
        EXPECT_EQ(buffer.length, 0);
    }
}

TEST(Record, ReadsFromAStreamOfUnknownLength) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int n = 300000;  // more than one read chunk
    std::thread writer([&] {
        FILE* out = fdopen(fds[1], "w");
        cuarray<int> shape = make_array<int>({n});
        cuarray<float> buffer;
        buffer.resize(n);
        for (int i = 0; i < n; ++i) buffer.data[i] = static_cast<float>(i);
        qircuda::fwrite_ndarray(out, &shape, &buffer);
        const std::int32_t dangling[2] = {1, 1000000};  // a second record whose elements never come
        std::fwrite(dangling, sizeof dangling, 1, out);
        std::fclose(out);
    });
    FILE* in = fdopen(fds[0], "r");
    cuarray<int> shape;
    cuarray<float> buffer;
    EXPECT_EQ(qircuda::fread_ndarray(in, &shape, &buffer), qircuda::ndarray_ok);
    ASSERT_EQ(buffer.length, n);
    EXPECT_EQ(buffer.data[n - 1], static_cast<float>(n - 1));
    EXPECT_EQ(qircuda::fread_ndarray(in, &shape, &buffer), qircuda::ndarray_truncated);
    EXPECT_EQ(buffer.length, n);
    writer.join();
    std::fclose(in);
}

// Runs the random-fill benchmark in a fresh temporary working directory.
class RandomFillBenchmark : public ::testing::Test {
protected:
    void SetUp() override {
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previous_ = here;
        char pattern[] = "/tmp/qircu_benchXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        ASSERT_EQ(chdir(directory_.c_str()), 0);
    }
    void TearDown() override {
        std::remove("test_scripts/test_dbuff_rand_dpr32.bin");
        rmdir("test_scripts");
        EXPECT_EQ(chdir(previous_.c_str()), 0);
        rmdir(directory_.c_str());
    }

    std::string previous_;
    std::string directory_;
};

TEST_F(RandomFillBenchmark, WithoutOutputDirectoryItStopsAfterTheHeading) {
    EXPECT_EQ(capture_stdout(qircuda::test_dbuff_rand_dpr32),
              "Tests of dbuff_rand_dpr32...\n"
              "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
}

TEST_F(RandomFillBenchmark, WritesTheUniformAndTheNormalRecord) {
    if (!qircu_test::has_free_space(".", 1ull << 30)) GTEST_SKIP() << "less than 1 GiB free for the 200 MB records";
    ASSERT_EQ(mkdir("test_scripts", 0755), 0);
    const std::regex expected(
        "Tests of dbuff_rand_dpr32\\.\\.\\.\n"
        "dbuff_rand_dpr32 exec time: [0-9]+\\.[0-9]{3} msec\n"
        "copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec\n"
        "dbuff_rand_dpr32n exec time: [0-9]+\\.[0-9]{3} msec\n"
        "copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec\n");
    for (int run = 0; run < 2; ++run) {
        const std::string out = capture_stdout(qircuda::test_dbuff_rand_dpr32);
        EXPECT_TRUE(std::regex_match(out, expected)) << out;
        struct stat info {};
        ASSERT_EQ(stat("test_scripts/test_dbuff_rand_dpr32.bin", &info), 0);
        EXPECT_EQ(info.st_size, 200000024) << "run " << run << " overwrites the file";
    }

    FILE* file = std::fopen("test_scripts/test_dbuff_rand_dpr32.bin", "rb");
    ASSERT_NE(file, nullptr);
    cuarray<int> shape;
    cuarray<float> uniform, normal;
    ASSERT_EQ(qircuda::fread_ndarray(file, &shape, &uniform), qircuda::ndarray_ok);
    EXPECT_EQ(elements_of(shape), (std::vector<int>{5000, 5000}));
    ASSERT_EQ(qircuda::fread_ndarray(file, &shape, &normal), qircuda::ndarray_ok);
    EXPECT_EQ(elements_of(shape), (std::vector<int>{5000, 5000}));
    cuarray<float> none;
    EXPECT_EQ(qircuda::fread_ndarray(file, &shape, &none), qircuda::ndarray_end_of_stream);
    std::fclose(file);
    ASSERT_EQ(uniform.length, 25000000);
    ASSERT_EQ(normal.length, 25000000);

    // Thread 0 of the first fill starts from 402193, its second draw lands at
    // element 131072; the second fill starts from the seed 18022415 that the
    // first one wrote back.
    int thread0 = 402193;
    EXPECT_EQ(bits(uniform.data[0]), bits(qircuda::dpr32_randf(&thread0)));
    EXPECT_EQ(bits(uniform.data[131072]), bits(qircuda::dpr32_randf(&thread0)));
    int second = 18022415 + 1;
    qircuda::dpr32_nextseed(&second);
    const float first_normal = qircuda::dpr32_randnf(&second);
    EXPECT_NEAR(normal.data[0], first_normal, 1e-5f * (1 + std::fabs(first_normal)));

    double mean_u = 0, mean_n = 0, square_n = 0;
    float min_u = 1, max_u = 0;
    for (int i = 0; i < 25000000; i += 25) {
        mean_u += uniform.data[i];
        min_u = std::min(min_u, uniform.data[i]);
        max_u = std::max(max_u, uniform.data[i]);
        mean_n += normal.data[i];
        square_n += static_cast<double>(normal.data[i]) * normal.data[i];
    }
    const double samples = 1000000;
    EXPECT_NEAR(mean_u / samples, 0.5, 0.01);
    EXPECT_GE(min_u, 0.0f);
    EXPECT_LE(max_u, 1.0f);
    EXPECT_NEAR(mean_n / samples, 0.0, 0.01);
    EXPECT_NEAR(square_n / samples, 1.0, 0.02);
}

}  // namespace
