// What each check of QIRCU_CHECK costs on the users' kernels: each kernel
// with no check and with each check, in a plain build and in one instrumented
// for the race and initialisation checks, one after the other in one run.
// Compare each time with the kernel's plain/none. A run that reports an error
// (a false positive) or gets a wrong result is skipped with the reason.
#include "check_costs.hpp"
#include "qircu_hostrt_check_control.hpp"
#include "zarovedo2.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct build {
    const char* name;
    bool (*run)(int, benchmark::State&);
    std::vector<const char*> checks;  // "" for none
};

void run_checked(benchmark::State& state, const build& b, int workload, const char* checks) {
    qircu_hostrt::set_checks(checks);
    qircu_hostrt::take_check_reports();
    const bool right = b.run(workload, state);
    const std::vector<std::string> reports = qircu_hostrt::take_check_reports();
    qircu_hostrt::set_checks(nullptr);
    if (!right)
        state.SkipWithError("the kernel's result is wrong");
    else if (!reports.empty())
        state.SkipWithError(("the check reported: " + reports.front()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const build builds[] = {
        // init without instrumentation only fills fresh allocations.
        {"plain", &plain::run_workload, {"", "sync", "memory", "leak"}},
        {"instrumented", &instrumented::run_workload, {"", "memory", "race", "init"}},
    };
    for (int k = 0; k < plain::workload_count(); ++k)
        for (const build& b : builds)
            for (const char* checks : b.checks) {
                const std::string name =
                    std::string(plain::workload_name(k)) + "/" + b.name + "/" + (*checks != '\0' ? checks : "none");
                benchmark::RegisterBenchmark(
                    name.c_str(), [&b, k, checks](benchmark::State& state) { run_checked(state, b, k, checks); })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
