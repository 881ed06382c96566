/*
 * Keeps one SystemTrayManager per process, which owns the window's close behaviour and the tray
 * icon. initialize() shows a fixed-size window and registers as its listener; initSystemTray()
 * then writes the icon into a per-user temporary folder, installs the tooltip and menu, and starts
 * loading the stored start-at-login, proxy-mode and proxy-guard settings. The menu is never edited
 * in place: createMenu() rebuilds it from the state fields, and every change to them is followed
 * by updateTrayContextMenu(). Closing hides the window unless the tray is gone. Quitting records
 * the connection state, stops the connection, destroys the window and calls the environment's
 * exitProcess.
 */
#include "desktop/system_tray_manager.h"

#include "account/api_service.h"
#include "common/app_constants.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "connection/connection_memory.h"
#include "connection/vpn_service.h"
#include "contract/channel_contract.h"
#include "desktop/start_at_login.h"
#include "desktop/terminal_proxy_command.h"
#include "desktop/user_temp_folder.h"
#include "engine/plugins/tray_icon.h"
#include "engine/plugins/window_manager.h"
#include "settings/settings_store.h"
#include "tavonix_version.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QSize>

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace tavonix::app {

using tavonix::engine::plugins::TrayMenu;
using tavonix::engine::plugins::TrayMenuItem;
using tavonix::engine::plugins::WindowOptions;

namespace {

// The labels also act as keys for pickMenuEntry, which matches entries by label.
const QString kOpenEntry = QStringLiteral("打开 Tavonix");
const QString kConnectEntry = QStringLiteral("连接");
const QString kDisconnectEntry = QStringLiteral("断开连接");
const QString kStartAtLoginEntry = QStringLiteral("开机自启");
const QString kPacModeEntry = QStringLiteral("PAC模式");
const QString kGlobalModeEntry = QStringLiteral("全局模式");
const QString kCopyProxyEntry = QStringLiteral("复制代理设置");
const QString kProxyGuardEntry = QStringLiteral("自动恢复系统代理");
// Both radio entries share this group, so only the one for proxyMode_ is shown checked.
constexpr int kProxyModeGroup = 1;
const QString kQuitEntry = QStringLiteral("退出");
// Tooltip shown whenever no connection summary is given.
const QString kIdleToolTip = QStringLiteral("Tavonix %1 - 点击打开").arg(QLatin1String(tavonix::version::kText));

// A function-local static holds the pointer; the destructor clears it when the stored instance is
// the one going away.
SystemTrayManager*& instanceSlot()
{
    static SystemTrayManager* instance = nullptr;
    return instance;
}

// Throws with the path and Qt's error text, which lets the icon extraction fall back to another
// asset.
QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Unable to load asset: " + path.toStdString() + " (" + file.errorString().toStdString()
                                 + ")");
    return file.readAll();
}

// A new file only (which also never follows a link planted under its name); a failed write leaves
// nothing behind.
void writeNewFile(const QString& path, const QByteArray& bytes)
{
    // NewOnly makes the open fail if the file already exists.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw std::runtime_error("Cannot create " + path.toStdString() + ": " + file.errorString().toStdString());
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const std::string error = file.errorString().toStdString();
        // Removes the partial file, so a later NewOnly attempt under the same name can still
        // succeed.
        file.remove();
        throw std::runtime_error("Cannot write " + path.toStdString() + ": " + error);
    }
}

// C++ exceptions carry no stack; the dynamic type is the closest thing to tell failures apart.
QString typeNameOf(const std::exception& error)
{
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. On failure,
    // the mangled name is used instead.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : typeid(error).name());
}

}  // namespace

// The Environment passed to any call after the first is discarded.
SystemTrayManager& SystemTrayManager::internal(Environment environment)
{
    if (!instanceSlot())
        instanceSlot() = new SystemTrayManager(std::move(environment));  // lives for the process
    return *instanceSlot();
}

SystemTrayManager* SystemTrayManager::instance() { return instanceSlot(); }

