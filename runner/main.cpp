#include "bridge/bridge_front.h"
#include "code_loading_guard.h"
#include "command_line_action.h"
#include "command_line_arguments.h"
#include "instance_server_name.h"
#include "log_file.h"
#include "program_location.h"
#include "runner.h"
#include "runtime_folder.h"
#include "single_instance.h"
#include "start_banner.h"
#include "tavonix_version.h"
#include "terminal_output.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace tavonix::runner;

namespace {

// A client that stays connected for weeks logs a statistics line every second: the log is checked
// at start and then now and again, and rotated once it has reached its limit. The bridge's and the
// proxy's lines are checked as they are written as well (LogFile::lineSink).
constexpr std::chrono::seconds kLogSizeCheckInterval{30};

void keepLogBounded(LogFile& log, QTimer& timer)
{
    log.rotateIfLarger(LogFile::kSizeLimit);
    QObject::connect(&timer, &QTimer::timeout, [&log] { log.rotateIfLarger(LogFile::kSizeLimit); });
    timer.start(kLogSizeCheckInterval);
}

// Long enough for the running instance to stop its proxy and hand the adapters back to DHCP.
constexpr int kQuitWaitMs = 30000;
// Exit codes of --quit beyond 0: the uninstaller stops at the first and only warns at the second.
constexpr int kStillRunning = 1;
constexpr int kSettingsNotRestored = 2;
// Neither a runtime folder nor a usable home: the instance's socket would have to go to a shared place.
constexpr const char* kNoInstanceName = "找不到只属于本用户的位置存放单实例套接字";

void nameTheApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tavonix"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavonix"));
}

int printVersion()
{
    writeToTerminal(std::string("Tavonix ") + tavonix::version::kText + "\n");
    return 0;
}

// How many of the program's arguments Qt may read its own options from.
int qtArgumentCountFor(int argc, const QStringList& entryArguments, const CodeLoadingRules& codeLoading)
{
    return codeLoading.qtReadsCommandLineOptions ? argumentCountForQt(argc, entryArguments) : std::min(argc, 1);
}

int quitRunningInstance(int argc, char* argv[], const QStringList& entryArguments, const CodeLoadingRules& codeLoading)
{
    LogFile log;
    log.redirectStandardStreamsToStateFolder();
    int qtArgumentCount = qtArgumentCountFor(argc, entryArguments, codeLoading);
    QCoreApplication application(qtArgumentCount, argv);
    nameTheApplication();
    std::cout << "收到 --quit，正在结束正在运行的实例" << std::endl;
    const std::optional<QString> instanceName = instanceServerName();
    if (!instanceName) {
        log.reportFailure(kNoInstanceName);
        return kStillRunning;  // whether one runs cannot be told
    }
    SingleInstance instance(*instanceName);
    if (!instance.askRunningInstanceToQuit(kQuitWaitMs)) {
        log.reportFailure("正在运行的实例没有在限定时间内退出");
        return kStillRunning;
    }
    if (!tavonix::bridge::restoreLeftoverChangesOfSystem()) {
        log.reportFailure("重置遗留的系统代理/DNS设置失败");
        return kSettingsNotRestored;
    }
    return 0;
}

// Before anything else of the program: the helper runs elevated and must touch nothing of the
// user's (no log file, no window, no instance hand-over), only change the adapters and end. The
// arguments come from the UTF-16 command line (as UTF-8): an adapter's name need not fit the ANSI
// code page.
int runDnsHelper(const QStringList& entryArguments)
{
    std::vector<std::string> request;
    for (qsizetype i = 1; i < entryArguments.size(); ++i)
        request.push_back(entryArguments[i].toStdString());
    return static_cast<int>(tavonix::bridge::runDnsHelperOfSystem(request));
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before any library, plug-in or Qt itself is loaded, whatever the program was asked to do.
    const CodeLoadingRules codeLoading = guardCodeLoading();
    provideRuntimeFolder();
    const QStringList entryArguments = commandLineArgumentsAfterProgram(argc, argv);
    switch (commandLineActionOf(entryArguments)) {
        case CommandLineAction::DnsHelper:
            return runDnsHelper(entryArguments);
        case CommandLineAction::PrintVersion:
            return printVersion();
        case CommandLineAction::QuitRunningInstance:
            return quitRunningInstance(argc, argv, entryArguments, codeLoading);
        case CommandLineAction::Run:
            break;
    }

    LogFile log;
    log.redirectStandardStreamsToStateFolder();
    log.beginRun(startBannerNow());
    const std::optional<std::filesystem::path> programFolder = programDirectory();
    if (!programFolder) {
        log.reportFailure("无法确定程序所在的文件夹，无法加载应用模块");
        return 1;
    }

    int qtArgumentCount = qtArgumentCountFor(argc, entryArguments, codeLoading);
    QApplication application(qtArgumentCount, argv);
    nameTheApplication();
    // The window's own close handling ends the loop; closing it while the module hides it to the
    // tray must not.
    QApplication::setQuitOnLastWindowClosed(false);

    const std::optional<QString> instanceName = instanceServerName();
    SingleInstance instance(instanceName.value_or(QString()));
    if (!instanceName) {
        std::cerr << kNoInstanceName << "，本次运行不检查是否已有实例在运行" << std::endl;
    } else {
        if (instance.handOverToRunningInstance(entryArguments)) {
            std::cout << "已有实例在运行，请求已转交，本次启动结束" << std::endl;
            return 0;
        }
        if (!instance.listen())
            std::cerr << "无法监听单实例请求，后续启动将无法转交深度链接" << std::endl;
    }
    QTimer logSizeCheck;
    keepLogBounded(log, logSizeCheck);

    // UTF-16 on the way: a Windows path need not fit the ANSI code page.
    const QDir dataDirectory(QString::fromStdU16String((*programFolder / "data").u16string()));
    return Runner(log, dataDirectory, entryArguments).run(instance);
}
