#pragma once

#include <QString>

namespace tavonix::app {

// This program's place in the system's list of programs started when the user signs in: a desktop
// entry in the XDG autostart folder on Linux, the "Tavonix" value of the current user's Run key on
// Windows. Nothing needs administrator rights.
class StartAtLogin {
public:
    // `programPath`: the program the entry starts, as an absolute path.
    explicit StartAtLogin(QString programPath);

    // The entry exists (whatever program it names).
    bool isRegistered() const;
    // Adds the entry (rewriting it, so a moved program is found again) or removes it; false when the
    // system refused or the path cannot be written into an entry.
    bool setRegistered(bool registered) const;

private:
    const QString programPath_;
};

}  // namespace tavonix::app
