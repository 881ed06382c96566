// The instance's named pipe as Windows has it: pipe names are machine-wide, so the name is taken as
// its first instance or not at all, and a later start talks only to a server of its own user. Wine
// runs every process as one user: the refusals of the owner check go through a stand-in for the
// Win32 calls, the acceptance through the real ones.
#include "event_loop_watchdog.h"
#include "runner/instance_peer.h"
#include "runner/pipe_owner_queries.h"
#include "runner/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <windows.h>

#include <future>
#include <map>
#include <optional>
#include <string>

using namespace tavonix::runner;

namespace {

QString uniqueName(const char* what)
{
    return QStringLiteral("tavonix-test-%1-%2").arg(QLatin1String(what)).arg(GetCurrentProcessId());
}

class ScriptedOwners final : public PipeOwnerQueries {
public:
    std::optional<unsigned long> server;
    std::map<unsigned long, Sid> users;
    std::optional<Sid> ours;

    std::optional<unsigned long> serverProcessId(void*) const override { return server; }
    std::optional<Sid> userOfProcess(unsigned long processId) const override
    {
        const auto found = users.find(processId);
        return found == users.end() ? std::nullopt : std::optional<Sid>(found->second);
    }
    std::optional<Sid> userOfThisProcess() const override { return ours; }
};

TEST(PipeOwnerCheck, OnlyAServerOfThisUserCounts)
{
    const PipeOwnerQueries::Sid alice{1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1};
    const PipeOwnerQueries::Sid mallory{1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 2};
    const struct {
        const char* name;
        std::optional<unsigned long> server;
        std::optional<PipeOwnerQueries::Sid> serverUser;
        std::optional<PipeOwnerQueries::Sid> ours;
        bool accepted;
    } cases[] = {
        {"same user", 42ul, alice, alice, true},
        {"another user", 42ul, mallory, alice, false},
        {"server unknown", std::nullopt, alice, alice, false},
        {"server process not open to us", 42ul, std::nullopt, alice, false},
        {"own user unknown", 42ul, alice, std::nullopt, false},
    };
    for (const auto& c : cases) {
        ScriptedOwners owners;
        owners.server = c.server;
        if (c.serverUser)
            owners.users[42] = *c.serverUser;
        owners.ours = c.ours;
        EXPECT_EQ(pipeServerRunsAsThisUser(nullptr, owners), c.accepted) << c.name;
    }
}

TEST(PipeOwnerCheck, RealServerOfThisProcessIsOurs)
{
    const QString name = uniqueName("owner");
    QLocalServer server;
    ASSERT_TRUE(server.listen(name));
    QLocalSocket client;
    client.connectToServer(name);
    ASSERT_TRUE(client.waitForConnected(5000));
    EXPECT_TRUE(peerRunsAsThisUser(client));
}

// A pipe another program created first under the instance's name: the listener does not add its
// instances to it, and takes the name once it is free; while it listens nobody else takes it.
TEST(SingleInstanceWindows, NameIsTakenOnlyAsItsFirstInstance)
{
    const QString name = uniqueName("claim");
    const std::wstring path = (QStringLiteral("\\\\.\\pipe\\") + name).toStdWString();
    const HANDLE impostor = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                             PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    ASSERT_NE(impostor, INVALID_HANDLE_VALUE);
    SingleInstance ours(name);
    EXPECT_FALSE(ours.listen());
    CloseHandle(impostor);

    ASSERT_TRUE(ours.listen());
    EXPECT_FALSE(SingleInstance(name).listen()) << "a second listener on a name that is held";

    // The later start on a thread of its own, as in a process of its own: a pipe takes a write only
    // as the running side reads it.
    QStringList links;
    ours.onLink = [&links](const QString& link) { links << link; };
    std::future<bool> handedOver = std::async(std::launch::async, [name] {
        return SingleInstance(name).handOverToRunningInstance({QStringLiteral("tavonix://auth/callback?code=1")});
    });
    ASSERT_TRUE(runEventLoopUntil([&] { return !links.isEmpty(); }));
    EXPECT_TRUE(handedOver.get());
    EXPECT_EQ(links, QStringList{QStringLiteral("tavonix://auth/callback?code=1")});
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
