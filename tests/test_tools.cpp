// The self-test driver and the record summary, run as programs.
#include "free_space.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct run_result {
    std::string out;
    int status;
};

// Runs a shell command line and returns its standard output and exit status.
run_result run(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    run_result result{"", -1};
    if (p == nullptr) return result;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) result.out.append(chunk, n);
    const int status = pclose(p);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

const std::string selftest = QIRCU_SELFTEST_EXECUTABLE;
const std::string records = QIRCU_RECORDS_EXECUTABLE;
const std::string random_stream = QIRCU_RANDOM_STREAM_EXECUTABLE;

const std::vector<std::string> routine_names = {
    "test_qircumath1",       "test_dprg32",           "test_dprg64",      "test_cuarray",    "test_cuarray_sum",
    "test_qircurarray1",     "test_dbuff_rand_dpr32", "test_cucomp128_1", "test_cucomp64_1", "test_cudavect_logic1",
    "test_cudavectf_logic1", "test_cuvect2_1",        "test_cuvect2f_1"};

TEST(SelfTestDriver, ListsEveryRoutineInOrder) {
    const run_result r = run(selftest + " --list");
    EXPECT_EQ(r.status, 0);
    std::size_t at = 0;
    for (const std::string& name : routine_names) {
        const std::size_t found = r.out.find(name + " ", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found + name.size();
    }
}

TEST(SelfTestDriver, UnknownNamesAreAnErrorWithTheList) {
    run_result r = run(selftest + " test_qircumath1 bogus 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("unknown self-test bogus"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("test_cudavectf_logic1"), std::string::npos) << "the list follows";
    EXPECT_EQ(r.out.find("pi = "), std::string::npos) << "nothing runs";
    EXPECT_EQ(run(selftest + " 2>/dev/null").status, 2);
    EXPECT_EQ(run(selftest + " --workdir 2>/dev/null").status, 2);
    EXPECT_EQ(run(selftest + " --workdir /nonexistent/dir test_qircumath1 2>/dev/null").status, 1);
}

TEST(SelfTestDriver, RunsTheNamedRoutines) {
    const run_result r = run(selftest + " test_qircumath1 test_cuvect2_1 test_qircumath1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "== test_qircumath1\npi = 3.1415926535897936\n== test_cuvect2_1\n"
              "== test_qircumath1\npi = 3.1415926535897936\n");
}

#if defined(QIRCU_BACKEND_HOST)
TEST(SelfTestDriver, AllRunsEveryRoutineAndTheBenchmarkWritesBelowTheWorkdir) {
    char pattern[] = "/tmp/qircu_driverXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    if (!qircu_test::has_free_space(dir.c_str(), 1ull << 30)) {
        rmdir(dir.c_str());
        GTEST_SKIP() << "less than 1 GiB free for the benchmark's 200 MB records";
    }
    const run_result r = run(selftest + " --workdir " + dir + " --create-test-scripts all");
    EXPECT_EQ(r.status, 0);
    std::size_t at = 0;
    for (const std::string& name : routine_names) {
        const std::size_t found = r.out.find("== " + name + "\n", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
    EXPECT_EQ(r.out.find("Could not open"), std::string::npos);
    const std::string file = dir + "/test_scripts/test_dbuff_rand_dpr32.bin";
    struct stat info {};
    EXPECT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 200000024);

    const run_result summary = run(records + " " + file);
    EXPECT_EQ(summary.status, 0);
    EXPECT_EQ(summary.out.rfind("record 0: shape (5000, 5000), 25000000 elements, min ", 0), 0u) << summary.out;
    EXPECT_NE(summary.out.find("\nrecord 1: shape (5000, 5000), 25000000 elements, min "), std::string::npos);
    std::remove(file.c_str());
    rmdir((dir + "/test_scripts").c_str());
    rmdir(dir.c_str());
}
#endif

// Writes the given int32 fields and floats to a fresh temporary file.
std::string record_file(const std::vector<std::int32_t>& fields, const std::vector<float>& values) {
    char pattern[] = "/tmp/qircu_recordsXXXXXX";
    const int fd = mkstemp(pattern);
    FILE* f = fdopen(fd, "wb");
    std::fwrite(fields.data(), sizeof(std::int32_t), fields.size(), f);
    if (!values.empty()) std::fwrite(values.data(), sizeof(float), values.size(), f);
    std::fclose(f);
    return pattern;
}

TEST(RecordSummary, PrintsShapeCountAndMoments) {
    const std::string path = record_file({2, 2, 2}, {1, 2, 3, 6});
    const run_result r = run(records + " " + path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "record 0: shape (2, 2), 4 elements, min 1, mean 3, max 6, std 1.87083\n");
    std::remove(path.c_str());

    const std::string empty_shape = record_file({0, 1, 0}, {});
    EXPECT_EQ(run(records + " " + empty_shape).out,
              "record 0: shape (), 0 elements\nrecord 1: shape (0), 0 elements\n");
    std::remove(empty_shape.c_str());
}

TEST(RecordSummary, RejectsTruncatedFilesAndBadArguments) {
    const std::string path = record_file({2, 2, 2}, {1, 2, 3});
    const run_result r = run(records + " " + path + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("record 0 of " + path + " is truncated"), std::string::npos) << r.out;
    std::remove(path.c_str());
    EXPECT_EQ(run(records + " 2>/dev/null").status, 2);
    EXPECT_EQ(run(records + " /nonexistent 2>/dev/null").status, 1);
}

// The stream's words, read back from its standard output.
std::vector<std::uint32_t> stream_words(const std::string& arguments) {
    const run_result r = run(random_stream + " " + arguments);
    std::vector<std::uint32_t> words(r.out.size() / 4);
    std::memcpy(words.data(), r.out.data(), words.size() * 4);
    return words;
}

TEST(RandomStream, WordsFollowEachGeneratorFromItsSeed) {
    std::vector<std::uint32_t> seeds, dpr64;
    std::uint32_t x = 133;
    std::uint64_t y = 133;
    for (int k = 0; k < 5; ++k) {
        x = (x * 25137u + 1u) & ((1u << 29) - 1u);
        seeds.push_back(x);
        y = (y * 1201633u + 1u) % 4294967295u;
        dpr64.push_back(static_cast<std::uint32_t>(y));
    }
    EXPECT_EQ(stream_words("dpr32-seeds 133 5"), seeds);
    std::vector<std::uint32_t> scaled;
    for (std::uint32_t s : seeds) scaled.push_back(s << 3);
    EXPECT_EQ(stream_words("dpr32 133 5"), scaled);
    EXPECT_EQ(stream_words("dpr32-high16 133 2"),
              (std::vector<std::uint32_t>{(seeds[0] >> 13) << 16 | seeds[1] >> 13,
                                          (seeds[2] >> 13) << 16 | seeds[3] >> 13}));
    EXPECT_EQ(stream_words("dpr64 133 5"), dpr64);
    EXPECT_EQ(stream_words("mt19937 5489 1"), (std::vector<std::uint32_t>{3499211612u}));
    EXPECT_EQ(stream_words("dpr32 133 100000").size(), 100000u);
    EXPECT_EQ(run(random_stream + " nonsense 2>/dev/null").status, 2);
}

TEST(RecordSummary, CopyRewritesEveryRecordByteForByte) {
    char pattern[] = "/tmp/qircu_copyXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string in = std::string(pattern) + "/in.bin", out = std::string(pattern) + "/out.bin";
    // (2, 3) with six floats, a record without dimensions, (2, 0) without elements.
    const std::int32_t head[] = {2, 2, 3};
    const float values[] = {1, 2, 3, 4, 5, 6};
    const std::int32_t tail[] = {0, 2, 2, 0};
    FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(head, sizeof head, 1, f);
    std::fwrite(values, sizeof values, 1, f);
    std::fwrite(tail, sizeof tail, 1, f);
    std::fclose(f);
    EXPECT_EQ(run(records + " --copy " + in + " " + out).status, 0);
    EXPECT_EQ(run("cmp -s " + in + " " + out).status, 0);
    EXPECT_EQ(run(records + " --copy " + std::string(pattern) + "/missing.bin " + out + " 2>/dev/null").status, 1);
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(pattern);
}

}  // namespace
