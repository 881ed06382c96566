// What the program reads from its command line, and what it lets Qt read.
#include "runner/code_loading_rules.h"
#include "runner/command_line_action.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <string>
#include <vector>

using namespace tavonix::runner;
using Names = std::vector<std::string>;

namespace {

// An elevated start takes code only from the program's own folder and the system's: Qt's variables
// that name code are dropped (Windows compares names without regard to case), libraries are not
// looked for in the current folder or PATH, and Qt reads no options from the command line.
TEST(CodeLoadingRules, ElevatedStartIgnoresWhatTheUserNamesAsCode)
{
    const Names environment{"PATH",
                            "QT_PLUGIN_PATH",
                            "qt_qpa_platform_plugin_path",
                            "QML2_IMPORT_PATH",
                            "QT_SCALE_FACTOR",
                            "QT_PLUGIN_PATHS",
                            "Qt_Style_Override",
                            "TAVONIX_WEB_BASE",
                            "QT_OPENGL_DLL",
                            "QT_QPA_PLATFORM"};
    const CodeLoadingRules elevated = CodeLoadingRules::forProcess(true);
    EXPECT_EQ(elevated.variablesToRemove(environment),
              (Names{"QT_PLUGIN_PATH", "qt_qpa_platform_plugin_path", "QML2_IMPORT_PATH", "Qt_Style_Override",
                     "QT_OPENGL_DLL", "QT_QPA_PLATFORM"}));
    EXPECT_TRUE(elevated.searchesProgramAndSystemFoldersOnly);
    EXPECT_FALSE(elevated.qtReadsCommandLineOptions);

    const CodeLoadingRules user = CodeLoadingRules::forProcess(false);
    EXPECT_TRUE(user.variablesToRemove(environment).empty());
    EXPECT_FALSE(user.searchesProgramAndSystemFoldersOnly);
    EXPECT_TRUE(user.qtReadsCommandLineOptions);
}

TEST(CommandLineAction, OnlyAnOptionStandingAloneIsOne)
{
    const struct {
        QStringList arguments;
        CommandLineAction action;
    } cases[] = {
        {{}, CommandLineAction::Run},
        {{QStringLiteral("tavonix://auth/callback?state=1")}, CommandLineAction::Run},
        {{QStringLiteral("--version")}, CommandLineAction::PrintVersion},
        {{QStringLiteral("--quit")}, CommandLineAction::QuitRunningInstance},
        {{QStringLiteral("--Version")}, CommandLineAction::Run},
        {{QStringLiteral("tavonix://auth/callback?x=--quit")}, CommandLineAction::Run},
        {{QStringLiteral("tavonix://auth/callback"), QStringLiteral("--quit")}, CommandLineAction::Run},
        {{QStringLiteral("--version"), QStringLiteral("--quit")}, CommandLineAction::Run},
        {{QStringLiteral("--dns-helper"), QStringLiteral("reset"), QStringLiteral("eth0")},
         CommandLineAction::DnsHelper},
        {{QStringLiteral("--dns-helper")}, CommandLineAction::DnsHelper},  // the helper refuses it
        {{QStringLiteral("tavonix://auth/callback"), QStringLiteral("--dns-helper")}, CommandLineAction::Run},
        {{QStringLiteral("tavonix://x?--dns-helper")}, CommandLineAction::Run},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandLineActionOf(c.arguments), c.action) << c.arguments.join(QLatin1Char(' ')).toStdString();
}

// What a launcher that does not escape quotes makes of a crafted link: the link and options behind it.
TEST(CommandLineAction, QtReadsNoOptionsBesideALink)
{
    const QString link = QStringLiteral("tavonix://auth/callback?state=1");
    const struct {
        QStringList arguments;
        int qtCount;
    } cases[] = {
        {{}, 1},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen")}, 3},
        {{link}, 1},
        {{link, QStringLiteral("-platformpluginpath"), QStringLiteral("/tmp/x")}, 1},
        {{QStringLiteral("-style"), QStringLiteral("x"), QStringLiteral("TAVONIX://auth/callback")}, 1},
        // `tavonix:x" -platformpluginpath "\\host\share` behind a launcher's unescaped quotes.
        {{QStringLiteral("tavonix:x"), QStringLiteral("-platformpluginpath"), QStringLiteral("\\\\host\\share")}, 1},
        {{QStringLiteral("Tavonix:"), QStringLiteral("-style"), QStringLiteral("x")}, 1},
        {{QStringLiteral("-style"), QStringLiteral("x"), QStringLiteral("TAVONIX:/x")}, 1},
        // Only an argument that starts with the scheme counts.
        {{QStringLiteral("-style"), QStringLiteral("tavonixx:y")}, 3},
        {{QStringLiteral("-style"), QStringLiteral("x-tavonix:y")}, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(argumentCountForQt(int(c.arguments.size()) + 1, c.arguments), c.qtCount)
            << c.arguments.join(QLatin1Char(' ')).toStdString();
    }
}

}  // namespace
