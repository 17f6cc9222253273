// Streams raw output of a generator to standard output as 32-bit words, for
// batteries such as dieharder that read from a pipe (dieharder -g 200).
//
//   qircu_random_stream GENERATOR [SEED] [WORDS]
//
// GENERATOR is one of
//   dpr32        the uniform draws scaled to 32 bits: seed * 2^3 (29 significant bits)
//   dpr32-seeds  the raw 29-bit seeds
//   dpr32-high16 the top 16 bits of two successive seeds per word, high first
//   dpr64        the raw seeds of the 64-bit generator, in [0, 2^32 - 2]
//   mt19937      std::mt19937, the peer a C++ user has at hand
//   curand       cuRAND's default host generator (when built with the CUDA toolkit)
// SEED defaults to 133; WORDS to as many as the reader takes.
#include "qircu_random.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#if defined(QIRCU_STREAM_HAS_CURAND)
#include "curand_stream.hpp"
#endif

namespace {

constexpr std::size_t block_words = 1 << 16;

// Fills `words` with the next block of a generator's output.
struct generator {
    const char* name;
    void (*fill)(std::vector<unsigned int>& words, long long& state);
};

void fill_dpr32(std::vector<unsigned int>& words, long long& state) {
    int seed = static_cast<int>(state);
    for (unsigned int& w : words) {
        qircuda::dpr32_nextseed(&seed);
        w = static_cast<unsigned int>(seed) << 3;
    }
    state = seed;
}

void fill_dpr32_seeds(std::vector<unsigned int>& words, long long& state) {
    int seed = static_cast<int>(state);
    for (unsigned int& w : words) {
        qircuda::dpr32_nextseed(&seed);
        w = static_cast<unsigned int>(seed);
    }
    state = seed;
}

void fill_dpr32_high16(std::vector<unsigned int>& words, long long& state) {
    int seed = static_cast<int>(state);
    for (unsigned int& w : words) {
        qircuda::dpr32_nextseed(&seed);
        const unsigned int high = static_cast<unsigned int>(seed) >> 13;
        qircuda::dpr32_nextseed(&seed);
        w = high << 16 | static_cast<unsigned int>(seed) >> 13;
    }
    state = seed;
}

void fill_dpr64(std::vector<unsigned int>& words, long long& state) {
    long seed = static_cast<long>(state);
    for (unsigned int& w : words) {
        qircuda::dpr64_nextseed(&seed);
        w = static_cast<unsigned int>(seed);
    }
    state = seed;
}

void fill_mt19937(std::vector<unsigned int>& words, long long& state) {
    static std::mt19937 engine(static_cast<std::mt19937::result_type>(state));
    for (unsigned int& w : words) w = static_cast<unsigned int>(engine());
}

#if defined(QIRCU_STREAM_HAS_CURAND)
void fill_curand(std::vector<unsigned int>& words, long long& state) {
    static curand_word_stream stream(static_cast<unsigned long long>(state));
    if (!stream.fill(words.data(), words.size())) {
        std::fprintf(stderr, "qircu_random_stream: cuRAND host generator unavailable\n");
        std::exit(1);
    }
}
#endif

const generator generators[] = {
    {"dpr32", fill_dpr32},     {"dpr32-seeds", fill_dpr32_seeds}, {"dpr32-high16", fill_dpr32_high16},
    {"dpr64", fill_dpr64},
    {"mt19937", fill_mt19937},
#if defined(QIRCU_STREAM_HAS_CURAND)
    {"curand", fill_curand},
#endif
};

}  // namespace

int main(int argc, char** argv) {
    const generator* chosen = nullptr;
    if (argc >= 2)
        for (const generator& g : generators)
            if (std::strcmp(argv[1], g.name) == 0) chosen = &g;
    if (chosen == nullptr || argc > 4) {
        std::fprintf(stderr, "usage: qircu_random_stream GENERATOR [SEED] [WORDS]\ngenerators:");
        for (const generator& g : generators) std::fprintf(stderr, " %s", g.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    long long state = argc >= 3 ? std::strtoll(argv[2], nullptr, 10) : 133;
    long long remaining = argc >= 4 ? std::strtoll(argv[3], nullptr, 10) : -1;
    // A reader that has seen enough closes the pipe: stop quietly.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<unsigned int> words(block_words);
    while (remaining != 0) {
        chosen->fill(words, state);
        const std::size_t n =
            remaining < 0 ? words.size() : static_cast<std::size_t>(std::min<long long>(remaining, words.size()));
        if (std::fwrite(words.data(), sizeof(unsigned int), n, stdout) != n) break;
        if (remaining > 0) remaining -= static_cast<long long>(n);
    }
    return 0;
}
