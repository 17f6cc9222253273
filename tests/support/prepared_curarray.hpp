// A curarray<int> prepared as callers do: N elements of `items` zero items
// each on the host, released with curarray_free.
#ifndef QIRCU_PREPARED_CURARRAY_HPP
#define QIRCU_PREPARED_CURARRAY_HPP

#include "qircurarray.hpp"

#include <vector>

namespace qircu_test {

struct prepared_curarray {
    qircuda::curarray<int> a;

    explicit prepared_curarray(int n, int items = 0) {
        a.N = n;
        a.sizes = new int[n];
        a.hostarrays = new int*[n];
        a.devarrays = new int*[n];
        for (int i = 0; i < n; ++i) {
            a.sizes[i] = 0;
            a.hostarrays[i] = nullptr;
            a.devarrays[i] = nullptr;
            qircuda::curarray_resize(&a, i, items);
        }
    }
    prepared_curarray(const prepared_curarray&) = delete;
    prepared_curarray& operator=(const prepared_curarray&) = delete;
    ~prepared_curarray() { qircuda::curarray_free(&a); }

    // Host items of element i.
    std::vector<int> items(int i) const {
        if (a.hostarrays[i] == nullptr) return {};
        return std::vector<int>(a.hostarrays[i], a.hostarrays[i] + a.sizes[i]);
    }
};

}  // namespace qircu_test

#endif
