#include "instance_server_name.h"
#include "log_file.h"
#include "program_location.h"
#include "runner.h"
#include "single_instance.h"
#include "start_banner.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <chrono>
#include <iostream>

using namespace tavonix::runner;

namespace {

// A client that stays connected for weeks logs a statistics line every second: the log is checked
// at start and then now and again, and rotated once it has reached its limit.
constexpr std::chrono::seconds kLogSizeCheckInterval{30};

void keepLogBounded(LogFile& log, QTimer& timer)
{
    log.rotateIfLarger(LogFile::kSizeLimit);
    QObject::connect(&timer, &QTimer::timeout, [&log] { log.rotateIfLarger(LogFile::kSizeLimit); });
    timer.start(kLogSizeCheckInterval);
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::filesystem::path programFolder = programDirectory();
    LogFile log;
    log.redirectStandardStreams(programFolder);
    log.beginRun(startBannerNow());

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tavonix"));
    QApplication::setApplicationName(QStringLiteral("Tavonix"));
    // The window's own close handling ends the loop; closing it while the module hides it to the
    // tray must not.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList entryArguments = QApplication::arguments().mid(1);

    SingleInstance instance(instanceServerName());
    if (instance.handOverToRunningInstance(entryArguments)) {
        std::cout << "已有实例在运行，请求已转交，本次启动结束" << std::endl;
        return 0;
    }
    if (!instance.listen())
        std::cerr << "无法监听单实例请求，后续启动将无法转交深度链接" << std::endl;
    QTimer logSizeCheck;
    keepLogBounded(log, logSizeCheck);

    // UTF-16 on the way: a Windows path need not fit the ANSI code page.
    const QDir dataDirectory(QString::fromStdU16String((programFolder / "data").u16string()));
    return Runner(log, dataDirectory, entryArguments).run(instance);
}
