// Linux starts programs with room for 1024 descriptors, about half of what the proxy needs for the
// clients it admits (each holds its own socket and its upstream's): the server makes the room itself.
#include "proxy_fixture.h"

#include <sys/resource.h>

namespace tavonix::testing {
namespace {

class DescriptorRoomTest : public ProxyFixture {
protected:
    void SetUp() override
    {
        ProxyFixture::SetUp();
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original_), 0);
        if (original_.rlim_max != RLIM_INFINITY && original_.rlim_max < 4096)
            GTEST_SKIP() << "the hard limit leaves nothing to raise";
        rlimit lowered = original_;
        lowered.rlim_cur = 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }

    void TearDown() override
    {
        ProxyFixture::TearDown();
        ::setrlimit(RLIMIT_NOFILE, &original_);
    }

    static rlim_t softLimit()
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_cur;
    }

    rlimit original_{};
};

TEST_F(DescriptorRoomTest, StartMakesRoomForTwoSocketsPerAdmittedClient)
{
    constexpr std::size_t kClients = 1500;
    startProxy(9, "alice", "s3cr3t", {}, {.maxClients = kClients});
    EXPECT_GE(softLimit(), 2 * kClients);
}

}  // namespace
}  // namespace tavonix::testing
