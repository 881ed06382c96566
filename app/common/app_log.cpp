#include "common/app_log.h"

#include <cstdio>

namespace tavonix::app {

void AppLog::print(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace tavonix::app
