#pragma once

#include <QString>
#include <stdexcept>

namespace tavonix::app {

// An error raised by the application module itself. Its text form, wherever it ends up in a log line or
// a message shown to the user, is "Exception: " followed by the message; errors of the platform keep
// their own wording.
class AppException : public std::runtime_error {
public:
    explicit AppException(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

    const QString& message() const { return message_; }
    QString text() const { return QStringLiteral("Exception: ") + message_; }

    // The text form of any caught error, by the rule above.
    static QString textOf(const std::exception& error)
    {
        if (const auto* own = dynamic_cast<const AppException*>(&error))
            return own->text();
        return QString::fromUtf8(error.what());
    }

private:
    QString message_;
};

}  // namespace tavonix::app
