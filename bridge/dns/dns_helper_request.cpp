/*
 * Builds and reads the command line of the elevated DNS helper, and packs the helper's answer for
 * each adapter into one exit status. The unprivileged side makes a request with set or reset and
 * turns it into arguments with arguments(). The helper side gets the same request back with parse,
 * reports with exitCodeFor, and the caller decodes that status with changedFromExitCode, passing
 * the adapter count it sent.
 */
#include "dns/dns_helper_request.h"

#include "dns/dns_settings.h"

#include <utility>

namespace tavonix::bridge {

namespace {

constexpr const char* kSetWord = "set";
constexpr const char* kResetWord = "reset";

bool areAdapterNames(const std::vector<std::string>& names)
{
    // An empty list is refused, so a parsed request always names at least one adapter; the cap
    // keeps every adapter's bit inside the exit status.
    if (names.empty() || names.size() > DnsHelperRequest::kMaxAdapters)
        return false;
    for (const std::string& name : names) {
        if (name.empty())
            return false;
    }
    return true;
}

}  // namespace

DnsHelperRequest DnsHelperRequest::set(std::vector<std::string> adapters, std::string server)
{
    return {Action::Set, std::move(adapters), std::move(server)};
}

DnsHelperRequest DnsHelperRequest::reset(std::vector<std::string> adapters)
{
    return {Action::Reset, std::move(adapters), {}};
}

std::vector<std::string> DnsHelperRequest::arguments() const
{
    std::vector<std::string> result{kOption, action == Action::Set ? kSetWord : kResetWord};
    result.insert(result.end(), adapters.begin(), adapters.end());
    if (action == Action::Set)
        result.push_back(server);
    return result;
}

std::optional<DnsHelperRequest> DnsHelperRequest::parse(const std::vector<std::string>& argumentsAfterOption)
{
    if (argumentsAfterOption.empty())
        return std::nullopt;
    const std::string& word = argumentsAfterOption.front();
    std::vector<std::string> rest(argumentsAfterOption.begin() + 1, argumentsAfterOption.end());
    if (word == kResetWord) {
        if (!areAdapterNames(rest))
            return std::nullopt;
        return reset(std::move(rest));
    }
    // The server is taken from the end, so an adapter name may be any non-empty text. "set"
    // followed by an address alone leaves no names, and areAdapterNames refuses that.
    if (word != kSetWord || rest.empty() || !DnsSettings::isDottedIpv4(rest.back()))
        return std::nullopt;
    std::string server = std::move(rest.back());
    rest.pop_back();
    if (!areAdapterNames(rest))
        return std::nullopt;
    return set(std::move(rest), std::move(server));
}

std::uint32_t DnsHelperRequest::exitCodeFor(const std::vector<bool>& changed)
{
    // More adapters than bits cannot be answered one by one, so the whole request reports as
    // refused; changedFromExitCode rejects that status for every count up to kMaxAdapters.
    if (changed.size() > kMaxAdapters)
        return kRefusedExitCode;
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        // A set bit marks an adapter that was not changed: changed {true, false, false} gives
        // 0b110, which is 6.
        if (!changed[i])
            code |= std::uint32_t{1} << i;
    }
    return code;
}

std::optional<std::vector<bool>> DnsHelperRequest::changedFromExitCode(std::uint32_t exitCode, std::size_t adapterCount)
{
    // Any bit at or above adapterCount means the request failed as a whole. With 3 adapters, 6
    // decodes to {true, false, false}, while 8 or kRefusedExitCode decode to nothing.
    if (adapterCount > kMaxAdapters || (exitCode >> adapterCount) != 0)
        return std::nullopt;
    std::vector<bool> changed;
    for (std::size_t i = 0; i < adapterCount; ++i)
        changed.push_back((exitCode & (std::uint32_t{1} << i)) == 0);
    return changed;
}

}  // namespace tavonix::bridge
