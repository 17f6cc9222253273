// Host memory, peer copies, symbols and stream callbacks of the CPU stand-in,
// seen through its controls: allocation accounting, emulated devices, reset.
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

class RuntimeMemoryHostrt : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override { qircu_hostrt::reset(); }
};

__device__ double samples[16];

TEST_F(RuntimeMemoryHostrt, HostAllocationsAreAccountedAndRegistrationsAreNot) {
    void* pinned = nullptr;
    ASSERT_EQ(cudaHostAlloc(&pinned, 4096, cudaHostAllocWriteCombined), cudaSuccess);
    std::vector<char> staging(8192);
    ASSERT_EQ(cudaHostRegister(staging.data(), staging.size(), cudaHostRegisterReadOnly), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 1u);
    EXPECT_EQ(qircu_hostrt::live_allocations().bytes, 4096u);

    // Registered memory belongs to its owner: cudaFreeHost refuses it, as
    // cudaHostUnregister refuses an allocation.
    EXPECT_EQ(cudaFreeHost(staging.data()), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostUnregister(pinned), cudaErrorHostMemoryNotRegistered);
    EXPECT_EQ(cudaHostRegister(pinned, 64, cudaHostRegisterDefault), cudaErrorHostMemoryAlreadyRegistered);
    unsigned int flags = 0;
    EXPECT_EQ(cudaHostGetFlags(&flags, staging.data()), cudaErrorInvalidValue);
    ASSERT_EQ(cudaHostGetFlags(&flags, static_cast<char*>(pinned) + 100), cudaSuccess);
    EXPECT_EQ(flags, static_cast<unsigned int>(cudaHostAllocWriteCombined));

    void* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 256), cudaSuccess);
    EXPECT_EQ(cudaHostRegister(device, 256, cudaHostRegisterDefault), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(device), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostRegister(nullptr, 16, cudaHostRegisterDefault), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostRegister(staging.data(), 0, cudaHostRegisterDefault), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);

    ASSERT_EQ(cudaFreeHost(pinned), cudaSuccess);
    ASSERT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    ASSERT_EQ(cudaHostUnregister(staging.data()), cudaSuccess);
}

TEST_F(RuntimeMemoryHostrt, ResetReleasesHostMemoryAndRegistrations) {
    void* pinned = nullptr;
    ASSERT_EQ(cudaHostAlloc(&pinned, 1024, cudaHostAllocMapped), cudaSuccess);
    std::vector<int> staging(256);
    ASSERT_EQ(cudaHostRegister(staging.data(), staging.size() * sizeof(int), cudaHostRegisterMapped), cudaSuccess);
    qircu_hostrt::reset();
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    cudaPointerAttributes a{};
    ASSERT_EQ(cudaPointerGetAttributes(&a, staging.data()), cudaSuccess);
    EXPECT_EQ(a.type, cudaMemoryTypeUnregistered);
    EXPECT_EQ(a.device, cudaInvalidDeviceId);
    EXPECT_EQ(cudaHostUnregister(staging.data()), cudaErrorHostMemoryNotRegistered);
    ASSERT_EQ(cudaHostRegister(staging.data(), staging.size() * sizeof(int), cudaHostRegisterDefault), cudaSuccess);
    ASSERT_EQ(cudaHostUnregister(staging.data()), cudaSuccess);
}

