/// @file
/// Runtime calls about streams and events.
#ifndef QIRCU_HOSTRT_API_STREAM_H
#define QIRCU_HOSTRT_API_STREAM_H

#include "qircu_hostrt_errors.h"

/// Streams and events are handles, as in the real runtime; 0 is the default stream.
struct CUstream_st;
struct CUevent_st;
typedef struct CUstream_st* cudaStream_t;  ///< a stream; null is the default stream
typedef struct CUevent_st* cudaEvent_t;    ///< an event

///@{
/// The built-in streams, with the runtime's handle values: accepted wherever a
/// stream is, never destroyed.
#define cudaStreamLegacy ((cudaStream_t)0x1)
#define cudaStreamPerThread ((cudaStream_t)0x2)
///@}

///@{
/// Flags of streams and events, with the runtime's values.
#define cudaStreamDefault 0x00
#define cudaStreamNonBlocking 0x01
#define cudaEventDefault 0x00
#define cudaEventBlockingSync 0x01
#define cudaEventDisableTiming 0x02
#define cudaEventInterprocess 0x04
#define cudaEventRecordDefault 0x00
#define cudaEventRecordExternal 0x01
#define cudaEventWaitDefault 0x00
#define cudaEventWaitExternal 0x01
///@}

/// The calling convention of host callbacks; the host's own here.
#define CUDART_CB

/// A callback of cudaStreamAddCallback: its stream, that stream's status and the user's data.
typedef void(CUDART_CB* cudaStreamCallback_t)(cudaStream_t stream, cudaError_t status, void* userData);
/// A host function of cudaLaunchHostFunc.
typedef void(CUDART_CB* cudaHostFn_t)(void* userData);

/// How an access policy window treats the lines it covers.
enum cudaAccessProperty {
    cudaAccessPropertyNormal = 0,
    cudaAccessPropertyStreaming = 1,
    cudaAccessPropertyPersisting = 2,
};
typedef enum cudaAccessProperty cudaAccessProperty;  ///< C callers name it without enum

/// A range of memory and how the L2 cache should keep it.
struct cudaAccessPolicyWindow {
    void* base_ptr;                  ///< start of the window
    size_t num_bytes;                ///< its size
    float hitRatio;                  ///< share of accesses that get hitProp, in [0, 1]
    enum cudaAccessProperty hitProp;   ///< property of the hits
    enum cudaAccessProperty missProp;  ///< property of the rest
};
typedef struct cudaAccessPolicyWindow cudaAccessPolicyWindow;  ///< C callers name it without struct

/// How a host thread waits for a stream.
enum cudaSynchronizationPolicy {
    cudaSyncPolicyAuto = 1,
    cudaSyncPolicySpin = 2,
    cudaSyncPolicyYield = 3,
    cudaSyncPolicyBlockingSync = 4,
};
typedef enum cudaSynchronizationPolicy cudaSynchronizationPolicy;  ///< C callers name it without enum

/// The memory synchronisation domain of work.
enum cudaLaunchMemSyncDomain {
    cudaLaunchMemSyncDomainDefault = 0,
    cudaLaunchMemSyncDomainRemote = 1,
};
typedef enum cudaLaunchMemSyncDomain cudaLaunchMemSyncDomain;  ///< C callers name it without enum

/// Maps the logical memory synchronisation domains to physical ones.
struct cudaLaunchMemSyncDomainMap {
    unsigned char default_;  ///< physical domain of the default domain
    unsigned char remote;    ///< physical domain of the remote domain
};
typedef struct cudaLaunchMemSyncDomainMap cudaLaunchMemSyncDomainMap;  ///< C callers name it without struct

/// Attributes of launches and streams, with the runtime's numbers.
enum cudaLaunchAttributeID {
    cudaLaunchAttributeIgnore = 0,
    cudaLaunchAttributeAccessPolicyWindow = 1,
    cudaLaunchAttributeCooperative = 2,
    cudaLaunchAttributeSynchronizationPolicy = 3,
    cudaLaunchAttributeClusterDimension = 4,
    cudaLaunchAttributeClusterSchedulingPolicyPreference = 5,
    cudaLaunchAttributeProgrammaticStreamSerialization = 6,
    cudaLaunchAttributeProgrammaticEvent = 7,
    cudaLaunchAttributePriority = 8,
    cudaLaunchAttributeMemSyncDomainMap = 9,
    cudaLaunchAttributeMemSyncDomain = 10,
};
typedef enum cudaLaunchAttributeID cudaLaunchAttributeID;  ///< C callers name it without enum

