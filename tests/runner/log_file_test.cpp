// The log file: both standard streams redirected in a child process, rotation, permissions.
#include "environment_value.h"
#include "runner/log_file.h"
#include "runner/user_home.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tavonix::runner;
using namespace tavonix::runner::testing;

namespace {

// Runs `body` in a child process whose standard streams the log takes over.
void inChild(const std::function<void()>& body)
{
    std::cout.flush();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body();
        std::cout.flush();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LogFileRedirect, AppendsBothStreamsInTheStateFolderNeverNextToTheProgram)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    for (int run = 0; run < 2; ++run) {
        inChild([&] {
            setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
            LogFile log;
            log.redirectStandardStreamsToStateFolder();
            std::cout << "out " << run << std::endl;
            std::fprintf(stderr, "err %d\n", run);  // C stdio, as libraries write
            log.reportFailure("fatal");
        });
    }
    EXPECT_EQ(readText(root / "state" / "tavonix" / LogFile::kFileName), "out 0\nerr 0\nfatal\nout 1\nerr 1\nfatal\n");

    // Without XDG_STATE_HOME: under the home, the account's own when HOME is of no use.
    const struct {
        const char* home;
        std::filesystem::path expected;
    } cases[] = {
        {root.c_str(), root / ".local" / "state" / "tavonix"},
        {nullptr, accountHome() / ".local" / "state" / "tavonix"},
        {"relative", accountHome() / ".local" / "state" / "tavonix"},
    };
    const EnvironmentValue noState("XDG_STATE_HOME", nullptr);
    for (const auto& c : cases) {
        const EnvironmentValue home("HOME", c.home);
        EXPECT_EQ(LogFile::stateDirectory(), c.expected) << (c.home ? c.home : "(unset)");
    }
}

// A link in the log's place, say to a file of the user's that the lines would overwrite or to a
// folder's file that someone else reads, is not followed: the program runs without a log.
TEST(LogFileRedirect, RefusesALinkInTheLogsPlace)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    const std::filesystem::path folder = root / "state" / "tavonix";
    std::filesystem::create_directories(folder);
    const std::filesystem::path target = root / "elsewhere";
    {
        std::ofstream existing(target);
        existing << "kept\n";
    }
    ::chmod(target.c_str(), 0644);
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        std::filesystem::remove(folder / LogFile::kFileName);
        std::filesystem::create_symlink(dangling ? root / "missing" : target, folder / LogFile::kFileName);
        inChild([&] {
            LogFile log;
            log.redirectStandardStreams(folder);
            std::cout << "not for the link's target" << std::endl;
        });
        EXPECT_EQ(readText(target), "kept\n");
        EXPECT_EQ(modeOf(target), 0644u);
        EXPECT_FALSE(std::filesystem::exists(root / "missing"));
        EXPECT_TRUE(std::filesystem::is_symlink(folder / LogFile::kFileName));
    }
}

