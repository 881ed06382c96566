#include "connection/vpn_service.h"

#include "contract/channel_contract.h"

#include "common/app_exception.h"
#include "common/app_log.h"
#include "common/deployment_config.h"
#include "account/api_service.h"
#include "connection/proxy_mode_setting.h"
#include "connection/server_preference.h"
#include "account/service_http_client.h"
#include "connection/vpn_host_lookup.h"
#include "common/timing.h"

#include "encodable_value.h"
#include "method_channel.h"
#include "method_channel_async.h"
#include "platform_exception.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavonix::app {

using tavonix::engine::EncodableList;
using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;

namespace {

const QString kTagServer = QStringLiteral("服务器");
const QString kTagSelection = QStringLiteral("服务器选择");
const QString kTagSpeed = QStringLiteral("速度测试");
const QString kTagVpn = QStringLiteral("VPN");
const QString kTagEncoding = QStringLiteral("编码处理");

const QString kUnknownServerTitle = QStringLiteral("未知服务器");
const QString kNotConnected = QStringLiteral("未连接");
constexpr int kDefaultServerPort = 316;
constexpr qint64 kDefaultDnsPort = 53;
constexpr int kNoBestScoreYet = 999999;

// Titles of the built-in server hosts, in the order of DeploymentConfig::serverHosts().
const QStringList kBuiltInTitles{QStringLiteral("亚洲东部 | 北美"), QStringLiteral("东亚 | 澳大利亚"),
                                 QStringLiteral("欧洲 | 非洲 | 中东")};

QString errorText(const std::exception& error) { return AppException::textOf(error); }

bool isInteger(const QJsonValue& value) {
  if (!value.isDouble()) return false;
  const double number = value.toDouble();
  return std::isfinite(number) && std::trunc(number) == number &&
         std::abs(number) <= static_cast<double>(std::numeric_limits<qint64>::max());
}

// A value as it reads in a log line or a message: text as it is, whole numbers in decimal, "null" for
// nothing.
QString displayText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Double:
      return isInteger(value) ? QString::number(value.toInteger()) : QString::number(value.toDouble());
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
      return QStringLiteral("null");
  }
}

QString requireString(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  if (!value.isString()) throw std::runtime_error(("TypeError: \"" + key + "\" is not a string").toStdString());
  return value.toString();
}

qint64 requireInteger(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  if (!isInteger(value)) throw std::runtime_error(("TypeError: \"" + key + "\" is not an integer").toStdString());
  return value.toInteger();
}

qint64 optionalInteger(const QJsonObject& object, const QString& key, qint64 fallback) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined() || value.isNull()) return fallback;
  return requireInteger(object, key);
}

QJsonArray requireArray(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  if (!value.isArray()) throw std::runtime_error(("TypeError: \"" + key + "\" is not a list").toStdString());
  return value.toArray();
}

QJsonObject requireObject(const QJsonValue& value) {
  if (!value.isObject()) throw std::runtime_error("TypeError: a server entry is not a map");
  return value.toObject();
}

// Channel values as the standard codec carries them: whole numbers as 32-bit integers where they fit.
EncodableValue toEncodable(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      return EncodableValue(value.toBool());
    case QJsonValue::Double: {
      if (!isInteger(value)) return EncodableValue(value.toDouble());
      const qint64 number = value.toInteger();
      if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max())
        return EncodableValue(static_cast<std::int32_t>(number));
      return EncodableValue(static_cast<std::int64_t>(number));
    }
    case QJsonValue::String:
      return EncodableValue(value.toString().toStdString());
    case QJsonValue::Array: {
      EncodableList list;
      for (const QJsonValue& item : value.toArray()) list.push_back(toEncodable(item));
      return EncodableValue(std::move(list));
    }
    case QJsonValue::Object: {
      EncodableMap map;
      const QJsonObject object = value.toObject();
      for (auto it = object.begin(); it != object.end(); ++it)
        map.emplace(EncodableValue(it.key().toStdString()), toEncodable(it.value()));
      return EncodableValue(std::move(map));
    }
    default:
      return EncodableValue();
  }
}