void SystemTrayManager::endProcess(int status)
{
    // Ends the program's event loop rather than the process, so the program's teardown runs: the
    // local proxy stops and the system proxy and DNS settings are restored even when a connection was
    // still being set up.
    QCoreApplication::exit(status);
}

void SystemTrayManager::copyToSystemClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

// The connection has no context object, so the destructor must disconnect it before this object
// goes away.
SystemTrayManager::SystemTrayManager(Environment environment) : environment_(std::move(environment))
{
    // The home screen's switch changes the mode too; the radio entries follow it.
    proxyModeChanges_ = QObject::connect(&ProxyModeSetting::instance(), &ProxyModeSetting::modeChanged,
                                         [this](ProxyModeSetting::Mode mode) {
                                             proxyMode_ = mode;
                                             updateTrayContextMenu();
                                         });
}

SystemTrayManager::~SystemTrayManager()
{
    // Disconnecting the mode-change connection first stops a mode change from reaching the lambda,
    // which uses this.
    QObject::disconnect(proxyModeChanges_);
    // Listeners are removed only if initialize() got far enough to add them.
    if (listening_) {
        environment_.window.removeListener(this);
        environment_.tray.removeListener(this);
    }
    if (instanceSlot() == this)
        instanceSlot() = nullptr;
}

void SystemTrayManager::printFailure(const QString& headline, const std::exception& error)
{
    AppLog::print(headline + AppException::textOf(error));
    AppLog::print(QStringLiteral("错误堆栈: ") + typeNameOf(error));
}

QCoro::Task<void> SystemTrayManager::initialize()
{
    // The flag is set before the first await, so a second call made during the awaits returns at
    // once.
    if (isInitialized_)
        co_return;
    isInitialized_ = true;
    auto& window = environment_.window;
    co_await window.ensureInitialized();
    window.setResizable(false);
    // With close prevented, a close request reaches onWindowClose, which hides the window instead.
    window.setPreventClose(true);

    WindowOptions options;
    // Setting the minimum and maximum to the same 350 by 600 size fixes the window's size.
    options.size = QSize(350, 600);
    options.minimumSize = options.size;
    options.maximumSize = options.size;
    options.center = true;
    options.backgroundTransparent = true;
    options.title = QStringLiteral("Tavonix");
    co_await window.waitUntilReadyToShow(options);
    window.show();
    window.focus();

    // Registered only after the window is shown, and recorded in listening_ for the destructor.
    window.addListener(this);
    listening_ = true;
    co_await initSystemTray();
}

QCoro::Task<void> SystemTrayManager::initSystemTray()
{
    try {
        // extractIconToTempDirectory logs its own failures and then returns an empty string.
        const QString iconPath = co_await extractIconToTempDirectory();
        AppLog::print(QStringLiteral("系统托盘图标路径: ") + iconPath);
        co_await environment_.tray.setIcon(QStringLiteral("Tavonix"), iconPath);
        co_await environment_.tray.setToolTip(kIdleToolTip);
        co_await environment_.tray.setContextMenu(createMenu());
        environment_.tray.addListener(this);
        // Not awaited: the store's first load may wait for a keyring prompt, which the splash screen,
        // built after this, explains.
        loadStartAtLogin();
        // Also not awaited. Each of these loaders updates the menu itself once its stored value is
        // read.
        loadProxyMode();
        loadProxyGuard();
    } catch (const std::exception& error) {
        printFailure(QStringLiteral("初始化系统托盘图标失败: "), error);
        // With the flag cleared, showConnectionSummary and notify leave the tray untouched.
        isInitialized_ = false;
        // Without an icon nothing could bring a hidden window back, so closing it ends the program
        // (and the native side restores the system settings) instead of leaving it unreachable.
        environment_.window.setPreventClose(false);
    }
}

