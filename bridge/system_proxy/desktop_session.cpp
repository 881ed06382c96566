#include "system_proxy/desktop_session.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tavonix::bridge {

namespace {

// XFCE, LXQt, sway, i3, Hyprland and the like have no proxy setting of their own: their programs
// take none from GSettings (GIO follows it only where the desktop names GNOME, Chromium only on
// the desktops listed here), however many GTK programs run there.
constexpr const char* kGnomeFamily[] = {"gnome",          "gnome-flashback", "gnome-classic", "unity",
                                        "x-cinnamon",     "cinnamon",        "mate",          "budgie",
                                        "budgie-desktop", "pantheon"};

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

template <typename Matches>
bool anyDesktop(const std::string& currentDesktops, Matches matches)
{
    std::stringstream names(currentDesktops);
    for (std::string name; std::getline(names, name, ':');) {
        if (matches(lowered(name)))
            return true;
    }
    return false;
}

// "unix:path=/run/user/1000/bus,guid=..." -> "/run/user/1000/bus"; abstract and TCP addresses have
// no file to look at.
std::string busSocketPath(const std::string& address)
{
    const std::string prefix = "unix:path=";
    const std::size_t start = address.find(prefix);
    if (start == std::string::npos)
        return {};
    const std::size_t from = start + prefix.size();
    const std::size_t end = address.find_first_of(",;", from);
    return address.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

bool ownedByAnotherUser(const DesktopSessionProbe& probe, const std::string& path)
{
    if (path.empty())
        return false;
    const std::optional<std::uint32_t> owner = probe.ownerOf(path);
    return owner && *owner != 0;
}

bool runsAsRootForAnotherUser(const DesktopSessionProbe& probe)
{
    if (probe.effectiveUserId() != 0)
        return false;
    const std::string sudoUser = probe.environment("SUDO_USER").value_or("");
    if (!sudoUser.empty() && sudoUser != "root")
        return true;
    return ownedByAnotherUser(probe, busSocketPath(probe.environment("DBUS_SESSION_BUS_ADDRESS").value_or("")))
           || ownedByAnotherUser(probe, probe.environment("XDG_RUNTIME_DIR").value_or(""));
}

}  // namespace

DesktopSession DesktopSession::detect(const DesktopSessionProbe& probe)
{
    const std::string desktops = probe.environment("XDG_CURRENT_DESKTOP").value_or("");
    DesktopSession session;
    session.proxySchemaInstalled = probe.hasSettingsSchema("org.gnome.system.proxy");
    // Plasma sets KDE_FULL_SESSION also where XDG_CURRENT_DESKTOP is not passed on.
    session.kdeSession = namesKde(desktops) || probe.environment("KDE_FULL_SESSION").value_or("") == "true";
    session.gnomeFamily = namesGnomeFamily(desktops);
    session.runAsRootForUser = runsAsRootForAnotherUser(probe);
    return session;
}

bool DesktopSession::namesKde(const std::string& currentDesktops)
{
    return anyDesktop(currentDesktops, [](const std::string& name) { return name == "kde"; });
}

bool DesktopSession::namesGnomeFamily(const std::string& currentDesktops)
{
    return anyDesktop(currentDesktops, [](const std::string& name) {
        return std::find(std::begin(kGnomeFamily), std::end(kGnomeFamily), name) != std::end(kGnomeFamily);
    });
}

}  // namespace tavonix::bridge