bool isTrue(const EncodableValue& answer) {
  const bool* flag = std::get_if<bool>(&answer);
  return flag && *flag;
}

std::optional<qint64> integerOf(const EncodableValue* value) {
  if (!value) return std::nullopt;
  if (const auto* small = std::get_if<std::int32_t>(value)) return *small;
  if (const auto* large = std::get_if<std::int64_t>(value)) return *large;
  return std::nullopt;
}

QJsonObject placeholderServer(const QString& host, const QString& title) {
  return QJsonObject{{QStringLiteral("host"), host}, {QStringLiteral("port"), 0}, {QStringLiteral("title"), title}};
}

QString decodeUnicodeEscapes(const QString& text) {
  static const QRegularExpression escape(QStringLiteral(R"(\\u([0-9a-fA-F]{4}))"));
  QString decoded;
  qsizetype copiedUpTo = 0;
  for (const QRegularExpressionMatch& match : escape.globalMatch(text)) {
    decoded += text.mid(copiedUpTo, match.capturedStart() - copiedUpTo);
    decoded += QChar(static_cast<char16_t>(match.captured(1).toUShort(nullptr, 16)));
    copiedUpTo = match.capturedEnd();
  }
  decoded += text.mid(copiedUpTo);
  return decoded;
}

void setScore(VpnService::SpeedResults& results, const QString& host, int score) {
  for (auto& [knownHost, knownScore] : results) {
    if (knownHost == host) {
      knownScore = score;
      return;
    }
  }
  results.append({host, score});
}

}  // namespace

// ---- state ----

struct VpnService::StartAttempt {
  QString username;
  QString password;
  bool fallbackFired = false;
  QTimer fallbackTimer;
};

struct VpnService::StatusPoll {
  ServerEntry server;
  int attempts = 0;
  bool finished = false;
  QPointer<QTimer> timer;
};

namespace {
std::unique_ptr<tavonix::engine::MethodChannel>& vpnChannel() {
  static std::unique_ptr<tavonix::engine::MethodChannel> channel;
  return channel;
}
}  // namespace

void VpnService::attachChannel(tavonix::engine::BinaryMessenger& messenger) {
  vpnChannel() = std::make_unique<tavonix::engine::MethodChannel>(messenger, kChannelName);
}

void VpnService::detachChannel() { vpnChannel().reset(); }

VpnStatusStream& VpnService::connectionStateStream() {
  // Lives as long as the process: listeners may outlast any screen.
  static VpnStatusStream* const stream = new VpnStatusStream;
  return *stream;
}

std::optional<VpnService::ServerEntry>& VpnService::selectedServerSlot() {
  static std::optional<ServerEntry> selected;
  return selected;
}

std::optional<VpnService::ServerEntry> VpnService::selectedServer() { return selectedServerSlot(); }

void VpnService::emitStatus(const QString& status, const QString& message, const std::optional<ServerEntry>& server) {
  connectionStateStream().add(VpnStatusEvent{status, message, server});
}

QCoro::Task<EncodableValue> VpnService::callNative(std::string method) {
  co_return co_await callNative(std::move(method), EncodableValue());
}

QCoro::Task<EncodableValue> VpnService::callNative(std::string method, EncodableValue arguments) {
  if (!vpnChannel()) throw std::runtime_error("MissingPluginException: the VPN channel is not attached");
  co_return co_await tavonix::engine::invokeMethodAsync(*vpnChannel(), method, std::move(arguments));
}

void VpnService::logVpn(const QString& tag, const QString& text) {
  AppLog::print(QStringLiteral("VPN [") + tag + QStringLiteral("]: ") + text);
}

// ---- catalogue ----

