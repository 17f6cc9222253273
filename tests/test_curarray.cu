// curarray lifecycle, transfers and its self-test, through the runtime subset
// only.
#include "prepared_curarray.hpp"
#include "qircu_test_support.hpp"
#include "qircurarray.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using qircu_test::capture_stdout;
using qircuda::curarray;

using prepared_array = qircu_test::prepared_curarray;

// The device image and its two device tables, read back.
struct device_side {
    int device = 0, N = 0;
    std::vector<int> sizes;
    std::vector<int*> addresses;
    int* size_table = nullptr;
    int** address_table = nullptr;
};

device_side read_device_side(const curarray<int>& a) {
    curarray<int> image;
    cudaMemcpy(&image, a.devptr, sizeof image, cudaMemcpyDeviceToHost);
    device_side d;
    d.device = image.device;
    d.N = image.N;
    d.sizes.resize(image.N);
    d.addresses.resize(image.N);
    cudaMemcpy(d.sizes.data(), image.sizes, image.N * sizeof(int), cudaMemcpyDeviceToHost);
    cudaMemcpy(d.addresses.data(), image.devarrays, image.N * sizeof(int*), cudaMemcpyDeviceToHost);
    d.size_table = image.sizes;
    d.address_table = image.devarrays;
    return d;
}

std::vector<int> device_items(int* address, int n) {
    std::vector<int> items(n);
    cudaMemcpy(items.data(), address, n * sizeof(int), cudaMemcpyDeviceToHost);
    return items;
}

TEST(CurArray, ConstructedEmpty) {
    const curarray<int> a;
    EXPECT_EQ(a.device, -1);
    EXPECT_EQ(a.devptr, nullptr);
    EXPECT_EQ(a.N, 0);
    EXPECT_EQ(a.sizes, nullptr);
    EXPECT_EQ(a.hostarrays, nullptr);
    EXPECT_EQ(a.devarrays, nullptr);
    EXPECT_EQ(sizeof(curarray<int>), 48u);
}

TEST(CurArray, ResizeRules) {
    prepared_array p(4);
    qircuda::curarray_resize(&p.a, 0, 3);
    EXPECT_EQ(p.items(0), (std::vector<int>{0, 0, 0}));
    p.a.hostarrays[0][0] = 5;
    p.a.hostarrays[0][2] = 7;
    int* storage = p.a.hostarrays[0];
    qircuda::curarray_resize(&p.a, 0, 3);
    EXPECT_EQ(p.a.hostarrays[0], storage) << "same size: nothing changes";
    qircuda::curarray_resize(&p.a, 0, 5);
    EXPECT_EQ(p.items(0), (std::vector<int>{5, 0, 7, 0, 0}));
    qircuda::curarray_resize(&p.a, 0, 2);
    EXPECT_EQ(p.items(0), (std::vector<int>{5, 0}));
    qircuda::curarray_resize(&p.a, 0, 0);
    EXPECT_EQ(p.a.hostarrays[0], nullptr);
    EXPECT_EQ(p.a.sizes[0], 0);
    for (int index : {-1, 4, 100}) qircuda::curarray_resize(&p.a, index, 3);
    qircuda::curarray_resize(&p.a, 1, -2);
    EXPECT_EQ(p.a.sizes[1], 0);
    qircuda::curarray_resize<int>(nullptr, 0, 1);
}

TEST(CurArray, SendBindsAndCopiesEveryElement) {
    prepared_array p(3);
    qircuda::curarray_resize(&p.a, 0, 2);
    qircuda::curarray_resize(&p.a, 2, 3);
    p.a.hostarrays[2][1] = 41;
    int device = -2;
    cudaGetDevice(&device);
    qircuda::curarray_device_send(&p.a);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(p.a.device, device);
    ASSERT_NE(p.a.devptr, nullptr);
    const device_side d = read_device_side(p.a);
    EXPECT_EQ(d.N, 3);
    EXPECT_EQ(d.device, device);
    EXPECT_EQ(d.sizes, (std::vector<int>{2, 0, 3}));
    EXPECT_EQ(d.addresses[0], p.a.devarrays[0]);
    EXPECT_EQ(d.addresses[1], nullptr);
    EXPECT_EQ(device_items(d.addresses[2], 3), (std::vector<int>{0, 41, 0}));
}

TEST(CurArray, PushFollowsHostResizes) {
    prepared_array p(4);
    for (int i = 0; i < 4; ++i) qircuda::curarray_resize(&p.a, i, 2);
    qircuda::curarray_device_send(&p.a);
    int* unchanged = p.a.devarrays[0];
    qircuda::curarray_resize(&p.a, 1, 5);
    qircuda::curarray_resize(&p.a, 2, 0);
    p.a.hostarrays[1][4] = 9;
    p.a.hostarrays[0][1] = 3;
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(qircuda::curarray_push(&p.a), 1); }), "");
    const device_side d = read_device_side(p.a);
    EXPECT_EQ(d.sizes, (std::vector<int>{2, 5, 0, 2}));
    EXPECT_EQ(p.a.devarrays[0], unchanged) << "an element of unchanged size is copied in place";
    EXPECT_EQ(p.a.devarrays[2], nullptr);
    EXPECT_EQ(d.addresses[2], nullptr);
    EXPECT_EQ(d.addresses[1], p.a.devarrays[1]);
    EXPECT_EQ(device_items(d.addresses[1], 5), (std::vector<int>{0, 0, 0, 0, 9}));
    EXPECT_EQ(device_items(d.addresses[0], 2), (std::vector<int>{0, 3}));
}

