// Hand-over between instances over a real local socket.
#include "event_loop_watchdog.h"
#include "runner/single_instance.h"

#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

using namespace tavonix::runner;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        running.onLink = [this](const QString& link) { links << link; };
        running.onShowRequest = [this] { ++showRequests; };
        ASSERT_TRUE(running.listen());
    }

    // A later start runs in this process too: its blocking hand-over needs the running side to
    // answer, so it runs while the event loop is spun by the watchdog.
    bool handOver(const QStringList& arguments) { return SingleInstance(name).handOverToRunningInstance(arguments); }

    QTemporaryDir dir;
    QString name = dir.filePath(QStringLiteral("instance"));
    SingleInstance running{name};
    QStringList links;
    int showRequests = 0;
};

TEST_F(SingleInstanceTest, LaterStartHandsOverItsLinkOrAShowRequest)
{
    EXPECT_TRUE(handOver({QStringLiteral("--x"), QStringLiteral("tavonix://auth/callback?code=7")}));
    ASSERT_TRUE(runEventLoopUntil([&] { return !links.isEmpty(); }));
    EXPECT_EQ(links, QStringList{QStringLiteral("tavonix://auth/callback?code=7")});

    EXPECT_TRUE(handOver({}));
    ASSERT_TRUE(runEventLoopUntil([&] { return showRequests == 1; }));
}

TEST_F(SingleInstanceTest, OversizedAndUnknownRequestsAreIgnored)
{
    for (const QByteArray& message :
         {QByteArray(SingleInstance::kMaxMessageSize + 10, 'a'), QByteArray("rm -rf /\n")}) {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(message);
        socket.flush();
        ASSERT_TRUE(runEventLoopUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    }
    EXPECT_TRUE(links.isEmpty());
    EXPECT_EQ(showRequests, 0);
    // Still serving afterwards.
    EXPECT_TRUE(handOver({QStringLiteral("tavonix://auth/callback")}));
    ASSERT_TRUE(runEventLoopUntil([&] { return links.size() == 1; }));
}

TEST(SingleInstance, NobodyRunningMeansNoHandOverAndAStaleNameIsTakenOver)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("instance"));
    QFile stale(name);  // left behind by a killed run
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance first(name);
    EXPECT_FALSE(first.handOverToRunningInstance({}));
    EXPECT_TRUE(first.listen());
}

// Another local user's program that took the instance's name first: a real listener running as
// "nobody" (the test needs root to become it). A later start must tell it nothing, not give up as if
// the program were running, and --quit must not wait on it.
TEST(SingleInstance, ListenerOfAnotherUserHearsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    const std::string name = dir.filePath(QStringLiteral("instance")).toStdString();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    std::cout.flush();
    const pid_t impostor = fork();
    ASSERT_GE(impostor, 0);
    if (impostor == 0) {
        // Takes two connections (the hand-over and --quit) and reports how many bytes they carried.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(3);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0)
            _exit(4);
        long received = 0;
        (void)!::write(report[1], &received, sizeof received);  // listening
        for (int connection = 0; connection < 2; ++connection) {
            const int peer = ::accept(listener, nullptr, nullptr);
            char buffer[256];
            for (ssize_t got; (got = ::read(peer, buffer, sizeof buffer)) > 0;)
                received += got;
            ::close(peer);
        }
        (void)!::write(report[1], &received, sizeof received);
        _exit(0);
    }
    ::close(report[1]);
    long received = -1;
    ASSERT_EQ(::read(report[0], &received, sizeof received), ssize_t(sizeof received)) << "the impostor did not listen";

    SingleInstance later(QString::fromStdString(name));
    EXPECT_FALSE(later.handOverToRunningInstance({QStringLiteral("tavonix://auth/callback?code=secret")}));
    EXPECT_TRUE(later.askRunningInstanceToQuit(5000));
    ASSERT_EQ(::read(report[0], &received, sizeof received), ssize_t(sizeof received));
    EXPECT_EQ(received, 0) << "bytes sent to another user's listener";
    ::close(report[0]);
    int status = 0;
    waitpid(impostor, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
