// A user's kernel over cucomp128 arithmetic and cuvect3f operations, for
// device_calls.sh: compiled against the installed headers without device
// link-time optimisation, it must contain no call.
#include <cuvect3f.hpp>
#include <qircu_comp128.hpp>
using qircuda::cmp::cucomp128;
__global__ void user_kf(const cucomp128* z, const qircuda::cuvect3f* v, cucomp128* out, float* len, int n) {
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    cucomp128 a = z[i];
    cucomp128 w = qircuda::cmp::dtocomp(0.6, 0.8);
    out[i] = a * w + a / w - w;
    qircuda::cuvect3f c = qircuda::cuvect3f_cross(v[i], qircuda::cuvect3f(0, 0, 1));
    len[i] = qircuda::cuvect3f_dot(qircuda::cuvect3f_normalize(c), v[i]);
}
