// A kernel for wrapped_program.cu and test_translated_launches.cu, found
// through -iquote of their folder.
#pragma once
__global__ void store_answer(int* out, const int* unused) { *out = unused == nullptr ? 42 : -1; }
