/*
 * Runs real programs through SystemCommandRunner. run returns true only when the program exits
 * with status zero. A program that cannot be started is logged as an error. Each argument reaches
 * the program unchanged, with no shell in between. A child that outlives the runner's time limit
 * is killed and reaped.
 */
#include "bridge/platform/system_command_runner.h"
#include "recording_log.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>

namespace tavonix::bridge::testing {
namespace {

TEST(SystemCommandRunner, SucceedsExactlyWhenTheProgramExitsWithZero)
{
    RecordingLog log;
    SystemCommandRunner runner(log.sink());
    EXPECT_TRUE(runner.run({"true"}));
    EXPECT_FALSE(runner.run({"false"}));
    EXPECT_FALSE(runner.run({"sh", "-c", "exit 3"}));
    // An empty argument list also fails and, like the nonzero exits above it, leaves the log
    // empty.
    EXPECT_FALSE(runner.run({}));
    EXPECT_TRUE(log.lines().empty());
}

TEST(SystemCommandRunner, MissingProgramIsAFailureWithALogLine)
{
    RecordingLog log;
    SystemCommandRunner runner(log.sink());
    EXPECT_FALSE(runner.run({"tavonix-no-such-program"}));
    ASSERT_EQ(log.texts(LogLevel::Error).size(), 1u);
    // The error text is a fixed prefix followed by ENOENT as a decimal number.
    EXPECT_EQ(log.texts(LogLevel::Error)[0], "CreateProcess failed: " + std::to_string(ENOENT));
}

TEST(SystemCommandRunner, ArgumentsReachTheProgramVerbatimWithoutAShell)
{
    TemporaryFolder folder;
    // A shell would split this name at its spaces and semicolon and expand the substitution into
    // extra touch commands.
    const std::string name = "a b; touch injected $(touch injected2) \"'";
    SystemCommandRunner runner(RecordingLog().sink());
    ASSERT_TRUE(runner.run({"touch", (folder.path() / name).string()}));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / name));
    // These relative paths point into the working directory, where a shell would have created the
    // injected files.
    EXPECT_FALSE(std::filesystem::exists("injected"));
    EXPECT_FALSE(std::filesystem::exists("injected2"));
}

TEST(SystemCommandRunner, ChildThatOutlivesTheLimitIsKilledAndCountsAsFailure)
{
    TemporaryFolder folder;
    const std::filesystem::path pidFile = folder.path() / "pid";
    RecordingLog log;
    SystemCommandRunner runner(log.sink(), std::chrono::milliseconds(200));

    // The child would sleep far longer than the test's own time-out if it were not killed.
    EXPECT_FALSE(runner.run({"sh", "-c", "echo $$ > \"$0\"; exec sleep 3600", pidFile.string()}));

    // The shell wrote its $$ into the file it got as $0, and exec kept that pid for sleep, so this
    // reads the pid of the killed process.
    pid_t child = 0;
    std::ifstream(pidFile) >> child;
    ASSERT_GT(child, 0);
    EXPECT_EQ(kill(child, 0), -1);  // reaped: the process no longer exists
    EXPECT_EQ(errno, ESRCH);
    // The time-out message names only the program, not its arguments.
    EXPECT_EQ(log.texts(LogLevel::Error), std::vector<std::string>{"命令超时，已终止: sh"});
}

}  // namespace
}  // namespace tavonix::bridge::testing
