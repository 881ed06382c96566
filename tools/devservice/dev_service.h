#pragma once

#include "account_book.h"
#include "session_book.h"

#include <httplib.h>

#include <QJsonObject>
#include <QString>

#include <functional>

// The HTTP side of the stand-in service: the API endpoint, the documents, the PAC files, the Google
// sign-in pages and a read-out of the statistics received.
class DevService {
public:
    using LogLine = std::function<void(const QString&)>;

    DevService(AccountBook accounts, LogLine log);

    // Binds to host:port (0 = any free port) and answers the bound port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stop() is called from another thread.
    void serve();
    void stop();

private:
    void registerRoutes();
    void answerAction(const httplib::Request& request, httplib::Response& response);
    QJsonObject issueToken();
    QJsonObject appLogin(const httplib::Request& request);
    QJsonObject userDetail(const httplib::Request& request);
    QJsonObject googleLogin(const httplib::Request& request);
    QJsonObject googleStatus(const httplib::Request& request);
    QJsonObject logout(const httplib::Request& request);
    QJsonObject appStat(const httplib::Request& request);
    void googlePage(const httplib::Request& request, httplib::Response& response);
    void googleSubmit(const httplib::Request& request, httplib::Response& response);

    AccountBook accounts_;
    SessionBook sessions_;
    LogLine log_;
    httplib::Server server_;
};
