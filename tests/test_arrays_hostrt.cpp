// cuarray and curarray seen through the CPU stand-in's controls: status codes
// under injected faults, allocation accounting, runtime calls and devices.
#include "fault_sweep.hpp"
#include "prepared_curarray.hpp"
#include "qircu_cudafunctions.hpp"
#include "qircu_hostrt_control.hpp"
#include "qircu_test_support.hpp"
#include "qircuarray.hpp"
#include "qircurarray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using qircu_hostrt::runtime_call;
using qircu_test::capture_stdout;
using qircuda::cuarray;
using qircuda::curarray;

std::size_t runtime_calls() {
    return qircu_hostrt::call_count(runtime_call::malloc) + qircu_hostrt::call_count(runtime_call::free) +
           qircu_hostrt::call_count(runtime_call::memcpy) + qircu_hostrt::call_count(runtime_call::launch);
}

std::size_t live() { return qircu_hostrt::live_allocations().count; }

class Arrays : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override {
        EXPECT_EQ(live(), 0u) << "device memory outlived the scenario";
        qircu_hostrt::reset();
    }
};

cuarray<float> three_floats() {
    cuarray<float> q;
    q.resize(3);
    q.data[0] = 1;
    q.data[1] = 2;
    q.data[2] = 3;
    return q;
}

struct send_fault {
    runtime_call kind;
    int nth;
    bool empty_object;
    int status;
    bool image_left;
};

TEST_F(Arrays, EveryStatusOfDeviceSendOverwrite) {
    const std::vector<send_fault> faults = {
        {runtime_call::malloc, 1, false, -1, false}, {runtime_call::malloc, 2, false, -2, false},
        {runtime_call::memcpy, 2, false, -3, true},  {runtime_call::malloc, 1, true, -4, false},
        {runtime_call::memcpy, 1, false, -5, false}, {runtime_call::memcpy, 1, true, -5, false},
    };
    for (const send_fault& f : faults) {
        cuarray<float> q = f.empty_object ? cuarray<float>() : three_floats();
        cuarray<float>* image = nullptr;
        qircu_hostrt::inject_fault(f.kind, f.nth, cudaErrorMemoryAllocation);
        EXPECT_EQ(q._device_send_overwrite(&image), f.status);
        EXPECT_EQ(image != nullptr, f.image_left) << f.status;
        q.device_free(&image);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(live(), 0u) << "status " << f.status;
        cudaGetLastError();
    }
}

TEST_F(Arrays, SendingTwiceReleasesTheFirstImage) {
    cuarray<float> q = three_floats();
    cuarray<float>* image = nullptr;
    ASSERT_EQ(q._device_send_overwrite(&image), 1);
    EXPECT_EQ(live(), 2u);
    const std::size_t frees = qircu_hostrt::call_count(runtime_call::free);
    ASSERT_EQ(q._device_send_overwrite(&image), 1);
    EXPECT_EQ(live(), 2u);
    EXPECT_EQ(qircu_hostrt::call_count(runtime_call::free) - frees, 2u);
    q.device_free(&image);

    cuarray<float> empty;
    ASSERT_EQ(empty._device_send_overwrite(&image), 1);
    EXPECT_EQ(live(), 1u) << "an empty object's image has no element array";
    empty.device_free(&image);
}

TEST_F(Arrays, DeviceFreeOfANullVariableMakesNoRuntimeCall) {
    cuarray<float> q;
    cuarray<float>* image = nullptr;
    const std::size_t before = runtime_calls();
    q.device_free(&image);
    EXPECT_EQ(runtime_calls(), before);
}

TEST_F(Arrays, CuarraySelfTestSurvivesEveryFault) {
    const qircu_test::call_tally calls = qircu_test::count_calls([] { capture_stdout(qircuda::test_cuarray); });
    ASSERT_GT(calls.total(), 0u);
    std::string out;
    qircu_test::for_each_fault(
        calls, cudaErrorMemoryAllocation, [] { qircu_hostrt::reset(); },
        [&] { out = capture_stdout(qircuda::test_cuarray); },
        [&](runtime_call kind, std::size_t) {
            EXPECT_EQ(out.rfind("q1.length=100\nerror: res=", 0), 0u) << out;
            cudaGetLastError();
            // A failed read of the image in device_free cannot find the element array.
            if (kind != runtime_call::memcpy) {
                EXPECT_EQ(live(), 0u) << out;
            }
        });
    qircu_hostrt::reset();
}

