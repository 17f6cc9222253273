// The leak check's record of live resources, keyed by kind and handle.
#include "check_leak.hpp"

#include "state.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qircu_hostrt {
namespace {

struct made_resource {
    std::size_t bytes;
    int device;
    const char* api;
    const void* caller;
    unsigned long long order;  // reports follow the order of making
};

struct leak_records {
    std::mutex mutex;
    std::map<std::pair<tracked, std::uintptr_t>, made_resource> live;
    unsigned long long made = 0;
};

// Never destroyed: the exit handler reads it after static destructors ran.
leak_records& records() {
    static leak_records& r = *new leak_records;
    return r;
}

const char* kind_name(tracked kind) {
    switch (kind) {
        case tracked::memory:
            return "device memory";
        case tracked::stream:
            return "stream";
        case tracked::event:
            return "event";
        case tracked::graph:
            return "graph";
        case tracked::graph_exec:
            return "executable graph";
        case tracked::texture:
            return "texture object";
        case tracked::surface:
            return "surface object";
    }
    return "resource";
}

std::string leak_report(tracked kind, std::uintptr_t handle, const made_resource& r) {
    char head[160];
    if (kind == tracked::memory)
        std::snprintf(head, sizeof head, "Leaked %zu bytes at 0x%zx on device %d, made by %s", r.bytes,
                      static_cast<std::size_t>(handle), r.device, r.api);
    else
        std::snprintf(head, sizeof head, "Leaked %s 0x%zx on device %d, made by %s", kind_name(kind),
                      static_cast<std::size_t>(handle), r.device, r.api);
    return std::string(head) + "\n    " + describe_caller(r.caller);
}

}  // namespace

void note_made(tracked kind, std::uintptr_t handle, std::size_t bytes, const char* api, const void* caller) {
    leak_records& r = records();
    const int device = current_device();
    caller = user_caller(caller);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live[{kind, handle}] = made_resource{bytes, device, api, caller, r.made++};
}

void note_gone(tracked kind, std::uintptr_t handle) {
    leak_records& r = records();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.erase({kind, handle});
}

void report_leaks(int device) {
    std::map<unsigned long long, std::string> reports;
    std::size_t bytes = 0, allocations = 0;
    {
        leak_records& r = records();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto it = r.live.begin(); it != r.live.end();) {
            if (device >= 0 && it->second.device != device) {
                ++it;
                continue;
            }
            reports.emplace(it->second.order, leak_report(it->first.first, it->first.second, it->second));
            if (it->first.first == tracked::memory) {
                bytes += it->second.bytes;
                ++allocations;
            }
            it = r.live.erase(it);
        }
    }
    for (const auto& report : reports) report_check_error(report.second);
    if (reports.empty()) return;
    report_check_note("LEAK SUMMARY: " + std::to_string(bytes) + " bytes leaked in " + std::to_string(allocations) +
                      " allocations, " + std::to_string(reports.size() - allocations) + " other resources");
}

void reset_leak_records() {
    leak_records& r = records();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.clear();
}

}  // namespace qircu_hostrt
