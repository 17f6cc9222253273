/// @file
/// CUDA's warp matrix operations (<mma.h>, namespace nvcuda::wmma) in the
/// CPU stand-in: fragments of the shapes and types CUDA lists, loaded,
/// multiplied and accumulated, and stored by the 32 lanes of a warp together.
///
/// A fragment spreads its matrix over the warp's lanes: lane l holds the
/// elements l, l + 32, l + 64, ... of the matrix in row-major order (CUDA
/// leaves the mapping unspecified). mma_sync gathers the lanes' A and B
/// elements in a per-warp exchange and computes D = A B + C exactly as the
/// types define it: the products, exact in the accumulator's precision, are
/// added in k order in float for float and half accumulators (half rounds the
/// sum once at the end), with fused multiply-adds for double, and in wrapping
/// 32-bit integers for int (saturating with satf); tf32 operands take the
/// upper 19 bits of their floats; 4-bit elements lie packed eight to an int.
#ifndef QIRCU_HOSTRT_WMMA_HPP
#define QIRCU_HOSTRT_WMMA_HPP

#include "qircu_hostrt_bf16.hpp"
#include "qircu_hostrt_cooperative_groups.hpp"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace nvcuda {
/// CUDA's warp matrix operations.
namespace wmma {

///@{
/// What a fragment holds: the left operand, the right operand, or the accumulator.
struct matrix_a {};
struct matrix_b {};
struct accumulator {};
///@}
///@{
/// How an operand fragment's matrix lies in memory.
struct row_major {};
struct col_major {};
///@}
/// How an accumulator's matrix lies in memory, given at the load or store.
enum layout_t { mem_row_major, mem_col_major };

/// Element types that are precisions of float rather than C++ types.
namespace precision {
/// TensorFloat-32: float's exponent and 10 significand bits, held in a float.
struct tf32 {};
}  // namespace precision

/// CUDA's experimental fragment element types.
namespace experimental {
/// Integers narrower than a byte, packed eight to a 32-bit storage element.
namespace precision {
struct u4 {};  ///< 4-bit unsigned integers, in unsigned
struct s4 {};  ///< 4-bit signed integers, in int
}  // namespace precision
}  // namespace experimental

/// f rounded to TensorFloat-32 (to nearest, ties away from zero), as a float
/// whose lowest 13 bits are zero; infinities and NaN pass unchanged.
inline float __float_to_tf32(float f) {
    unsigned int u;
    std::memcpy(&u, &f, sizeof u);
    if ((u & 0x7F800000u) != 0x7F800000u) u = (u + 0x1000u) & ~0x1FFFu;
    std::memcpy(&f, &u, sizeof u);
    return f;
}

}  // namespace wmma
}  // namespace nvcuda

