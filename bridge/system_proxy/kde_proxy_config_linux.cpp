#include "system_proxy/kde_proxy_config.h"

#include "platform/command_output.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace tavonix::bridge {

namespace {

bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

}  // namespace

std::optional<KdeProxyConfig::Tools> KdeProxyConfig::findTools()
{
    for (const char* generation : {"6", "5"}) {
        Tools tools{std::string("kreadconfig") + generation, std::string("kwriteconfig") + generation};
        if (onPath(tools.read) && onPath(tools.write))
            return tools;
    }
    return std::nullopt;
}

KdeProxyConfig::KdeProxyConfig(Tools tools, std::unique_ptr<CommandRunner> commands, LogSink log)
    : tools_(std::move(tools)), commands_(std::move(commands)), log_(std::move(log))
{}

std::optional<std::string> KdeProxyConfig::useAutoConfigUrl(const std::string& url)
{
    if (std::optional<std::string> failure = rememberUserValues())
        return failure;
    return writeValues({{kScriptKey, url}, {kTypeKey, kAutoConfigType}});
}

std::optional<std::string> KdeProxyConfig::useProxyServer(const std::string& host, std::uint16_t port)
{
    if (std::optional<std::string> failure = rememberUserValues())
        return failure;
    const std::string address = "http://" + host + " " + std::to_string(port);
    // "ReversedException" true would turn the exceptions into the only hosts that use the proxy.
    return writeValues({{kHttpKey, address},
                        {kHttpsKey, address},
                        {kNoProxyKey, kLocalAddresses},
                        {kReversedKey, "false"},
                        {kTypeKey, kManualType}});
}

std::optional<std::string> KdeProxyConfig::useDirect()
{
    // Without the user's values (a record from before they were kept) no proxy is the safe end.
    const std::optional<std::string> failure =
        writeValues(previous_.value_or(Values{{kScriptKey, ""}, {kTypeKey, ""}}));
    if (!failure)
        previous_.reset();
    return failure;
}

namespace {

// A first line that older records (the type, a line break, the script) can never start with.
constexpr std::string_view kSavedFormat = "kioslaverc\n";

std::string escapedLine(const std::string& value)
{
    std::string escaped;
    for (const char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

std::string unescapedLine(std::string_view line)
{
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            value += line[i + 1] == 'n' ? '\n' : line[i + 1];
            ++i;
        } else {
            value += line[i];
        }
    }
    return value;
}

}  // namespace

std::string KdeProxyConfig::previousSettings() const
{
    if (!previous_)
        return {};
    std::string saved(kSavedFormat);
    for (const auto& [key, value] : *previous_)
        saved += key + "=" + escapedLine(value) + "\n";
    return saved;
}

void KdeProxyConfig::adoptPreviousSettings(const std::string& saved)
{
    if (previous_)
        return;
    if (saved.rfind(kSavedFormat, 0) != 0) {
        // An older record: the type is a number, so its first line break ends it; the script may
        // hold anything.
        const std::size_t lineBreak = saved.find('\n');
        if (lineBreak != std::string::npos)
            previous_ = Values{{kTypeKey, saved.substr(0, lineBreak)}, {kScriptKey, saved.substr(lineBreak + 1)}};
        return;
    }
    Values values;
    std::stringstream lines(saved.substr(kSavedFormat.size()));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = unescapedLine(std::string_view(line).substr(equals + 1));
    }
    if (!values.empty())
        previous_ = std::move(values);
}

std::optional<std::string> KdeProxyConfig::rememberUserValues()
{
    if (previous_)
        return std::nullopt;
    Values values;
    for (const char* key : {kTypeKey, kScriptKey, kHttpKey, kHttpsKey, kNoProxyKey, kReversedKey}) {
        const std::optional<std::string> value = readKey(key);
        if (!value)
            return tools_.read + " 无法读取 " + kFile;
        values[key] = *value;
    }
    previous_ = std::move(values);
    return std::nullopt;
}

std::optional<std::string> KdeProxyConfig::readKey(const char* key) const
{
    return commandOutput({tools_.read, "--file", kFile, "--group", kGroup, "--key", key});
}

bool KdeProxyConfig::writeKey(const std::string& key, const std::string& value)
{
    std::vector<std::string> command{tools_.write, "--file", kFile, "--group", kGroup, "--key", key};
    if (value.empty()) {
        command.push_back("--delete");
    } else {
        // "--" ends the options: a value that starts with a dash is still a value.
        command.push_back("--");
        command.push_back(value);
    }
    return commands_->run(command);
}

std::optional<std::string> KdeProxyConfig::writeValues(const Values& values)
{
    // The type last: an application that re-reads in between must not find a type without the
    // values it goes with.
    for (const auto& [key, value] : values) {
        if (key != kTypeKey && !writeKey(key, value))
            return tools_.write + " 无法写入 " + key;
    }
    const auto type = values.find(kTypeKey);
    if (type != values.end() && !writeKey(kTypeKey, type->second))
        return tools_.write + " 无法写入 " + kTypeKey;
    tellApplicationsToReload();
    return std::nullopt;
}

void KdeProxyConfig::tellApplicationsToReload()
{
    // Best effort: without a session bus nobody is running who could listen.
    if (!commands_->run({"dbus-send", "--session", "--type=signal", "/KIO/Scheduler",
                         "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"}))
        logInfo(log_, "未能通知正在运行的KDE应用重新读取代理设置");
}

}  // namespace tavonix::bridge
