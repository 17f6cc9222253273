// A module built with the host backend loads with dlopen and runs its kernels,
// large __shared__ tiles included.
#include <dlfcn.h>

#include <gtest/gtest.h>

TEST(Plugin, ModuleWithALargeSharedTileLoadsAndRuns) {
    void* module = dlopen(QIRCU_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using entry = int (*)();
    const auto reverse_tiles = reinterpret_cast<entry>(dlsym(module, "plugin_reverse_tiles"));
    ASSERT_NE(reverse_tiles, nullptr) << dlerror();
    EXPECT_EQ(reverse_tiles(), 0);
    dlclose(module);
}
