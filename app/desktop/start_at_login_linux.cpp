#include "desktop/start_at_login.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tavonix::app {

namespace {

// $XDG_CONFIG_HOME/autostart/tavonix.desktop (~/.config when unset), where desktops look at sign-in.
QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/tavonix.desktop");
}

// The Exec value for one argument: quoted, with the characters the desktop entry format reserves
// escaped, so that no path can add arguments or field codes. Escaping happens twice over because the
// key file unescapes backslashes before the quoting rules apply.
QString execValue(const QString& program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool hasLineBreakOrControl(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

}  // namespace

StartAtLogin::StartAtLogin(QString programPath) : programPath_(std::move(programPath)) {}

bool StartAtLogin::isRegistered() const { return QFileInfo::exists(entryPath()); }

bool StartAtLogin::setRegistered(bool registered) const
{
    const QString path = entryPath();
    if (!registered)
        return !QFileInfo::exists(path) || QFile::remove(path);
    if (programPath_.isEmpty() || hasLineBreakOrControl(programPath_))
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Tavonix\n"
                                         "Comment=Tavonix VPN client\n"
                                         "Exec=%1\n"
                                         "Icon=tavonix\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execValue(programPath_));
    file.write(entry.toUtf8());
    return file.commit();
}

}  // namespace tavonix::app
