#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace tavonix::app {

// The user's choice of how a connection points the system at the local proxy: through the service's
// PAC, which decides per site, or globally, with the local proxy as the one proxy server for everything.
// Kept in the settings store; the native side applies it at every connect and at once while
// connected. The tray and the home screen both show it and follow its changes.
class ProxyModeSetting : public QObject {
    Q_OBJECT

public:
    enum class Mode { Pac, Global };

    // Process-wide, like the connection's status stream: the tray may outlive any screen.
    static ProxyModeSetting& instance();

    // The store's and the native channel's names: "pac", "global".
    static QString nameOf(Mode mode);
    static std::optional<Mode> modeNamed(const QString& name);

    // What the store holds; absent, unknown or unreadable counts as PAC.
    static QCoro::Task<Mode> load();

    // Keeps the choice, then has the native side apply it. When the native side refuses (or cannot be
    // reached), the choice that held before is kept instead and false is the answer. Either way
    // modeChanged announces the mode in force.
    QCoro::Task<bool> change(Mode mode);

signals:
    void modeChanged(ProxyModeSetting::Mode mode);

private:
    ProxyModeSetting() = default;
    static QCoro::Task<void> store(Mode mode);
};

}  // namespace tavonix::app