QCoro::Task<QString> SystemTrayManager::extractIconToTempDirectory()
{
    try {
        // The folder is made readable by this user only, through makeUserOnlyFolder.
        const QDir folder(QDir(environment_.temporaryDirectory).filePath(QString::fromLatin1(kTempFolder)));
        if (!makeUserOnlyFolder(folder.path()))
            throw std::runtime_error("Cannot make a folder of this user's own at " + folder.path().toStdString());
        const QString file = folder.filePath(QString::fromLatin1(kIconFile));
        // Checked before exists(), which follows links and would report a link's target.
        if (QFileInfo(file).isSymLink())
            throw std::runtime_error("Refusing the link " + file.toStdString());
        // An icon left by an earlier start is reused and not rewritten.
        if (QFileInfo::exists(file)) {
            AppLog::print(QStringLiteral("使用已存在的临时图标: ") + file);
            co_return file;
        }
        try {
            writeNewFile(file, readWhole(environment_.assetDirectory.filePath(
                                   QStringLiteral("assets/images/windows/icon.ico"))));
            AppLog::print(QStringLiteral("成功提取图标到: ") + file);
        } catch (const std::exception& error) {
            AppLog::print(QStringLiteral("无法加载ICO图标，尝试使用PNG替代: ") + AppException::textOf(error));
            writeNewFile(file, readWhole(environment_.assetDirectory.filePath(
                                   QStringLiteral("assets/images/windows/icon.png"))));
            AppLog::print(QStringLiteral("使用PNG图标作为替代: ") + file);
        }
        co_return file;
    } catch (const std::exception& error) {
        printFailure(QStringLiteral("提取图标到临时目录失败: "), error);
    }
    // Reached only when an exception was caught; callers get an empty path.
    co_return QString();
}

TrayMenu SystemTrayManager::createMenu()
{
    // Connect is enabled only while disconnected and Disconnect only while connected. Both call
    // toggleVpn, which branches on isVpnConnected_.
    return {
        TrayMenuItem::entry(kOpenEntry, true, [this] { showWindow(); }),
        TrayMenuItem::separator(),
        TrayMenuItem::entry(kConnectEntry, !isVpnConnected_, [this] { toggleVpn(); }),
        TrayMenuItem::entry(kDisconnectEntry, isVpnConnected_, [this] { toggleVpn(); }),
        TrayMenuItem::separator(),
        TrayMenuItem::radioEntry(kPacModeEntry, proxyMode_ == ProxyModeSetting::Mode::Pac, kProxyModeGroup,
                                 [this] { setProxyMode(ProxyModeSetting::Mode::Pac); }),
        TrayMenuItem::radioEntry(kGlobalModeEntry, proxyMode_ == ProxyModeSetting::Mode::Global, kProxyModeGroup,
                                 [this] { setProxyMode(ProxyModeSetting::Mode::Global); }),
        TrayMenuItem::entry(kCopyProxyEntry, true, [this] { copyProxySettings(); }),
        TrayMenuItem::checkEntry(kProxyGuardEntry, proxyGuard_, [this] { toggleProxyGuard(); }),
        TrayMenuItem::separator(),
        TrayMenuItem::checkEntry(kStartAtLoginEntry, startAtLogin_, [this] { toggleStartAtLogin(); }),
        TrayMenuItem::entry(kQuitEntry, true, [this] { quitApp(); }),
    };
}

void SystemTrayManager::setVpnStatus(bool connected)
{
    // Called by the VPN manager. The menu update is not awaited, and its errors are logged inside
    // updateTrayContextMenu.
    isVpnConnected_ = connected;
    updateTrayContextMenu();
}

void SystemTrayManager::showConnectionSummary(const QString& summary)
{
    if (!isInitialized_)
        return;
    // An empty summary brings back the idle tooltip.
    environment_.tray.setToolTip(summary.isEmpty() ? kIdleToolTip : summary);
}

void SystemTrayManager::notify(const QString& title, const QString& text)
{
    // Logged even before the tray exists, so notices given during start-up still show in the log.
    AppLog::print(QStringLiteral("系统托盘通知: ") + title + QStringLiteral(" - ") + text);
    if (!isInitialized_)
        return;
    environment_.tray.showMessage(title, text);
}

