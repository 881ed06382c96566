// The system's answers behind the decision to elevate: the Program Files folder of a 64-bit process
// and the running image, long names throughout. The test program lies in the build folder, which the
// user can change, so it must not count as a per-machine install.
#include "bridge/dns/program_files_location.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace tavonix::bridge::testing {
namespace {

TEST(ProgramFilesLocation, TellsTheSystemsFolderAndThatABuildFolderIsNotInside)
{
    ProgramFilesLocation location;
    const std::optional<std::filesystem::path> folder = location.programFilesFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    EXPECT_EQ(folder->filename(), std::filesystem::path(L"Program Files")) << folder->string();

    const std::optional<std::filesystem::path> image = location.programImage();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->filename(), std::filesystem::path(L"bridge_windows_backends_test.exe"));
    EXPECT_FALSE(location.onlyAdministratorsCanChangeProgram()) << image->string();

    EXPECT_TRUE(InstallLocation::liesInside(*folder / L"Tavonix" / L"tavonix.exe", *folder));
}

}  // namespace
}  // namespace tavonix::bridge::testing
