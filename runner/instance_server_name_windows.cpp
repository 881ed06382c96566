#include "instance_server_name.h"

#include <windows.h>

namespace tavonix::runner {

namespace {

QString userName()
{
    wchar_t name[257] = {};
    DWORD length = sizeof(name) / sizeof(name[0]);
    return GetUserNameW(name, &length) ? QString::fromWCharArray(name) : QStringLiteral("unknown");
}

}  // namespace

std::optional<QString> instanceServerName()
{
    // Pipe names are machine-wide: the user and the logon session keep two desktops' instances apart
    // (fast user switching, remote sessions), and the pipe itself admits only this user.
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return QStringLiteral("tavonix-instance-%1-%2").arg(userName()).arg(session);
}

}  // namespace tavonix::runner
