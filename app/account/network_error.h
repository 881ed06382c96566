#pragma once

#include <QString>
#include <stdexcept>

namespace tavonix::app {

// A request that got no HTTP answer at all: connection refused, TLS failure, time-out.
class NetworkError : public std::runtime_error {
public:
    explicit NetworkError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

}  // namespace tavonix::app
