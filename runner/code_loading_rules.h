#pragma once

#include <string>
#include <vector>

namespace tavonix::runner {

// Where a start of the program may take code from. Running elevated, the program must load only
// what lies in its own folder (which only administrators can change) and the system's: the user's
// environment, command line and folders are the user's to change, and code named there would run
// with the rights the user was only lent for this program.
struct CodeLoadingRules {
    // Qt's environment variables that name code to load or folders to load it from. Matched without
    // regard to case, as Windows looks environment variables up.
    static const std::vector<std::string> kQtCodeVariables;

    // Ignore the Qt variables above (removed before Qt starts).
    bool ignoresQtCodeVariables = false;
    // Libraries are looked for in the program's folder and System32 only, never the current
    // folder or PATH.
    bool searchesProgramAndSystemFoldersOnly = false;
    // Qt may read its own options (-platformpluginpath, -style, ...) from the command line.
    bool qtReadsCommandLineOptions = true;

    static CodeLoadingRules forProcess(bool elevated);

    // Of the environment's variable names, those to remove before Qt starts.
    std::vector<std::string> variablesToRemove(const std::vector<std::string>& environmentNames) const;
};

}  // namespace tavonix::runner
