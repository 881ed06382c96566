#include "code_loading_guard.h"

#include "bridge/bridge_front.h"
#include "bridge/platform/windows_command_line.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace tavonix::runner {

namespace {

// The names in the process's environment block ("NAME=value\0...\0\0"). Entries beginning with '='
// are the system's per-drive folders, not variables.
std::vector<std::string> environmentNames()
{
    std::vector<std::string> names;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block)
        return names;
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        const std::size_t equals = text.find(L'=', 1);
        if (text.front() != L'=' && equals != std::wstring::npos)
            names.push_back(bridge::utf8FromWide(text.substr(0, equals).c_str()));
    }
    FreeEnvironmentStringsW(block);
    return names;
}

// Through the C runtime, which keeps its own copy of the environment (where Qt reads it) and
// passes the removal on to the system's.
void removeVariables(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        _wputenv_s(bridge::wideFromUtf8(name).c_str(), L"");
}

void searchProgramAndSystemFoldersOnly()
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Also for loads that name their own search order: no current folder.
    SetDllDirectoryW(L"");
}

}  // namespace

CodeLoadingRules guardCodeLoading()
{
    const CodeLoadingRules rules = CodeLoadingRules::forProcess(bridge::processIsElevated());
    if (rules.searchesProgramAndSystemFoldersOnly)
        searchProgramAndSystemFoldersOnly();
    removeVariables(rules.variablesToRemove(environmentNames()));
    return rules;
}

}  // namespace tavonix::runner
