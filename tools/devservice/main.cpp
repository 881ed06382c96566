// tavonix-devservice --port P --accounts FILE [--host 127.0.0.1] [--servers host:port[:title],...]
#include "dev_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

void printLine(const QString& line)
{
    // Flushed on every line so a test reading stdout through a pipe sees the listening line and
    // each log line at once.
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// SIGINT/SIGTERM end the service cleanly; the stopSignals are taken on a thread of their own.
std::thread stopOnSignal(DevService& service)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked in the calling thread before serve() starts httplib's worker threads, which inherit
    // the mask along with the signal thread, so SIGINT and SIGTERM reach only the sigwait below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return std::thread([stopSignals, &service] {
        int received = 0;
        // Returns after one of the two signals; stop() then makes serve() in main return.
        sigwait(&stopSignals, &received);
        service.stop();
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Tavonix service"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                      QStringLiteral("P"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("host"), QStringLiteral("Address to listen on."), QStringLiteral("ADDRESS"),
                      QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("accounts"), QStringLiteral("Accounts fixture (JSON)."), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("servers"), QStringLiteral("Catalogue servers, replacing the fixture's."),
                      QStringLiteral("host:port[:title],...")});
    parser.process(application);
    // Exit status 2 is a usage error, 1 a failure to load the fixture or to bind.
    if (!parser.isSet(QStringLiteral("accounts"))) {
        std::fprintf(stderr, "--accounts FILE is required\n");
        return 2;
    }

    try {
        AccountBook accounts = AccountBook::fromFile(parser.value(QStringLiteral("accounts")));
        if (parser.isSet(QStringLiteral("servers")))
            accounts.replaceServers(parser.value(QStringLiteral("servers")));
        DevService service(std::move(accounts), printLine);
        const std::string host = parser.value(QStringLiteral("host")).toStdString();
        // A --port value that is not a number reads as 0 and so binds any free port.
        const int port = service.bind(host, parser.value(QStringLiteral("port")).toInt());
        if (port < 0) {
            std::fprintf(stderr, "cannot listen on %s:%s\n", host.c_str(),
                         qPrintable(parser.value(QStringLiteral("port"))));
            return 1;
        }
        // Started only after a successful bind, so the early return above never leaves a joinable
        // thread behind.
        std::thread signalThread = stopOnSignal(service);
        // Prints the bound port, not the requested one, so --port 0 still tells the caller where
        // to connect.
        printLine(QStringLiteral("tavonix-devservice listening on http://%1:%2/")
                      .arg(QString::fromStdString(host))
                      .arg(port));
        service.serve();
        signalThread.join();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tavonix-devservice: %s\n", error.what());
        return 1;
    }
    return 0;
}
