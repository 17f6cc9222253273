// The workloads of the checks' cost benchmark, built twice: as users build
// their kernels (plain) and instrumented for the race and initialisation
// checks (-fsanitize=thread, qircu_racecheck). Each runs its kernel in a
// benchmark's timing loop on buffers it makes after the checks are set.
#ifndef QIRCU_BENCH_CHECK_COSTS_HPP
#define QIRCU_BENCH_CHECK_COSTS_HPP

#include <benchmark/benchmark.h>

namespace plain {
int workload_count();
const char* workload_name(int workload);
// False when the kernel's result is wrong.
bool run_workload(int workload, benchmark::State& state);
}  // namespace plain

namespace instrumented {
int workload_count();
const char* workload_name(int workload);
bool run_workload(int workload, benchmark::State& state);
}  // namespace instrumented

#endif