namespace qircu_hostrt {

/// The C++ type that holds fragment elements of element type T.
template <typename T>
struct wmma_storage {
    using type = T;  ///< T itself
};
/// tf32 elements.
template <>
struct wmma_storage<nvcuda::wmma::precision::tf32> {
    using type = float;  ///< tf32 lives in floats
};
/// Unsigned 4-bit elements.
template <>
struct wmma_storage<nvcuda::wmma::experimental::precision::u4> {
    using type = unsigned int;  ///< eight 4-bit elements
};
/// Signed 4-bit elements.
template <>
struct wmma_storage<nvcuda::wmma::experimental::precision::s4> {
    using type = int;  ///< eight 4-bit elements
};

/// Whether T is a 4-bit element type, packed eight to a storage element.
template <typename T>
constexpr bool wmma_nibbles() {
    return std::is_same<T, nvcuda::wmma::experimental::precision::u4>::value ||
           std::is_same<T, nvcuda::wmma::experimental::precision::s4>::value;
}

/// Whether CUDA offers operands of type T in the shape M x N x K.
template <typename T, int M, int N, int K>
constexpr bool wmma_shape_allowed() {
    constexpr bool sixteen = (M == 16 && N == 16 && K == 16) || (M == 32 && N == 8 && K == 16) ||
                             (M == 8 && N == 32 && K == 16);
    if (std::is_same<T, __half>::value || std::is_same<T, __nv_bfloat16>::value ||
        std::is_same<T, signed char>::value || std::is_same<T, unsigned char>::value)
        return sixteen;
    if (std::is_same<T, nvcuda::wmma::precision::tf32>::value) return M == 16 && N == 16 && K == 8;
    if (std::is_same<T, double>::value) return M == 8 && N == 8 && K == 4;
    if (wmma_nibbles<T>()) return M == 8 && N == 8 && K == 32;
    return false;
}

/// Whether an accumulator of type C goes with operands of type T.
template <typename T, typename C>
constexpr bool wmma_accumulator_allowed() {
    if (std::is_same<T, __half>::value) return std::is_same<C, float>::value || std::is_same<C, __half>::value;
    if (std::is_same<T, signed char>::value || std::is_same<T, unsigned char>::value || wmma_nibbles<T>())
        return std::is_same<C, int>::value;
    if (std::is_same<T, double>::value) return std::is_same<C, double>::value;
    return std::is_same<C, float>::value;  // bf16 and tf32
}

/// An element's value as a double (exact for every operand type).
template <typename S>
double wmma_value(const S& v) {
    return static_cast<double>(static_cast<typename std::conditional<std::is_class<S>::value, float, S>::type>(v));
}

/// An operand element's value as mma_sync multiplies it, as a double (exact
/// for every operand type): tf32 operands keep the upper 19 bits of their floats.
template <typename T, typename S>
double wmma_operand(const S& v) {
    if constexpr (std::is_same<T, nvcuda::wmma::precision::tf32>::value) {
        unsigned int u;
        std::memcpy(&u, &v, sizeof u);
        u &= ~0x1FFFu;
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
    } else {
        return wmma_value(v);
    }
}

/// Element i of a fragment's storage x, as a double: the nibble i % 8 of x[i / 8]
/// for 4-bit types, else x[i] as mma_sync multiplies it.
template <typename T, typename S>
double wmma_element(const S* x, unsigned int i) {
    if constexpr (wmma_nibbles<T>()) {
        const unsigned int nibble = static_cast<unsigned int>(x[i / 8]) >> (4 * (i % 8)) & 0xFu;
        constexpr bool is_signed = std::is_same<T, nvcuda::wmma::experimental::precision::s4>::value;
        return is_signed && nibble >= 8 ? static_cast<double>(nibble) - 16 : static_cast<double>(nibble);
    } else {
        return wmma_operand<T>(x[i]);
    }
}

/// Sets nibble i % 8 of x[i / 8] to the low 4 bits of `value`.
template <typename S>
void set_nibble(S* x, unsigned int i, unsigned int value) {
    const unsigned int shift = 4 * (i % 8);
    const unsigned int word = static_cast<unsigned int>(x[i / 8]);
    x[i / 8] = static_cast<S>((word & ~(0xFu << shift)) | (value & 0xFu) << shift);
}

/// What load_matrix_sync reads operands of element type T from: packed
/// bytes for 4-bit types, else their storage type.
template <typename T>
using wmma_source = std::conditional_t<wmma_nibbles<T>(), const void*, const typename wmma_storage<T>::type*>;

/// The exchange of every warp of the calling CPU thread's blocks, `doubles`
/// per warp: per-thread storage is per-block storage. Kept by the runtime,
/// whose own accesses to it no check sees.
double* wmma_exchange_storage(unsigned int doubles);
/// The calling warp's area of the exchange, `doubles` long.
inline double* wmma_exchange(unsigned int doubles) {
    return wmma_exchange_storage(doubles) + block_thread_rank() / 32 * doubles;
}

}  // namespace qircu_hostrt

