/*
 * Loads the application's shared library with QLibrary, first checking that the file exists and
 * then that it exports the entry symbol. start calls that entry, so it must follow a successful
 * load, since entry_ stays null otherwise.
 */
#include "app_module.h"

#include <QFileInfo>

namespace tavonix::runner {

AppModule::AppModule(const QString& filePath) : library_(filePath) {}

bool AppModule::load(QString& error)
{
    if (!QFileInfo::exists(library_.fileName())) {
        error = QStringLiteral("应用模块不存在: %1").arg(library_.fileName());
        return false;
    }
    if (!library_.load()) {
        error = QStringLiteral("无法加载应用模块 %1: %2").arg(library_.fileName(), library_.errorString());
        return false;
    }
    entry_ = reinterpret_cast<engine::AppMainFunction>(library_.resolve(engine::kAppMainSymbol));
    if (!entry_) {
        error =
            QStringLiteral("应用模块 %1 缺少入口 %2").arg(library_.fileName(), QLatin1String(engine::kAppMainSymbol));
        return false;
    }
    return true;
}

int AppModule::start(engine::EngineHost& host) const { return entry_(host); }

}  // namespace tavonix::runner
