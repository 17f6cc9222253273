// The source translation, text in and text out.
#include "translate.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using qircu_hostrt::translation::translate_included;
using qircu_hostrt::translation::translate_source;

const std::string launch = "::qircu_hostrt::launch_call(QIRCU_HOSTRT_KERNEL_CALL((";
const std::string config = ")), ::qircu_hostrt::chevron_config(";
const std::string zero = "::qircu_hostrt::literal_zero()";
const std::string shared_memory = "(::qircu_hostrt::dynamic_shared_memory())";

const std::string prologue = "#include <cuda_runtime.h>\n#define __CUDACC__ 1\n";

/// The translation without its three leading lines.
std::string body(const std::string& source) {
    const auto translated = translate_source(source, "k.cu");
    EXPECT_TRUE(translated.translated) << translated.error;
    const std::string header = prologue + "#line 1 \"k.cu\"\n";
    EXPECT_EQ(translated.text.substr(0, header.size()), header);
    return translated.text.substr(header.size());
}

TEST(Translate, StartsWithTheRuntimeHeaderTheCompilerMacroAndALineBackToTheOriginal) {
    const auto translated = translate_source("int x;\n", "dir/a \"b\".cu");
    ASSERT_TRUE(translated.translated);
    EXPECT_EQ(translated.text, prologue + "#line 1 \"dir/a \\\"b\\\".cu\"\nint x;\n");
}

struct translation_case {
    const char* what;
    std::string source;
    std::string expected;
};

void PrintTo(const translation_case& c, std::ostream* os) { *os << c.what; }

class TranslateCases : public testing::TestWithParam<translation_case> {};