namespace nvcuda {
namespace wmma {

/// A warp's share of an M x K (matrix_a), K x N (matrix_b) or M x N
/// (accumulator) matrix of element type T, laid out as Layout in memory
/// (operands only): each lane holds num_elements of them in x[].
template <typename Use, int M, int N, int K, typename T, typename Layout = void>
class alignas(8) fragment {
    static_assert(qircu_hostrt::wmma_shape_allowed<T, M, N, K>() ||
                      (std::is_same<Use, accumulator>::value &&
                       (std::is_same<T, float>::value || std::is_same<T, __half>::value ||
                        std::is_same<T, int>::value || std::is_same<T, double>::value)),
                  "CUDA offers no such fragment");
    static_assert(std::is_same<Use, accumulator>::value ? std::is_void<Layout>::value
                                                        : !std::is_void<Layout>::value,
                  "operand fragments have a layout, accumulators none");

public:
    /// The matrix's rows.
    static constexpr int rows = std::is_same<Use, matrix_b>::value ? K : M;
    /// The matrix's columns.
    static constexpr int cols = std::is_same<Use, matrix_a>::value ? K : N;
    /// The element type (precision::tf32 for tf32).
    using element_type = T;
    /// The C++ type that holds the elements (float for tf32).
    using storage_element_type = typename qircu_hostrt::wmma_storage<T>::type;
    /// The elements each lane holds, and the storage elements they take (eight to one for 4-bit types).
    enum {
        num_elements = rows * cols / 32,
        num_storage_elements = qircu_hostrt::wmma_nibbles<T>() ? num_elements / 8 : num_elements
    };
    /// The calling lane's elements.
    storage_element_type x[num_storage_elements];
};

/// Sets every element of `f` to `value` (its low 4 bits for 4-bit types).
template <typename Use, int M, int N, int K, typename T, typename Layout>
void fill_fragment(fragment<Use, M, N, K, T, Layout>& f,
                   const typename fragment<Use, M, N, K, T, Layout>::storage_element_type& value) {
    for (auto& e : f.x) e = value;
    if constexpr (qircu_hostrt::wmma_nibbles<T>())
        for (unsigned int i = 0; i < fragment<Use, M, N, K, T, Layout>::num_elements; ++i)
            qircu_hostrt::set_nibble(f.x, i, static_cast<unsigned int>(value));
}

/// Loads an operand fragment from `p`, a matrix `ldm` elements apart between
/// rows (row_major) or columns (col_major); 4-bit elements lie two to a byte,
/// the lower index in the lower bits.
template <typename Use, int M, int N, int K, typename T, typename Layout>
void load_matrix_sync(fragment<Use, M, N, K, T, Layout>& f, qircu_hostrt::wmma_source<T> p, unsigned int ldm) {
    using F = fragment<Use, M, N, K, T, Layout>;
    static_assert(!std::is_void<Layout>::value, "an accumulator's load names its layout");
    static_assert(!qircu_hostrt::wmma_nibbles<T>() || std::is_same<Use, matrix_a>::value ==
                                                          std::is_same<Layout, row_major>::value,
                  "4-bit operands are row-major A and column-major B");
    const unsigned int lane = qircu_hostrt::lane_id();
    for (unsigned int i = 0; i < F::num_elements; ++i) {
        const unsigned int e = lane + 32 * i, r = e / F::cols, c = e % F::cols;
        const unsigned int at = std::is_same<Layout, row_major>::value ? r * ldm + c : c * ldm + r;
        if constexpr (qircu_hostrt::wmma_nibbles<T>())
            qircu_hostrt::set_nibble(f.x, i, static_cast<const unsigned char*>(p)[at / 2] >> (4 * (at % 2)));
        else
            f.x[i] = p[at];
    }
}

/// Loads an accumulator from `p` in `layout`, `ldm` elements apart between rows or columns.
template <int M, int N, int K, typename T>
void load_matrix_sync(fragment<accumulator, M, N, K, T>& f, const T* p, unsigned int ldm, layout_t layout) {
    const unsigned int lane = qircu_hostrt::lane_id();
    for (unsigned int i = 0; i < fragment<accumulator, M, N, K, T>::num_elements; ++i) {
        const unsigned int e = lane + 32 * i, r = e / N, c = e % N;
        f.x[i] = layout == mem_row_major ? p[r * ldm + c] : p[c * ldm + r];
    }
}

/// Stores an accumulator to `p` in `layout`; the warp's stores are done when
/// any lane returns.
template <int M, int N, int K, typename T>
void store_matrix_sync(T* p, const fragment<accumulator, M, N, K, T>& f, unsigned int ldm, layout_t layout) {
    const unsigned int lane = qircu_hostrt::lane_id();
    for (unsigned int i = 0; i < fragment<accumulator, M, N, K, T>::num_elements; ++i) {
        const unsigned int e = lane + 32 * i, r = e / N, c = e % N;
        (layout == mem_row_major ? p[r * ldm + c] : p[c * ldm + r]) = f.x[i];
    }
    __syncwarp();
}

/// D = A B + C over the warp; every lane of the warp calls it. With `satf`,
/// infinities of float and half results become the largest finite value of
/// their sign and NaN becomes 0, and int results saturate instead of wrapping.
template <int M, int N, int K, typename T, typename LA, typename LB, typename C>
void mma_sync(fragment<accumulator, M, N, K, C>& d, const fragment<matrix_a, M, N, K, T, LA>& a,
              const fragment<matrix_b, M, N, K, T, LB>& b, const fragment<accumulator, M, N, K, C>& c,
              bool satf = false) {
    static_assert(qircu_hostrt::wmma_accumulator_allowed<T, C>(), "CUDA offers no such accumulator");
    using A = fragment<matrix_a, M, N, K, T, LA>;
    using B = fragment<matrix_b, M, N, K, T, LB>;
    const unsigned int lane = qircu_hostrt::lane_id();
    double* const ab = qircu_hostrt::wmma_exchange(M * K + K * N);
    for (unsigned int i = 0; i < A::num_elements; ++i) ab[lane + 32 * i] = qircu_hostrt::wmma_element<T>(a.x, i);
    for (unsigned int i = 0; i < B::num_elements; ++i) ab[M * K + lane + 32 * i] = qircu_hostrt::wmma_element<T>(b.x, i);
    __syncwarp();
    const double* const left = ab;
    const double* const right = ab + M * K;
    for (unsigned int i = 0; i < fragment<accumulator, M, N, K, C>::num_elements; ++i) {
        const unsigned int e = lane + 32 * i, r = e / N, col = e % N;
        if constexpr (std::is_same<C, double>::value) {
            double sum = c.x[i];
            for (int k = 0; k < K; ++k) sum = std::fma(left[r * K + k], right[k * N + col], sum);
            d.x[i] = sum;
        } else if constexpr (std::is_same<C, int>::value) {
            long long sum = c.x[i];  // 64 bits hold any sum of K products of 8-bit integers
            for (int k = 0; k < K; ++k) sum += static_cast<long long>(left[r * K + k] * right[k * N + col]);
            if (satf) sum = sum > INT_MAX ? INT_MAX : (sum < INT_MIN ? INT_MIN : sum);
            d.x[i] = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(sum)));
        } else {
            float sum = static_cast<float>(c.x[i]);
            for (int k = 0; k < K; ++k) sum += static_cast<float>(left[r * K + k] * right[k * N + col]);
            if (satf) {
                const float largest = std::is_same<C, __half>::value ? 65504.0f : std::numeric_limits<float>::max();
                sum = std::isnan(sum) ? 0.0f : (sum > largest ? largest : (sum < -largest ? -largest : sum));
            }
            d.x[i] = C(sum);
        }
    }
    __syncwarp();  // every lane has read the exchange before the warp's next mma_sync writes it
}

}  // namespace wmma
}  // namespace nvcuda

#endif