TEST(CurArray, PullAdoptsSizesAndAddressesFromTheDevice) {
    prepared_array p(3);
    for (int i = 0; i < 3; ++i) qircuda::curarray_resize(&p.a, i, 2);
    qircuda::curarray_device_send(&p.a);
    device_side d = read_device_side(p.a);

    // The device side gives element 1 new storage of three items and takes
    // element 2's items away.
    int* replacement = nullptr;
    const int items[3] = {4, 5, 6};
    cudaMalloc(&replacement, sizeof items);
    cudaMemcpy(replacement, items, sizeof items, cudaMemcpyHostToDevice);
    cudaFree(d.addresses[1]);
    cudaFree(d.addresses[2]);
    d.sizes[1] = 3;
    d.addresses[1] = replacement;
    d.sizes[2] = 0;
    d.addresses[2] = nullptr;
    cudaMemcpy(d.size_table, d.sizes.data(), 3 * sizeof(int), cudaMemcpyHostToDevice);
    cudaMemcpy(d.address_table, d.addresses.data(), 3 * sizeof(int*), cudaMemcpyHostToDevice);

    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(qircuda::curarray_pull(&p.a), 1); }), "");
    EXPECT_EQ(p.a.sizes[1], 3);
    EXPECT_EQ(p.items(1), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(p.a.devarrays[1], replacement);
    EXPECT_EQ(p.a.sizes[2], 0);
    EXPECT_EQ(p.a.hostarrays[2], nullptr);
    EXPECT_EQ(p.a.devarrays[2], nullptr);
    EXPECT_EQ(p.items(0), (std::vector<int>{0, 0}));
}

TEST(CurArray, DeviceDeleteUnbindsAndKeepsTheHostSide) {
    prepared_array p(2);
    qircuda::curarray_resize(&p.a, 0, 3);
    p.a.hostarrays[0][2] = 8;
    qircuda::curarray_device_send(&p.a);
    EXPECT_EQ(qircuda::curarray_device_delete(&p.a), 1);
    EXPECT_EQ(p.a.device, -1);
    EXPECT_EQ(p.a.devptr, nullptr);
    EXPECT_EQ(p.a.devarrays[0], nullptr);
    EXPECT_EQ(p.a.devarrays[1], nullptr);
    EXPECT_EQ(p.items(0), (std::vector<int>{0, 0, 8}));
    EXPECT_EQ(qircuda::curarray_device_delete(&p.a), qircuda::curarray_nothing_to_delete);
    EXPECT_EQ(qircuda::curarray_device_delete<int>(nullptr), qircuda::curarray_null_array);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(CurArray, PushAndPullNeedADeviceImage) {
    prepared_array p(2);
    EXPECT_EQ(qircuda::curarray_push(&p.a), qircuda::curarray_no_device_image);
    EXPECT_EQ(qircuda::curarray_pull(&p.a), qircuda::curarray_no_device_image);
    EXPECT_EQ(qircuda::curarray_push<int>(nullptr), qircuda::curarray_null_array);
    EXPECT_EQ(qircuda::curarray_pull<int>(nullptr), qircuda::curarray_null_array);
}

TEST(CurArray, EmptyArrayTransfersOnlyTheImage) {
    prepared_array p(0);
    qircuda::curarray_device_send(&p.a);
    ASSERT_NE(p.a.devptr, nullptr);
    EXPECT_EQ(qircuda::curarray_push(&p.a), 1);
    EXPECT_EQ(qircuda::curarray_pull(&p.a), 1);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(CurArray, FreeReleasesEverything) {
    prepared_array p(3);
    qircuda::curarray_resize(&p.a, 1, 4);
    qircuda::curarray_device_send(&p.a);
    qircuda::curarray_free(&p.a);
    EXPECT_EQ(p.a.device, -1);
    EXPECT_EQ(p.a.devptr, nullptr);
    EXPECT_EQ(p.a.sizes, nullptr);
    EXPECT_EQ(p.a.hostarrays, nullptr);
    EXPECT_EQ(p.a.devarrays, nullptr);
    EXPECT_EQ(p.a.N, 0);
    qircuda::curarray_free(&p.a);
}

TEST(CurArray, KernelFillsTheSelfTestsPattern) {
    // The self-test's sequence, stopping before the release to look at the elements.
    prepared_array p(100);
    qircuda::curarray_device_send(&p.a);
    for (int j = 0; j < 100; ++j) qircuda::curarray_resize(&p.a, j, 5);
    qircuda::curarray_push(&p.a);
    qircuda::curarray_pull(&p.a);
    for (int j = 0; j < 100; ++j) qircuda::curarray_resize(&p.a, j, j % 5);
    qircuda::curarray_push(&p.a);
    qircuda::curarray_pull(&p.a);
    QIRCU_LAUNCH(qircuda::test_qircurarray1_kf1, dim3(128, 1, 1), dim3(1, 1, 1), p.a.devptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    qircuda::curarray_pull(&p.a);
    EXPECT_EQ(p.items(7), (std::vector<int>{0, 1}));
    EXPECT_EQ(p.a.sizes[10], 0);
    EXPECT_EQ(p.a.hostarrays[10], nullptr);
    EXPECT_EQ(p.items(99), (std::vector<int>{0, 1, 2, 3}));
}

TEST(CurArraySelfTest, PrintsTheSizesTwice) {
    int before = -1, after = -2;
    cudaGetDevice(&before);
    EXPECT_EQ(capture_stdout(qircuda::test_qircurarray1),
              "test_qircurarray1:\n"
              "array[0], size 5\n"
              "array[1], size 5\n"
              "array[2], size 5\n"
              "array[3], size 5\n"
              "array[4], size 5\n"
              "array[0], size 0\n"
              "array[1], size 1\n"
              "array[2], size 2\n"
              "array[3], size 3\n"
              "array[4], size 4\n");
    cudaGetDevice(&after);
    EXPECT_EQ(after, before);
}

}  // namespace
