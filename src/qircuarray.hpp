/// @file
/// Counted array cuarray: host elements with an explicit device image, and its
/// self-tests.
#ifndef QIRCUARRAY_HPP
#define QIRCUARRAY_HPP

#include "zarovedo2.hpp"

namespace qircuda {

/// Status of cuarray::_device_send_overwrite.
enum cuarray_send_status : int {
    cuarray_send_ok = 1,
    cuarray_send_no_image = -1,        ///< the image object could not be allocated (non-empty host array)
    cuarray_send_no_elements = -2,     ///< the device elements could not be allocated
    cuarray_send_copy_failed = -3,     ///< the element copy failed; *dptr is an image that device_free releases
    cuarray_send_no_empty_image = -4,  ///< the image object could not be allocated (empty host array)
    cuarray_send_header_failed = -5,   ///< the image header could not be written
};

/// `length` elements at `data`. A host object owns its host array; its device
/// image (one cuarray in device memory whose `data` is a device array) belongs
/// to the caller's pointer variable and is released with device_free. The
/// layout is the same on host and device: objects cross as raw bytes.
template <typename T>
struct cuarray {
    int length;  ///< element count
    T* data;     ///< the elements, owned; null when empty

    /// Empty: length 0, data null.
    QIRCU_HD cuarray();
    /// Releases data (array delete on the host, the device heap's free on the
    /// device) and leaves the object empty.
    QIRCU_HD ~cuarray();
    ///@{
    /// Copies are deep: the copy owns its own host elements.
    cuarray(const cuarray& other);
    cuarray& operator=(const cuarray& other);
    ///@}

    /// Changes the count to newlength, keeping the leading elements and zeroing
    /// the new ones. A negative length throws std::bad_array_new_length and
    /// leaves the object unchanged.
    void resize(int newlength);

    /// Replaces the image at *dptr by a fresh snapshot of this object and
    /// returns a cuarray_send_status: *dptr is null after every failure but
    /// cuarray_send_copy_failed. A negative length or null data sends an image
    /// with length 0 and null data.
    int _device_send_overwrite(cuarray<T>** dptr);

    /// Releases the image at *dptr and its element array, and nulls *dptr.
    /// Nothing happens for a null dptr or *dptr.
    void device_free(cuarray<T>** dptr);
};

/// Sums a->data[0 .. a->length-1] in order into *out, storing the running sum
/// after every element. Run with one thread.
__global__ void test_cuarray_sum_kf(cuarray<float>* a, float* out);

/// Sends q to the device, prints "error: res=<status>", sums it with
/// test_cuarray_sum_kf and returns the sum (0 when no image could be made).
float test_cuarray_sum(cuarray<float>* q);

/// Prints the length and the device sum of the values 0 .. 99.
void test_cuarray();

}  // namespace qircuda

#endif
