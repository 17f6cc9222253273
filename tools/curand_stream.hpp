// cuRAND's host generator as a stream of 32-bit words, behind a plain
// interface so that the toolkit's headers never meet the library's.
#ifndef QIRCU_CURAND_STREAM_HPP
#define QIRCU_CURAND_STREAM_HPP

#include <cstddef>

class curand_word_stream {
public:
    explicit curand_word_stream(unsigned long long seed);  // default pseudo-random generator
    ~curand_word_stream();
    curand_word_stream(const curand_word_stream&) = delete;
    curand_word_stream& operator=(const curand_word_stream&) = delete;

    // The next n words; false when the generator could not be made or run.
    bool fill(unsigned int* out, std::size_t n);

private:
    void* generator_ = nullptr;
};

#endif
