// Reliability on the CPU stand-in: every runtime call of every operation
// failing in turn, a table of bad inputs, several host threads at once, and a
// soak of the array lifecycles.
#include "fault_sweep.hpp"
#include "prepared_curarray.hpp"
#include "qircu_cudafunctions.hpp"
#include "qircu_hostrt_control.hpp"
#include "qircu_random.hpp"
#include "qircu_test_support.hpp"
#include "qircuarray.hpp"
#include "qircuarray_dops.hpp"
#include "qircurarray.hpp"

#include <gtest/gtest.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qircu_hostrt::runtime_call;
using qircu_test::capture_stdout;
using qircu_test::prepared_curarray;

std::size_t calls_of(runtime_call kind) { return qircu_hostrt::call_count(kind); }
std::size_t live() { return qircu_hostrt::live_allocations().count; }

// One operation under test: `prepare` and `release` run without faults around
// `run`, whose runtime calls are failed one by one. `reported` says whether
// the failure reached the caller (printed text, status, or a pending error).
struct fault_scenario {
    const char* name;
    std::function<void()> prepare;
    std::function<int()> run;  // a status, or 0 where the operation has none
    std::function<void()> release;
    // Failures of these kinds at these points may leave device memory that
    // only a device image that could not be read knew about.
    bool may_lose_memory_on_failed_read = false;
};

qircu_test::call_tally sweep(const fault_scenario& s) {
    qircu_hostrt::reset();
    s.prepare();
    std::string clean_output;
    const qircu_test::call_tally count =
        qircu_test::count_calls([&] { clean_output = capture_stdout([&] { s.run(); }); });
    s.release();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << s.name << " fails without a fault";
    EXPECT_EQ(live(), 0u) << s.name << " leaks without a fault";

    int status = 0;
    std::string out;
    qircu_test::for_each_fault(
        count, cudaErrorMemoryAllocation,
        [&] {
            qircu_hostrt::reset();
            s.prepare();
        },
        [&] { out = capture_stdout([&] { status = s.run(); }); },
        [&](runtime_call kind, std::size_t n) {
            const bool pending = cudaGetLastError() != cudaSuccess;
            const bool reported = out != clean_output || status < 0 || pending;
            EXPECT_TRUE(reported) << s.name << ": failure of call " << n << " went unnoticed";
            s.release();
            cudaGetLastError();
            if (!(s.may_lose_memory_on_failed_read && kind == runtime_call::memcpy)) {
                EXPECT_EQ(live(), 0u) << s.name << ": call " << n << " of its kind leaked";
            }
        });
    qircu_hostrt::reset();
    return count;
}

// Shared state of the scenarios; each scenario prepares what it uses.
float* buffer = nullptr;
qircuda::cuarray<float>* image = nullptr;
qircuda::cuarray<float> host_values;
prepared_curarray* ragged = nullptr;
std::string benchmark_dir;

void prepare_buffer() {
    cudaMalloc(&buffer, 1000 * sizeof(float));
    qircuda::dbuff_setall(buffer, 1000, 1.0f, 4, 64);
}
void release_buffer() { cudaFree(buffer); }

void prepare_ragged(bool send) {
    ragged = new prepared_curarray(5, 3);
    if (send) qircuda::curarray_device_send(&ragged->a);
    qircuda::curarray_resize(&ragged->a, 1, 7);
    qircuda::curarray_resize(&ragged->a, 2, 0);
}
void release_ragged() {
    qircuda::curarray_free(&ragged->a);
    delete ragged;
    ragged = nullptr;
}

