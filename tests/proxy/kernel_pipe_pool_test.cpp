#include "proxy/kernel_pipe.h"
#include "proxy/kernel_pipe_pool.h"

#include <gtest/gtest.h>

namespace tavonix::proxy {
namespace {

TEST(KernelPipePoolTest, KeepsPipesWhileRelaysTakeThemAndClosesThemOnceQuiet)
{
    if (!KernelPipe::supported())
        GTEST_SKIP() << "relays copy here: there are no pipes to keep";
    KernelPipePool pool;
    std::unique_ptr<KernelPipe> first = pool.take();
    std::unique_ptr<KernelPipe> second = pool.take();
    ASSERT_TRUE(first && second);
    pool.give(std::move(first));
    pool.give(std::move(second));

    pool.closeUnused();  // pipes were taken since the last look: a relay may want them again
    EXPECT_EQ(pool.kept(), 2u);
    pool.closeUnused();  // a quiet spell
    EXPECT_EQ(pool.kept(), 0u);

    // The pool still lends after it let go.
    EXPECT_NE(pool.take(), nullptr);
}

}  // namespace
}  // namespace tavonix::proxy