using prepared = qircu_test::prepared_curarray;

TEST_F(Arrays, CurarrayHostOnlyOperationsMakeNoRuntimeCall) {
    const std::size_t before = runtime_calls();
    {
        prepared p(5, 3);
        qircuda::curarray_resize(&p.a, 2, 7);
        EXPECT_EQ(qircuda::curarray_push(&p.a), qircuda::curarray_no_device_image);
        EXPECT_EQ(qircuda::curarray_pull(&p.a), qircuda::curarray_no_device_image);
        EXPECT_EQ(qircuda::curarray_device_delete(&p.a), qircuda::curarray_nothing_to_delete);
    }  // free of an array never sent
    EXPECT_EQ(runtime_calls(), before);
}

// Pull's checkpoint labels are its fixed output: each names where the error arose.
TEST_F(Arrays, PullLabelsEachCheckpoint) {
    struct checkpoint {
        const char* what;
        int failing_copy;  // 0: an error already pending when pull starts
        const char* expected;
    };
    const checkpoint checkpoints[] = {
        {"an error left by the caller", 0, "dbg1 :invalid device ordinal\n"},
        {"the image", 1, "dbg2 :invalid argument\n"},
        {"the address table", 2, "dbg3 :invalid argument\n"},
        {"the size table", 3, "dbg3 :invalid argument\n"},
        {"element 1's items", 5, "1 dbg 3 :invalid argument\n"},
    };
    for (const checkpoint& c : checkpoints) {
        prepared p(3, 3);
        qircuda::curarray_device_send(&p.a);
        if (c.failing_copy == 0)
            cudaSetDevice(-1);
        else
            qircu_hostrt::inject_fault(runtime_call::memcpy, c.failing_copy, cudaErrorInvalidValue);
        EXPECT_EQ(capture_stdout([&] { qircuda::curarray_pull(&p.a); }), c.expected) << c.what;
        qircu_hostrt::inject_fault(runtime_call::memcpy, 0, cudaSuccess);
        qircuda::curarray_device_delete(&p.a);
        cudaGetLastError();
    }
}

TEST_F(Arrays, SecondDeviceDeleteDoesNothing) {
    prepared p(3, 2);
    qircuda::curarray_device_send(&p.a);
    EXPECT_EQ(qircuda::curarray_device_delete(&p.a), 1);
    EXPECT_EQ(live(), 0u);
    const std::size_t before = runtime_calls();
    EXPECT_EQ(qircuda::curarray_device_delete(&p.a), qircuda::curarray_nothing_to_delete);
    EXPECT_EQ(runtime_calls(), before);
}

TEST_F(Arrays, PushReallocatesExactlyTheResizedElements) {
    prepared p(10, 4);
    qircuda::curarray_device_send(&p.a);
    EXPECT_EQ(live(), 10u + 3u);
    qircuda::curarray_resize(&p.a, 1, 6);
    qircuda::curarray_resize(&p.a, 5, 2);
    qircuda::curarray_resize(&p.a, 8, 0);
    const std::size_t mallocs = qircu_hostrt::call_count(runtime_call::malloc);
    const std::size_t copies = qircu_hostrt::call_count(runtime_call::memcpy);
    EXPECT_EQ(qircuda::curarray_push(&p.a), 1);
    EXPECT_EQ(qircu_hostrt::call_count(runtime_call::malloc) - mallocs, 2u);
    // Six fixed transfers and one per element that has items.
    EXPECT_EQ(qircu_hostrt::call_count(runtime_call::memcpy) - copies, 6u + 9u);
    EXPECT_EQ(live(), 9u + 3u);

    const std::size_t pull_copies = qircu_hostrt::call_count(runtime_call::memcpy);
    EXPECT_EQ(qircuda::curarray_pull(&p.a), 1);
    EXPECT_EQ(qircu_hostrt::call_count(runtime_call::memcpy) - pull_copies, 3u + 9u);
}

