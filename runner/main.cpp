#include "instance_server_name.h"
#include "log_file.h"
#include "program_location.h"
#include "runner.h"
#include "single_instance.h"
#include "start_banner.h"

#include <QApplication>
#include <QDir>

#include <iostream>

using namespace tavonix::runner;

int main(int argc, char* argv[])
{
    const std::filesystem::path programFolder = programDirectory();
    LogFile log;
    log.redirectStandardStreams(programFolder);
    std::cout << startBannerNow() << std::flush;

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

    // UTF-16 on the way: a Windows path need not fit the ANSI code page.
    const QDir dataDirectory(QString::fromStdU16String((programFolder / "data").u16string()));
    return Runner(log, dataDirectory, entryArguments).run(instance);
}
