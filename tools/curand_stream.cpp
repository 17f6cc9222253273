/*
 * Owns one host generator: construction stores a seeded handle or leaves it null, which fill
 * reports as false.
 */
#include "curand_stream.hpp"

#include <curand.h>

curand_word_stream::curand_word_stream(unsigned long long seed) {
    curandGenerator_t g = nullptr;
    if (curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT) != CURAND_STATUS_SUCCESS) return;
    if (curandSetPseudoRandomGeneratorSeed(g, seed) != CURAND_STATUS_SUCCESS) {
        // The member is still null here, so the destructor would not release this handle.
        curandDestroyGenerator(g);
        return;
    }
    generator_ = g;
}

curand_word_stream::~curand_word_stream() {
    if (generator_ != nullptr) curandDestroyGenerator(static_cast<curandGenerator_t>(generator_));
}

bool curand_word_stream::fill(unsigned int* out, std::size_t n) {
    // A null handle short-circuits, leaving out unwritten.
    return generator_ != nullptr &&
           curandGenerate(static_cast<curandGenerator_t>(generator_), out, n) == CURAND_STATUS_SUCCESS;
}
