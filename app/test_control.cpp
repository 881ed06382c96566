#include "test_control.h"

#include "common/app_log.h"
#include "desktop/system_tray_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>

namespace tavonix::app {

namespace {

// A label, its field and the field's icons may share one accessible name, so the kind of widget
// the command acts on is part of the search.
template <typename Widget = QWidget>
Widget* findShownWidget(const QString& name)
{
    for (QWidget* candidate : QApplication::allWidgets()) {
        auto* widget = qobject_cast<Widget*>(candidate);
        if (!widget || !widget->isVisible())
            continue;
        if (widget->accessibleName() == name)
            return widget;
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->text() == name)
            return widget;
    }
    return nullptr;
}

void refuseAndDrop(QLocalSocket* client)
{
    client->write("refused\n");
    client->disconnectFromServer();
}

// Answers each whole line; a line that outgrows the limit is refused and the client dropped, so
// nothing is buffered without bound.
void answerLines(QLocalSocket* client)
{
    while (client->canReadLine()) {
        const QByteArray line = client->readLine(TestControl::kMaxLineSize + 1);
        if (!line.endsWith('\n'))
            return refuseAndDrop(client);
        client->write(TestControl::runCommand(QString::fromUtf8(line).trimmed()).toUtf8() + "\n");
    }
    if (client->bytesAvailable() > TestControl::kMaxLineSize)
        refuseAndDrop(client);
}

}  // namespace

void TestControl::serveWhenAsked()
{
    const QString serverName = qEnvironmentVariable("TAVONIX_TEST_CONTROL");
    if (serverName.isEmpty())
        return;
    auto* server = new QLocalServer(qApp);  // lives as long as the application
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(serverName)) {
        AppLog::print(QStringLiteral("测试控制无法监听: ") + server->errorString());
        return;
    }
    AppLog::print(QStringLiteral("测试控制已开启: ") + serverName);
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* client = server->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [client] { answerLines(client); });
        }
    });
}

QString TestControl::runCommand(const QString& line)
{
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    if (verb == QStringLiteral("tray")) {
        SystemTrayManager* tray = SystemTrayManager::instance();
        return tray && tray->pickMenuEntry(rest) ? QStringLiteral("ok") : QStringLiteral("refused");
    }
    if (verb == QStringLiteral("has"))
        return findShownWidget(rest) ? QStringLiteral("yes") : QStringLiteral("no");
    // Where a widget's centre is on the screen, so a test can click it with real input.
    if (verb == QStringLiteral("where")) {
        const QWidget* widget = findShownWidget(rest);
        if (!widget)
            return QStringLiteral("refused");
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        return QStringLiteral("%1 %2").arg(centre.x()).arg(centre.y());
    }
    // The accessible name of the widget under a point of the screen (or of the nearest named widget
    // it lies in), so a test clicks only when nothing covers its target.
    if (verb == QStringLiteral("at")) {
        QWidget* widget = QApplication::widgetAt(rest.section(QLatin1Char(' '), 0, 0).toInt(),
                                                 rest.section(QLatin1Char(' '), 1, 1).toInt());
        while (widget && widget->accessibleName().isEmpty())
            widget = widget->parentWidget();
        return widget ? widget->accessibleName() : QStringLiteral("nothing");
    }
    // A label's text, on one line: how a test reads values that change, such as the live rates.
    if (verb == QStringLiteral("text")) {
        const auto* label = findShownWidget<QLabel>(rest);
        return label ? label->text().simplified() : QStringLiteral("refused");
    }
    if (verb == QStringLiteral("press")) {
        auto* button = findShownWidget<QAbstractButton>(rest);
        if (!button || !button->isEnabled())
            return QStringLiteral("refused");
        button->click();
        return QStringLiteral("ok");
    }
    if (verb == QStringLiteral("type")) {
        auto* field = findShownWidget<QLineEdit>(rest.section(QLatin1Char('\t'), 0, 0));
        if (!field)
            return QStringLiteral("refused");
        field->setText(rest.section(QLatin1Char('\t'), 1));
        return QStringLiteral("ok");
    }
    return QStringLiteral("unknown");
}

}  // namespace tavonix::app
