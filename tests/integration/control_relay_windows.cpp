// Carries the end-to-end test's control lines from a Linux process to the program under Wine: the
// program's test control is a local socket (a named pipe on Windows), which only Windows processes
// reach. One command line in on standard input, its answer line out on standard output.
#include <QCoreApplication>
#include <QLocalSocket>

#include <iostream>
#include <string>

namespace {

constexpr int kWaitMilliseconds = 30000;

bool connectTo(QLocalSocket& socket, const QString& name)
{
    // The program may still be starting: try for a while.
    for (int attempt = 0; attempt < 300; ++attempt) {
        socket.connectToServer(name);
        if (socket.waitForConnected(1000))
            return true;
        socket.abort();
        QCoreApplication::processEvents();
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: control_relay <local socket name>" << std::endl;
        return 2;
    }
    QLocalSocket socket;
    if (!connectTo(socket, QString::fromLocal8Bit(argv[1]))) {
        std::cerr << "cannot reach the test control: " << socket.errorString().toStdString() << std::endl;
        return 1;
    }
    std::cout << "connected" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        socket.write(QByteArray::fromStdString(line + "\n"));
        socket.waitForBytesWritten(kWaitMilliseconds);
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(kWaitMilliseconds)) {
                std::cout << "no-answer" << std::endl;
                return 1;
            }
        }
        std::cout << socket.readLine().trimmed().toStdString() << std::endl;
    }
    return 0;
}
