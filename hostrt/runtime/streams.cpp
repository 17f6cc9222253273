// Streams and events. Work issued to a stream has completed when its call
// returns, so a stream needs no queue: it is a handle that must be valid, and
// an event is the time at which it was recorded.
#include "state.hpp"

#include <chrono>
#include <mutex>
#include <set>

struct CUstream_st {
    unsigned int flags;
};

struct CUevent_st {
    unsigned int flags;
    bool recorded;
    std::chrono::steady_clock::time_point when;
};

namespace qircu_hostrt {
namespace {

struct handle_state {
    std::mutex mutex;
    std::set<CUstream_st*> streams;
    std::set<CUevent_st*> events;
};

handle_state& handles() {
    static handle_state h;
    return h;
}

bool live_stream(cudaStream_t stream) {
    if (stream == nullptr) return true;
    std::lock_guard<std::mutex> lock(handles().mutex);
    return handles().streams.count(stream) != 0;
}

// The event, if live, while the lock is held by `lock`.
CUevent_st* live_event(cudaEvent_t event, std::unique_lock<std::mutex>& lock) {
    lock = std::unique_lock<std::mutex>(handles().mutex);
    return handles().events.count(event) != 0 ? event : nullptr;
}

}  // namespace

cudaError_t check_stream(cudaStream_t stream) {
    if (device_count() == 0) return fail(cudaErrorNoDevice);
    return live_stream(stream) ? cudaSuccess : fail(cudaErrorInvalidResourceHandle);
}

void release_streams_and_events() {
    std::lock_guard<std::mutex> lock(handles().mutex);
    for (CUstream_st* s : handles().streams) delete s;
    for (CUevent_st* e : handles().events) delete e;
    handles().streams.clear();
    handles().events.clear();
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
    if (stream == nullptr || (flags & ~cudaStreamNonBlocking) != 0) return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    auto* created = new CUstream_st{flags};
    std::lock_guard<std::mutex> lock(qircu_hostrt::handles().mutex);
    qircu_hostrt::handles().streams.insert(created);
    *stream = created;
    return cudaSuccess;
}

cudaError_t cudaStreamCreate(cudaStream_t* stream) { return cudaStreamCreateWithFlags(stream, cudaStreamDefault); }

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    std::lock_guard<std::mutex> lock(qircu_hostrt::handles().mutex);
    if (stream == nullptr || qircu_hostrt::handles().streams.erase(stream) == 0)
        return fail(cudaErrorInvalidResourceHandle);
    delete stream;
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    if (checked != cudaSuccess) return checked;
    const cudaError_t failure = qircu_hostrt::take_launch_failure();
    return failure == cudaSuccess ? cudaSuccess : fail(failure);
}

cudaError_t cudaStreamQuery(cudaStream_t stream) { return qircu_hostrt::check_stream(stream); }

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    if (checked != cudaSuccess) return checked;
    std::unique_lock<std::mutex> lock;
    return qircu_hostrt::live_event(event, lock) != nullptr ? cudaSuccess : fail(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind, cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    return checked != cudaSuccess ? checked : qircu_hostrt::copy(dst, src, bytes, kind);
}

cudaError_t cudaMemsetAsync(void* devptr, int value, std::size_t bytes, cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    return checked != cudaSuccess ? checked : qircu_hostrt::set(devptr, value, bytes);
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    if (event == nullptr || (flags & ~(cudaEventBlockingSync | cudaEventDisableTiming)) != 0)
        return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    auto* created = new CUevent_st{flags, false, {}};
    std::lock_guard<std::mutex> lock(qircu_hostrt::handles().mutex);
    qircu_hostrt::handles().events.insert(created);
    *event = created;
    return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, cudaEventDefault); }

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    std::lock_guard<std::mutex> lock(qircu_hostrt::handles().mutex);
    if (event == nullptr || qircu_hostrt::handles().events.erase(event) == 0)
        return fail(cudaErrorInvalidResourceHandle);
    delete event;
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    if (!qircu_hostrt::live_stream(stream)) return fail(cudaErrorInvalidResourceHandle);
    std::unique_lock<std::mutex> lock;
    CUevent_st* e = qircu_hostrt::live_event(event, lock);
    if (e == nullptr) return fail(cudaErrorInvalidResourceHandle);
    e->recorded = true;
    e->when = std::chrono::steady_clock::now();
    return cudaSuccess;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    {
        std::unique_lock<std::mutex> lock;
        if (qircu_hostrt::live_event(event, lock) == nullptr) return fail(cudaErrorInvalidResourceHandle);
    }
    const cudaError_t failure = qircu_hostrt::take_launch_failure();
    return failure == cudaSuccess ? cudaSuccess : fail(failure);
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
    std::unique_lock<std::mutex> lock;
    return qircu_hostrt::live_event(event, lock) != nullptr ? cudaSuccess : fail(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    if (ms == nullptr) return fail(cudaErrorInvalidValue);
    std::unique_lock<std::mutex> lock;
    CUevent_st* from = qircu_hostrt::live_event(start, lock);
    CUevent_st* to = from != nullptr && qircu_hostrt::handles().events.count(end) != 0 ? end : nullptr;
    if (to == nullptr || !from->recorded || !to->recorded || ((from->flags | to->flags) & cudaEventDisableTiming))
        return fail(cudaErrorInvalidResourceHandle);
    *ms = std::chrono::duration<float, std::milli>(to->when - from->when).count();
    return cudaSuccess;
}
