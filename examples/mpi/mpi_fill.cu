// One random field over MPI ranks: every rank fills its slice on its device,
// the ranks reduce the sum and the extremes with MPI_Allreduce and write one
// n-dimensional array record with MPI-IO, each at its own offset. Rank 0 then
// checks the file against the record one process writes for the whole field.
//
//   mpirun -np 4 mpi_fill OUT.bin [--normal] [ROWS COLS [SEED]]
#include <qircuarray.hpp>
#include <qircuarray_dops.hpp>

#include <mpi.h>
#if defined(__has_include)
#if __has_include(<mpi-ext.h>)
#include <mpi-ext.h>
#endif
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record's floats are written in native byte order");

namespace {

// The caller's geometry of the fill: the field is the one this geometry and
// the seed give, whatever the number of ranks.
constexpr int fill_blocks = 256;
constexpr int fill_threads = 512;

struct options {
    std::string path;
    bool normal = false;
    int rows = 1000;
    int cols = 1003;
    int seed = 15;
};

bool parse(int argc, char** argv, options* o) {
    std::vector<std::string> positional;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--normal") == 0)
            o->normal = true;
        else
            positional.push_back(argv[k]);
    }
    if (positional.empty() || positional.size() == 2 || positional.size() > 4) return false;
    o->path = positional[0];
    if (positional.size() >= 3) {
        o->rows = std::atoi(positional[1].c_str());
        o->cols = std::atoi(positional[2].c_str());
    }
    if (positional.size() == 4) o->seed = std::atoi(positional[3].c_str());
    return o->rows > 0 && o->cols > 0 && static_cast<long long>(o->rows) * o->cols <= std::numeric_limits<int>::max();
}

// Whether MPI may read device memory: the host backend's device memory is
// host memory; on a GPU only a CUDA-aware MPI can.
bool mpi_reads_device_memory() {
#if defined(QIRCU_BACKEND_HOST)
    return true;
#elif defined(MPIX_CUDA_AWARE_SUPPORT) && MPIX_CUDA_AWARE_SUPPORT
    return MPIX_Query_cuda_support() == 1;
#else
    return false;
#endif
}

// The block split: the first n % ranks ranks hold one element more.
struct slice {
    long long first;
    int count;
};

slice slice_of(int rank, int ranks, int n) {
    const int base = n / ranks;
    const int longer = n % ranks;
    return {static_cast<long long>(base) * rank + (rank < longer ? rank : longer), base + (rank < longer ? 1 : 0)};
}

// int32 d = 2, then the two sizes, little-endian.
std::vector<unsigned char> record_header(int rows, int cols) {
    std::vector<unsigned char> bytes;
    for (std::int32_t v : {std::int32_t{2}, std::int32_t{rows}, std::int32_t{cols}})
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> (8 * b)));
    return bytes;
}

void fill(const options& o, float* buffer, long long first, int count, int n) {
    if (o.normal)
        qircuda::dbuff_rand_dpr32n_slice(buffer, first, count, n, &o.seed, fill_blocks, fill_threads);
    else
        qircuda::dbuff_rand_dpr32_slice(buffer, first, count, n, &o.seed, fill_blocks, fill_threads);
}

// Writes the rank's part at its offset, from device memory or staged through
// pinned host memory.
int write_part(MPI_File file, MPI_Offset offset, const float* part, int count, bool direct) {
    const void* source = part;
    float* staged = nullptr;
    if (!direct && count > 0) {
        if (cudaMallocHost(&staged, static_cast<std::size_t>(count) * sizeof(float)) != cudaSuccess) return MPI_ERR_NO_MEM;
        cudaMemcpy(staged, part, static_cast<std::size_t>(count) * sizeof(float), cudaMemcpyDeviceToHost);
        source = staged;
    }
    MPI_Status status;
    const int written = MPI_File_write_at_all(file, offset, source, count, MPI_FLOAT, &status);
    if (staged != nullptr) cudaFreeHost(staged);
    return written;
}

