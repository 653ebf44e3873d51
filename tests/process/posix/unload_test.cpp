// The library loaded and unloaded many times in one process (a plug-in host, a test
// runner, a language binding): whatever it allocates while loaded is freed when it
// is unloaded, so the heap does not grow.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <string>

#include "harness.h"

namespace
{

// One load and unload, with a profile read at call time between them.
void Cycle(const std::string &lib)
{
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto configData = Api<int32_t (*)(int32_t, char *, char *)>(h, "zavGetConfigData");
    char controller[40] = {}, device[40] = {};
    EXPECT_EQ(configData(1, controller, device), 1);
    EXPECT_STREQ(controller, "WQ");
    ASSERT_EQ(dlclose(h), 0);
}

size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

TEST(ProcessUnload, TwoHundredLoadsAndUnloadsLeaveTheHeapAsItWas)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own books (its leak check covers this)";
#endif
    std::string profile = "[Machine01]\nController=WQ\nDevice=ISA1\n";
    for (int m = 2; m <= 255; ++m)
        profile += "[Machine" + std::to_string(m) + "]\nController=WQ\nDevice=TCP" +
                   std::to_string(m) + "\n";
    Install inst(profile);
    for (int i = 0; i < 3; ++i) // the C library's own first-use allocations
        Cycle(inst.Lib);
    const size_t before = HeapInUse();
    for (int i = 0; i < 200; ++i)
        Cycle(inst.Lib);
    const size_t after = HeapInUse();
    const long long growth = static_cast<long long>(after) - static_cast<long long>(before);
    EXPECT_LT(growth, 64 * 1024) << "heap in use " << before << " -> " << after;
}

} // namespace
