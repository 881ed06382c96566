#pragma once

#include "system_proxy/desktop_session_probe.h"

#include <string>

namespace tavonix::bridge {

// Which stores of proxy settings the session offers and which of them its desktop reads.
struct DesktopSession {
    // `org.gnome.system.proxy` is installed: GTK programs and Firefox read it on any desktop.
    bool proxySchemaInstalled = false;
    // A Plasma session, whose own programs and Chromium read kioslaverc.
    bool kdeSession = false;
    // A desktop whose settings and programs follow `org.gnome.system.proxy`.
    bool gnomeFamily = false;
    // Root started from another user's session (sudo): every setting written would be root's.
    bool runAsRootForUser = false;

    static DesktopSession detect(const DesktopSessionProbe& probe);

    // XDG_CURRENT_DESKTOP is a colon-separated list such as "KDE" or "ubuntu:GNOME".
    static bool namesKde(const std::string& currentDesktops);
    // GNOME and the desktops built on its settings: Unity, Cinnamon, MATE, Budgie, Pantheon.
    static bool namesGnomeFamily(const std::string& currentDesktops);
};

}  // namespace tavonix::bridge
