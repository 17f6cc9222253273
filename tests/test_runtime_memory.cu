// Memory and stream calls as CUDA's samples use them: zero-copy through mapped
// host memory, device variables and constant memory, registered host memory,
// pointer attributes, a stream pipeline with host callbacks, priorities,
// attributes and events; and the errors those calls report.
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

namespace {

constexpr int coefficient_count = 4;
constexpr int table_size = 64;

__constant__ float coefficients[coefficient_count];
__device__ int evaluations;
__device__ float table[table_size];

// Horner's scheme with the coefficients in constant memory; counts the evaluations.
__global__ void evaluate_polynomial_kf(const float* x, float* y, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    float sum = 0.0f;
    for (int k = coefficient_count - 1; k >= 0; --k) sum = sum * x[i] + coefficients[k];
    y[i] = sum;
    atomicAdd(&evaluations, 1);
}

__global__ void scale_table_kf(float factor) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < table_size) table[i] *= factor;
}

// Reads `in` and writes `out` in place of copies: both may be mapped host memory.
__global__ void square_plus_one_kf(const int* in, int* out, int n) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) out[i] = in[i] * in[i] + 1;
}

__global__ void add_kf(float* v, int n, float addend) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) v[i] += addend;
}

// The failing call became the last error, and reading it cleared it.
void expect_last_error(cudaError_t expected) {
    EXPECT_EQ(cudaGetLastError(), expected);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(RuntimeMemory, ZeroCopyThroughMappedHostMemory) {
    const int n = 1000;
    int* in = nullptr;
    int* out = nullptr;
    ASSERT_EQ(cudaHostAlloc(&in, n * sizeof(int), cudaHostAllocMapped), cudaSuccess);
    ASSERT_EQ(cudaHostAlloc(&out, n * sizeof(int), cudaHostAllocMapped | cudaHostAllocPortable), cudaSuccess);
    std::iota(in, in + n, -n / 2);
    std::memset(out, 0, n * sizeof(int));

    int* device_in = nullptr;
    int* device_out = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(reinterpret_cast<void**>(&device_in), in, 0), cudaSuccess);
    ASSERT_EQ(cudaHostGetDevicePointer(reinterpret_cast<void**>(&device_out), out, 0), cudaSuccess);
    // Unified addressing: the device sees mapped memory at its host address.
    EXPECT_EQ(device_in, in);
    EXPECT_EQ(device_out, out);
    QIRCU_LAUNCH(square_plus_one_kf, 4, 128, device_in, device_out, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], in[i] * in[i] + 1) << i;

    unsigned int flags = 0;
    ASSERT_EQ(cudaHostGetFlags(&flags, out), cudaSuccess);
    EXPECT_EQ(flags & (cudaHostAllocMapped | cudaHostAllocPortable),
              static_cast<unsigned int>(cudaHostAllocMapped | cudaHostAllocPortable));
    EXPECT_EQ(cudaFreeHost(in), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(out), cudaSuccess);
}

