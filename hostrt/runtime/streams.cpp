// Streams and events. Work issued to a stream has completed when its call
// returns, so a stream needs no queue: it is a handle that must be valid, with
// what it was created with and the attributes set on it, and an event is the
// time at which it was recorded.
#include "check_leak.hpp"
#include "graph.hpp"
#include "state.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

struct CUstream_st {
    unsigned int flags;
    int device;
    // Indexed by cudaLaunchAttributeID; only the stream attributes are used.
    cudaStreamAttrValue attributes[cudaLaunchAttributeMemSyncDomain + 1];
};

struct CUevent_st {
    unsigned int flags;
    bool recorded;
    std::chrono::steady_clock::time_point when;
};

namespace qircu_hostrt {
namespace {

// Stream priorities of a compute capability 7.5 device: lower is greater.
constexpr int least_stream_priority = 0;
constexpr int greatest_stream_priority = -5;

void set_default_attributes(CUstream_st& stream, int priority) {
    for (cudaStreamAttrValue& value : stream.attributes) value = cudaStreamAttrValue{};
    stream.attributes[cudaLaunchAttributeSynchronizationPolicy].syncPolicy = cudaSyncPolicyAuto;
    stream.attributes[cudaLaunchAttributePriority].priority = priority;
    stream.attributes[cudaLaunchAttributeMemSyncDomainMap].memSyncDomainMap = {0, 1};
}

struct handle_state {
    handle_state() { set_default_attributes(builtin, 0); }
    std::mutex mutex;
    std::set<CUstream_st*> streams;
    std::set<CUevent_st*> events;
    // Attributes set on the built-in streams, which every thread shares here.
    CUstream_st builtin{};
};

handle_state& handles() {
    static handle_state h;
    return h;
}

bool builtin_stream(cudaStream_t stream) {
    return stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread;
}

bool live_stream(cudaStream_t stream) {
    if (builtin_stream(stream)) return true;
    std::lock_guard<std::mutex> lock(handles().mutex);
    return handles().streams.count(stream) != 0;
}

// The record of a live or built-in stream while `lock` holds the lock, or null.
CUstream_st* stream_record(cudaStream_t stream, std::unique_lock<std::mutex>& lock) {
    lock = std::unique_lock<std::mutex>(handles().mutex);
    if (builtin_stream(stream)) return &handles().builtin;
    return handles().streams.count(stream) != 0 ? stream : nullptr;
}

// The event, if live, while the lock is held by `lock`.
CUevent_st* live_event(cudaEvent_t event, std::unique_lock<std::mutex>& lock) {
    lock = std::unique_lock<std::mutex>(handles().mutex);
    return handles().events.count(event) != 0 ? event : nullptr;
}

int clamp_priority(int priority) { return std::clamp(priority, greatest_stream_priority, least_stream_priority); }

bool stream_attribute(cudaStreamAttrID attr) {
    return attr == cudaLaunchAttributeAccessPolicyWindow || attr == cudaLaunchAttributeSynchronizationPolicy ||
           attr == cudaLaunchAttributePriority || attr == cudaLaunchAttributeMemSyncDomainMap ||
           attr == cudaLaunchAttributeMemSyncDomain;
}

// An enumerator as the caller stored it, whatever its value: callers may
// store numbers that name no enumerator.
template <typename Enum>
int raw_value(const Enum& stored) {
    int value;
    static_assert(sizeof value == sizeof stored, "the runtime's enums are int-sized");
    std::memcpy(&value, &stored, sizeof value);
    return value;
}

bool valid_access_property(const cudaAccessProperty& property) {
    const int value = raw_value(property);
    return value >= cudaAccessPropertyNormal && value <= cudaAccessPropertyPersisting;
}

// `value` checked as attribute `attr` of a stream; priorities come out clamped.
bool valid_attribute_value(cudaStreamAttrID attr, cudaStreamAttrValue& value) {
    switch (attr) {
    case cudaLaunchAttributeAccessPolicyWindow: {
        const cudaAccessPolicyWindow& window = value.accessPolicyWindow;
        return window.hitRatio >= 0.0f && window.hitRatio <= 1.0f && valid_access_property(window.hitProp) &&
               valid_access_property(window.missProp);
    }
    case cudaLaunchAttributeSynchronizationPolicy: {
        const int policy = raw_value(value.syncPolicy);
        return policy >= cudaSyncPolicyAuto && policy <= cudaSyncPolicyBlockingSync;
    }
    case cudaLaunchAttributePriority:
        value.priority = clamp_priority(value.priority);
        return true;
    case cudaLaunchAttributeMemSyncDomain: {
        const int domain = raw_value(value.memSyncDomain);
        return domain == cudaLaunchMemSyncDomainDefault || domain == cudaLaunchMemSyncDomainRemote;
    }
    default:
        return true;
    }
}

// The launch failure the calling thread has not synchronised with, left
// pending, with the thread's last error as it was.
cudaError_t pending_launch_failure() {
    const cudaError_t failure = take_launch_failure();
    if (failure != cudaSuccess) {
        const cudaError_t last = cudaPeekAtLastError();
        note_launch_failure(failure);
        fail(last);
    }
    return failure;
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
    set_default_attributes(handles().builtin, 0);
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* stream, unsigned int flags, int priority) {
    if (stream == nullptr || (flags & ~cudaStreamNonBlocking) != 0) return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    auto* created = new CUstream_st{flags, qircu_hostrt::current_device(), {}};
    qircu_hostrt::set_default_attributes(*created, qircu_hostrt::clamp_priority(priority));
    std::lock_guard<std::mutex> lock(qircu_hostrt::handles().mutex);
    qircu_hostrt::handles().streams.insert(created);
    *stream = created;
    return QIRCU_HOSTRT_NOTED_MADE(cudaSuccess, stream, stream, 0, "cudaStreamCreate");
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
    return cudaStreamCreateWithPriority(stream, flags, 0);
}

cudaError_t cudaStreamCreate(cudaStream_t* stream) { return cudaStreamCreateWithFlags(stream, cudaStreamDefault); }

cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    if (leastPriority != nullptr) *leastPriority = qircu_hostrt::least_stream_priority;
    if (greatestPriority != nullptr) *greatestPriority = qircu_hostrt::greatest_stream_priority;
    return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    qircu_hostrt::forget_capturing_stream(stream);
    std::lock_guard<std::mutex> lock(qircu_hostrt::handles().mutex);
    if (qircu_hostrt::builtin_stream(stream) || qircu_hostrt::handles().streams.erase(stream) == 0)
        return fail(cudaErrorInvalidResourceHandle);
    qircu_hostrt::noted_gone(cudaSuccess, qircu_hostrt::tracked::stream, stream);
    delete stream;
    return cudaSuccess;
}

cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority) {
    if (priority == nullptr) return fail(cudaErrorInvalidValue);
    std::unique_lock<std::mutex> lock;
    const CUstream_st* s = qircu_hostrt::stream_record(stream, lock);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    *priority = s->attributes[cudaLaunchAttributePriority].priority;
    return cudaSuccess;
}

cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags) {
    if (flags == nullptr) return fail(cudaErrorInvalidValue);
    std::unique_lock<std::mutex> lock;
    const CUstream_st* s = qircu_hostrt::stream_record(stream, lock);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    *flags = s->flags;
    return cudaSuccess;
}

cudaError_t cudaStreamGetDevice(cudaStream_t stream, int* device) {
    if (device == nullptr) return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    std::unique_lock<std::mutex> lock;
    const CUstream_st* s = qircu_hostrt::stream_record(stream, lock);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    *device = qircu_hostrt::builtin_stream(stream) ? qircu_hostrt::current_device() : s->device;
    return cudaSuccess;
}

cudaError_t cudaStreamSetAttribute(cudaStream_t stream, cudaStreamAttrID attr, const cudaStreamAttrValue* value) {
    if (value == nullptr || !qircu_hostrt::stream_attribute(attr)) return fail(cudaErrorInvalidValue);
    cudaStreamAttrValue checked = *value;
    if (!qircu_hostrt::valid_attribute_value(attr, checked)) return fail(cudaErrorInvalidValue);
    std::unique_lock<std::mutex> lock;
    CUstream_st* s = qircu_hostrt::stream_record(stream, lock);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    s->attributes[attr] = checked;
    return cudaSuccess;
}

