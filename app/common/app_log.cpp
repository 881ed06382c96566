#include "common/app_log.h"

#include "proxy/wire/http_grammar.h"

#include <cstdio>
#include <string>

namespace tavonix::app {

void AppLog::print(const QString& line)
{
    // Lines carry outside text (server titles, the service's messages, links): escaped as the native
    // side's lines are, so none can steer the terminal or viewer that shows the log.
    const QByteArray utf8 = line.toUtf8();
    const std::string bytes =
        proxy::escapeControlCharacters({utf8.constData(), static_cast<size_t>(utf8.size())}) + '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void AppLog::api(const QString& tag, const QString& message)
{
    print(QStringLiteral("API [") + tag + QStringLiteral("]: ") + message);
}

void AppLog::error(const QString& tag, const QString& message, const std::optional<QString>& error,
                   const std::optional<QString>& stackTrace)
{
    print(QStringLiteral("ERROR [") + tag + QStringLiteral("]: ") + message);
    if (error)
        print(QStringLiteral("Error details: ") + *error);
    if (stackTrace)
        print(QStringLiteral("Stack trace: ") + *stackTrace);
}

}  // namespace tavonix::app