std::vector<fault_scenario> scenarios() {
    const auto none = [] {};
    return {
        {"dbuff_setall", prepare_buffer,
         [] {
             qircuda::dbuff_setall(buffer, 1000, 2.0f, 4, 64);
             return 0;
         },
         release_buffer},
        {"dbuff_sum", prepare_buffer,
         [] {
             qircuda::dbuff_sum(buffer, 1000);
             return 0;
         },
         release_buffer},
        {"dbuff_minmax", prepare_buffer,
         [] {
             float mn, mx;
             qircuda::dbuff_minmax(buffer, 1000, &mn, &mx);
             return 0;
         },
         release_buffer},
        {"dbuff_rand_dpr32", prepare_buffer,
         [] {
             int seed = 3;
             qircuda::dbuff_rand_dpr32(buffer, 1000, &seed, 4, 64);
             return 0;
         },
         release_buffer},
        {"dbuff_rand_dpr32n", prepare_buffer,
         [] {
             int seed = 3;
             qircuda::dbuff_rand_dpr32n(buffer, 1000, &seed, 4, 64);
             return 0;
         },
         release_buffer},
        {"cuarray::_device_send_overwrite",
         [] {
             host_values.resize(10);
             image = nullptr;
         },
         [] { return host_values._device_send_overwrite(&image) == 1 ? 0 : -1; },
         [] { host_values.device_free(&image); }},
        {"cuarray::device_free",
         [] {
             host_values.resize(10);
             image = nullptr;
             host_values._device_send_overwrite(&image);
         },
         [] {
             host_values.device_free(&image);
             return 0;
         },
         [] { host_values.device_free(&image); }, true},
        {"curarray_device_send", [] { prepare_ragged(false); },
         [] {
             qircuda::curarray_device_send(&ragged->a);
             return 0;
         },
         release_ragged},
        {"curarray_push", [] { prepare_ragged(true); }, [] { return qircuda::curarray_push(&ragged->a) < 0 ? -1 : 0; },
         release_ragged},
        {"curarray_pull", [] { prepare_ragged(true); }, [] { return qircuda::curarray_pull(&ragged->a) < 0 ? -1 : 0; },
         release_ragged},
        {"curarray_device_delete", [] { prepare_ragged(true); },
         [] { return qircuda::curarray_device_delete(&ragged->a) < 0 ? -1 : 0; }, release_ragged, true},
        {"curarray_free", [] { prepare_ragged(true); },
         [] {
             qircuda::curarray_free(&ragged->a);
             return 0;
         },
         release_ragged, true},
        {"test_cuarray_sum", [] { host_values.resize(100); },
         [] {
             qircuda::test_cuarray_sum(&host_values);
             return 0;
         },
         none, true},
        {"test_cuarray", none,
         [] {
             qircuda::test_cuarray();
             return 0;
         },
         none, true},
        {"test_qircurarray1", none,
         [] {
             qircuda::test_qircurarray1();
             return 0;
         },
         none, true},
        {"test_dbuff_rand_dpr32", [] { EXPECT_EQ(chdir(benchmark_dir.c_str()), 0); },
         [] {
             qircuda::test_dbuff_rand_dpr32();
             return 0;
         },
         none},
    };
}

class Reliability : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/qircu_reliabilityXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        benchmark_dir = pattern;
        ASSERT_EQ(mkdir((benchmark_dir + "/test_scripts").c_str(), 0755), 0);
    }
    static void TearDownTestSuite() {
        std::remove((benchmark_dir + "/test_scripts/test_dbuff_rand_dpr32.bin").c_str());
        rmdir((benchmark_dir + "/test_scripts").c_str());
        rmdir(benchmark_dir.c_str());
    }
    void TearDown() override { qircu_hostrt::reset(); }
};

TEST_F(Reliability, EveryRuntimeCallOfEveryOperationFailsSafely) {
    for (const fault_scenario& s : scenarios()) {
        const qircu_test::call_tally count = sweep(s);
        std::printf("fault points %-32s %3zu (malloc %zu, memcpy %zu, launch %zu)\n", s.name, count.total(),
                    count.malloc, count.memcpy, count.launch);
        EXPECT_GT(count.total(), 0u) << s.name << " has no fault point";
    }
}

