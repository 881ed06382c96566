
// The XDG autostart entry in a private XDG_CONFIG_HOME, read back the way desktops read it: GLib's
// key file (string unescaping) and its shell-style argument split (the Exec quoting rules).
#include "app/desktop/start_at_login.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <glib.h>

namespace tavonix::app {

namespace {

class StartAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override { qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit()); }

    QString entryPath() const { return configHome.filePath(QStringLiteral("autostart/tavonix.desktop")); }

    // The program the entry starts, as the desktop would find it; empty when it cannot be read.
    std::vector<std::string> execArguments() const
    {
        std::vector<std::string> arguments;
        GKeyFile* file = g_key_file_new();
        if (g_key_file_load_from_file(file, entryPath().toLocal8Bit().constData(), G_KEY_FILE_NONE, nullptr)) {
            gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
            gchar** argv = nullptr;
            if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
                for (gchar** argument = argv; *argument; ++argument) {
                    std::string text = *argument;
                    // "%%" is the field code for a literal percent sign.
                    for (std::size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1))
                        text.erase(at, 1);
                    arguments.push_back(text);
                }
                g_strfreev(argv);
            }
            g_free(exec);
        }
        g_key_file_free(file);
        return arguments;
    }

    QTemporaryDir configHome;
};

TEST_F(StartAtLoginTest, EntryStartsExactlyTheProgramWhateverItsPath)
{
    const char* const paths[] = {
        "/opt/tavonix/tavonix",
        "/home/li lei/应用/Tavonix App/tavonix",
        "/tmp/a\"b`c$HOME\\d%u 100%/tavonix",
    };
    for (const char* path : paths) {
        const StartAtLogin entry(QString::fromUtf8(path));
        ASSERT_TRUE(entry.setRegistered(true)) << path;
        EXPECT_TRUE(entry.isRegistered());
        EXPECT_EQ(execArguments(), std::vector<std::string>{path});
    }
    ASSERT_TRUE(StartAtLogin(QStringLiteral("/opt/tavonix/tavonix")).setRegistered(false));
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_TRUE(StartAtLogin(QStringLiteral("/opt/tavonix/tavonix")).setRegistered(false)) << "already gone";
}

TEST_F(StartAtLoginTest, PathThatCannotBeWrittenIntoAnEntryIsRefused)
{
    EXPECT_FALSE(StartAtLogin(QStringLiteral("/tmp/evil\nExec=/bin/sh")).setRegistered(true));
    EXPECT_FALSE(QFile::exists(entryPath()));
}

}  // namespace

}  // namespace tavonix::app
