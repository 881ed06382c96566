#pragma once

#include "bridge/dns/adapter_dns_changer.h"
#include "bridge/dns/dns_helper.h"
#include "bridge/dns/dns_helper_request.h"
#include "bridge/dns/network_adapter_source.h"
#include "bridge/dns/process_elevation.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavonix::bridge::testing {

// Stands in for the token's elevation and the system's consent prompt. Shared with the test, since
// the code under test owns the elevation.
class ElevationScript {
public:
    using Run = ProcessElevation::Run;
    // What an elevated run does once the user has consented.
    using Consent = std::function<Run(const std::vector<std::string>& arguments)>;

    static constexpr std::uint32_t kErrorCancelled = 1223;  // ERROR_CANCELLED

    bool elevated = false;
    // Unset: the user declines the prompt.
    Consent consent;

    // The arguments of every elevated run that was asked for, one prompt each.
    std::vector<std::vector<std::string>> prompts() const
    {
        std::lock_guard lock(mutex_);
        return prompts_;
    }

    Run prompt(const std::vector<std::string>& arguments)
    {
        {
            std::lock_guard lock(mutex_);
            prompts_.push_back(arguments);
        }
        if (!consent)
            return {Run::Outcome::Declined, 0, kErrorCancelled};
        return consent(arguments);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> prompts_;
};

class FakeProcessElevation : public ProcessElevation {
public:
    explicit FakeProcessElevation(std::shared_ptr<ElevationScript> script) : script_(std::move(script)) {}

    bool isElevated() override { return script_->elevated; }
    Run runElevated(const std::vector<std::string>& arguments) override { return script_->prompt(arguments); }

private:
    std::shared_ptr<ElevationScript> script_;
};

// A consent after which the program's own helper mode runs, as the elevated program would run it,
// over the given adapter list and DNS tool.
inline ElevationScript::Consent runsTheHelper(std::shared_ptr<NetworkAdapterSource> adapters,
                                              std::shared_ptr<AdapterDnsChanger> changer)
{
    return [adapters, changer](const std::vector<std::string>& arguments) {
        if (arguments.empty() || arguments.front() != DnsHelperRequest::kOption)
            return ElevationScript::Run{ElevationScript::Run::Outcome::Failed, 0, 2};
        const std::vector<std::string> request(arguments.begin() + 1, arguments.end());
        return ElevationScript::Run{ElevationScript::Run::Outcome::Exited, runDnsHelper(request, *adapters, *changer),
                                    0};
    };
}

}  // namespace tavonix::bridge::testing
