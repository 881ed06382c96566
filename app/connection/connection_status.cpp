/*
 * Maps each ConnectionStatus to its text code and back through one shared table, says which
 * statuses are steps still under way, and turns a ConnectionView into the flat server map the card
 * reads and back again.
 */
#include "connection/connection_status.h"

#include <array>
#include <utility>

namespace tavonix::app {

namespace {

// One row per enumerator, ten in all, and both lookups scan only this table. A status without a
// row here gets the empty code from statusCode, and statusFromCode never returns it.
constexpr std::array<std::pair<ConnectionStatus, const char*>, 10> kCodes{{
    {ConnectionStatus::None, ""},
    {ConnectionStatus::Preparing, "preparing"},
    {ConnectionStatus::SelectingServer, "selecting_server"},
    {ConnectionStatus::Connecting, "connecting"},
    {ConnectionStatus::ConnectingBackground, "connecting_background"},
    {ConnectionStatus::ConnectingTimeout, "connecting_timeout"},
    {ConnectionStatus::Connected, "connected"},
    {ConnectionStatus::Disconnecting, "disconnecting"},
    {ConnectionStatus::Disconnected, "disconnected"},
    {ConnectionStatus::Error, "error"},
}};

}  // namespace

QString statusCode(ConnectionStatus status)
{
    // Linear scan that stops at the first row holding the status.
    for (const auto& [known, code] : kCodes)
        if (known == status)
            return QString::fromLatin1(code);
    // An empty QString for a value with no row. This is the same text None maps to.
    return {};
}

std::optional<ConnectionStatus> statusFromCode(const QString& code)
{
    // None's code is empty, so an empty string maps back to None rather than to no status.
    for (const auto& [status, known] : kCodes)
        if (code == QLatin1String(known))
            return status;
    return std::nullopt;
}

bool isInProgress(ConnectionStatus status)
{
    // Preparing, Connected, Disconnected, Error and None all reach the default branch and count as
    // not in progress.
    switch (status) {
        case ConnectionStatus::SelectingServer:
        case ConnectionStatus::Connecting:
        case ConnectionStatus::ConnectingBackground:
        case ConnectionStatus::ConnectingTimeout:
        case ConnectionStatus::Disconnecting:
            return true;
        default:
            return false;
    }
}

QJsonObject ConnectionView::toMap() const
{
    // Starts from the whole server map. When a field is empty or false, its key is not written, so
    // a key the server map already carries is left as it was.
    QJsonObject shown = server;
    if (!problem.isEmpty())
        shown.insert(QLatin1String(kProblemKey), problem);
    if (!proxyNotice.isEmpty())
        shown.insert(QLatin1String(kNoticeKey), proxyNotice);
    if (proxyChanged)
        shown.insert(QLatin1String(kProxyChangedKey), true);
    return shown;
}

ConnectionView ConnectionView::fromMap(const QJsonObject& map)
{
    // Missing keys give an empty problem, an empty notice and false. The server keeps the three
    // keys as well, so calling toMap on the result gives back the same map.
    return ConnectionView{map, map.value(QLatin1String(kProblemKey)).toString(),
                          map.value(QLatin1String(kNoticeKey)).toString(),
                          map.value(QLatin1String(kProxyChangedKey)).toBool()};
}

}  // namespace tavonix::app