/// The value of one attribute, 64 bytes as in the runtime.
union cudaLaunchAttributeValue {
    char pad[64];                                       ///< the union's size
    struct cudaAccessPolicyWindow accessPolicyWindow;   ///< cudaLaunchAttributeAccessPolicyWindow
    int cooperative;                                    ///< cudaLaunchAttributeCooperative
    enum cudaSynchronizationPolicy syncPolicy;          ///< cudaLaunchAttributeSynchronizationPolicy
    int priority;                                       ///< cudaLaunchAttributePriority
    struct cudaLaunchMemSyncDomainMap memSyncDomainMap; ///< cudaLaunchAttributeMemSyncDomainMap
    enum cudaLaunchMemSyncDomain memSyncDomain;         ///< cudaLaunchAttributeMemSyncDomain
};
typedef union cudaLaunchAttributeValue cudaLaunchAttributeValue;  ///< C callers name it without union

typedef enum cudaLaunchAttributeID cudaStreamAttrID;       ///< a stream attribute
typedef union cudaLaunchAttributeValue cudaStreamAttrValue; ///< the value of a stream attribute

///@{
/// The attributes that streams take, as the runtime names them.
#define cudaStreamAttributeAccessPolicyWindow cudaLaunchAttributeAccessPolicyWindow
#define cudaStreamAttributeSynchronizationPolicy cudaLaunchAttributeSynchronizationPolicy
#define cudaStreamAttributeMemSyncDomainMap cudaLaunchAttributeMemSyncDomainMap
#define cudaStreamAttributeMemSyncDomain cudaLaunchAttributeMemSyncDomain
#define cudaStreamAttributePriority cudaLaunchAttributePriority
///@}

QIRCU_HOSTRT_BEGIN_C

///@{
/// Streams: work issued to a stream has completed when its call returns, which
/// CUDA's in-order stream semantics allow. A stream belongs to the device that
/// was current when it was created.
cudaError_t cudaStreamCreate(cudaStream_t* stream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
///@}
/// A stream whose priority is clamped into the range that
/// cudaDeviceGetStreamPriorityRange reports.
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* stream, unsigned int flags, int priority);
/// Least (0) and greatest (-5) stream priority, as on a compute capability 7.5
/// device; either pointer may be null.
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority);
///@{
/// What the stream was created with; the built-in streams have priority 0, no
/// flags and the current device.
cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority);
cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags);
cudaError_t cudaStreamGetDevice(cudaStream_t stream, int* device);
///@}
///@{
/// Stream attributes (access policy window, synchronisation policy, priority,
/// memory synchronisation domain and map) are validated, kept and returned;
/// they change nothing here. Other attributes are invalid values.
cudaError_t cudaStreamSetAttribute(cudaStream_t stream, cudaStreamAttrID attr, const cudaStreamAttrValue* value);
cudaError_t cudaStreamGetAttribute(cudaStream_t stream, cudaStreamAttrID attr, cudaStreamAttrValue* value_out);
///@}
///@{
/// cudaSuccess: all work of the stream has completed.
cudaError_t cudaStreamQuery(cudaStream_t stream);
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags QIRCU_HOSTRT_DEFAULT(0));
///@}
/// Runs callback(stream, status, userData) after the work issued before it,
/// that is at once, on the calling thread; status is the launch failure the
/// calling thread has not synchronised with, or cudaSuccess. Flags must be 0.
cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags);
/// Runs fn(userData) after the work issued before it: at once, on the calling thread.
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData);

///@{
/// Events take the time at which they are recorded. cudaEventInterprocess
/// requires cudaEventDisableTiming.
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0),
                                     unsigned int flags QIRCU_HOSTRT_DEFAULT(0));
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
///@}
/// Milliseconds from start to end; invalid resource handle unless both were
/// recorded and time is not disabled on either.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);

QIRCU_HOSTRT_END_C

#if defined(__cplusplus)
/// An event with flags, as the runtime's C++ overload offers.
inline cudaError_t cudaEventCreate(cudaEvent_t* event, unsigned int flags) {
    return cudaEventCreateWithFlags(event, flags);
}
#endif

#endif