QCoro::Task<void> SystemTrayManager::updateTrayContextMenu()
{
    try {
        // Errors are only logged, so callers that do not await never see a failure.
        co_await environment_.tray.setContextMenu(createMenu());
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("更新系统托盘菜单失败: ") + AppException::textOf(error));
    }
}

void SystemTrayManager::onTrayIconEvent(const QString& eventName)
{
    AppLog::print(QStringLiteral("系统托盘事件: ") + eventName);
    // Any event name other than these two is only logged.
    if (eventName == QStringLiteral("click")) {
        showWindow();
    } else if (eventName == QStringLiteral("right-click")) {
        environment_.tray.popUpContextMenu();
    }
}

QCoro::Task<void> SystemTrayManager::toggleVpn()
{
    try {
        if (isVpnConnected_) {
            AppLog::print(QStringLiteral("从系统托盘断开VPN连接"));
            // Records false before stopping, so the stop is stored as the user's choice.
            co_await ConnectionMemory::remember(false);
            co_await VpnService::stopVpn();
            co_return;
        }
        AppLog::print(QStringLiteral("从系统托盘尝试连接VPN"));
        // Without a bundle, the window is brought up instead of connecting.
        if (!co_await ApiService::hasAvailableBundle()) {
            AppLog::print(QStringLiteral("无法连接VPN：没有可用流量包"));
            showWindow();
            co_return;
        }
        const ApiService::Credentials credentials = co_await ApiService::getVpnCredentials();
        // Both the username and the password must be present and non-empty.
        if (credentials.username && !credentials.username->isEmpty() && credentials.password
            && !credentials.password->isEmpty()) {
            co_await VpnService::startVpn(*credentials.username, *credentials.password);
        } else {
            AppLog::print(QStringLiteral("无法连接VPN：未找到VPN凭据"));
            showWindow();
        }
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("从系统托盘切换VPN状态失败: ") + AppException::textOf(error));
        // Any failure brings the window up.
        showWindow();
    }
}

void SystemTrayManager::showWindow()
{
    environment_.window.show();
    environment_.window.focus();
}

void SystemTrayManager::onWindowClose()
{
    // Asked at every close, not once at start: a notification area can go away while the program runs
    // (a panel ended, an extension switched off), and a window hidden then could never come back.
    if (isInitialized_ && !environment_.tray.isAvailable()) {
        AppLog::print(QStringLiteral("桌面没有系统托盘，关闭窗口即退出程序"));
        quitApp();
        return;
    }
    environment_.window.hide();
}

QCoro::Task<void> SystemTrayManager::quitApp()
{
    // The window goes at once: the steps below may take a moment (stopping the connection).
    environment_.window.hide();
    // Before the stop below, which is the program's leaving and not the user's disconnecting.
    co_await ConnectionMemory::remember(isVpnConnected_);
    // Stops only a live connection. A failed stop is logged and quitting carries on.
    if (isVpnConnected_) {
        try {
            co_await VpnService::stopVpn();
        } catch (const std::exception& error) {
            AppLog::print(QStringLiteral("退出时断开VPN失败: ") + AppException::textOf(error));
        }
    }
    try {
        // Failing to destroy the window does not prevent exitProcess from being called.
        co_await environment_.window.destroy();
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("退出时关闭窗口失败: ") + AppException::textOf(error));
    }
    // In the program this is endProcess, so the event loop ends and teardown still runs.
    environment_.exitProcess(0);
}

QCoro::Task<void> SystemTrayManager::loadStartAtLogin()
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        // An absent setting counts as off, and then nothing is changed.
        if (!store->getBool(SettingsKeys::startAtLogin).value_or(false))
            co_return;
        startAtLogin_ = true;
        // Written again at every start, so an entry keeps naming the program after it was moved.
        if (!StartAtLogin(QCoreApplication::applicationFilePath()).setRegistered(true))
            AppLog::print(QStringLiteral("更新开机自启项失败"));
        // The check mark appears only after the entry was rewritten.
        co_await updateTrayContextMenu();
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("读取开机自启设置失败: ") + AppException::textOf(error));
    }
}

