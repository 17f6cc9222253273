// The memory check (QIRCU_CHECK=memory) in a program compiled with
// -fsanitize=thread and linked with qircu_racecheck: a device thread's access
// at an address its size does not divide, in global, shared or local memory,
// fails its launch with cudaErrorMisalignedAddress; one outside the block's
// static __shared__ variables or past the dynamic shared memory its launch
// asked for fails it with cudaErrorLaunchFailure; each is reported with the
// thread, the block, the kernel and the memory. Accesses the compiler knows
// to be unaligned (packed structures, vectorised loops, memcpy) are no error.
#include "check_report_pattern.hpp"
#include "qircu_hostrt_check_control.hpp"
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <cooperative_groups.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace cg = cooperative_groups;

namespace {

class AccessCheck : public ::testing::Test {
protected:
    void SetUp() override {
        qircu_hostrt::reset();
        qircu_hostrt::set_checks("memory");
    }
    void TearDown() override { qircu_hostrt::reset(); }
};

using qircu_test::hex;

// The report's pattern; "ADDRESS" stands for an address in a CPU thread's
// own memory (its thread-local storage or stack), which the test cannot know.
std::string pattern(const std::vector<std::string>& lines) {
    std::string out = qircu_test::pattern(lines);
    const std::string address = "0x[0-9a-f]+";
    for (std::size_t at = out.find("ADDRESS"); at != std::string::npos; at = out.find("ADDRESS", at + address.size()))
        out.replace(at, 7, address);
    return out;
}

// An access through a pointer cast from one to bytes of another alignment,
// as kernels that reinterpret a byte buffer make them.
template <typename T>
__device__ T load(const char* p) {
    return *reinterpret_cast<const T*>(p);
}
template <typename T>
__device__ void store(char* p, T v) {
    *reinterpret_cast<T*>(p) = v;
}

__global__ void read_int_at_kf(const char* x, int offset, int* out) { out[threadIdx.x] = load<int>(x + offset); }
__global__ void write_double_at_kf(char* x, int offset) { store<double>(x + offset, 1.0); }
__global__ void write_short_at_kf(char* x, int offset) { store<short>(x + offset, 1); }
__global__ void read_int128_at_kf(const char* x, int offset, int* out) {
    out[threadIdx.x] = static_cast<int>(load<__int128>(x + offset));
}

__global__ void shared_write_at_kf(int offset, int* out) {
    __shared__ int s[8];
    s[threadIdx.x % 8] = 0;
    __syncthreads();
    if (threadIdx.x == 1) store<int>(reinterpret_cast<char*>(s) + offset, 7);
    __syncthreads();
    out[threadIdx.x] = s[threadIdx.x % 8];
}

__global__ void dynamic_read_at_kf(int offset, long long* out) {
    QIRCU_DYNAMIC_SHARED(char, d);
    out[threadIdx.x] = load<long long>(d + offset);
}

// The local buffer's address escapes into a call the compiler keeps.
__attribute__((noinline)) __device__ void store_int_into(char* p, int v) { store<int>(p, v); }
__global__ void local_write_at_kf(int offset, int* out) {
    char buffer[16] = {};
    store_int_into(buffer + offset, static_cast<int>(threadIdx.x));
    out[threadIdx.x] = buffer[threadIdx.x % 16];
}

// A static __shared__ variable of 5 bytes aligned to 16: the thread-local
// variable that comes next in this program (this file's after_tag or staged
// with clang, one of the runtime's with g++) is aligned to 4 bytes or more,
// and starts at least 3 bytes after it.
__global__ void past_tag_kf(int* out) {
    __shared__ __align__(16) char tag[5];
    tag[threadIdx.x] = 1;
    __syncthreads();
    out[threadIdx.x] = tag[0];
}
__global__ void after_tag_kf(double* out) {
    __shared__ double after[2];
    after[threadIdx.x % 2] = 1.0;
    out[threadIdx.x] = after[0];
}

__global__ void dynamic_fill_kf(int* out) {
    QIRCU_DYNAMIC_SHARED(int, d);
    d[threadIdx.x] = static_cast<int>(threadIdx.x);
    __syncthreads();
    out[threadIdx.x] = d[(threadIdx.x + 1) % blockDim.x];
}

struct bad_case {
    const char* name;
    std::function<void()> launch;
    cudaError_t error;
    std::vector<std::string> report;
};

TEST_F(AccessCheck, EachMisalignedOrOutOfBoundsAccessIsReportedAndFailsItsLaunch) {
    char* x = nullptr;
    int* out = nullptr;
    long long* wide = nullptr;
    ASSERT_EQ(cudaMalloc(&x, 256), cudaSuccess);
    ASSERT_EQ(cudaMemset(x, 0, 256), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&wide, 64 * sizeof(long long)), cudaSuccess);
    const bad_case cases[] = {
        {"a global read of 4 bytes at 2 past a multiple of 4",
         [&] { QIRCU_LAUNCH(read_int_at_kf, 1, 32, x, 6, out); },
         cudaErrorMisalignedAddress,
         {"Invalid __global__ read of size 4 bytes", "    SITE",
          "    by thread (0,0,0) in block (0,0,0) of kernel read_int_at_kf",
          "    Address " + hex(x + 6) + " is misaligned"}},
        {"a global write of 8 bytes at a multiple of 4",
         [&] { QIRCU_LAUNCH(write_double_at_kf, 1, 32, x, 12); },
         cudaErrorMisalignedAddress,
         {"Invalid __global__ write of size 8 bytes", "    SITE",
          "    by thread (0,0,0) in block (0,0,0) of kernel write_double_at_kf",
          "    Address " + hex(x + 12) + " is misaligned"}},
        {"a global write of 2 bytes at an odd address",
         [&] { QIRCU_LAUNCH(write_short_at_kf, 1, 32, x, 3); },
         cudaErrorMisalignedAddress,
         {"Invalid __global__ write of size 2 bytes", "    SITE",
          "    by thread (0,0,0) in block (0,0,0) of kernel write_short_at_kf",
          "    Address " + hex(x + 3) + " is misaligned"}},
        {"a global read of 16 bytes at a multiple of 4",
         [&] { QIRCU_LAUNCH(read_int128_at_kf, 1, 32, x, 4, out); },
         cudaErrorMisalignedAddress,
         {"Invalid __global__ read of size 16 bytes", "    SITE",
          "    by thread (0,0,0) in block (0,0,0) of kernel read_int128_at_kf",
          "    Address " + hex(x + 4) + " is misaligned"}},
        {"a shared write of 4 bytes at 2 past a multiple of 4",
         [&] { QIRCU_LAUNCH(shared_write_at_kf, 1, 32, 2, out); },
         cudaErrorMisalignedAddress,
         {"Invalid __shared__ write of size 4 bytes", "    SITE",
          "    by thread (1,0,0) in block (0,0,0) of kernel shared_write_at_kf",
          "    Address ADDRESS is misaligned, __shared__ variable s, byte 2"}},
        {"a dynamic shared read of 8 bytes at a multiple of 4",
         [&] { QIRCU_LAUNCH_EX(dynamic_read_at_kf, 1, 32, 64, nullptr, 4, wide); },
         cudaErrorMisalignedAddress,
         {"Invalid __shared__ read of size 8 bytes", "    SITE",
          "    by thread (0,0,0) in block (0,0,0) of kernel dynamic_read_at_kf",
          "    Address ADDRESS is misaligned, dynamic shared memory, byte 4"}},
        {"a local write of 4 bytes at an odd address",
         [&] { QIRCU_LAUNCH(local_write_at_kf, 1, 32, 1, out); },
         cudaErrorMisalignedAddress,
         {"Invalid __local__ write of size 4 bytes", "    SITE",
          "    by thread (0,0,0) in block (0,0,0) of kernel local_write_at_kf", "    Address ADDRESS is misaligned"}},
        {"a write past a static __shared__ variable",
         [&] { QIRCU_LAUNCH(past_tag_kf, 1, 8, out); },
         cudaErrorLaunchFailure,
         {"Invalid __shared__ write of size 1 bytes", "    SITE",
          "    by thread (5,0,0) in block (0,0,0) of kernel past_tag_kf",
          "    Address ADDRESS is out of bounds, 0 bytes after the end of the 5-byte __shared__ variable tag"}},
        {"a write past the dynamic shared memory of the launch",
         [&] { QIRCU_LAUNCH_EX(dynamic_fill_kf, 1, 32, 16 * sizeof(int), nullptr, out); },
         cudaErrorLaunchFailure,
         {"Invalid __shared__ write of size 4 bytes", "    SITE",
          "    by thread (16,0,0) in block (0,0,0) of kernel dynamic_fill_kf",
          "    Address ADDRESS is out of bounds, 0 bytes after the end of the 64-byte dynamic shared memory at "
          "ADDRESS"}},
        {"a read of dynamic shared memory the launch did not ask for",
         [&] { QIRCU_LAUNCH_EX(dynamic_read_at_kf, 1, 32, 0, nullptr, 0, wide); },
         cudaErrorLaunchFailure,
         {"Invalid __shared__ read of size 8 bytes", "    SITE",
          "    by thread (0,0,0) in block (0,0,0) of kernel dynamic_read_at_kf",
          "    Address ADDRESS is out of bounds, 0 bytes after the end of the 0-byte dynamic shared memory at "
          "ADDRESS"}},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.launch();
        EXPECT_EQ(cudaDeviceSynchronize(), c.error);
        const std::vector<std::string> reports = qircu_hostrt::take_check_reports();
        ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(reports);
        EXPECT_TRUE(std::regex_match(reports[0], std::regex(pattern(c.report)))) << reports[0];
    }
    EXPECT_EQ(cudaFree(x), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
    EXPECT_EQ(cudaFree(wide), cudaSuccess);
}

struct __attribute__((packed)) record {
    char tag;
    int count;
    double weight;
};

__global__ void packed_kf(const record* r, double* out) {
    out[threadIdx.x] = r[threadIdx.x].count * r[threadIdx.x].weight;
}

__global__ void vector_kf(const float4* in, float4* out) {
    const float4 v = in[threadIdx.x];
    out[threadIdx.x] = make_float4(v.w, v.z, v.y, v.x);
}

// Each thread's own run of 64 floats, which the compiler vectorises.
__global__ void scale_rows_kf(const float* in, float* out) {
    for (int k = 0; k < 64; ++k) out[threadIdx.x * 64 + k] = 2.0f * in[threadIdx.x * 64 + k];
}

// A 16-byte vector aligned to 8 bytes, at odd multiples of 8.
typedef double pair_of_doubles __attribute__((vector_size(16), aligned(8)));
__global__ void pairs_kf(const double* in, double* out) {
    const pair_of_doubles v = *reinterpret_cast<const pair_of_doubles*>(in + 2 * threadIdx.x + 1);
    *reinterpret_cast<pair_of_doubles*>(out + 2 * threadIdx.x + 1) = v + v;
}

__global__ void bytes_kf(const char* in, char* out) { out[threadIdx.x * 3 + 1] = in[threadIdx.x * 5 + 3]; }

__global__ void odd_copies_kf(const char* in, char* out) {
    __shared__ __align__(16) char staged[32 * 7];
    std::memcpy(staged + threadIdx.x * 7, in + threadIdx.x * 7 + 3, 7);
    __syncthreads();
    std::memcpy(out + threadIdx.x * 7 + 1, staged + (31 - threadIdx.x) * 7, 7);
}

__global__ void whole_shared_kf(const int* in, int* out) {
    __shared__ int s[64];
    __shared__ __align__(16) unsigned char flags[3];
    s[threadIdx.x] = in[threadIdx.x];
    if (threadIdx.x < 3) flags[threadIdx.x] = 1;
    __syncthreads();
    out[threadIdx.x] = s[63 - threadIdx.x] + flags[threadIdx.x % 3];
}

// Warp shuffles, a tile of cooperative groups, and atomics on shared and
// global memory, the runtime's own code inlined into the kernel.
__global__ void warp_and_atomics_kf(const int* in, int* out) {
    __shared__ int bins[4];
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<16> tile = cg::tiled_partition<16>(block);
    if (threadIdx.x < 4) bins[threadIdx.x] = 0;
    block.sync();
    atomicAdd(&bins[in[threadIdx.x] % 4], 1);
    int v = in[threadIdx.x];
    for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
    if (threadIdx.x % 32 == 0) atomicAdd(&out[0], v);
    const int t = tile.shfl(in[threadIdx.x], 0);
    block.sync();
    if (threadIdx.x < 4) out[1 + threadIdx.x] = bins[threadIdx.x] + (t - t);
}

TEST_F(AccessCheck, AlignedAndKnownUnalignedAccessesWithinBoundsGetNoReport) {
    record* records = nullptr;
    double* weights = nullptr;
    float4* quads = nullptr;
    float* rows = nullptr;
    char* bytes = nullptr;
    int* ints = nullptr;
    ASSERT_EQ(cudaMallocManaged(&records, 32 * sizeof(record)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&weights, 32 * sizeof(double)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&quads, 2 * 32 * sizeof(float4)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&rows, 2 * 32 * 64 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&bytes, 2 * 512), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&ints, 2 * 64 * sizeof(int)), cudaSuccess);
    for (int i = 0; i < 32; ++i) records[i] = record{'r', i, 0.5};
    for (int i = 0; i < 32; ++i) quads[i] = make_float4(1.0f, 2.0f, 3.0f, static_cast<float>(i));
    for (int i = 0; i < 32 * 64; ++i) rows[i] = static_cast<float>(i);
    for (int i = 0; i < 512; ++i) bytes[i] = static_cast<char>(i);
    for (int i = 0; i < 64; ++i) ints[i] = i;
    const struct {
        const char* name;
        std::function<void()> launch;
        std::function<bool()> result;
    } cases[] = {
        {"members of a packed structure", [&] { QIRCU_LAUNCH(packed_kf, 1, 32, records, weights); },
         [&] { return weights[31] == 15.5; }},
        {"aligned float4 loads and stores", [&] { QIRCU_LAUNCH(vector_kf, 1, 32, quads, quads + 32); },
         [&] { return quads[32 + 31].x == 31.0f && quads[32 + 31].w == 1.0f; }},
        {"a vectorised loop", [&] { QIRCU_LAUNCH(scale_rows_kf, 1, 32, rows, rows + 32 * 64); },
         [&] { return rows[32 * 64 + 2047] == 4094.0f; }},
        {"16-byte vectors aligned to 8 bytes",
         [&] {
             for (int i = 0; i < 32; ++i) weights[i] = i;
             QIRCU_LAUNCH(pairs_kf, 1, 15, weights, weights);
         },
         [&] { return weights[1] == 2.0 && weights[30] == 60.0; }},
        {"bytes at odd addresses", [&] { QIRCU_LAUNCH(bytes_kf, 1, 32, bytes, bytes + 512); },
         [&] { return bytes[512 + 1] == 3; }},
        {"copies of 7 bytes to and from odd addresses, through shared memory",
         [&] { QIRCU_LAUNCH(odd_copies_kf, 1, 32, bytes, bytes + 512); },
         [&] { return bytes[512 + 1] == static_cast<char>(31 * 7 + 3); }},
        {"every byte of static and dynamic shared memory",
         [&] {
             QIRCU_LAUNCH(whole_shared_kf, 1, 64, ints, ints + 64);
             QIRCU_LAUNCH(after_tag_kf, 1, 32, weights);
             QIRCU_LAUNCH_EX(dynamic_fill_kf, 1, 32, 32 * sizeof(int), nullptr, ints);
         },
         [&] { return ints[64 + 0] == 64 && ints[31] == 0; }},
        {"warp shuffles, cooperative groups, shared and global atomics",
         [&] {
             for (int i = 0; i < 64; ++i) ints[i] = i;
             ints[64] = 0;
             QIRCU_LAUNCH(warp_and_atomics_kf, 1, 64, ints, ints + 64);
         },
         [&] { return ints[64] == 2016 && ints[65] == 16 && ints[68] == 16; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.launch();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_TRUE(c.result());
        EXPECT_TRUE(qircu_hostrt::take_check_reports().empty())
            << ::testing::PrintToString(qircu_hostrt::take_check_reports());
    }
    for (void* p : std::initializer_list<void*>{records, weights, quads, rows, bytes, ints})
        EXPECT_EQ(cudaFree(p), cudaSuccess);
}

}  // namespace