TEST_F(RuntimeMemoryHostrt, PeerCopiesAcrossEmulatedDevices) {
    qircu_hostrt::set_device_count(2);
    const int n = 128;
    std::vector<int> values(n);
    std::iota(values.begin(), values.end(), 1);
    int* on_zero = nullptr;
    int* on_one = nullptr;
    ASSERT_EQ(cudaMalloc(&on_zero, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(on_zero, values.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&on_one, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(on_one, 0, n * sizeof(int)), cudaSuccess);
    cudaStream_t stream_on_one = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream_on_one), cudaSuccess);
    int device = -1;
    ASSERT_EQ(cudaStreamGetDevice(stream_on_one, &device), cudaSuccess);
    EXPECT_EQ(device, 1);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    cudaPointerAttributes a{};
    ASSERT_EQ(cudaPointerGetAttributes(&a, on_one), cudaSuccess);
    EXPECT_EQ(a.device, 1);

    // Each side must lie in an allocation of the device named for it.
    struct peer_case {
        int* dst;
        int dst_device;
        int* src;
        int src_device;
        std::size_t bytes;
        cudaError_t expected;
    };
    const peer_case cases[] = {
        {on_one, 0, on_zero, 0, n * sizeof(int), cudaErrorInvalidValue},
        {on_one, 1, on_zero, 1, n * sizeof(int), cudaErrorInvalidValue},
        {on_one, 1, on_zero, 0, (n + 1) * sizeof(int), cudaErrorInvalidValue},
        {on_one, 1, values.data(), 0, n * sizeof(int), cudaErrorInvalidValue},
        {on_one, 2, on_zero, 0, n * sizeof(int), cudaErrorInvalidDevice},
        {on_one, 1, on_zero, -1, n * sizeof(int), cudaErrorInvalidDevice},
    };
    for (const peer_case& c : cases) {
        EXPECT_EQ(cudaMemcpyPeer(c.dst, c.dst_device, c.src, c.src_device, c.bytes), c.expected)
            << c.dst_device << " " << c.src_device << " " << c.bytes;
        EXPECT_EQ(cudaGetLastError(), c.expected);
    }
    std::vector<int> back(n, -1);
    ASSERT_EQ(cudaMemcpy(back.data(), on_one, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, std::vector<int>(n, 0));

    ASSERT_EQ(cudaMemcpyPeerAsync(on_one, 1, on_zero, 0, n * sizeof(int), stream_on_one), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data(), on_one, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, values);

    cudaMemLocation missing{};
    missing.type = cudaMemLocationTypeDevice;
    missing.id = 2;
    void* managed = nullptr;
    ASSERT_EQ(cudaMallocManaged(&managed, 64), cudaSuccess);
    EXPECT_EQ(cudaMemPrefetchAsync(managed, 64, missing, 0, 0), cudaErrorInvalidDevice);
    missing.id = 1;
    EXPECT_EQ(cudaMemPrefetchAsync(managed, 64, missing, 0, 0), cudaSuccess);
    missing.type = cudaMemLocationTypeInvalid;
    EXPECT_EQ(cudaMemAdvise(managed, 64, cudaMemAdviseSetAccessedBy, missing), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemAdvise(managed, 64, static_cast<cudaMemoryAdvise>(7), missing), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemAdvise(managed, 65, cudaMemAdviseSetReadMostly, missing), cudaErrorInvalidValue);
}

TEST_F(RuntimeMemoryHostrt, SymbolsAreVariablesNotAllocations) {
    void* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
    double value = 2.5;
    EXPECT_EQ(cudaMemcpyToSymbol(static_cast<const void*>(device), &value, sizeof value), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaMemcpyToSymbol(static_cast<const void*>(nullptr), &value, sizeof value), cudaErrorInvalidSymbol);
    std::size_t size = 0;
    int unseen = 0;
    EXPECT_EQ(cudaGetSymbolSize(&size, static_cast<const void*>(&unseen)), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidSymbol);

    // Once a template form has met the variable, the C forms know its size.
    ASSERT_EQ(cudaGetSymbolSize(&size, samples), cudaSuccess);
    EXPECT_EQ(size, sizeof samples);
    ASSERT_EQ(cudaGetSymbolSize(&size, static_cast<const void*>(samples)), cudaSuccess);
    EXPECT_EQ(size, sizeof samples);
    EXPECT_EQ(cudaMemcpyToSymbol(static_cast<const void*>(samples), &value, sizeof value, sizeof samples),
              cudaErrorInvalidValue);
    ASSERT_EQ(cudaMemcpyToSymbolAsync(static_cast<const void*>(samples), &value, sizeof value, 15 * sizeof value,
                                      cudaMemcpyHostToDevice, cudaStreamPerThread),
              cudaSuccess);
    EXPECT_EQ(samples[15], 2.5);

    // Device to device: the other side must be device memory.
    std::vector<double> host(16, 1.0);
    EXPECT_EQ(cudaMemcpyToSymbol(samples, host.data(), sizeof samples, 0, cudaMemcpyDeviceToDevice),
              cudaErrorInvalidValue);
    cudaStream_t destroyed = nullptr;
    ASSERT_EQ(cudaStreamCreate(&destroyed), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(destroyed), cudaSuccess);
    EXPECT_EQ(cudaMemcpyFromSymbolAsync(host.data(), samples, sizeof samples, 0, cudaMemcpyDeviceToHost, destroyed),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(host, std::vector<double>(16, 1.0));
    EXPECT_EQ(samples[15], 2.5);

    // The symbol calls are copies: fault injection reaches them.
    qircu_hostrt::inject_fault(qircu_hostrt::runtime_call::memcpy, 1, cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMemcpyFromSymbol(host.data(), samples, sizeof samples), cudaErrorLaunchFailure);
    EXPECT_EQ(host, std::vector<double>(16, 1.0));
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

__global__ void failing_kf() { throw std::runtime_error("device fault"); }

struct seen_status {
    cudaError_t status = cudaErrorUnknown;
    int calls = 0;
};

void CUDART_CB note_status(cudaStream_t, cudaError_t status, void* data) {
    auto* seen = static_cast<seen_status*>(data);
    seen->status = status;
    ++seen->calls;
}

TEST_F(RuntimeMemoryHostrt, CallbacksSeeAPendingLaunchFailure) {
    QIRCU_LAUNCH(failing_kf, 1, 1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    seen_status seen;
    ASSERT_EQ(cudaStreamAddCallback(0, note_status, &seen, 0), cudaSuccess);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, cudaErrorLaunchFailure);
    // The callback leaves the failure to the next synchronisation and the last error as it was.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    ASSERT_EQ(cudaStreamAddCallback(cudaStreamPerThread, note_status, &seen, 0), cudaSuccess);
    EXPECT_EQ(seen.status, cudaSuccess);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(cudaStreamAddCallback(0, nullptr, &seen, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaLaunchHostFunc(0, nullptr, &seen), cudaErrorInvalidValue);
    EXPECT_EQ(seen.calls, 2);
}

TEST_F(RuntimeMemoryHostrt, StreamPriorityRangeAndAttributes) {
    int least = 1, greatest = 1;
    ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
    EXPECT_EQ(least, 0);
    EXPECT_EQ(greatest, -5);

    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreateWithPriority(&s, cudaStreamDefault, -2), cudaSuccess);
    cudaStreamAttrValue value{};
    ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributePriority, &value), cudaSuccess);
    EXPECT_EQ(value.priority, -2);
    ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeSynchronizationPolicy, &value), cudaSuccess);
    EXPECT_EQ(value.syncPolicy, cudaSyncPolicyAuto);
    value.syncPolicy = cudaSyncPolicyYield;
    ASSERT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributeSynchronizationPolicy, &value), cudaSuccess);
    value.priority = -100;
    ASSERT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributePriority, &value), cudaSuccess);
    int priority = 0;
    ASSERT_EQ(cudaStreamGetPriority(s, &priority), cudaSuccess);
    EXPECT_EQ(priority, -5);
    ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeSynchronizationPolicy, &value), cudaSuccess);
    EXPECT_EQ(value.syncPolicy, cudaSyncPolicyYield);

    value.syncPolicy = static_cast<cudaSynchronizationPolicy>(5);
    EXPECT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributeSynchronizationPolicy, &value), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamSetAttribute(s, cudaLaunchAttributeCooperative, &value), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeMemSyncDomain, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamDestroy(cudaStreamPerThread), cudaErrorInvalidResourceHandle);
    ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaStreamGetPriority(s, &priority), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamAddCallback(s, note_status, nullptr, 0), cudaErrorInvalidResourceHandle);
}


