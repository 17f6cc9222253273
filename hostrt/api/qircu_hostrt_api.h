/// @file
/// The runtime API of the CPU stand-in for the CUDA runtime, as C and C++
/// callers declare it: C linkage, CUDA's names, numbers and meaning. C++
/// callers include qircu_hostrt.hpp, which adds the overloads, the launch and
/// the device-side language.
///
/// Never include these headers together with the CUDA toolkit's own: both
/// declare the same names.
#ifndef QIRCU_HOSTRT_API_H
#define QIRCU_HOSTRT_API_H

#include "qircu_hostrt_defines.h"
#include "qircu_hostrt_errors.h"
#include "qircu_hostrt_vector_types.h"
#include "qircu_hostrt_api_device.h"
#include "qircu_hostrt_api_stream.h"
#include "qircu_hostrt_api_memory.h"
#include "qircu_hostrt_api_memory_pitched.h"
#include "qircu_hostrt_api_texture.h"
#include "qircu_hostrt_api_texture_reference.h"
#include "qircu_hostrt_api_memory_pool.h"
#include "qircu_hostrt_api_managed.h"
#include "qircu_hostrt_api_graph.h"
#include "qircu_hostrt_api_memory_access.h"

#endif