TEST_P(TranslateCases, GiveExactlyTheExpectedText) { EXPECT_EQ(body(GetParam().source), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Launches, TranslateCases,
    testing::Values(
        translation_case{"grid and block", "k<<<g, b>>>(x, y);", launch + "k" + config + "g, b), x, y);"},
        translation_case{"shared bytes", "k<<<g, b, s>>>(x);", launch + "k" + config + "g, b, s), x);"},
        translation_case{"shared bytes and stream", "k<<<g, b, s, t>>>(x);",
                         launch + "k" + config + "g, b, s, t), x);"},
        translation_case{"empty argument list", "k<<<1, 1>>>();", launch + "k" + config + "1, 1));"},
        translation_case{"empty argument list with a comment", "k<<<1, 1>>>( /* none */ );",
                         launch + "k" + config + "1, 1) /* none */ );"},
        translation_case{"spaced opener and closer", "k<< <1, 1>> >(x);", launch + "k" + config + "1, 1), x);"},
        translation_case{"space before the arguments", "k<<<1, 1>>> (x);", launch + "k" + config + "1, 1), x);"},
        translation_case{"qualified template kernel with a comparison", "ns::k<float, (N > 2)><<<1, 2>>>(p);",
                         launch + "ns::k<float, (N > 2)>" + config + "1, 2), p);"},
        translation_case{"nested template arguments closing together", "k<A<int>><<<1, 1>>>(p);",
                         launch + "k<A<int>>" + config + "1, 1), p);"},
        translation_case{"global qualification and a template keyword", "::ns::template k<2><<<1, 1>>>(p);",
                         launch + "::ns::template k<2>" + config + "1, 1), p);"},
        translation_case{"class template scope", "S<int>::k<<<1, 1>>>(p);", launch + "S<int>::k" + config + "1, 1), p);"},
        translation_case{"parenthesized kernel", "(*table[i])<<<1, 1>>>(p);",
                         launch + "(*table[i])" + config + "1, 1), p);"},
        translation_case{"shift in the configuration", "k<<<n >> 1, 256>>>(p);",
                         launch + "k" + config + "n >> 1, 256), p);"},
        translation_case{"template arguments closing before the closer", "k<<<dim3(f<g<int>>()), b>>>(p);",
                         launch + "k" + config + "dim3(f<g<int>>()), b), p);"},
        translation_case{"closer in a longer run of >", "k<<<1, v<w<int>>>>>(p);",
                         launch + "k" + config + "1, v<w<int>>), p);"},
        translation_case{"literal zeros", "k<<<1, 1>>>(0, 0L, 0u, 0x0, 0b00, 0'0ull, NULL, 1, 0.0, 00);",
                         launch + "k" + config + "1, 1), " + zero + ", " + zero + ", " + zero + ", " + zero + ", " +
                             zero + ", " + zero + ", " + zero + ", 1, 0.0, " + zero + ");"},
        translation_case{"zeros in parentheses and comments", "k<<<1, 1>>>( /*p*/ ((0)) , (NULL));",
                         launch + "k" + config + "1, 1),  /*p*/ " + zero + " , " + zero + ");"},
        translation_case{"zero inside a larger argument stays", "k<<<1, 1>>>(f(0), 0 + 1, a[0], {0});",
                         launch + "k" + config + "1, 1), f(0), 0 + 1, a[0], {0});"},
        translation_case{"commas inside brackets and braces", "k<<<1, 1>>>(f(a, b), s{c, 0}, x[d, e]);",
                         launch + "k" + config + "1, 1), f(a, b), s{c, 0}, x[d, e]);"},
        translation_case{"a launch over several lines keeps every line",
                         "k<float>\n  <<<grid,\n     block>>>\n  (a, // first\n   0);\n",
                         launch + "k<float>\n  " + config + "grid,\n     block)\n  , a, // first\n   " + zero + ");\n"},
        translation_case{"comments everywhere", "k /*a*/ <<< /*b*/ 1, 1 /*c*/ >>> /*d*/ (x);",
                         launch + "k /*a*/ " + config + " /*b*/ 1, 1 /*c*/ ) /*d*/ , x);"},
        translation_case{"launch in a macro", "#define LAUNCH(k) k<<<1, 1>>>()\nLAUNCH(f);\n",
                         "#define LAUNCH(k) " + launch + "k" + config + "1, 1))\nLAUNCH(f);\n"},
        translation_case{"launch in a macro over continued lines",
                         "#define RUN(k, p) \\\n    k<<<1, \\\n        2>>>(p, \\\n 0)\nint x;\n",
                         "#define RUN(k, p) \\\n    " + launch + "k" + config + "1, \\\n        2), p, \\\n " + zero +
                             ")\nint x;\n"},
        translation_case{"#if inside the argument list",
                         "k<<<1, 1>>>(a,\n#if X\n    0,\n#else\n    p,\n#endif\n    b);\n",
                         launch + "k" + config + "1, 1), a,\n#if X\n    " + zero + ",\n#else\n    p,\n#endif\n    b);\n"},
        translation_case{"#if between the closer and the arguments' end",
                         "k<<<1, 1>>>(\n#ifdef A\n 0\n#else\n q\n#endif\n);\n",
                         launch + "k" + config + "1, 1), \n#ifdef A\n " + zero + "\n#else\n q\n#endif\n);\n"},
        translation_case{"nested launch in the arguments", "k<<<1, 1>>>([] { j<<<2, 2>>>(0); });",
                         launch + "k" + config + "1, 1), [] { " + launch + "j" + config + "2, 2), " + zero + "); });"},
        translation_case{"operator<< < is no launch", "friend std::ostream& operator<< <>(std::ostream&, const S&);",
                         "friend std::ostream& operator<< <>(std::ostream&, const S&);"},
        translation_case{"shifts stay", "x = a << b >> c; y = u<<=1;", "x = a << b >> c; y = u<<=1;"}));

INSTANTIATE_TEST_SUITE_P(
    UntouchedText, TranslateCases,
    testing::Values(
        translation_case{"strings", "s = \"k<<<1,1>>>(0)\"; c = '<';", "s = \"k<<<1,1>>>(0)\"; c = '<';"},
        translation_case{"escaped quote in a string", "s = \"\\\"k<<<1,1>>>()\";", "s = \"\\\"k<<<1,1>>>()\";"},
        translation_case{"raw strings", "s = R\"x(k<<<1,1>>>() )\" extern __shared__ float a[];)x\";",
                         "s = R\"x(k<<<1,1>>>() )\" extern __shared__ float a[];)x\";"},
        translation_case{"prefixed strings", "s = u8\"k<<<1,1>>>()\"; w = LR\"(<<<)\";",
                         "s = u8\"k<<<1,1>>>()\"; w = LR\"(<<<)\";"},
        translation_case{"comments", "// k<<<1,1>>>();\n/* extern __shared__ float a[]; __noinline__ */\n",
                         "// k<<<1,1>>>();\n/* extern __shared__ float a[]; __noinline__ */\n"},
        translation_case{"preprocessor lines", "#include <a<<<b>>>(c)>\n#error k<<<1,1>>>() don't\n",
                         "#include <a<<<b>>>(c)>\n#error k<<<1,1>>>() don't\n"},
        translation_case{"digit separators are no character literals", "n = 1'000; k<<<1, 1>>>(n);",
                         "n = 1'000; " + launch + "k" + config + "1, 1), n);"},
        translation_case{"carriage returns", "int a;\r\nk<<<1,\r\n 1>>>(0);\r\n",
                         "int a;\r\n" + launch + "k" + config + "1,\r\n 1), " + zero + ");\r\n"}));

INSTANTIATE_TEST_SUITE_P(
    SharedMemory, TranslateCases,
    testing::Values(
        translation_case{"extern __shared__ in a kernel", "__global__ void k() { extern __shared__ float s[]; }",
                         "__global__ void k() { (void)::qircu_hostrt::kernel_registered<static_cast<void (*)()>(&k)>;"
                         " float* const s = static_cast<float*>" + shared_memory + "; }"},
        translation_case{"alignment and qualifiers in any order",
                         "void k() {\n  extern volatile __shared__ __align__(16) unsigned char s[];\n"
                         "  __shared__ extern alignas(8) const double d[];\n}",
                         "void k() {\n  volatile unsigned char* const s = static_cast<volatile unsigned char*>" +
                             shared_memory + ";\n  const double* const d = static_cast<const double*>" + shared_memory +
                             ";\n}"},
        translation_case{"template element type", "template <class T> void k() { extern __shared__ T s[]; }",
                         "template <class T> void k() { T* const s = static_cast<T*>" + shared_memory + "; }"},
        translation_case{"over several lines", "void k() { extern __shared__\n  float\n  s[]; int x; }",
                         "void k() { float* const s = static_cast<float*>" + shared_memory + ";\n\n int x; }"},
        translation_case{"in a lambda at namespace scope", "auto f = [] { extern __shared__ int s[]; };",
                         "auto f = [] { int* const s = static_cast<int*>" + shared_memory + "; };"},
        translation_case{"at namespace scope", "extern __shared__ __align__(16) float s[];",
                         "static ::qircu_hostrt::dynamic_shared_array<float> s;"},
        translation_case{"in a namespace after a struct and a function",
                         "namespace a { struct alignas(8) S { void f() {} }; void g() {}\n"
                         "extern __shared__ alignas(16) ::ns::T<int> s[]; }",
                         "namespace a { struct alignas(8) S { void f() {} }; void g() {}\n"
                         "static ::qircu_hostrt::dynamic_shared_array<::ns::T<int>> s; }"},
        translation_case{"in extern \"C\"", "extern \"C\" { extern __shared__ volatile int s[]; }",
                         "extern \"C\" { static ::qircu_hostrt::dynamic_shared_array<volatile int> s; }"},
        translation_case{"in a function taking a struct", "void k(struct S* p) { extern __shared__ int s[]; }",
                         "void k(struct S* p) { int* const s = static_cast<int*>" + shared_memory + "; }"},
        translation_case{"in a macro without its semicolon", "#define SMEM(T, n) extern __shared__ T n[]\n",
                         "#define SMEM(T, n) T* const n = static_cast<T*>" + shared_memory + "\n"},
        translation_case{"two-dimensional in a kernel", "void k() { extern __shared__ float tile[][TILE + 1]; }",
                         "void k() { float (* const tile)[TILE+1] = static_cast<float (*)[TILE+1]>" + shared_memory +
                             "; }"},
        translation_case{"three-dimensional at namespace scope", "extern __shared__ const int cube[][2][N];",
                         "static ::qircu_hostrt::dynamic_shared_array<const int[2][N]> cube;"},
        translation_case{"static __shared__ stays", "void k() { __shared__ float t[16][16]; }",
                         "void k() { __shared__ float t[16][16]; }"},
        translation_case{"__shared__ alignas", "void k() { __shared__ alignas(16) float t[4]; }",
                         "void k() { alignas(16) __shared__ float t[4]; }"},
        translation_case{"__noinline__", "__noinline__ __device__ int f();\nvoid g() __attribute__((__noinline__));",
                         "__attribute__((noinline)) __device__ int f();\nvoid g() __attribute__((__noinline__));"},
        translation_case{"unrolling hints vanish, other pragmas stay",
                         "#pragma unroll\nfor (;;) {}\n#  pragma unroll 4\n#pragma unrolled\n#pragma once\n",
                         "\nfor (;;) {}\n\n#pragma unrolled\n#pragma once\n"},
        translation_case{"an unrolling hint inside a macro stays code of the macro",
                         "#define LOOP _Pragma(\"unroll\") for (;;) {}\n",
                         "#define LOOP _Pragma(\"unroll\") for (;;) {}\n"}));

const std::string arch_on = "\n#define __CUDA_ARCH__ QIRCU_HOSTRT_CUDA_ARCH\n#line ";
const std::string arch_off = "\n#undef __CUDA_ARCH__\n#line ";

INSTANTIATE_TEST_SUITE_P(
    DeviceCode, TranslateCases,
    testing::Values(
        translation_case{"a device function's guard sees the architecture",
                         "__device__ int f() {\n#if __CUDA_ARCH__ >= 700\n  return 1;\n#endif\n  return 0;\n}\n",
                         "__device__ int f() {" + arch_on + "1 \"k.cu\"\n\n#if __CUDA_ARCH__ >= 700\n  return 1;\n"
                             "#endif\n  return 0;\n" + arch_off + "6 \"k.cu\"\n}\n"},
        translation_case{"a kernel naming it in code, after its registration",
                         "__global__ void k(int* p) { *p = __CUDA_ARCH__; }",
                         "__global__ void k(int* p) { (void)::qircu_hostrt::kernel_registered<static_cast<void (*)("
                         "int* p)>(&k)>;" + arch_on + "1 \"k.cu\"\n *p = __CUDA_ARCH__; " + arch_off +
                             "1 \"k.cu\"\n}"},
        translation_case{"a device member function, braces nested inside",
                         "struct S { __device__ void f() { if (x) { y(); }\n#ifdef __CUDA_ARCH__\n#endif\n } };",
                         "struct S { __device__ void f() {" + arch_on + "1 \"k.cu\"\n if (x) { y(); }\n"
                             "#ifdef __CUDA_ARCH__\n#endif\n " + arch_off + "4 \"k.cu\"\n} };"},
        translation_case{"host and device functions keep the host's view",
                         "__host__ __device__ int f() {\n#ifdef __CUDA_ARCH__\n#endif\n}\n",
                         "__host__ __device__ int f() {\n#ifdef __CUDA_ARCH__\n#endif\n}\n"},
        translation_case{"host functions and namespace scope keep it undefined",
                         "#if __CUDA_ARCH__\n#endif\nint f() { return __CUDA_ARCH__; }\n",
                         "#if __CUDA_ARCH__\n#endif\nint f() { return __CUDA_ARCH__; }\n"},
        translation_case{"device variables' initializers are no bodies",
                         "__device__ int table[] = {__CUDA_ARCH__};", "__device__ int table[] = {__CUDA_ARCH__};"},
        translation_case{"a device function that does not name it is unchanged",
                         "__device__ int g() { return 1; }", "__device__ int g() { return 1; }"}));

struct error_case {
    const char* what;
    std::string source;
    std::string error;
};

void PrintTo(const error_case& c, std::ostream* os) { *os << c.what; }

class TranslateErrors : public testing::TestWithParam<error_case> {};

TEST_P(TranslateErrors, StopWithTheFileAndLine) {
    const auto translated = translate_source(GetParam().source, "dir/k.cu");
    EXPECT_FALSE(translated.translated);
    EXPECT_EQ(translated.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Unreadable, TranslateErrors,
    testing::Values(
        error_case{"no closer", "int a;\nk<<<1, 1>(x);\n", "dir/k.cu:2: <<< without a matching >>> and argument list"},
        error_case{"closer without arguments", "\n\nk<<<1, 1>>>;", "dir/k.cu:3: <<< without a matching >>> and argument list"},
        error_case{"unterminated argument list", "k<<<1, 1>>>(a, b;\n", "dir/k.cu:1: the launch's argument list is not closed"},
        error_case{"argument list left open at the end", "k<<<1, 1>>>(a,\n", "dir/k.cu:1: the launch's argument list is not closed"},
        error_case{"launch leaving its macro", "#define L(k) k<<<1, 1>>>(\nx);\n",
                   "dir/k.cu:1: the launch's argument list is not closed"},
        error_case{"no kernel", "\n<<<1, 1>>>(x);", "dir/k.cu:2: cannot find the kernel launched by <<<"},
        error_case{"member as the kernel", "void f() { o.k<<<1, 1>>>(x); p->k<<<1, 1>>>(x); }",
                   "dir/k.cu:1: cannot find the kernel launched by <<<"},
        error_case{"unbalanced template arguments", "void f() { k>  <<<1, 1>>>(x); }",
                   "dir/k.cu:1: cannot find the kernel launched by <<<"},
        error_case{"extern __shared__ with a size", "void k() {\n extern __shared__ float s[4]; }",
                   "dir/k.cu:2: cannot read this extern __shared__ declaration"},
        error_case{"extern __shared__ with a size before an empty extent",
                   "void k() { extern __shared__ float s[4][]; }",
                   "dir/k.cu:1: cannot read this extern __shared__ declaration"},
        error_case{"extern __shared__ with two empty extents", "void k() { extern __shared__ float s[][]; }",
                   "dir/k.cu:1: cannot read this extern __shared__ declaration"},
        error_case{"two extern __shared__ declarators", "void k() { extern __shared__ float s[], t[]; }",
                   "dir/k.cu:1: cannot read this extern __shared__ declaration"},
        error_case{"extern __shared__ with an initializer", "void k() { extern __shared__ float s[] = {}; }",
                   "dir/k.cu:1: cannot read this extern __shared__ declaration"},
        error_case{"extern __shared__ in a class", "struct S {\n extern __shared__ float s[]; };",
                   "dir/k.cu:2: extern __shared__ in a class"},
        error_case{"unterminated comment", "int a;\n/* k<<<", "dir/k.cu:2: unterminated comment"},
        error_case{"unterminated raw string", "\ns = R\"x(abc)\";", "dir/k.cu:2: unterminated raw string literal"}));

/// Names the quoted includes of a.cuh and sub/b.h by paths of their own, keeps the others.
std::string resolve(const std::string& name) {
    if (name == "a.cuh") return "/copies/a.cuh";
    if (name == "sub/b.h") return "/copies/1/b.h";
    return {};
}

TEST(TranslateIncludes, NameTheQuotedIncludesThatTheResolverNamesAndNothingElse) {
    const std::string source =
        "#include \"a.cuh\"\n"
        "  #  include \"sub/b.h\" // kept comment\n"
        "#include <a.cuh>\n"
        "#include \"c.h\"\n"
        "#include_next \"a.cuh\"\n"
        "#define NAME \"a.cuh\"\n"
        "#include NAME\n"
        "const char* s = \"#include \\\"a.cuh\\\"\";\n";
    const auto translated = translate_source(source, "k.cu", resolve);
    ASSERT_TRUE(translated.translated) << translated.error;
    EXPECT_EQ(translated.text,
              prologue + "#line 1 \"k.cu\"\n"
              "#include \"/copies/a.cuh\"\n"
              "  #  include \"/copies/1/b.h\" // kept comment\n"
              "#include <a.cuh>\n"
              "#include \"c.h\"\n"
              "#include_next \"a.cuh\"\n"
              "#define NAME \"a.cuh\"\n"
              "#include NAME\n"
              "const char* s = \"#include \\\"a.cuh\\\"\";\n");
}

TEST(TranslateIncludes, IncludedFilesAreTranslatedAfterOnlyALineBackToTheOriginal) {
    const auto translated = translate_included("#include \"a.cuh\"\nk<<<1, 1>>>(p);\n", "dir/h.cuh", resolve);
    ASSERT_TRUE(translated.translated) << translated.error;
    EXPECT_EQ(translated.text,
              "#line 1 \"dir/h.cuh\"\n#include \"/copies/a.cuh\"\n" + launch + "k" + config + "1, 1), p);\n");
}

TEST(TranslateIncludes, IncludedFilesStopWithTheirOwnFileAndLine) {
    const auto translated = translate_included("\nobj.k<<<1, 1>>>(p);\n", "dir/h.cuh", resolve);
    EXPECT_FALSE(translated.translated);
    EXPECT_EQ(translated.error, "dir/h.cuh:2: cannot find the kernel launched by <<<");
}

}  // namespace
