// The checks a run asks for in QIRCU_CHECK, a comma-separated list of names
// (QIRCU_CHECK=initcheck), and the test control that overrides them.
#include "state.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qircu_hostrt {

bool check_requested(const char* name) {
    const char* list = std::getenv("QIRCU_CHECK");
    if (list == nullptr) return false;
    const std::size_t length = std::strlen(name);
    for (const char* item = list; *item != '\0';) {
        const char* end = std::strchr(item, ',');
        const std::size_t item_length = end != nullptr ? std::size_t(end - item) : std::strlen(item);
        if (item_length == length && std::strncmp(item, name, length) == 0) return true;
        if (end == nullptr) break;
        item = end + 1;
    }
    return false;
}

namespace {

// -1: as QIRCU_CHECK says; 0 or 1: as a test control set it.
std::atomic<int> poison_override{-1};

}  // namespace

bool poison_fresh_memory() {
    static const bool requested = check_requested("initcheck");
    const int forced = poison_override.load(std::memory_order_relaxed);
    return forced < 0 ? requested : forced != 0;
}

void reset_checks() { poison_override.store(-1, std::memory_order_relaxed); }

void set_fresh_memory_poison(bool poison) { poison_override.store(poison ? 1 : 0, std::memory_order_relaxed); }

}  // namespace qircu_hostrt
