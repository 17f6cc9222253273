/// @file
/// CPU stand-in for the CUDA runtime: the runtime calls (qircu_hostrt_api.h),
/// launch (qircu_hostrt_launch.hpp) and the device-side language of CUDA C++
/// (qircu_hostrt_device.hpp), so that .cu sources compile as C++ and their
/// kernels run on a machine without a GPU.
///
/// Device memory is tracked host memory. Blocks run in parallel on a pool of
/// CPU threads; the threads of one block run on one CPU thread, one after the
/// other, and become cooperative fibers as soon as one of them waits at a
/// barrier or a warp operation. Work on a stream completes when it is issued.
/// Error codes, names and texts match the real runtime so that logs read the
/// same on a GPU.
///
/// Never include this header together with the CUDA toolkit's own headers:
/// both declare the same names.
#ifndef QIRCU_HOSTRT_HPP
#define QIRCU_HOSTRT_HPP

#include "qircu_hostrt_api.h"
#include "qircu_hostrt_launch.hpp"
#include "qircu_hostrt_device.hpp"
#include "qircu_hostrt_api_launch.hpp"

#endif