cudaError_t cudaStreamGetAttribute(cudaStream_t stream, cudaStreamAttrID attr, cudaStreamAttrValue* value_out) {
    if (value_out == nullptr || !qircu_hostrt::stream_attribute(attr)) return fail(cudaErrorInvalidValue);
    std::unique_lock<std::mutex> lock;
    const CUstream_st* s = qircu_hostrt::stream_record(stream, lock);
    if (s == nullptr) return fail(cudaErrorInvalidResourceHandle);
    *value_out = s->attributes[attr];
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    if (checked != cudaSuccess) return checked;
    if (const cudaError_t refused = qircu_hostrt::refuse_stream_sync(stream)) return refused;
    const cudaError_t failure = qircu_hostrt::take_launch_failure();
    return failure == cudaSuccess ? cudaSuccess : fail(failure);
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    return checked != cudaSuccess ? checked : qircu_hostrt::refuse_stream_sync(stream);
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    if (checked != cudaSuccess) return checked;
    if ((flags & ~cudaEventWaitExternal) != 0) return fail(cudaErrorInvalidValue);
    {
        std::unique_lock<std::mutex> lock;
        if (qircu_hostrt::live_event(event, lock) == nullptr) return fail(cudaErrorInvalidResourceHandle);
    }
    cudaError_t captured;
    return qircu_hostrt::capture_event_wait(stream, event, flags, &captured) ? captured : cudaSuccess;
}

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    if (checked != cudaSuccess) return checked;
    if (callback == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
    cudaError_t captured;
    if (qircu_hostrt::capture_operation(stream, cudaGraphNodeTypeHost,
                                        [=](cudaStream_t s) { callback(s, cudaSuccess, userData); }, &captured))
        return captured;
    callback(stream, qircu_hostrt::pending_launch_failure(), userData);
    return cudaSuccess;
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    if (checked != cudaSuccess) return checked;
    if (fn == nullptr) return fail(cudaErrorInvalidValue);
    cudaError_t captured;
    if (qircu_hostrt::capture_operation(stream, cudaGraphNodeTypeHost, [=](cudaStream_t) { fn(userData); }, &captured))
        return captured;
    fn(userData);
    return cudaSuccess;
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind, cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    cudaError_t captured;
    if (checked == cudaSuccess &&
        qircu_hostrt::capture_operation(stream, cudaGraphNodeTypeMemcpy,
                                        [=](cudaStream_t s) { cudaMemcpyAsync(dst, src, bytes, kind, s); }, &captured))
        return captured;
    return checked != cudaSuccess ? checked : qircu_hostrt::copy(dst, src, bytes, kind);
}

cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes,
                                cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    return checked != cudaSuccess ? checked : cudaMemcpyPeer(dst, dstDevice, src, srcDevice, bytes);
}

cudaError_t cudaMemsetAsync(void* devptr, int value, std::size_t bytes, cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    cudaError_t captured;
    if (checked == cudaSuccess &&
        qircu_hostrt::capture_operation(stream, cudaGraphNodeTypeMemset,
                                        [=](cudaStream_t s) { cudaMemsetAsync(devptr, value, bytes, s); }, &captured))
        return captured;
    return checked != cudaSuccess ? checked : qircu_hostrt::set(devptr, value, bytes);
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    if (event == nullptr || (flags & ~(cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess)) != 0)
        return fail(cudaErrorInvalidValue);
    // An interprocess event cannot take time.
    if ((flags & cudaEventInterprocess) != 0 && (flags & cudaEventDisableTiming) == 0)
        return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    auto* created = new CUevent_st{flags, false, {}};
    std::lock_guard<std::mutex> lock(qircu_hostrt::handles().mutex);
    qircu_hostrt::handles().events.insert(created);
    *event = created;
    return QIRCU_HOSTRT_NOTED_MADE(cudaSuccess, event, event, 0, "cudaEventCreate");
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, cudaEventDefault); }

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    std::lock_guard<std::mutex> lock(qircu_hostrt::handles().mutex);
    if (event == nullptr || qircu_hostrt::handles().events.erase(event) == 0)
        return fail(cudaErrorInvalidResourceHandle);
    qircu_hostrt::noted_gone(cudaSuccess, qircu_hostrt::tracked::event, event);
    delete event;
    return cudaSuccess;
}

cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream, unsigned int flags) {
    if (!qircu_hostrt::live_stream(stream)) return fail(cudaErrorInvalidResourceHandle);
    if ((flags & ~cudaEventRecordExternal) != 0) return fail(cudaErrorInvalidValue);
    cudaError_t captured;
    if (qircu_hostrt::capture_event_record(event, stream, &captured)) return captured;
    std::unique_lock<std::mutex> lock;
    CUevent_st* e = qircu_hostrt::live_event(event, lock);
    if (e == nullptr) return fail(cudaErrorInvalidResourceHandle);
    e->recorded = true;
    e->when = std::chrono::steady_clock::now();
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    return cudaEventRecordWithFlags(event, stream, cudaEventRecordDefault);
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