namespace fresh {

// Each allocates `bytes` or more of fresh memory; reports the bytes it holds.
struct allocator_case {
    const char* name;
    std::size_t (*allocate)(void** p, std::size_t bytes);
    void (*release)(void* p);
};

std::size_t with_malloc(void** p, std::size_t bytes) { return cudaMalloc(p, bytes) == cudaSuccess ? bytes : 0; }
std::size_t with_managed(void** p, std::size_t bytes) {
    return cudaMallocManaged(p, bytes) == cudaSuccess ? bytes : 0;
}
std::size_t with_pitch(void** p, std::size_t bytes) {
    std::size_t pitch = 0;
    return cudaMallocPitch(p, &pitch, bytes / 4, 4) == cudaSuccess ? pitch * 4 : 0;
}
std::size_t with_3d(void** p, std::size_t bytes) {
    cudaPitchedPtr pitched{};
    if (cudaMalloc3D(&pitched, make_cudaExtent(bytes / 4, 2, 2)) != cudaSuccess) return 0;
    *p = pitched.ptr;
    return pitched.pitch * 4;
}
std::size_t with_async(void** p, std::size_t bytes) {
    if (cudaMallocAsync(p, bytes, nullptr) != cudaSuccess) return 0;
    return cudaStreamSynchronize(nullptr) == cudaSuccess ? bytes : 0;
}
void free_device(void* p) { ASSERT_EQ(cudaFree(p), cudaSuccess); }
void free_async(void* p) {
    ASSERT_EQ(cudaFreeAsync(p, nullptr), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
}

const allocator_case allocators[] = {
    {"cudaMalloc", &with_malloc, &free_device},           {"cudaMallocManaged", &with_managed, &free_device},
    {"cudaMallocPitch", &with_pitch, &free_device},       {"cudaMalloc3D", &with_3d, &free_device},
    {"cudaMallocAsync", &with_async, &free_async},
};

// Allocates through `a` after the host heap held other bytes where the memory
// may come from; true when every byte of it is `expected`.
bool fresh_bytes_are(const allocator_case& a, unsigned char expected) {
    constexpr std::size_t bytes = 3000;
    std::vector<unsigned char*> dirty;
    for (int k = 0; k < 8; ++k) dirty.push_back(static_cast<unsigned char*>(std::malloc(bytes * 2)));
    for (unsigned char* d : dirty) std::memset(d, 0x5A, bytes * 2);
    for (unsigned char* d : dirty) std::free(d);
    void* p = nullptr;
    const std::size_t held = a.allocate(&p, bytes);
    EXPECT_GE(held, bytes);
    if (held < bytes) return false;
    const auto* q = static_cast<const unsigned char*>(p);
    const bool all = std::all_of(q, q + held, [=](unsigned char c) { return c == expected; });
    a.release(p);
    return all;
}

}  // namespace fresh

TEST_F(RuntimeMemoryHostrt, FreshMemoryIsZeroedUnlessThePoisonIsAskedFor) {
    // The suite also runs under QIRCU_CHECK=...,init: then the poison is what reset() restores.
    const char* checks = std::getenv("QIRCU_CHECK");
    const bool init_asked =
        checks != nullptr && (std::strstr(checks, "init") != nullptr || std::strstr(checks, "all") != nullptr);
    const unsigned char by_default = init_asked ? 0xFF : 0x00;
    for (const fresh::allocator_case& a : fresh::allocators) {
        SCOPED_TRACE(a.name);
        EXPECT_TRUE(fresh::fresh_bytes_are(a, by_default));
        qircu_hostrt::set_fresh_memory_poison(true);
        EXPECT_TRUE(fresh::fresh_bytes_are(a, 0xFF));
        qircu_hostrt::set_fresh_memory_poison(false);
        EXPECT_TRUE(fresh::fresh_bytes_are(a, 0x00));
        qircu_hostrt::set_fresh_memory_poison(!init_asked);
        qircu_hostrt::reset();
        EXPECT_TRUE(fresh::fresh_bytes_are(a, by_default));
    }
}

TEST_F(RuntimeMemoryHostrt, InitcheckInTheCheckListPoisonsFreshMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process reads the list when it first allocates.
    const struct {
        const char* list;
        int poisoned;
    } lists[] = {{"initcheck", 1}, {"race,initcheck,leak", 1}, {"race,memory", 0}, {"initcheckx,", 0}, {"", 0}};
    for (const auto& l : lists) {
        SCOPED_TRACE(l.list);
        setenv("QIRCU_CHECK", l.list, 1);
        EXPECT_EXIT(std::exit(fresh::fresh_bytes_are(fresh::allocators[0], 0xFF) ? 1 : 0),
                    ::testing::ExitedWithCode(l.poisoned), "");
        unsetenv("QIRCU_CHECK");
    }
}

}  // namespace
