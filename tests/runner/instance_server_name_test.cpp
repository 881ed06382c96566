// Where the instance's socket and the runtime folder lie, whatever the environment says.
#include "environment_value.h"
#include "runner/instance_server_name.h"
#include "runner/runtime_folder.h"
#include "runner/user_home.h"

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>

#include <filesystem>
#include <optional>
#include <string>

using namespace tavonix::runner;
using namespace tavonix::runner::testing;

namespace {

// Without a runtime folder the name lies in a private folder of the user's cache, never in /tmp;
// a folder of ours that an older version left open to others is closed.
TEST(InstanceServerName, RuntimeFolderOrAPrivateFolderOfTheUsersOwn)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "run");
    {
        const EnvironmentValue runtime("XDG_RUNTIME_DIR", (root / "run").c_str());
        EXPECT_EQ(instanceServerName().value_or(QString()).toStdString(), (root / "run" / "tavonix.instance").string());
    }
    const EnvironmentValue noRuntime("XDG_RUNTIME_DIR", nullptr);
    const std::string cacheHome = (root / "cache").string();
    const struct {
        const char* cacheHome;
        std::filesystem::path folder;
    } cases[] = {
        {nullptr, root / "home" / ".cache" / "tavonix-runtime"},
        {cacheHome.c_str(), root / "cache" / "tavonix-runtime"},
    };
    std::filesystem::create_directories(root / "home");
    const EnvironmentValue home("HOME", (root / "home").c_str());
    for (const auto& c : cases) {
        const EnvironmentValue cache("XDG_CACHE_HOME", c.cacheHome);
        // A full path: a bare name would land in the shared temporary folder.
        const std::filesystem::path name = instanceServerName().value_or(QString()).toStdString();
        EXPECT_TRUE(name.is_absolute()) << name;
        EXPECT_EQ(name.parent_path(), c.folder) << name;
        EXPECT_EQ(modeOf(c.folder), 0700u);
        ::chmod(c.folder.c_str(), 0755);
        instanceServerName();
        EXPECT_EQ(modeOf(c.folder), 0700u);
    }
}

// Without XDG_RUNTIME_DIR Qt would make /tmp/runtime-<user>, where another user may have put a
// folder first: before Qt starts it is pointed at the program's private stand-in, which Qt then
// uses, while the instance's name stays the one a start without it has. A set one stays.
TEST(RuntimeFolder, UnsetRuntimeFolderBecomesThePrivateStandIn)
{
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "run");
    const EnvironmentValue home("HOME", (root / "home").c_str());
    const EnvironmentValue cache("XDG_CACHE_HOME", nullptr);
    const std::filesystem::path standIn = root / "home" / ".cache" / "tavonix-runtime";
    {
        const EnvironmentValue runtime("XDG_RUNTIME_DIR", (root / "run").c_str());
        provideRuntimeFolder();
        EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), (root / "run").string());
    }
    const EnvironmentValue noRuntime("XDG_RUNTIME_DIR", nullptr);
    const std::optional<QString> nameWithout = instanceServerName();
    ASSERT_TRUE(nameWithout.has_value());

    provideRuntimeFolder();
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), standIn.string());
    EXPECT_EQ(modeOf(standIn), 0700u);
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString(), standIn.string());
    EXPECT_EQ(instanceServerName(), nameWithout);
}

// A HOME that is missing, relative or no folder must not turn into a relative name (which the
// socket layer puts into /tmp): the account's home takes its place. A cache folder of another's,
// or none at all, means no name, and the program runs without the instance check.
TEST(InstanceServerName, UnusableHomeFallsBackOnTheAccountsHomeOrNoName)
{
    const EnvironmentValue noRuntime("XDG_RUNTIME_DIR", nullptr);
    const std::filesystem::path account = accountHome();
    ASSERT_FALSE(account.empty());
    const std::string notAFolder = (account / "no-such-folder-of-tavonix").string();
    const char* homes[] = {nullptr, "", "relative/home", notAFolder.c_str()};
    QTemporaryDir dir;
    const std::string cacheOfOurs = (std::filesystem::path(dir.path().toStdString()) / "cache").string();
    for (const char* homeValue : homes) {
        const EnvironmentValue home("HOME", homeValue);
        // The account's home stays untouched: the cache folder is given, and only HOME is under test here.
        const EnvironmentValue cache("XDG_CACHE_HOME", cacheOfOurs.c_str());
        const std::optional<QString> name = instanceServerName();
        ASSERT_TRUE(name.has_value()) << (homeValue ? homeValue : "(unset)");
        EXPECT_TRUE(name->startsWith(QString::fromStdString(cacheOfOurs + "/tavonix-runtime/"))) << name->toStdString();
        EXPECT_EQ(userHomeFolder(), account) << (homeValue ? homeValue : "(unset)");
    }
    const std::string relativeCache = "relative-cache";
    const EnvironmentValue cache("XDG_CACHE_HOME", relativeCache.c_str());
    const EnvironmentValue home("HOME", nullptr);
    EXPECT_EQ(userHomeFolder(), account);

    // A folder of another user's in the name's place (root may hand one to nobody; anyone else
    // cannot make one in /): no name.
    std::string foreignCache = "/";
    if (::geteuid() == 0) {
        foreignCache = (std::filesystem::path(dir.path().toStdString()) / "foreign").string();
        std::filesystem::create_directories(foreignCache + "/tavonix-runtime");
        ASSERT_EQ(::chown((foreignCache + "/tavonix-runtime").c_str(), 65534, 65534), 0);
    }
    const EnvironmentValue foreign("XDG_CACHE_HOME", foreignCache.c_str());
    EXPECT_EQ(instanceServerName(), std::nullopt);
}

}  // namespace
