// A stand-in application module for the program tests. TAVONIX_PROBE picks what it does:
//   "destroy" - reports the window, then closes it through the window plug-in;
//   "links"   - reports "ready", prints each received deep link, and destroys the window after one;
//   "connect" - calls "startVpn" and prints the answer, then waits (the test kills it);
//   "connect-global" - the same in global proxy mode.
//   "initial" - prints the link the program was started with, then closes the window.
#include "engine/engine_host.h"
#include "engine/method_channel.h"
#include "engine/method_channel_async.h"

#include <QTimer>
#include <QWidget>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;
using tavonix::engine::EngineHost;

void print(const std::string& line) { std::cout << "probe: " << line << std::endl; }

void reportWindow(QWidget* window)
{
    const bool hasMaximize = window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint);
    print("window " + std::to_string(window->width()) + "x" + std::to_string(window->height()) + " title "
          + window->windowTitle().toStdString() + " fixed "
          + (window->minimumSize() == window->maximumSize() ? "1" : "0") + " maximize " + (hasMaximize ? "1" : "0")
          + " minimize " + (window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint) ? "1" : "0"));
}

QCoro::Task<> connectVpn(EngineHost& host, std::string proxyMode)
{
    auto* channel = new tavonix::engine::MethodChannel(host.messenger, "com.tavonix.app/vpn");
    EncodableMap arguments{{EncodableValue("proxyHost"), EncodableValue("127.0.0.1")},
                           {EncodableValue("proxyPort"), EncodableValue(std::int32_t{9})},
                           {EncodableValue("username"), EncodableValue("user")},
                           {EncodableValue("password"), EncodableValue("secret")},
                           {EncodableValue("dnsServer"), EncodableValue("")},
                           {EncodableValue("serverTitle"), EncodableValue("probe")},
                           {EncodableValue("proxyMode"), EncodableValue(proxyMode)}};
    const EncodableValue answer =
        co_await tavonix::engine::invokeMethodAsync(*channel, "startVpn", EncodableValue(arguments));
    const bool* connected = std::get_if<bool>(&answer);
    print(std::string("startVpn ") + (connected && *connected ? "true" : "false"));
}

QCoro::Task<> reportInitialLink(EngineHost& host)
{
    const std::optional<QUrl> link = co_await host.deepLinks.initialLink();
    print("initial " + (link ? link->toString().toStdString() : std::string("none")));
    // Once the event loop runs: the entry has not returned yet.
    QTimer::singleShot(300, host.contentArea->window(), [&host] { host.windowManager.destroy(); });
}

}  // namespace

extern "C" Q_DECL_EXPORT int tavonixAppMain(EngineHost& host)
{
    const QByteArray mode = qgetenv("TAVONIX_PROBE");
    QWidget* window = host.contentArea->window();
    reportWindow(window);
    if (mode == "destroy") {
        QTimer::singleShot(300, window, [&host] { host.windowManager.destroy(); });
    } else if (mode == "links") {
        // Lives as long as the content area; the module never unsubscribes.
        auto* keeper = new QObject(host.contentArea);
        auto subscription = std::make_shared<tavonix::engine::plugins::StreamSubscription>();
        *subscription = host.deepLinks.subscribe([&host](const QUrl& link) {
            print("link " + link.toString().toStdString());
            host.windowManager.destroy();
        });
        QObject::connect(keeper, &QObject::destroyed, [subscription] { subscription->cancel(); });
        print("ready");
    } else if (mode == "connect" || mode == "connect-global") {
        // Kept until the process ends (the test kills it).
        new QCoro::Task<>(connectVpn(host, mode == "connect" ? "pac" : "global"));
    } else if (mode == "initial") {
        new QCoro::Task<>(reportInitialLink(host));  // kept until the process ends
    }
    return 0;
}