QCoro::Task<QJsonObject> VpnService::getServerList() {
  logVpn(kTagServer, QStringLiteral("正在获取服务器列表"));
  try {
    const ServiceHttpClient::Headers noCache{{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
    const HttpAnswer answer = co_await ServiceHttpClient::get(
        ServiceHttpClient::serviceUrl(QStringLiteral("app/service.jsonx")), noCache, Timing::current().serverListTimeout);
    if (answer.statusCode != 200) {
      const QString message = QStringLiteral("获取服务器列表失败: ") + QString::number(answer.statusCode);
      ApiService::logError(kTagServer, message);
      throw AppException(message);
    }
    QJsonObject catalogue = parseCatalogue(answer.body);
    logVpn(kTagServer, QStringLiteral("成功获取服务器列表"));
    co_return catalogue;
  } catch (const std::exception& error) {
    ApiService::logError(kTagServer, QStringLiteral("获取服务器列表异常"), errorText(error));
    throw AppException(QStringLiteral("服务异常: ") + errorText(error));
  }
}

QJsonObject VpnService::parseCatalogue(const QByteArray& body) {
  // The catalogue is UTF-8 whatever the server declares; a wrong charset header must not garble titles.
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(body);
  if (utf8.hasError()) throw std::runtime_error("FormatException: the server list is not valid UTF-8");
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError)
    throw std::runtime_error(("FormatException: " + parseError.errorString()).toStdString());
  if (!document.isObject()) throw std::runtime_error("TypeError: the server list is not a JSON object");
  return document.object();
}

QString VpnService::ensureCorrectEncoding(const QJsonValue& title) {
  if (title.isUndefined() || title.isNull()) return kUnknownServerTitle;
  try {
    QString text = displayText(title);
    if (text.contains(QStringLiteral("\\u"))) text = decodeUnicodeEscapes(text);
    const QStringList hosts = DeploymentConfig::serverHosts();
    for (qsizetype index = 0; index < hosts.size() && index < kBuiltInTitles.size(); ++index) {
      if (text.contains(hosts.at(index))) return kBuiltInTitles.at(index);
    }
    return text;
  } catch (const std::exception& error) {
    ApiService::logError(kTagEncoding, QStringLiteral("字符串编码处理失败"), errorText(error));
  }
  return kUnknownServerTitle;
}

VpnService::ServerSelection VpnService::defaultSelection() {
  const QStringList hosts = DeploymentConfig::serverHosts();
  const QJsonObject server{{QStringLiteral("host"), hosts.isEmpty() ? QString() : hosts.first()},
                           {QStringLiteral("port"), kDefaultServerPort},
                           {QStringLiteral("title"), QStringLiteral("默认服务器")}};
  return selectionOf(server, QStringLiteral("8.8.8.8"), kDefaultDnsPort);
}

VpnService::ServerSelection VpnService::selectionOf(const ServerEntry& server, const QString& dns, qint64 dnsPort) {
  return QJsonObject{{QStringLiteral("server"), server}, {QStringLiteral("dns"), dns}, {QStringLiteral("dns_port"), dnsPort}};
}

// ---- speed test and selection ----

QCoro::Task<VpnService::SpeedResults> VpnService::testServerSpeed(QJsonArray servers) {
  logVpn(kTagSpeed, QStringLiteral("开始测试服务器速度（TCP连接）"));
  bool errorMark = false;
  SpeedResults results;
  for (const QJsonValue& value : servers) {
    const QJsonObject entry = requireObject(value);
    const QString host = requireString(entry, QStringLiteral("host"));
    const qint64 port = requireInteger(entry, QStringLiteral("port"));
    const SpeedSample sample = co_await measureServer(host, port);
    setScore(results, host, sample.score);
    errorMark = errorMark || sample.failed;
  }
  if (errorMark) logVpn(kTagSpeed, QStringLiteral("警告: 服务器测试期间发生异常，结果可能不准确"));
  logVpn(kTagSpeed, QStringLiteral("服务器测试完成"));
  co_return results;
}

QCoro::Task<VpnService::SpeedSample> VpnService::measureServer(QString host, qint64 port) {
  try {
    QList<QHostAddress> addresses;
    try {
      addresses = co_await lookUpHost(host);
    } catch (const std::exception& error) {
      ApiService::logError(kTagSpeed, QStringLiteral("域名解析出错: ") + host, errorText(error));
      co_return SpeedSample{kUnreachableScore, true};
    }
    if (addresses.isEmpty()) co_return SpeedSample{kUnreachableScore, false};
    if (port < 1 || port > 65535)
      throw std::invalid_argument(("RangeError: port " + QString::number(port) + " is not in 1..65535").toStdString());

    QTcpSocket socket;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const bool connected = co_await connectWithin(socket, addresses.first(), static_cast<quint16>(port));
    const qint64 elapsed = stopwatch.elapsed();
    if (!connected) {
      socket.abort();
      co_return SpeedSample{kUnreachableScore, true};
    }
    co_await closeTestConnection(socket);
    co_return SpeedSample{static_cast<int>(std::min<qint64>(elapsed, kUnreachableScore)), false};
  } catch (const std::exception& error) {
    ApiService::logError(kTagSpeed, QStringLiteral("测试服务器异常: ") + host + QLatin1Char(':') + QString::number(port),
                         errorText(error));
  }
  co_return SpeedSample{kUnreachableScore, true};
}

QCoro::Task<QList<QHostAddress>> VpnService::lookUpHost(QString host) {
  // A literal address is its own answer; asking the resolver would only add a reverse lookup.
  const QHostAddress literal(host);
  if (!literal.isNull()) co_return QList<QHostAddress>{literal};
  const std::optional<QHostInfo> info = co_await VpnHostLookup::lookup(host, Timing::current().hostLookupTimeout);
  if (!info) co_return QList<QHostAddress>{};
  if (info->error() != QHostInfo::NoError) throw std::runtime_error(info->errorString().toStdString());
  co_return info->addresses();
}

QCoro::Task<bool> VpnService::connectWithin(QTcpSocket& socket, QHostAddress address, quint16 port) {
  // Waits for either outcome: a refusal ends the wait at once instead of after the time limit.
  const QDeadlineTimer deadline(Timing::current().speedTestConnectTimeout);
  socket.connectToHost(address, port);
  while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState) {
    const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
    if (left.count() == 0) break;
    const auto changed = co_await qCoro(&socket, &QAbstractSocket::stateChanged, left);
    if (!changed) break;
  }
  co_return socket.state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<void> VpnService::closeTestConnection(QTcpSocket& socket) {
  socket.disconnectFromHost();
  if (socket.state() != QAbstractSocket::UnconnectedState) {
    const auto closed = co_await qCoro(&socket, &QAbstractSocket::disconnected, Timing::current().speedTestConnectTimeout);
    if (!closed) {
      ApiService::logError(kTagSpeed, QStringLiteral("关闭socket出错"), socket.errorString());
      socket.abort();
    }
  }
}

VpnService::ServerEntry VpnService::withNormalisedTitle(ServerEntry entry) {
  const QString titleKey = QStringLiteral("title");
  if (entry.contains(titleKey)) entry.insert(titleKey, ensureCorrectEncoding(entry.value(titleKey)));
  return entry;
}

VpnService::ServerEntry VpnService::fastestEntry(const QJsonArray& servers, const SpeedResults& results) {
  logVpn(kTagSelection, QStringLiteral("处理测速结果"));
  QString bestHost;
  int bestScore = kNoBestScoreYet;
  for (const auto& [host, score] : results) {
    if (score < bestScore) {
      bestHost = host;
      bestScore = score;
    }
  }
  logVpn(kTagSelection, QStringLiteral("最快的服务器: ") + bestHost + QStringLiteral(", 连接时间: ") +
                            QString::number(bestScore) + QStringLiteral("ms"));
  for (const QJsonValue& value : servers) {
    const QJsonObject entry = value.toObject();
    if (entry.value(QStringLiteral("host")).toString() != bestHost) continue;
    logVpn(kTagSelection, QStringLiteral("找到匹配的最快服务器配置: ") + displayText(entry.value(QStringLiteral("title"))) +
                              QStringLiteral(" (") + bestHost + QStringLiteral(")"));
    return entry;
  }
  throw std::logic_error("the fastest host is missing from the server list");
}

// The server the user picked, when the catalogue still lists it; otherwise the speed test decides.
QCoro::Task<std::optional<VpnService::ServerEntry>> VpnService::preferredEntry(QJsonArray servers) {
  const std::optional<ServerPreference::Choice> choice = co_await ServerPreference::load();
  if (!choice) co_return std::nullopt;
  for (const QJsonValue& value : servers) {
    const QJsonObject entry = value.toObject();
    if (entry.value(QStringLiteral("host")).toString() != choice->host) continue;
    logVpn(kTagSelection, QStringLiteral("使用用户选择的服务器: ") + choice->title + QStringLiteral(" (") + choice->host +
                              QStringLiteral(")"));
    co_return withNormalisedTitle(entry);
  }
  logVpn(kTagSelection, QStringLiteral("用户选择的服务器已不在列表中，改为自动选择: ") + choice->host);
  co_return std::nullopt;
}

QCoro::Task<VpnService::ServerSelection> VpnService::selectFastestServer() {
  try {
    const QJsonObject catalogue = co_await getServerList();
    const QJsonArray servers = requireArray(catalogue, QStringLiteral("servers"));
    const QString dns = requireString(catalogue, QStringLiteral("dns"));
    const qint64 dnsPort = optionalInteger(catalogue, QStringLiteral("dns_port"), kDefaultDnsPort);
    if (servers.isEmpty()) throw AppException(QStringLiteral("没有可用的服务器"));
    logVpn(kTagSelection, QStringLiteral("获取到 ") + QString::number(servers.size()) + QStringLiteral(" 个服务器"));

    if (const std::optional<ServerEntry> chosen = co_await preferredEntry(servers)) {
      selectedServerSlot() = *chosen;
      co_return selectionOf(*chosen, dns, dnsPort);
    }

    if (servers.size() == 1) {
      const ServerEntry only = withNormalisedTitle(requireObject(servers.first()));
      selectedServerSlot() = only;
      logVpn(kTagSelection, QStringLiteral("只有一个服务器，直接使用: ") + displayText(only.value(QStringLiteral("host"))));
      co_return selectionOf(only, dns, dnsPort);
    }

    const SpeedResults results = co_await testServerSpeed(servers);
    const ServerEntry fastest = withNormalisedTitle(fastestEntry(servers, results));
    selectedServerSlot() = fastest;
    co_return selectionOf(fastest, dns, dnsPort);
  } catch (const std::exception& error) {
    ApiService::logError(kTagSelection, QStringLiteral("选择服务器出错"), errorText(error));
    throw AppException(QStringLiteral("服务异常: ") + errorText(error));
  }
}

// ---- connecting ----

QCoro::Task<bool> VpnService::startVpn(QString username, QString password) {
  try {
    logVpn(kTagVpn, QStringLiteral("正在启动VPN连接"));
    emitStatus(QStringLiteral("selecting_server"), QStringLiteral("正在选择最佳服务器..."));
    auto attempt = std::make_shared<StartAttempt>();
    attempt->username = username;
    attempt->password = password;
    armFallback(attempt);
    chooseServerThenConnect(attempt);  // runs on; its outcome arrives as events
    co_return true;
  } catch (const std::exception& error) {
    ApiService::logError(kTagVpn, QStringLiteral("启动VPN失败"), errorText(error));
    emitStatus(QStringLiteral("error"), QStringLiteral("启动失败: ") + errorText(error));
  }
  co_return false;
}

void VpnService::armFallback(const std::shared_ptr<StartAttempt>& attempt) {
  // The timer belongs to the attempt and can fire only while the choice still holds the attempt.
  StartAttempt* const pending = attempt.get();
  pending->fallbackTimer.setSingleShot(true);
  QObject::connect(&pending->fallbackTimer, &QTimer::timeout, &pending->fallbackTimer, [pending] {
    pending->fallbackFired = true;
    logVpn(kTagVpn, QStringLiteral("获取服务器超时，使用默认服务器"));
    startVpnWithServer(defaultSelection(), pending->username, pending->password);
  });
  pending->fallbackTimer.start(Timing::current().serverChoiceFallback);
}

QCoro::Task<void> VpnService::chooseServerThenConnect(std::shared_ptr<StartAttempt> attempt) {
  try {
    const ServerSelection selection = co_await selectFastestServer();
    if (attempt->fallbackFired) co_return;
    attempt->fallbackTimer.stop();
    startVpnWithServer(selection, attempt->username, attempt->password);
  } catch (const std::exception& error) {
    if (attempt->fallbackFired) co_return;
    attempt->fallbackTimer.stop();
    ApiService::logError(kTagVpn, QStringLiteral("选择服务器失败"), errorText(error));
    emitStatus(QStringLiteral("error"), QStringLiteral("无法选择服务器: ") + errorText(error));
  }
}

QCoro::Task<void> VpnService::startVpnWithServer(ServerSelection selection, QString username, QString password) {
  try {
    const ServerEntry server = selection.value(QStringLiteral("server")).toObject();
    const QString dns = selection.value(QStringLiteral("dns")).toString();
    const qint64 dnsPort = optionalInteger(selection, QStringLiteral("dns_port"), kDefaultDnsPort);
    const QJsonValue host = server.value(QStringLiteral("host"));
    const QJsonValue port = server.value(QStringLiteral("port"));
    const QJsonValue title = server.value(QStringLiteral("title"));
    logVpn(kTagVpn, QStringLiteral("已选择服务器: ") + displayText(title) + QStringLiteral(" (") + displayText(host) +
                        QLatin1Char(':') + displayText(port) + QLatin1Char(')'));
    logVpn(kTagVpn, QStringLiteral("使用DNS服务器: ") + dns + QLatin1Char(':') + QString::number(dnsPort));
    emitStatus(QStringLiteral("connecting"), QStringLiteral("正在连接"), server);
    const QString proxyMode = ProxyModeSetting::nameOf(co_await ProxyModeSetting::load());

    const EncodableMap arguments{
        {EncodableValue("proxyHost"), toEncodable(host)},
        {EncodableValue("proxyPort"), toEncodable(port)},
        {EncodableValue("username"), EncodableValue(username.toStdString())},
        {EncodableValue("password"), EncodableValue(password.toStdString())},
        {EncodableValue("dnsServer"), EncodableValue(dns.toStdString())},
        {EncodableValue("dnsPort"), toEncodable(QJsonValue(dnsPort))},
        {EncodableValue("serverTitle"), toEncodable(title)},
        {EncodableValue("proxyMode"), EncodableValue(proxyMode.toStdString())},
    };
    const bool started = isTrue(co_await callNative("startVpn", EncodableValue(arguments)));
    logVpn(kTagVpn, QStringLiteral("VPN启动结果: ") + (started ? QStringLiteral("true") : QStringLiteral("false")));
    if (!started) {
      emitStatus(QStringLiteral("error"), QStringLiteral("连接失败"));
      co_return;
    }
    emitStatus(QStringLiteral("connecting_background"), QStringLiteral("正在处理"), server);
    startVpnStatusPolling(server);
  } catch (const tavonix::engine::PlatformException& error) {
    ApiService::logError(kTagVpn, QStringLiteral("VPN连接失败"), errorText(error));
    // The native side names the program that holds the local port: that is what the user can act on.
    const bool portTaken = error.code == "PORT_IN_USE" && error.message;
    emitStatus(QStringLiteral("error"), portTaken ? QString::fromStdString(*error.message) : QStringLiteral("连接失败}"));
  } catch (const std::exception& error) {
    ApiService::logError(kTagVpn, QStringLiteral("VPN连接失败"), errorText(error));
    emitStatus(QStringLiteral("error"), QStringLiteral("连接失败}"));
  }
}

void VpnService::startVpnStatusPolling(ServerEntry server) {
  auto poll = std::make_shared<StatusPoll>();
  poll->server = std::move(server);
  auto* timer = new QTimer;
  poll->timer = timer;
  // The connection holds the poll; deleting the timer when the poll ends releases both.
  QObject::connect(timer, &QTimer::timeout, timer, [poll] { pollOnce(poll); });
  timer->start(Timing::current().statusPollInterval);
}

void VpnService::finishPoll(StatusPoll& poll) {
  poll.finished = true;
  if (poll.timer) {
    poll.timer->stop();
    poll.timer->deleteLater();
  }
}

QCoro::Task<void> VpnService::pollOnce(std::shared_ptr<StatusPoll> poll) {
  try {
    const int attempt = ++poll->attempts;
    const bool connected = co_await isVpnConnected();
    // Checks overlap when the native side is slow; only the first verdict counts.
    if (poll->finished) co_return;
    if (connected) {
      finishPoll(*poll);
      emitStatus(QStringLiteral("connected"),
            QStringLiteral("已连接到 ") + displayText(poll->server.value(QStringLiteral("title"))), poll->server);
    } else if (attempt >= Timing::current().statusPollAttempts) {
      finishPoll(*poll);
      emitStatus(QStringLiteral("connecting_timeout"), QStringLiteral("请检查网络"), poll->server);
    }
  } catch (const std::exception& error) {
    ApiService::logError(kTagVpn, QStringLiteral("轮询VPN状态出错"), errorText(error));
  }
}

// ---- stopping and queries ----

QCoro::Task<bool> VpnService::stopVpn() {
  try {
    logVpn(kTagVpn, QStringLiteral("正在停止VPN连接"));
    emitStatus(QStringLiteral("disconnecting"), QStringLiteral("正在结束"));
    const bool stopped = isTrue(co_await callNative("stopVpn"));
    logVpn(kTagVpn, QStringLiteral("VPN停止结果: ") + (stopped ? QStringLiteral("true") : QStringLiteral("false")));
    emitStatus(QStringLiteral("disconnected"), QStringLiteral("已断开"));
    co_return stopped;
  } catch (const std::exception& error) {
    ApiService::logError(kTagVpn, QStringLiteral("停止VPN失败"), errorText(error));
    emitStatus(QStringLiteral("error"), QStringLiteral("失败: ") + errorText(error));
  }
  co_return false;
}

QCoro::Task<bool> VpnService::isVpnConnected() {
  try {
    co_return isTrue(co_await callNative("isVpnConnected"));
  } catch (const std::exception& error) {
    ApiService::logError(kTagVpn, QStringLiteral("检查VPN状态失败"), errorText(error));
  }
  co_return false;
}

QCoro::Task<int> VpnService::getActiveConnectionCount() {
  try {
    const EncodableValue answer = co_await callNative("getActiveConnectionCount");
    co_return static_cast<int>(integerOf(&answer).value_or(0));
  } catch (const std::exception& error) {
    ApiService::logError(kTagVpn, QStringLiteral("获取活跃连接数失败"), errorText(error));
  }
  co_return 0;
}

QCoro::Task<QJsonObject> VpnService::getConnectedServerInfo() {
  try {
    const EncodableValue answer = co_await callNative("getCurrentServer");
    const auto* current = std::get_if<EncodableMap>(&answer);
    const EncodableValue* hostValue = current ? tavonix::engine::findValue(*current, "host") : nullptr;
    const auto* host = hostValue ? std::get_if<std::string>(hostValue) : nullptr;
    const std::optional<ServerEntry>& selected = selectedServerSlot();
    if (host && !host->empty()) {
      const QString currentHost = QString::fromStdString(*host);
      const qint64 port = integerOf(tavonix::engine::findValue(*current, "port")).value_or(0);
      // Host and port: two servers of a catalogue may share a host.
      if (selected && selected->value(QStringLiteral("host")) == QJsonValue(currentHost) &&
          (port == 0 || selected->value(QStringLiteral("port")).toInteger() == port))
        co_return *selected;
      co_return QJsonObject{{QStringLiteral("host"), currentHost},
                            {QStringLiteral("port"), port},
                            {QStringLiteral("title"), kUnknownServerTitle}};
    }
    co_return selected ? *selected : placeholderServer(kNotConnected, kNotConnected);
  } catch (const std::exception& error) {
    ApiService::logError(kTagVpn, QStringLiteral("获取当前服务器信息失败"), errorText(error));
  }
  co_return placeholderServer(QStringLiteral("获取失败"), kUnknownServerTitle);
}

// ---- moving a running connection ----

QCoro::Task<bool> VpnService::probeServer(ServerEntry server) {
  const QString host = server.value(QStringLiteral("host")).toString();
  const qint64 port = server.value(QStringLiteral("port")).toInteger();
  if (host.isEmpty() || port <= 0) co_return false;
  const SpeedSample sample = co_await measureServer(host, port);
  co_return sample.score < kUnreachableScore;
}

QCoro::Task<std::optional<VpnService::ServerEntry>> VpnService::fastestAnsweringServer(ServerEntry excluded) {
  const auto isExcluded = [&excluded](const QJsonObject& entry) {
    return entry.value(QStringLiteral("host")).toString() == excluded.value(QStringLiteral("host")).toString() &&
           entry.value(QStringLiteral("port")).toInteger() == excluded.value(QStringLiteral("port")).toInteger();
  };
  try {
    const QJsonObject catalogue = co_await getServerList();
    QJsonArray candidates;
    for (const QJsonValue& value : requireArray(catalogue, QStringLiteral("servers")))
      if (!isExcluded(requireObject(value))) candidates.append(value);
    if (candidates.isEmpty()) co_return std::nullopt;
    const SpeedResults results = co_await testServerSpeed(candidates);
    const bool anyAnswered = std::any_of(results.begin(), results.end(),
                                         [](const QPair<QString, int>& result) { return result.second < kUnreachableScore; });
    if (!anyAnswered) co_return std::nullopt;
    co_return withNormalisedTitle(fastestEntry(candidates, results));
  } catch (const std::exception& error) {
    ApiService::logError(kTagSelection, QStringLiteral("寻找可用服务器出错"), errorText(error));
  }
  co_return std::nullopt;
}

QCoro::Task<bool> VpnService::switchServer(ServerEntry server, QString username, QString password) {
  try {
    const EncodableMap arguments{
        {EncodableValue("proxyHost"), toEncodable(server.value(QStringLiteral("host")))},
        {EncodableValue("proxyPort"), toEncodable(server.value(QStringLiteral("port")))},
        {EncodableValue("username"), EncodableValue(username.toStdString())},
        {EncodableValue("password"), EncodableValue(password.toStdString())},
        {EncodableValue("serverTitle"), toEncodable(server.value(QStringLiteral("title")))},
    };
    const bool switched = isTrue(co_await callNative("switchServer", EncodableValue(arguments)));
    if (switched) selectedServerSlot() = server;
    co_return switched;
  } catch (const std::exception& error) {
    ApiService::logError(kTagVpn, QStringLiteral("切换服务器失败"), errorText(error));
  }
  co_return false;
}

QCoro::Task<bool> VpnService::setProxyMode(QString mode) {
  try {
    const EncodableMap arguments{{EncodableValue("proxyMode"), EncodableValue(mode.toStdString())}};
    co_return isTrue(co_await callNative("setProxyMode", EncodableValue(arguments)));
  } catch (const std::exception& error) {
    ApiService::logError(kTagVpn, QStringLiteral("设置代理模式失败"), errorText(error));
  }
  co_return false;
}

QCoro::Task<std::optional<VpnService::SystemProxyState>> VpnService::getSystemProxyState() {
  try {
    const EncodableValue answer = co_await callNative(tavonix::contract::vpn::kGetSystemProxyState);
    const auto* map = std::get_if<EncodableMap>(&answer);
    if (!map) co_return std::nullopt;
    const EncodableValue* reach = tavonix::engine::findValue(*map, tavonix::contract::key::kReach);
    const EncodableValue* changed = tavonix::engine::findValue(*map, tavonix::contract::key::kChanged);
    const auto* reachText = reach ? std::get_if<std::string>(reach) : nullptr;
    co_return SystemProxyState{reachText ? QString::fromStdString(*reachText) : QString(),
                               changed && isTrue(*changed)};
  } catch (const std::exception& error) {
    ApiService::logError(kTagVpn, QStringLiteral("读取系统代理状态失败"), errorText(error));
  }
  co_return std::nullopt;
}

QCoro::Task<bool> VpnService::restoreSystemProxy() {
  try {
    co_return isTrue(co_await callNative(tavonix::contract::vpn::kRestoreSystemProxy));
  } catch (const std::exception& error) {
    ApiService::logError(kTagVpn, QStringLiteral("恢复系统代理失败"), errorText(error));
  }
  co_return false;
}

}  // namespace tavonix::app
