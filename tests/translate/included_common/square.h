// Reached from included/block_sums.cuh by a path relative to it.
#pragma once
__device__ inline int square(int x) { return x * x; }