// Size of the benchmark's record file, -1 when it does not exist.
long long record_file_size() {
    struct stat st;
    const std::string path = benchmark_dir + "/test_scripts/test_dbuff_rand_dpr32.bin";
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

TEST_F(Reliability, CuarraySumSaysWhyItSkipsTheKernel) {
    qircuda::cuarray<float> values;
    values.resize(4);
    qircu_hostrt::inject_fault(runtime_call::malloc, 1, cudaErrorMemoryAllocation);  // the result slot
    float sum = -1;
    EXPECT_EQ(capture_stdout([&] { sum = qircuda::test_cuarray_sum(&values); }),
              "error: res=1\ntest_cuarray_sum Error: out of memory\n");
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
}

TEST_F(Reliability, BenchmarkWritesNoRecordOfDataNeverProduced) {
    ASSERT_EQ(chdir(benchmark_dir.c_str()), 0);
    // The 100,000,000-byte buffer does not fit: no timings, no records.
    qircu_hostrt::set_device_capacity(std::size_t(50) << 20);
    EXPECT_EQ(capture_stdout(qircuda::test_dbuff_rand_dpr32),
              "Tests of dbuff_rand_dpr32...\nqircu::test_dbuff_rand_dpr32 error: out of memory\n");
    EXPECT_EQ(record_file_size(), 0);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    qircu_hostrt::reset();

    // The first download fails: only the normal record is written.
    qircu_hostrt::inject_fault(runtime_call::memcpy, 1, cudaErrorInvalidValue);
    const std::string out = capture_stdout(qircuda::test_dbuff_rand_dpr32);
    EXPECT_NE(out.find("dbuff_rand_dpr32 exec time"), std::string::npos) << out;
    EXPECT_NE(out.find("qircu::test_dbuff_rand_dpr32 error: invalid argument\n"), std::string::npos) << out;
    EXPECT_EQ(record_file_size(), 4 + 8 + 100000000LL);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
}

TEST_F(Reliability, CurarraySelfTestReportsTheFailureThatHappened) {
    // A failed send leaves the array without a device side and bound to no device.
    qircu_hostrt::inject_fault(runtime_call::malloc, 1, cudaErrorMemoryAllocation);
    const std::string out = capture_stdout(qircuda::test_qircurarray1);
    EXPECT_NE(out.find("out of memory"), std::string::npos) << out;
    EXPECT_EQ(out.find("invalid device ordinal"), std::string::npos) << out;
}

struct bad_input {
    const char* what;
    std::function<std::string()> run;  // returns what the caller sees
    std::string expected;
};

std::string calls_made(const std::function<void()>& f) {
    const std::size_t before = calls_of(runtime_call::malloc) + calls_of(runtime_call::memcpy) +
                               calls_of(runtime_call::launch) + calls_of(runtime_call::free);
    const std::string out = capture_stdout(f);
    const std::size_t after = calls_of(runtime_call::malloc) + calls_of(runtime_call::memcpy) +
                              calls_of(runtime_call::launch) + calls_of(runtime_call::free);
    return out + (after == before ? "no runtime call" : "runtime calls");
}

TEST_F(Reliability, BadInputsGiveTheirDefinedOutcome) {
    float* d = nullptr;
    cudaMalloc(&d, 64 * sizeof(float));
    const std::vector<bad_input> table = {
        {"dbuff_sum null buffer",
         [] { return calls_made([] { EXPECT_EQ(qircuda::dbuff_sum<float>(nullptr, 5), 0.0f); }); }, "no runtime call"},
        {"dbuff_sum N = -1", [&] { return calls_made([&] { qircuda::dbuff_sum(d, -1); }); }, "no runtime call"},
        {"dbuff_minmax N = 0, null outputs",
         [&] { return calls_made([&] { qircuda::dbuff_minmax<float>(d, 0, nullptr, nullptr); }); }, "no runtime call"},
        {"dbuff_setall zero blocks", [&] { return calls_made([&] { qircuda::dbuff_setall(d, 64, 1.0f, 0, 32); }); },
         "qircu::dbuff_setall error: invalid configuration argument\nruntime calls"},
        {"dbuff_setall 2048 threads", [&] { return calls_made([&] { qircuda::dbuff_setall(d, 64, 1.0f, 1, 2048); }); },
         "qircu::dbuff_setall error: invalid configuration argument\nruntime calls"},
        {"dbuff_setall negative blocks",
         [&] { return calls_made([&] { qircuda::dbuff_setall(d, 64, 1.0f, -4, 32); }); },
         "qircu::dbuff_setall error: invalid configuration argument\nruntime calls"},
        {"dbuff_rand_dpr32 oversized grid",
         [&] {
             int seed = 1;
             return calls_made([&] { qircuda::dbuff_rand_dpr32(d, 64, &seed, 1 << 30, 1024); });
         },
         "qircu::dbuff_rand_dpr32 error: out of memory\nno runtime call"},
        {"dbuff_rand_dpr32n zero threads",
         [&] {
             int seed = 1;
             return calls_made([&] { qircuda::dbuff_rand_dpr32n(d, 64, &seed, 4, 0); });
         },
         "qircu::dbuff_rand_dpr32n error: invalid configuration argument\nruntime calls"},
        {"cuarray negative length sends an empty image",
         [] {
             qircuda::cuarray<float> q;
             q.length = -4;
             qircuda::cuarray<float>* img = nullptr;
             const int status = q._device_send_overwrite(&img);
             q.device_free(&img);
             return std::to_string(status);
         },
         "1"},
        {"cuarray device_free of a null variable",
         [] {
             qircuda::cuarray<float> q;
             return calls_made([&] { q.device_free(nullptr); });
         },
         "no runtime call"},
        {"curarray push of a null array", [] { return std::to_string(qircuda::curarray_push<int>(nullptr)); }, "-1"},
        {"curarray pull without image",
         [] {
             prepared_curarray p(2);
             return std::to_string(qircuda::curarray_pull(&p.a));
         },
         "-2"},
        {"curarray resize negative size",
         [] {
             prepared_curarray p(2, 3);
             qircuda::curarray_resize(&p.a, 0, -5);
             return std::to_string(p.a.sizes[0]);
         },
         "3"},
        {"curarray resize index out of range",
         [] {
             prepared_curarray p(2, 3);
             qircuda::curarray_resize(&p.a, 2, 1);
             qircuda::curarray_resize(&p.a, -1, 1);
             return std::to_string(p.a.sizes[0] + p.a.sizes[1]);
         },
         "6"},
        {"curarray push after a device image of another N",
         [] {
             prepared_curarray p(3, 1);
             qircuda::curarray_device_send(&p.a);
             p.a.N = 2;
             const int status = qircuda::curarray_push(&p.a);
             p.a.N = 3;
             return std::to_string(status);
         },
         "-3"},
        {"cudaSetDevice(7)", [] { return std::string(cudaGetErrorString(cudaSetDevice(7))); },
         "invalid device ordinal"},
        {"cuda_errortrap after an invalid device",
         [] {
             cudaSetDevice(-3);
             return capture_stdout([] { qircuda::cuda_errortrap("trap"); });
         },
         "trap :invalid device ordinal\n"},
        {"fread_ndarray of a header claiming 10^9 sizes",
         [] {
             FILE* f = std::tmpfile();
             const int d = 1000000000;
             std::fwrite(&d, sizeof d, 1, f);
             std::rewind(f);
             qircuda::cuarray<int> shape;
             qircuda::cuarray<float> values;
             const int status = qircuda::fread_ndarray(f, &shape, &values);
             std::fclose(f);
             return std::to_string(status);
         },
         std::to_string(static_cast<int>(qircuda::ndarray_truncated))},
        {"fwrite_ndarray with a null stream",
         [] {
             qircuda::cuarray<int> shape;
             qircuda::cuarray<float> values;
             return capture_stdout([&] { qircuda::fwrite_ndarray(nullptr, &shape, &values); });
         },
         "fwrite_ndarray: fp=NULL\n"},
        {"fhash1d_su of infinity", [] { return std::to_string(std::isnan(qircuda::fhash1d_su(qircuda::finf))); }, "1"},
        {"dpr32_randf of a null seed", [] { return std::to_string(qircuda::dpr32_randf(nullptr) * 536870912.0f); },
         "25138.000000"},
    };
    for (const bad_input& row : table) {
        EXPECT_EQ(row.run(), row.expected) << row.what;
        cudaGetLastError();
    }
    cudaFree(d);
    EXPECT_EQ(live(), 0u);
}

// Everything one host thread does with its own arrays, seed and device.
struct thread_results {
    float sum = 0, minimum = 0, maximum = 0, device_sum = 0;
    std::vector<float> fill;
    std::vector<int> ragged_items;
    int seed_after = 0;
    int device_after = -1;
};

thread_results work_of_one_thread(int index) {
    thread_results r;
    cudaSetDevice(index % 2);
    const int n = 50000;
    float* b = nullptr;
    cudaMalloc(&b, n * sizeof(float));
    int seed = 100 + index;
    for (int round = 0; round < 3; ++round) qircuda::dbuff_rand_dpr32(b, n, &seed, 16, 64);
    r.seed_after = seed;
    r.sum = qircuda::dbuff_sum(b, n);
    qircuda::dbuff_minmax(b, n, &r.minimum, &r.maximum);
    r.fill.resize(n);
    cudaMemcpy(r.fill.data(), b, n * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(b);

    qircuda::cuarray<float> q;
    q.resize(200);
    for (int i = 0; i < 200; ++i) q.data[i] = static_cast<float>(i * (index + 1));
    qircuda::cuarray<float>* img = nullptr;
    float* device_sum = nullptr;
    cudaMalloc(&device_sum, sizeof(float));
    q._device_send_overwrite(&img);
    QIRCU_LAUNCH(qircuda::test_cuarray_sum_kf, 1, 1, img, device_sum);
    cudaMemcpy(&r.device_sum, device_sum, sizeof(float), cudaMemcpyDeviceToHost);
    q.device_free(&img);
    cudaFree(device_sum);

    prepared_curarray p(20, 2);
    qircuda::curarray_device_send(&p.a);
    for (int j = 0; j < 20; ++j) qircuda::curarray_resize(&p.a, j, (j + index) % 4);
    qircuda::curarray_push(&p.a);
    QIRCU_LAUNCH(qircuda::test_qircurarray1_kf1, 8, 4, p.a.devptr);
    qircuda::curarray_pull(&p.a);
    for (int j = 0; j < 20; ++j)
        for (int k = 0; k < p.a.sizes[j]; ++k) r.ragged_items.push_back(p.a.hostarrays[j][k]);
    qircuda::curarray_device_delete(&p.a);
    cudaGetDevice(&r.device_after);
    return r;
}

void expect_same(const thread_results& a, const thread_results& b, int index) {
    EXPECT_EQ(qircu_test::bits(a.sum), qircu_test::bits(b.sum)) << index;
    EXPECT_EQ(a.minimum, b.minimum) << index;
    EXPECT_EQ(a.maximum, b.maximum) << index;
    EXPECT_EQ(a.device_sum, b.device_sum) << index;
    EXPECT_EQ(a.fill, b.fill) << index;
    EXPECT_EQ(a.ragged_items, b.ragged_items) << index;
    EXPECT_EQ(a.seed_after, b.seed_after) << index;
    EXPECT_EQ(a.device_after, b.device_after) << index;
}

TEST_F(Reliability, SeveralHostThreadsGetTheSingleThreadedResults) {
    constexpr int threads = 6;
    qircu_hostrt::set_device_count(2);
    std::vector<thread_results> alone(threads);
    for (int t = 0; t < threads; ++t) {
        std::thread([&, t] { alone[t] = work_of_one_thread(t); }).join();
    }
    std::vector<thread_results> together(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { together[t] = work_of_one_thread(t); });
    for (std::thread& t : pool) t.join();
    for (int t = 0; t < threads; ++t) expect_same(together[t], alone[t], t);
    EXPECT_EQ(live(), 0u);
}

long resident_pages() {
    long size = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident;
}

TEST_F(Reliability, SoakKeepsAllocationsAndMemoryFlat) {
    const auto cycle = [](int i) {
        prepared_curarray p(8, 2);
        qircuda::curarray_device_send(&p.a);
        qircuda::curarray_resize(&p.a, i % 8, 1 + i % 5);
        qircuda::curarray_push(&p.a);
        qircuda::curarray_pull(&p.a);
        qircuda::curarray_device_delete(&p.a);
        qircuda::cuarray<float> q;
        q.resize(16 + i % 7);
        qircuda::cuarray<float>* img = nullptr;
        q._device_send_overwrite(&img);
        q.device_free(&img);
    };
    for (int i = 0; i < 500; ++i) cycle(i);  // warm up the allocators
    const long before = resident_pages();
    for (int i = 0; i < 10000; ++i) {
        cycle(i);
        if (i % 1000 == 0) {
            ASSERT_EQ(live(), 0u) << "cycle " << i;
        }
    }
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer and valgrind hold freed memory back, so only plain runs can tell.
    if (!RUNNING_ON_VALGRIND) {
        const long grown_kib = (resident_pages() - before) * (sysconf(_SC_PAGESIZE) / 1024);
        EXPECT_LT(grown_kib, 2048) << "resident memory grew by " << grown_kib << " KiB";
    }
#else
    (void)before;
#endif
}

}  // namespace