QCoro::Task<void> SystemTrayManager::loadProxyGuard()
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        // The menu is redrawn only for true, because false matches the field's default and the
        // menu already shows it.
        proxyGuard_ = store->getBool(SettingsKeys::proxyGuard).value_or(false);
        if (proxyGuard_)
            co_await updateTrayContextMenu();
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("读取自动恢复系统代理设置失败: ") + AppException::textOf(error));
    }
}

// The connection reads the setting whenever another program changes its system proxy.
QCoro::Task<void> SystemTrayManager::toggleProxyGuard()
{
    // The wanted value is taken before any await, and proxyGuard_ changes only after the store
    // write succeeds. The menu is rebuilt in every case, so its check mark shows proxyGuard_.
    const bool wanted = !proxyGuard_;
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        co_await store->setBool(SettingsKeys::proxyGuard, wanted);
        proxyGuard_ = wanted;
        AppLog::print(wanted ? QStringLiteral("已开启自动恢复系统代理") : QStringLiteral("已关闭自动恢复系统代理"));
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("切换自动恢复系统代理失败: ") + AppException::textOf(error));
    }
    co_await updateTrayContextMenu();
}

QCoro::Task<void> SystemTrayManager::toggleStartAtLogin()
{
    const bool wanted = !startAtLogin_;
    try {
        // The system entry is changed first. If that is refused, the stored setting and
        // startAtLogin_ keep their old values.
        if (!StartAtLogin(QCoreApplication::applicationFilePath()).setRegistered(wanted)) {
            AppLog::print(wanted ? QStringLiteral("开启开机自启失败") : QStringLiteral("关闭开机自启失败"));
            co_await updateTrayContextMenu();  // the check mark goes back to what holds
            co_return;
        }
        SettingsStore* store = co_await SettingsStore::instance();
        co_await store->setBool(SettingsKeys::startAtLogin, wanted);
        startAtLogin_ = wanted;
        AppLog::print(wanted ? QStringLiteral("已开启开机自启") : QStringLiteral("已关闭开机自启"));
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("切换开机自启失败: ") + AppException::textOf(error));
    }
    co_await updateTrayContextMenu();
}

QCoro::Task<void> SystemTrayManager::loadProxyMode()
{
    // The menu is rebuilt only when the stored mode differs from the current one, which starts as
    // Pac.
    const ProxyModeSetting::Mode stored = co_await ProxyModeSetting::load();
    if (stored == proxyMode_)
        co_return;
    proxyMode_ = stored;
    co_await updateTrayContextMenu();
}

QCoro::Task<void> SystemTrayManager::setProxyMode(ProxyModeSetting::Mode mode)
{
    // Picking the radio entry that is already selected does nothing.
    if (mode == proxyMode_)
        co_return;
    // The menu follows through modeChanged, with the mode that holds once the change is made.
    co_await ProxyModeSetting::instance().change(mode);
}

void SystemTrayManager::copyProxySettings()
{
    // The command is built for the fixed local proxy port from the channel contract.
    environment_.copyToClipboard(TerminalProxyCommand::forLocalProxy(contract::kLocalProxyPort));
    AppLog::print(QStringLiteral("已复制代理设置到剪贴板"));
    notify(QStringLiteral("Tavonix"), QStringLiteral("终端代理设置已复制，粘贴到终端即可使用"));
}

bool SystemTrayManager::pickMenuEntry(const QString& label)
{
    // Uses a fresh menu built from the current state. For example, picking the Disconnect label
    // while disconnected finds it disabled and returns false. onClick starts the entry's task
    // without waiting for it.
    for (TrayMenuItem& item : createMenu()) {
        if (!item.isSeparator && item.label == label && item.enabled) {
            item.onClick();
            return true;
        }
    }
    return false;
}

}  // namespace tavonix::app