// Several threads log while the log is rotated: every line ends up whole in one of the two files,
// the new file opens with the run's banner, and only the one before is kept.
TEST(LogFileRotation, KeepsEveryLineAndTheBannerAndOnlyOnePreviousPart)
{
    QTemporaryDir dir;
    const std::filesystem::path program = dir.path().toStdString();
    const std::filesystem::path current = program / LogFile::kFileName;
    const std::filesystem::path previous = program / (std::string(LogFile::kFileName) + LogFile::kPreviousSuffix);
    constexpr std::uintmax_t limit = 16 * 1024;
    constexpr int threads = 4;
    constexpr int linesPerThread = 3000;
    {
        std::ofstream stale(previous);
        stale << "stale part\n";
    }
    inChild([&] {
        LogFile log;
        log.redirectStandardStreams(program);
        log.beginRun("\n\n=== banner of this run\n===\n");
        EXPECT_FALSE(log.rotateIfLarger(limit));  // below the limit: nothing moves
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t] {
                for (int n = 0; n < linesPerThread; ++n)
                    std::fprintf(n % 2 ? stdout : stderr, "line %d-%d\n", t, n);
            });
        }
        bool rotated = false;
        while (!rotated)
            rotated = log.rotateIfLarger(limit);
        for (std::thread& writer : writers)
            writer.join();
    });

    const std::string before = readText(previous);
    const std::string after = readText(current);
    EXPECT_TRUE(before.starts_with("\n\n=== banner of this run\n===\n")) << before.substr(0, 200);
    EXPECT_TRUE(after.starts_with("\n\n=== banner of this run\n===\n[")) << after.substr(0, 200);
    EXPECT_NE(after.find("日志已轮换，此前的内容在 tavonix_app.log.1\n"), std::string::npos);
    EXPECT_EQ(before.find("stale part"), std::string::npos);

    std::multiset<std::string> lines;
    for (const std::string* text : {&before, &after}) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("line "))
                lines.insert(line);
        }
    }
    EXPECT_EQ(lines.size(), std::size_t{threads * linesPerThread});
    for (int t = 0; t < threads; ++t) {
        for (int n = 0; n < linesPerThread; ++n)
            ASSERT_EQ(lines.count("line " + std::to_string(t) + "-" + std::to_string(n)), 1u) << t << "-" << n;
    }
}

// The log holds every proxied host and deep link: only its owner reads it, in a folder of the
// program's own that only its owner enters.
TEST(LogFilePermissions, OwnerOnlyFileAndStateFolder)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    const struct {
        const char* name;
        bool folderExists;
    } cases[] = {{"state folder made", false}, {"state folder and log of an earlier version", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path state = root / c.name;
        if (c.folderExists) {
            std::filesystem::create_directories(state / "tavonix");
            ::chmod((state / "tavonix").c_str(), 0755);
            std::ofstream earlier(state / "tavonix" / LogFile::kFileName);  // left by a version that made it 0644
            earlier.close();
            ::chmod((state / "tavonix" / LogFile::kFileName).c_str(), 0644);
        }
        inChild([&] {
            setenv("XDG_STATE_HOME", state.c_str(), 1);
            LogFile log;
            log.redirectStandardStreamsToStateFolder();
            std::cout << "in the state folder" << std::endl;
        });
        EXPECT_EQ(readText(state / "tavonix" / LogFile::kFileName), "in the state folder\n");
        EXPECT_EQ(modeOf(state / "tavonix"), 0700u);
        EXPECT_EQ(modeOf(state / "tavonix" / LogFile::kFileName), 0600u);
    }
}

// A local client sending long request lines as fast as it can: the lines the proxy logs keep the log
// near its limit as they are written, with no periodic check running at all.
TEST(LogFileRotation, LinesThroughTheSinkRotateAsTheyAreWritten)
{
    QTemporaryDir dir;
    const std::filesystem::path program = dir.path().toStdString();
    constexpr std::uintmax_t limit = 512 * 1024;
    const std::string requestLine = "处理 HTTP 请求: GET /" + std::string(24 * 1024, 'a') + " HTTP/1.1";
    inChild([&] {
        LogFile log(limit);
        log.redirectStandardStreams(program);
        log.beginRun("\n\n=== banner\n===\n");
        const tavonix::proxy::LogSink sink = log.lineSink();
        for (int n = 0; n < 100; ++n)  // about 2.4 MB
            sink(tavonix::proxy::LogLevel::Info, requestLine);
    });
    const std::uintmax_t bound = limit + LogFile::kSizeCheckInterval + requestLine.size() + 1;
    const std::filesystem::path current = program / LogFile::kFileName;
    const std::filesystem::path previous = program / (std::string(LogFile::kFileName) + LogFile::kPreviousSuffix);
    ASSERT_TRUE(std::filesystem::exists(previous));
    EXPECT_LE(std::filesystem::file_size(current), bound);
    EXPECT_LE(std::filesystem::file_size(previous), bound);
    EXPECT_GE(std::filesystem::file_size(previous), limit);
}

}  // namespace
