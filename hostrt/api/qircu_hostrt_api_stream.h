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
/// Flags of streams and events, with the runtime's values.
#define cudaStreamDefault 0x00
#define cudaStreamNonBlocking 0x01
#define cudaEventDefault 0x00
#define cudaEventBlockingSync 0x01
#define cudaEventDisableTiming 0x02
///@}

QIRCU_HOSTRT_BEGIN_C

///@{
/// Streams: work issued to a stream has completed when its call returns, which
/// CUDA's in-order stream semantics allow.
cudaError_t cudaStreamCreate(cudaStream_t* stream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
///@}
///@{
/// cudaSuccess: all work of the stream has completed.
cudaError_t cudaStreamQuery(cudaStream_t stream);
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags QIRCU_HOSTRT_DEFAULT(0));
///@}

///@{
/// Events take the time at which they are recorded.
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
///@}
/// Milliseconds from start to end; invalid resource handle unless both were
/// recorded and time is not disabled on either.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);

QIRCU_HOSTRT_END_C

#endif
