#pragma once

#include <QCoroTask>
#include <QHostInfo>
#include <QObject>

#include <chrono>
#include <optional>

namespace tavonix::app {

// A host-name lookup that can be awaited with a time limit. Nothing when the limit passed first; the
// lookup is then abandoned.
class VpnHostLookup : public QObject {
    Q_OBJECT

public:
    static QCoro::Task<std::optional<QHostInfo>> lookup(QString hostName, std::chrono::milliseconds limit);

Q_SIGNALS:
    void finished(const QHostInfo& info);
};

}  // namespace tavonix::app