TEST(RuntimeMemory, HostAllocationErrors) {
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(cudaHostAlloc(&p, 64, 0x10u), cudaErrorInvalidValue);
    expect_last_error(cudaErrorInvalidValue);

    std::vector<int> pageable(16);
    void* device_address = nullptr;
    EXPECT_EQ(cudaHostGetDevicePointer(&device_address, pageable.data(), 0), cudaErrorInvalidValue);
    expect_last_error(cudaErrorInvalidValue);
    EXPECT_EQ(device_address, nullptr);

    int* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 64 * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaHostGetDevicePointer(&device_address, pinned, 1u), cudaErrorInvalidValue);
    expect_last_error(cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST(RuntimeMemory, ConstantMemoryReadByAKernel) {
    const float c[coefficient_count] = {1.0f, -2.0f, 0.5f, 3.0f};
    ASSERT_EQ(cudaMemcpyToSymbol(coefficients, c, sizeof c), cudaSuccess);
    // Replace the x^2 coefficient alone, through an offset.
    const float quadratic = 4.0f;
    ASSERT_EQ(cudaMemcpyToSymbol(coefficients, &quadratic, sizeof quadratic, 2 * sizeof(float)), cudaSuccess);
    const int zero = 0;
    ASSERT_EQ(cudaMemcpyToSymbol(evaluations, &zero, sizeof zero), cudaSuccess);

    const int n = 300;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = 0.01f * static_cast<float>(i - n / 2);
    float* d_x = nullptr;
    float* d_y = nullptr;
    ASSERT_EQ(cudaMalloc(&d_x, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d_y, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(d_x, x.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    QIRCU_LAUNCH(evaluate_polynomial_kf, (n + 127) / 128, 128, d_x, d_y, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<float> y(n);
    ASSERT_EQ(cudaMemcpy(y.data(), d_y, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    const float used[coefficient_count] = {1.0f, -2.0f, quadratic, 3.0f};
    for (int i = 0; i < n; ++i) {
        float expected = 0.0f;
        for (int k = coefficient_count - 1; k >= 0; --k) expected = expected * x[i] + used[k];
        ASSERT_EQ(qircu_test::bits(y[i]), qircu_test::bits(expected)) << i;
    }

    int counted = -1;
    ASSERT_EQ(cudaMemcpyFromSymbol(&counted, evaluations, sizeof counted), cudaSuccess);
    EXPECT_EQ(counted, n);
    float back[coefficient_count] = {};
    ASSERT_EQ(cudaMemcpyFromSymbol(back, coefficients, sizeof back, 0, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::memcmp(back, used, sizeof back), 0);
    cudaFree(d_x);
    cudaFree(d_y);
}

TEST(RuntimeMemory, DeviceVariableThroughItsAddress) {
    float* address = nullptr;
    ASSERT_EQ(cudaGetSymbolAddress(reinterpret_cast<void**>(&address), table), cudaSuccess);
    std::size_t bytes = 0;
    ASSERT_EQ(cudaGetSymbolSize(&bytes, table), cudaSuccess);
    EXPECT_EQ(bytes, sizeof(float) * table_size);

    // The address is device memory to memsets, copies and pointer attributes.
    ASSERT_EQ(cudaMemset(address, 0, bytes), cudaSuccess);
    std::vector<float> values(table_size);
    std::iota(values.begin(), values.end(), 1.0f);
    ASSERT_EQ(cudaMemcpy(address + 8, values.data(), 8 * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    cudaPointerAttributes attributes{};
    ASSERT_EQ(cudaPointerGetAttributes(&attributes, address), cudaSuccess);
    EXPECT_EQ(attributes.type, cudaMemoryTypeDevice);

    QIRCU_LAUNCH(scale_table_kf, 1, table_size, 2.0f);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<float> back(table_size, -1.0f);
    ASSERT_EQ(cudaMemcpyFromSymbol(back.data(), table, bytes), cudaSuccess);
    for (int i = 0; i < table_size; ++i) {
        const float expected = i >= 8 && i < 16 ? 2.0f * values[i - 8] : 0.0f;
        ASSERT_EQ(back[i], expected) << i;
    }
    // The C form, given the variable's address as host code sees it.
    float element = 0.0f;
    ASSERT_EQ(cudaMemcpyFromSymbol(&element, static_cast<const void*>(&table), sizeof element, 9 * sizeof(float)),
              cudaSuccess);
    EXPECT_EQ(element, 4.0f);
}

TEST(RuntimeMemory, SymbolCopyErrorsWriteNothing) {
    std::vector<float> original(table_size);
    std::iota(original.begin(), original.end(), 100.0f);
    ASSERT_EQ(cudaMemcpyToSymbol(table, original.data(), sizeof(float) * table_size), cudaSuccess);
    std::vector<float> source(table_size + 1, -7.0f);
    const std::size_t whole = sizeof(float) * table_size;

    struct to_symbol_case {
        std::size_t count;
        std::size_t offset;
        cudaMemcpyKind kind;
        cudaError_t expected;
    };
    const to_symbol_case to_cases[] = {
        {whole + sizeof(float), 0, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {whole, sizeof(float), cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {sizeof(float), whole, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {sizeof(float), 0, cudaMemcpyDeviceToHost, cudaErrorInvalidMemcpyDirection},
        {sizeof(float), 0, cudaMemcpyHostToHost, cudaErrorInvalidMemcpyDirection},
    };
    for (const to_symbol_case& c : to_cases) {
        EXPECT_EQ(cudaMemcpyToSymbol(table, source.data(), c.count, c.offset, c.kind), c.expected)
            << c.count << " " << c.offset << " " << c.kind;
        EXPECT_EQ(cudaGetLastError(), c.expected);
    }
    std::vector<float> back(table_size);
    ASSERT_EQ(cudaMemcpyFromSymbol(back.data(), table, whole), cudaSuccess);
    EXPECT_EQ(back, original);

    std::vector<float> destination(table_size + 1, -1.0f);
    const std::vector<float> untouched = destination;
    EXPECT_EQ(cudaMemcpyFromSymbol(destination.data(), table, whole + sizeof(float)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyFromSymbol(destination.data(), table, sizeof(float), 0, cudaMemcpyHostToDevice),
              cudaErrorInvalidMemcpyDirection);
    expect_last_error(cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(destination, untouched);
    // The last element exactly fits.
    ASSERT_EQ(cudaMemcpyFromSymbol(destination.data(), table, sizeof(float), whole - sizeof(float)), cudaSuccess);
    EXPECT_EQ(destination[0], original.back());
}

TEST(RuntimeMemory, RegisteredHostMemoryIsCopiedAndUsed) {
    const int n = 4096;
    std::vector<float> staging(n);
    std::iota(staging.begin(), staging.end(), 0.0f);
    ASSERT_EQ(cudaHostRegister(staging.data(), n * sizeof(float), cudaHostRegisterDefault), cudaSuccess);
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(d, staging.data(), n * sizeof(float), cudaMemcpyHostToDevice, 0), cudaSuccess);
    QIRCU_LAUNCH(add_kf, 8, 128, d, n, 0.5f);
    ASSERT_EQ(cudaMemcpyAsync(staging.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost, 0), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(staging[i], static_cast<float>(i) + 0.5f) << i;

    // Registered memory is mapped too: a kernel writes it directly.
    float* mapped = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(reinterpret_cast<void**>(&mapped), staging.data(), 0), cudaSuccess);
    QIRCU_LAUNCH(add_kf, 8, 128, mapped, n, 1.0f);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(staging[i], static_cast<float>(i) + 1.5f) << i;

    EXPECT_EQ(cudaHostRegister(staging.data(), n * sizeof(float), cudaHostRegisterDefault),
              cudaErrorHostMemoryAlreadyRegistered);
    EXPECT_EQ(cudaHostRegister(staging.data() + n / 2, n * sizeof(float) / 4, cudaHostRegisterMapped),
              cudaErrorHostMemoryAlreadyRegistered);
    EXPECT_EQ(cudaGetLastError(), cudaErrorHostMemoryAlreadyRegistered);
    ASSERT_EQ(cudaHostUnregister(staging.data()), cudaSuccess);
    EXPECT_EQ(cudaHostUnregister(staging.data()), cudaErrorHostMemoryNotRegistered);
    EXPECT_EQ(cudaGetLastError(), cudaErrorHostMemoryNotRegistered);
    void* device_address = nullptr;
    EXPECT_EQ(cudaHostGetDevicePointer(&device_address, staging.data(), 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostRegister(staging.data(), n * sizeof(float), 0x80u), cudaErrorInvalidValue);
    expect_last_error(cudaErrorInvalidValue);
    cudaFree(d);
}

TEST(RuntimeMemory, PointerAttributesOfEveryKind) {
    const std::size_t bytes = 1024;
    void* device = nullptr;
    void* managed = nullptr;
    void* pinned = nullptr;
    std::vector<char> registered(bytes);
    std::vector<char> pageable(bytes);
    ASSERT_EQ(cudaMalloc(&device, bytes), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&managed, bytes), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, bytes), cudaSuccess);
    ASSERT_EQ(cudaHostRegister(registered.data(), bytes, cudaHostRegisterDefault), cudaSuccess);
    int current = -1;
    ASSERT_EQ(cudaGetDevice(&current), cudaSuccess);

    struct pointer_case {
        const char* name;
        char* base;
        cudaMemoryType type;
        bool device_address;
        bool host_address;
    };
    const pointer_case cases[] = {
        {"device", static_cast<char*>(device), cudaMemoryTypeDevice, true, false},
        {"managed", static_cast<char*>(managed), cudaMemoryTypeManaged, true, true},
        {"pinned", static_cast<char*>(pinned), cudaMemoryTypeHost, true, true},
        {"registered", registered.data(), cudaMemoryTypeHost, true, true},
        {"pageable", pageable.data(), cudaMemoryTypeUnregistered, false, false},
    };
    for (const pointer_case& c : cases) {
        // The first byte and one inside: attributes describe the address asked about.
        for (char* p : {c.base, c.base + bytes / 2}) {
            cudaPointerAttributes a{};
            ASSERT_EQ(cudaPointerGetAttributes(&a, p), cudaSuccess) << c.name;
            EXPECT_EQ(a.type, c.type) << c.name;
            EXPECT_EQ(a.devicePointer, c.device_address ? p : nullptr) << c.name;
            EXPECT_EQ(a.hostPointer, c.host_address ? p : nullptr) << c.name;
            if (c.type != cudaMemoryTypeUnregistered) {
                EXPECT_EQ(a.device, current) << c.name;
            }
        }
    }
    EXPECT_EQ(cudaPointerGetAttributes(nullptr, device), cudaErrorInvalidValue);
    expect_last_error(cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostUnregister(registered.data()), cudaSuccess);
    cudaFree(device);
    cudaFree(managed);
    cudaFreeHost(pinned);
}

TEST(RuntimeMemory, PeerCopyOnOneDeviceAndManagedHints) {
    const int n = 256;
    std::vector<int> values(n);
    std::iota(values.begin(), values.end(), 7);
    int* a = nullptr;
    int* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(a, values.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpyPeer(b, 0, a, 0, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpyPeerAsync(a, 0, b, 0, n * sizeof(int) / 2, cudaStreamPerThread), cudaSuccess);
    std::vector<int> back(n);
    ASSERT_EQ(cudaMemcpy(back.data(), b, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, values);

    float* managed = nullptr;
    ASSERT_EQ(cudaMallocManaged(&managed, n * sizeof(float)), cudaSuccess);
    for (int i = 0; i < n; ++i) managed[i] = static_cast<float>(i);
    cudaMemLocation on_device{};
    on_device.type = cudaMemLocationTypeDevice;
    on_device.id = 0;
    cudaMemLocation on_host{};
    on_host.type = cudaMemLocationTypeHost;
    EXPECT_EQ(cudaMemAdvise(managed, n * sizeof(float), cudaMemAdviseSetReadMostly, on_device), cudaSuccess);
    EXPECT_EQ(cudaMemAdvise(managed, n * sizeof(float), cudaMemAdviseSetPreferredLocation, on_device), cudaSuccess);
    EXPECT_EQ(cudaMemAdvise(managed, n * sizeof(float), cudaMemAdviseSetAccessedBy, on_host), cudaSuccess);
    ASSERT_EQ(cudaMemPrefetchAsync(managed, n * sizeof(float), on_device, 0, 0), cudaSuccess);
    QIRCU_LAUNCH(add_kf, 2, 128, managed, n, 1.0f);
    ASSERT_EQ(cudaMemPrefetchAsync(managed, n * sizeof(float), on_host, 0, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(managed[i], static_cast<float>(i) + 1.0f) << i;

    EXPECT_EQ(cudaMemPrefetchAsync(managed, n * sizeof(float), on_device, 1u, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPrefetchAsync(a, n * sizeof(int), on_device, 0, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemAdvise(a, n * sizeof(int), cudaMemAdviseSetReadMostly, on_device), cudaErrorInvalidValue);
    expect_last_error(cudaErrorInvalidValue);
    cudaFree(a);
    cudaFree(b);
    cudaFree(managed);
}

// One chunk's work has finished when its callback runs: the callback checks
// the chunk's results and logs the order.
struct pipeline_log {
    std::mutex mutex;
    std::vector<std::pair<int, cudaError_t>> callbacks;
    std::vector<int> host_functions;
    const float* results = nullptr;
    int chunk = 0;
    bool results_ready = true;
};

struct chunk_note {
    pipeline_log* log;
    int index;
};

void CUDART_CB chunk_done(cudaStream_t, cudaError_t status, void* data) {
    const auto* note = static_cast<const chunk_note*>(data);
    pipeline_log& log = *note->log;
    bool ready = true;
    for (int i = 0; i < log.chunk; ++i) {
        const int global = note->index * log.chunk + i;
        ready = ready && log.results[global] == 3.0f * static_cast<float>(global);
    }
    std::lock_guard<std::mutex> lock(log.mutex);
    log.results_ready = log.results_ready && ready;
    log.callbacks.emplace_back(note->index, status);
}

void CUDART_CB chunk_host_function(void* data) {
    const auto* note = static_cast<const chunk_note*>(data);
    std::lock_guard<std::mutex> lock(note->log->mutex);
    note->log->host_functions.push_back(note->index);
}

__global__ void triple_kf(float* v, int n) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) v[i] *= 3.0f;
}

TEST(RuntimeStreams, PipelineWithCallbacksInStreamOrder) {
    const int stream_count = 3, chunks = 9, chunk = 2000, n = chunks * chunk;
    float* input = nullptr;
    float* output = nullptr;
    float* d = nullptr;
    ASSERT_EQ(cudaMallocHost(&input, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&output, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
    for (int i = 0; i < n; ++i) input[i] = static_cast<float>(i);
    std::memset(output, 0, n * sizeof(float));

    pipeline_log log;
    log.results = output;
    log.chunk = chunk;
    std::vector<chunk_note> notes(chunks);
    cudaStream_t streams[stream_count];
    for (cudaStream_t& s : streams) ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
    for (int c = 0; c < chunks; ++c) {
        cudaStream_t s = streams[c % stream_count];
        const std::size_t first = static_cast<std::size_t>(c) * chunk;
        notes[c] = {&log, c};
        ASSERT_EQ(cudaMemcpyAsync(d + first, input + first, chunk * sizeof(float), cudaMemcpyHostToDevice, s),
                  cudaSuccess);
        QIRCU_LAUNCH_EX(triple_kf, 4, 128, 0, s, d + first, chunk);
        ASSERT_EQ(cudaMemcpyAsync(output + first, d + first, chunk * sizeof(float), cudaMemcpyDeviceToHost, s),
                  cudaSuccess);
        ASSERT_EQ(cudaStreamAddCallback(s, chunk_done, &notes[c], 0), cudaSuccess);
        ASSERT_EQ(cudaLaunchHostFunc(s, chunk_host_function, &notes[c]), cudaSuccess);
    }
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);

    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_TRUE(log.results_ready);
    ASSERT_EQ(log.callbacks.size(), static_cast<std::size_t>(chunks));
    ASSERT_EQ(log.host_functions.size(), static_cast<std::size_t>(chunks));
    // Within one stream callbacks come in the order they were issued.
    for (int s = 0; s < stream_count; ++s) {
        std::vector<int> order, host_order;
        for (const auto& entry : log.callbacks)
            if (entry.first % stream_count == s) order.push_back(entry.first);
        for (int index : log.host_functions)
            if (index % stream_count == s) host_order.push_back(index);
        std::vector<int> issued;
        for (int c = s; c < chunks; c += stream_count) issued.push_back(c);
        EXPECT_EQ(order, issued) << s;
        EXPECT_EQ(host_order, issued) << s;
    }
    for (const auto& entry : log.callbacks) EXPECT_EQ(entry.second, cudaSuccess) << entry.first;

    EXPECT_EQ(cudaStreamAddCallback(streams[0], chunk_done, &notes[0], 1u), cudaErrorInvalidValue);
    expect_last_error(cudaErrorInvalidValue);
    for (cudaStream_t s : streams) EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaFree(d);
    cudaFreeHost(input);
    cudaFreeHost(output);
}

TEST(RuntimeStreams, BuiltInStreamsWorkWhereverAStreamDoes) {
    const int n = 512;
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
    const std::vector<float> zeros(n, 0.0f);
    for (cudaStream_t s : {cudaStreamPerThread, cudaStreamLegacy}) {
        ASSERT_EQ(cudaMemcpyAsync(d, zeros.data(), n * sizeof(float), cudaMemcpyHostToDevice, s), cudaSuccess);
        QIRCU_LAUNCH_EX(add_kf, 2, 128, 0, s, d, n, 2.0f);
        ASSERT_EQ(cudaMemsetAsync(d, 0, sizeof(float), s), cudaSuccess);
        std::vector<float> back(n);
        ASSERT_EQ(cudaMemcpyAsync(back.data(), d, n * sizeof(float), cudaMemcpyDeviceToHost, s), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
        EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);
        EXPECT_EQ(back[0], 0.0f);
        EXPECT_EQ(back[n - 1], 2.0f);
        int priority = 1;
        EXPECT_EQ(cudaStreamGetPriority(s, &priority), cudaSuccess);
        EXPECT_EQ(priority, 0);
    }
    cudaFree(d);
}

TEST(RuntimeStreams, PrioritiesFlagsAndDevice) {
    int least = 1, greatest = 1;
    ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
    EXPECT_LE(greatest, least);
    ASSERT_EQ(cudaDeviceGetStreamPriorityRange(nullptr, &greatest), cudaSuccess);

    struct priority_case {
        int requested;
        int expected;
    };
    const priority_case cases[] = {
        {least, least}, {greatest, greatest}, {greatest - 10, greatest}, {least + 10, least}};
    for (const priority_case& c : cases) {
        cudaStream_t s = nullptr;
        ASSERT_EQ(cudaStreamCreateWithPriority(&s, cudaStreamNonBlocking, c.requested), cudaSuccess);
        int priority = 12345;
        unsigned int flags = 0;
        int device = -1;
        EXPECT_EQ(cudaStreamGetPriority(s, &priority), cudaSuccess);
        EXPECT_EQ(priority, c.expected) << c.requested;
        EXPECT_EQ(cudaStreamGetFlags(s, &flags), cudaSuccess);
        EXPECT_EQ(flags, static_cast<unsigned int>(cudaStreamNonBlocking));
        EXPECT_EQ(cudaStreamGetDevice(s, &device), cudaSuccess);
        EXPECT_EQ(device, 0);
        EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    }
    cudaStream_t s = nullptr;
    EXPECT_EQ(cudaStreamCreateWithPriority(&s, 0x4u, 0), cudaErrorInvalidValue);
    expect_last_error(cudaErrorInvalidValue);
}

TEST(RuntimeStreams, AccessPolicyWindowIsKept) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1 << 16), cudaSuccess);
    cudaStreamAttrValue value{};
    value.accessPolicyWindow.base_ptr = d;
    value.accessPolicyWindow.num_bytes = 1 << 16;
    value.accessPolicyWindow.hitRatio = 0.625f;
    value.accessPolicyWindow.hitProp = cudaAccessPropertyPersisting;
    value.accessPolicyWindow.missProp = cudaAccessPropertyStreaming;
    ASSERT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &value), cudaSuccess);
    cudaStreamAttrValue back{};
    ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &back), cudaSuccess);
    EXPECT_EQ(back.accessPolicyWindow.base_ptr, static_cast<void*>(d));
    EXPECT_EQ(back.accessPolicyWindow.num_bytes, static_cast<std::size_t>(1 << 16));
    EXPECT_EQ(back.accessPolicyWindow.hitRatio, 0.625f);
    EXPECT_EQ(back.accessPolicyWindow.hitProp, cudaAccessPropertyPersisting);
    EXPECT_EQ(back.accessPolicyWindow.missProp, cudaAccessPropertyStreaming);

    value.accessPolicyWindow.hitRatio = 1.5f;
    EXPECT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &value), cudaErrorInvalidValue);
    expect_last_error(cudaErrorInvalidValue);
    ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &back), cudaSuccess);
    EXPECT_EQ(back.accessPolicyWindow.hitRatio, 0.625f);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaFree(d);
}

TEST(RuntimeStreams, EventFlagsAndRecording) {
    cudaEvent_t timed = nullptr, untimed = nullptr, shared = nullptr;
    ASSERT_EQ(cudaEventCreate(&timed, cudaEventDefault), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&untimed, cudaEventDisableTiming), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&shared, cudaEventInterprocess | cudaEventDisableTiming), cudaSuccess);
    cudaEvent_t rejected = nullptr;
    EXPECT_EQ(cudaEventCreateWithFlags(&rejected, cudaEventInterprocess), cudaErrorInvalidValue);
    expect_last_error(cudaErrorInvalidValue);

    ASSERT_EQ(cudaEventRecordWithFlags(timed, cudaStreamPerThread, cudaEventRecordDefault), cudaSuccess);
    ASSERT_EQ(cudaEventRecordWithFlags(untimed), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(shared, 0), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(timed), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(cudaStreamLegacy, untimed, 0), cudaSuccess);
    float ms = -1.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, timed, timed), cudaSuccess);
    EXPECT_EQ(ms, 0.0f);
    EXPECT_EQ(cudaEventElapsedTime(&ms, timed, untimed), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecordWithFlags(timed, 0, 0x2u), cudaErrorInvalidValue);
    expect_last_error(cudaErrorInvalidValue);
    for (cudaEvent_t e : {timed, untimed, shared}) EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

}  // namespace