std::vector<unsigned char> file_bytes(FILE* file) {
    std::vector<unsigned char> bytes;
    std::rewind(file);
    unsigned char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

struct reduction {
    float sum, lo, hi;
};

// Rank 0's check: the whole field from one process, its record through
// fwrite_ndarray, its extremes and sum. True when everything agrees.
bool check_against_one_process(const options& o, const reduction& global) {
    const int n = o.rows * o.cols;
    float* whole = nullptr;
    if (cudaMalloc(&whole, static_cast<std::size_t>(n) * sizeof(float)) != cudaSuccess) {
        std::printf("check: no device memory for the whole field\n");
        return false;
    }
    fill(o, whole, 0, n, n);
    float lo = 0, hi = 0;
    qircuda::dbuff_minmax(whole, n, &lo, &hi);
    qircuda::cuarray<float> values;
    values.resize(n);
    cudaMemcpy(values.data, whole, static_cast<std::size_t>(n) * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(whole);
    qircuda::cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = o.rows;
    shape.data[1] = o.cols;

    FILE* reference = std::tmpfile();
    FILE* written = std::fopen(o.path.c_str(), "rb");
    const bool identical = reference != nullptr && written != nullptr &&
                           qircuda::fwrite_ndarray(reference, &shape, &values) == qircuda::ndarray_ok &&
                           file_bytes(reference) == file_bytes(written);
    if (reference != nullptr) std::fclose(reference);
    if (written != nullptr) std::fclose(written);

    // Any float summation of n terms lies within gamma_(n-1) sum |x| of the exact sum.
    double exact = 0, magnitude = 0;
    for (int i = 0; i < n; ++i) {
        exact += values.data[i];
        magnitude += std::fabs(static_cast<double>(values.data[i]));
    }
    const double ku = static_cast<double>(n - 1) * 0x1p-24;
    const double bound = ku / (1 - ku) * magnitude;
    const bool extremes_exact = lo == global.lo && hi == global.hi;
    const bool sum_within = std::isfinite(exact) ? std::fabs(global.sum - exact) <= bound : global.sum == exact;

    std::printf("file %s: %s the one-process record\n", o.path.c_str(), identical ? "identical to" : "DIFFERS from");
    std::printf("extremes %.9g .. %.9g: %s\n", global.lo, global.hi, extremes_exact ? "exact" : "WRONG");
    std::printf("sum %.9g, exact %.9g, bound %.3g: %s\n", global.sum, exact, bound, sum_within ? "within" : "OUTSIDE");
    return identical && extremes_exact && sum_within;
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    options o;
    if (!parse(argc, argv, &o)) {
        if (rank == 0) std::printf("usage: mpi_fill OUT.bin [--normal] [ROWS COLS [SEED]]\n");
        MPI_Finalize();
        return 2;
    }

    int devices = 0;
    if (cudaGetDeviceCount(&devices) != cudaSuccess || devices < 1) {
        std::printf("rank %d: no device\n", rank);
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    cudaSetDevice(rank % devices);

    const int n = o.rows * o.cols;
    const slice mine = slice_of(rank, ranks, n);
    float* part = nullptr;
    if (mine.count > 0) cudaMalloc(&part, static_cast<std::size_t>(mine.count) * sizeof(float));
    fill(o, part, mine.first, mine.count, n);

    // An empty part is neutral in every reduction.
    reduction local{0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    if (mine.count > 0) {
        local.sum = qircuda::dbuff_sum(part, mine.count);
        qircuda::dbuff_minmax(part, mine.count, &local.lo, &local.hi);
    }
    reduction global{};
    MPI_Allreduce(&local.sum, &global.sum, 1, MPI_FLOAT, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(&local.lo, &global.lo, 1, MPI_FLOAT, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(&local.hi, &global.hi, 1, MPI_FLOAT, MPI_MAX, MPI_COMM_WORLD);

    const std::vector<unsigned char> header = record_header(o.rows, o.cols);
    MPI_File file;
    int status = MPI_File_open(MPI_COMM_WORLD, o.path.c_str(), MPI_MODE_CREATE | MPI_MODE_WRONLY, MPI_INFO_NULL, &file);
    if (status != MPI_SUCCESS) {
        if (rank == 0) std::printf("cannot open %s for writing\n", o.path.c_str());
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    MPI_File_set_size(file, 0);  // an older, longer file must not leave a tail
    if (rank == 0) {
        MPI_Status header_status;
        status = MPI_File_write_at(file, 0, header.data(), static_cast<int>(header.size()), MPI_BYTE, &header_status);
    }
    const MPI_Offset offset = static_cast<MPI_Offset>(header.size()) + mine.first * static_cast<MPI_Offset>(sizeof(float));
    const bool direct = mpi_reads_device_memory();
    if (status == MPI_SUCCESS) status = write_part(file, offset, part, mine.count, direct);
    MPI_File_close(&file);
    if (part != nullptr) cudaFree(part);

    int all_written = 0;
    const int written_here = status == MPI_SUCCESS ? 1 : 0;
    MPI_Allreduce(&written_here, &all_written, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    int passed = 0;
    if (rank == 0) {
        std::printf("%d ranks on %d device(s), %s field %d x %d, seed %d, device buffers %s\n", ranks, devices,
                    o.normal ? "normal" : "uniform", o.rows, o.cols, o.seed,
                    direct ? "straight to MPI" : "staged through pinned host memory");
        passed = all_written == 1 && check_against_one_process(o, global) ? 1 : 0;
        if (all_written != 1) std::printf("a rank failed to write its part\n");
    }
    MPI_Bcast(&passed, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    return passed == 1 ? 0 : 1;
}
