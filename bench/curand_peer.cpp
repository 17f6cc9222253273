#include "curand_peer.hpp"

#include <curand.h>

struct curand_host_peer::generator {
    curandGenerator_t handle = nullptr;
};

curand_host_peer::curand_host_peer() : generator_(new generator) {
    if (curandCreateGeneratorHost(&generator_->handle, CURAND_RNG_PSEUDO_DEFAULT) != CURAND_STATUS_SUCCESS)
        generator_->handle = nullptr;
    else
        curandSetPseudoRandomGeneratorSeed(generator_->handle, 15);
}

curand_host_peer::~curand_host_peer() {
    if (generator_->handle != nullptr) curandDestroyGenerator(generator_->handle);
}

bool curand_host_peer::uniform(float* out, std::size_t n) {
    return generator_->handle != nullptr && curandGenerateUniform(generator_->handle, out, n) == CURAND_STATUS_SUCCESS;
}

bool curand_host_peer::normal(float* out, std::size_t n) {
    return generator_->handle != nullptr &&
           curandGenerateNormal(generator_->handle, out, n, 0.0f, 1.0f) == CURAND_STATUS_SUCCESS;
}
