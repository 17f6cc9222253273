// The translation's registration of kernels by address, text in and text out.
#include "translate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using qircu_hostrt::translation::translate_source;

const std::string header = "#include <cuda_runtime.h>\n#define __CUDACC__ 1\n#line 1 \"k.cu\"\n";

std::string registered(const std::string& kernel) {
    return " (void)::qircu_hostrt::kernel_registered<" + kernel + ">;";
}

TEST(TranslateKernels, EveryKernelDefinitionNamesItselfForRegistration) {
    const struct {
        const char* what;
        std::string source;
        std::string expected;
    } cases[] = {
        {"a kernel", "__global__ void k(float* v, int n) { v[0] = n; }",
         "__global__ void k(float* v, int n) {" + registered("static_cast<void (*)(float* v, int n)>(&k)") +
             " v[0] = n; }"},
        {"no parameters, qualifiers before", "static __global__ void k() {}",
         "static __global__ void k() {" + registered("static_cast<void (*)()>(&k)") + "}"},
        {"launch bounds and a comment in the parameters",
         "__global__ void __launch_bounds__(256, 2) k(const float* /* in */ a,\n    float* __restrict__ b) {}",
         "__global__ void __launch_bounds__(256, 2) k(const float* /* in */ a,\n    float* __restrict__ b) {" +
             registered("static_cast<void (*)(const float* a, float* __restrict__ b)>(&k)") + "}"},
        {"a template", "template <typename T, int N = 4> __global__ void k(T* p) {}",
         "template <typename T, int N = 4> __global__ void k(T* p) {" +
             registered("static_cast<void (*)(T* p)>(&k<T, N>)") + "}"},
        {"a template with a pack and a template parameter",
         "template <template <class> class C, class... Ts>\n__global__ void k(C<int> c, Ts... xs) {}",
         "template <template <class> class C, class... Ts>\n__global__ void k(C<int> c, Ts... xs) {" +
             registered("static_cast<void (*)(C<int> c, Ts... xs)>(&k<C, Ts...>)") + "}"},
        {"an explicit specialization", "template <> __global__ void k<float>(float* p) {}",
         "template <> __global__ void k<float>(float* p) {" +
             registered("static_cast<void (*)(float* p)>(&k<float>)") + "}"},
        {"a return type chosen by its template arguments",
         "template <class T>\n__global__ std::enable_if_t<sizeof(T) == 4> k(T* p) {}",
         "template <class T>\n__global__ std::enable_if_t<sizeof(T) == 4> k(T* p) {" +
             registered("static_cast<void (*)(T* p)>(&k<T>)") + "}"},
        {"a default argument names the kernel without its type", "__global__ void k(int n = 3) {}",
         "__global__ void k(int n = 3) {" + registered("&k") + "}"},
        {"in a namespace and extern \"C\"", "namespace a { extern \"C\" { __global__ void k(int) {} } }",
         "namespace a { extern \"C\" { __global__ void k(int) {" + registered("static_cast<void (*)(int)>(&k)") +
             "} } }"},
        {"in a macro", "#define K(name) __global__ void name(int* p) { *p = 1; }\nK(a)\n",
         "#define K(name) __global__ void name(int* p) {" + registered("static_cast<void (*)(int* p)>(&name)") +
             " *p = 1; }\nK(a)\n"},
    };
    for (const auto& c : cases) {
        const auto translated = translate_source(c.source, "k.cu");
        ASSERT_TRUE(translated.translated) << c.what << ": " << translated.error;
        EXPECT_EQ(translated.text, header + c.expected) << c.what;
    }
}

TEST(TranslateKernels, WhatDefinesNoKernelStaysAsItIs) {
    const char* const sources[] = {
        "__global__ void k(int n);",
        "extern __global__ void k(float*), other(int);",
        "struct S { friend __global__ void k(S s) {} };",
        "template <typename = void> __global__ void k() {}",
        "template <size_t> __global__ void k() {}",
        "#define K(n) __global__ void k##n(int) {}\n",
        "__global__ void k(\n#if A\nint a\n#else\nfloat a\n#endif\n) {}",
        "__global__ void (*pointer)(int) = nullptr;",
    };
    for (const char* source : sources) {
        const auto translated = translate_source(source, "k.cu");
        ASSERT_TRUE(translated.translated) << source << ": " << translated.error;
        EXPECT_EQ(translated.text, header + source);
    }
}

}  // namespace
