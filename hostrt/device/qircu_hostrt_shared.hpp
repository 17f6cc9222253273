/// @file
/// Dynamic shared memory declared at namespace scope, as translated sources
/// declare it: `extern __shared__ T name[];` there becomes
/// `static ::qircu_hostrt::dynamic_shared_array<T> name;`. Included by
/// qircu_hostrt_device.hpp, after qircu_hostrt::dynamic_shared_memory.
#ifndef QIRCU_HOSTRT_SHARED_HPP
#define QIRCU_HOSTRT_SHARED_HPP

namespace qircu_hostrt {

/// The dynamic shared memory of whichever block reads it, seen as an array of
/// T: one object serves every block, as one `extern __shared__` array does on
/// a GPU.
template <typename T>
class dynamic_shared_array {
public:
    /// The calling block's dynamic shared memory.
    operator T*() const noexcept { return static_cast<T*>(dynamic_shared_memory()); }
};

}  // namespace qircu_hostrt

#endif
