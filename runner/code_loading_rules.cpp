/*
 * Builds the rules for a process from one bit, whether it runs elevated, and picks from the
 * environment's names the Qt variables to remove. Matching folds ASCII case only, so
 * "qt_plugin_path" or "Qt_Plugin_Path" is removed like "QT_PLUGIN_PATH".
 */
#include "code_loading_rules.h"

#include <algorithm>

namespace tavonix::runner {

namespace {

// Folds a-z only; other bytes, UTF-8 included, compare unchanged.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool sameNameIgnoringCase(const std::string& a, const std::string& b)
{
    // The four-iterator form compares lengths too, so "QT_IM_MODULE" does not match
    // "QT_IM_MODULES".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return upperAscii(x) == upperAscii(y); });
}

bool isQtCodeVariable(const std::string& name)
{
    return std::any_of(CodeLoadingRules::kQtCodeVariables.begin(), CodeLoadingRules::kQtCodeVariables.end(),
                       [&name](const std::string& known) { return sameNameIgnoringCase(name, known); });
}

}  // namespace

// Folders of plug-ins and QML modules, the platform, theme, style, input method and generic plug-ins
// picked by name, and the OpenGL library Qt loads on Windows.
const std::vector<std::string> CodeLoadingRules::kQtCodeVariables{
    "QT_PLUGIN_PATH",         "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QT_QPA_PLATFORM",        "QT_QPA_PLATFORMTHEME",
    "QT_QPA_GENERIC_PLUGINS", "QT_STYLE_OVERRIDE",
    "QT_IM_MODULE",           "QT_IM_MODULES",
    "QT_OPENGL_DLL",          "QML_IMPORT_PATH",
    "QML2_IMPORT_PATH",       "QT_QUICK_CONTROLS_STYLE_PATH"};

CodeLoadingRules CodeLoadingRules::forProcess(bool elevated)
{
    CodeLoadingRules rules;
    // Elevated, library search narrows and both the Qt variables and Qt's command-line options are
    // dropped; not elevated, all three stay as Qt has them.
    rules.ignoresQtCodeVariables = elevated;
    rules.searchesProgramAndSystemFoldersOnly = elevated;
    rules.qtReadsCommandLineOptions = !elevated;
    return rules;
}

std::vector<std::string> CodeLoadingRules::variablesToRemove(const std::vector<std::string>& environmentNames) const
{
    std::vector<std::string> names;
    // Not elevated: an empty list, whatever Qt variables are set.
    if (!ignoresQtCodeVariables)
        return names;
    std::copy_if(environmentNames.begin(), environmentNames.end(), std::back_inserter(names), isQtCodeVariable);
    return names;
}

}  // namespace tavonix::runner
