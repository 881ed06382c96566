#pragma once

#include "engine/engine_host.h"

#include <QLibrary>
#include <QString>

namespace tavonix::runner {

// The application module "data/app.so": loaded once and never unloaded, because widgets and
// coroutines it created live until the process ends.
class AppModule {
public:
    explicit AppModule(const QString& filePath);

    // false with `error` set when the file cannot be loaded or lacks the entry.
    bool load(QString& error);
    // Runs the module's entry; its result (0 when the module started).
    int start(engine::EngineHost& host) const;

private:
    QLibrary library_;
    engine::AppMainFunction entry_ = nullptr;
};

}  // namespace tavonix::runner
