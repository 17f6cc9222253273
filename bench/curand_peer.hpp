// cuRAND's host generator behind a plain interface, so that its toolkit
// headers never meet the CPU stand-in's declarations in one unit.
#ifndef QIRCU_BENCH_CURAND_PEER_HPP
#define QIRCU_BENCH_CURAND_PEER_HPP

#include <cstddef>
#include <memory>

class curand_host_peer {
public:
    curand_host_peer();  // default pseudo-random generator on the host
    ~curand_host_peer();
    curand_host_peer(const curand_host_peer&) = delete;
    curand_host_peer& operator=(const curand_host_peer&) = delete;

    bool uniform(float* out, std::size_t n);
    bool normal(float* out, std::size_t n);

private:
    struct generator;
    std::unique_ptr<generator> generator_;
};

#endif