TEST_F(Arrays, TransfersWorkOnTheArraysDeviceAndRestoreTheCallers) {
    qircu_hostrt::set_device_count(2);
    prepared p(4, 3);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    qircuda::curarray_device_send(&p.a);
    EXPECT_EQ(p.a.device, 1);
    EXPECT_EQ(qircu_hostrt::live_allocations(1).count, 4u + 3u);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);

    const std::vector<std::pair<const char*, std::function<int()>>> operations = {
        {"push", [&] { return qircuda::curarray_push(&p.a); }},
        {"pull", [&] { return qircuda::curarray_pull(&p.a); }},
        {"device_delete", [&] { return qircuda::curarray_device_delete(&p.a); }},
    };
    for (const auto& op : operations) {
        if (std::string(op.first) == "push") qircuda::curarray_resize(&p.a, 0, 9);  // forces an allocation
        EXPECT_EQ(op.second(), 1) << op.first;
        int current = -1;
        cudaGetDevice(&current);
        EXPECT_EQ(current, 0) << op.first << " restores the caller's device";
        EXPECT_EQ(qircu_hostrt::live_allocations(0).count, 0u) << op.first << " works on device 1 only";
    }
    EXPECT_EQ(qircu_hostrt::live_allocations(1).count, 0u);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Arrays, SelfTestOnTheOtherDeviceRestoresIt) {
    qircu_hostrt::set_device_count(2);
    cudaSetDevice(1);
    const std::string out = capture_stdout(qircuda::test_qircurarray1);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 11);
    int current = -1;
    cudaGetDevice(&current);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
}

// Counts the calls that `scenario` makes, then runs it once per call with
// that call failing. `check` sees the printed text of each run.
void sweep_faults(const std::function<void()>& scenario,
                  const std::function<void(runtime_call, std::size_t, const std::string&)>& check) {
    qircu_hostrt::reset();
    const qircu_test::call_tally calls = qircu_test::count_calls(scenario);
    std::string out;
    qircu_test::for_each_fault(
        calls, cudaErrorMemoryAllocation, [] { qircu_hostrt::reset(); }, [&] { out = capture_stdout(scenario); },
        [&](runtime_call kind, std::size_t n) {
            check(kind, n, out);
            cudaGetLastError();
        });
    qircu_hostrt::reset();
}

TEST_F(Arrays, CurarrayLifecycleLeaksNothingWhenACallFails) {
    const auto lifecycle = [] {
        prepared p(6, 2);
        qircuda::curarray_device_send(&p.a);
        qircuda::cuda_errortrap("send");
        qircuda::curarray_resize(&p.a, 1, 5);
        qircuda::curarray_resize(&p.a, 2, 0);
        qircuda::curarray_push(&p.a);
        qircuda::curarray_pull(&p.a);
        qircuda::curarray_device_delete(&p.a);
        qircuda::cuda_errortrap("delete");
    };
    std::size_t failures = 0;
    sweep_faults(lifecycle, [&](runtime_call kind, std::size_t n, const std::string& out) {
        ++failures;
        EXPECT_NE(out.find(" :"), std::string::npos) << "call " << n << " failed silently";
        // A failed read of the image in device_delete loses the device tables'
        // addresses, which only the image holds.
        if (kind != runtime_call::memcpy || out.find("delete :") == std::string::npos) {
            EXPECT_EQ(live(), 0u) << "call " << n << ": " << out;
        }
    });
    EXPECT_GT(failures, 20u);
}

TEST_F(Arrays, CurarraySelfTestSurvivesEveryFault) {
    const std::string clean = capture_stdout(qircuda::test_qircurarray1);
    sweep_faults([] { qircuda::test_qircurarray1(); },
                 [&](runtime_call, std::size_t n, const std::string& out) {
                     EXPECT_EQ(out.rfind("test_qircurarray1:\n", 0), 0u) << n;
                     EXPECT_NE(out, clean) << "call " << n << " failed silently";
                 });
}

}  // namespace
