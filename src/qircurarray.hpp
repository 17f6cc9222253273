/// @file
/// Paired host/device ragged array curarray and its self-test.
#ifndef QIRCURARRAY_HPP
#define QIRCURARRAY_HPP

#include "zarovedo2.hpp"

namespace qircuda {

/// N elements, element i a run of sizes[i] items of T with host storage
/// hostarrays[i] and device storage devarrays[i]. The device image (at
/// devptr, on device `device`) is a copy of this structure whose `sizes` and
/// `devarrays` point to device copies of the tables; kernels receive devptr.
/// Nothing is released implicitly: use curarray_device_delete / curarray_free.
template <typename T>
struct curarray {
    int device;           ///< device of the device side; -1 when unbound
    curarray<T>* devptr;  ///< device image, or null
    int N;                ///< number of elements
    int* sizes;           ///< N item counts (host)
    T** hostarrays;       ///< N host pointers; null for an element without items
    T** devarrays;        ///< N device addresses; null for an element without device storage

    ///@{
    /// Both leave the empty state: device -1, devptr null, N 0, no tables.
    QIRCU_HD curarray();
    QIRCU_HD ~curarray();
    ///@}
};

/// Status of curarray_push, curarray_pull and curarray_device_delete.
enum curarray_status : int {
    curarray_ok = 1,
    curarray_nothing_to_delete = 0,  ///< device_delete without a device side
    curarray_null_array = -1,
    curarray_no_device_image = -2,  ///< push / pull before a send: no runtime call made
    curarray_image_mismatch = -3,   ///< the device image was made for another N
    curarray_no_scratch = -4,       ///< the host scratch tables could not be allocated
    curarray_runtime_error = -5,    ///< a checkpoint reported a CUDA error
    curarray_no_host_storage = -6,  ///< pull: an element's host storage could not be allocated
};

/// Replaces any device side by a new one on the current device, copying every
/// element. Reports nothing: runtime errors stay pending for the caller. A
/// device side that cannot be built completely is released again (devptr null).
template <typename T>
void curarray_device_send(curarray<T>* a);

/// Brings the device side in line with the host side, reallocating device
/// storage only for elements whose size or address changed; reports errors
/// under "curarray_push cuda error:". A push whose allocations or table writes
/// fail releases the device side, which would otherwise disagree with its
/// storage. Returns a curarray_status.
template <typename T>
int curarray_push(curarray<T>* a);

/// Brings the host side in line with the device side, adopting the device's
/// sizes and addresses; reports errors at its checkpoints. Returns a
/// curarray_status.
template <typename T>
int curarray_pull(curarray<T>* a);

/// Releases the device side (element storage, device tables, image) and
/// unbinds the array; host storage and sizes stay. Returns a curarray_status.
template <typename T>
int curarray_device_delete(curarray<T>* a);

/// Changes element `index` to `newsize` items on the host, keeping the leading
/// items and zeroing new ones; 0 releases its storage. An index outside 0 .. N-1,
/// a negative size or a failed allocation changes nothing.
template <typename T>
void curarray_resize(curarray<T>* a, int index, int newsize);

/// Releases the device side and all host storage and tables; leaves N 0.
template <typename T>
void curarray_free(curarray<T>* a);

/// Writes item k = k of every element i of the array at a (its device image).
__global__ void test_qircurarray1_kf1(curarray<int>* a);

/// Exercises a curarray<int> of 100 elements end to end on the current device
/// and prints the sizes of the first five elements twice.
void test_qircurarray1();

}  // namespace qircuda

#endif
