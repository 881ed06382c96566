// The guard at the program's start: elevated, Qt's variables that name code are gone (whatever their
// case) from the C runtime's and the system's environment, and a library in the current folder is no
// longer found by name. Wine runs every process elevated, as a per-machine setup's --quit runs on
// Windows; an unelevated run must keep both.
#include "runner/code_loading_guard.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path ownFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, length)).parent_path();
}

bool loadsPlantedLibrary()
{
    HMODULE library = LoadLibraryW(L"tavonix_planted.dll");
    if (!library)
        return false;
    FreeLibrary(library);
    return true;
}

bool inSystemEnvironment(const wchar_t* name) { return GetEnvironmentVariableW(name, nullptr, 0) != 0; }

TEST(CodeLoadingGuard, ElevatedStartDropsQtCodeVariablesAndTheCurrentFolder)
{
    const fs::path folder =
        fs::temp_directory_path() / ("tavonix-code-loading-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder);
    fs::copy_file(ownFolder() / "runner_planted_library.dll", folder / "tavonix_planted.dll",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    _wputenv_s(L"qt_plugin_path", L"C:\\planted");
    _wputenv_s(L"QT_QPA_PLATFORM_PLUGIN_PATH", L"C:\\planted");
    _wputenv_s(L"QT_SCALE_FACTOR", L"2");
    ASSERT_TRUE(loadsPlantedLibrary()) << "the current folder is searched by default";

    const tavonix::runner::CodeLoadingRules rules = tavonix::runner::guardCodeLoading();

    const bool elevated = rules.searchesProgramAndSystemFoldersOnly;
    EXPECT_EQ(_wgetenv(L"QT_PLUGIN_PATH") != nullptr, !elevated);
    EXPECT_EQ(inSystemEnvironment(L"QT_PLUGIN_PATH"), !elevated);
    EXPECT_EQ(_wgetenv(L"QT_QPA_PLATFORM_PLUGIN_PATH") != nullptr, !elevated);
    EXPECT_EQ(inSystemEnvironment(L"QT_QPA_PLATFORM_PLUGIN_PATH"), !elevated);
    ASSERT_NE(_wgetenv(L"QT_SCALE_FACTOR"), nullptr) << "a variable that names no code stays";
    EXPECT_EQ(std::wstring(_wgetenv(L"QT_SCALE_FACTOR")), L"2");
    EXPECT_EQ(loadsPlantedLibrary(), !elevated);
    EXPECT_EQ(rules.qtReadsCommandLineOptions, !elevated);

    SetCurrentDirectoryW(ownFolder().c_str());
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
