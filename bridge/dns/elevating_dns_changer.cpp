/*
 * Routes each DNS change either straight to the direct changer, when this process already holds
 * administrator rights, or through one elevated run of the program's helper mode. throughHelper
 * checks the adapter count and the install location before any prompt, then runs the request's
 * arguments elevated; helperAnswer turns the run's outcome and exit status into one flag per
 * adapter. Whenever the answer cannot be read, every flag is false.
 */
#include "dns/elevating_dns_changer.h"

#include <utility>

namespace tavonix::bridge {

namespace {

AdapterDnsChanger::Result nothingChanged(std::size_t adapterCount, bool declined = false)
{
    // Sized to the request so that DnsSettings can index the flags in target order.
    return {declined, std::vector<bool>(adapterCount, false)};
}

}  // namespace

ElevatingDnsChanger::ElevatingDnsChanger(std::unique_ptr<ProcessElevation> elevation,
                                         std::unique_ptr<InstallLocation> location,
                                         std::unique_ptr<AdapterDnsChanger> direct, LogSink log)
    : elevation_(std::move(elevation)), location_(std::move(location)), direct_(std::move(direct)), log_(std::move(log))
{}

AdapterDnsChanger::Result ElevatingDnsChanger::setServer(const std::vector<std::string>& adapters,
                                                         const std::string& server)
{
    if (elevation_->isElevated())
        return direct_->setServer(adapters, server);
    return throughHelper(DnsHelperRequest::set(adapters, server));
}

AdapterDnsChanger::Result ElevatingDnsChanger::resetToAutomatic(const std::vector<std::string>& adapters)
{
    if (elevation_->isElevated())
        return direct_->resetToAutomatic(adapters);
    return throughHelper(DnsHelperRequest::reset(adapters));
}

AdapterDnsChanger::Result ElevatingDnsChanger::throughHelper(const DnsHelperRequest& request)
{
    const std::size_t count = request.adapters.size();
    if (count == 0)
        return {};
    if (count > DnsHelperRequest::kMaxAdapters) {
        logError(log_, "需要更改DNS的适配器过多: " + std::to_string(count));
        // Past the cap the exit bits cannot describe each adapter, so the user is never asked.
        return nothingChanged(count);
    }
    if (!location_ || !location_->onlyAdministratorsCanChangeProgram()) {
        // Reported as declined: the connection goes on without DNS, the user is told, and no
        // reset is due later (it would come here again).
        logError(log_, kUnsupportedLocationLine);
        return nothingChanged(count, true);
    }
    logInfo(log_, "更改DNS需要管理员权限，正在请求授权");
    // The count sent is the count used to decode, so the status is read against the same adapters
    // as the request.
    return helperAnswer(elevation_->runElevated(request.arguments()), count);
}

AdapterDnsChanger::Result ElevatingDnsChanger::helperAnswer(const ProcessElevation::Run& run, std::size_t adapterCount)
{
    switch (run.outcome) {
        case ProcessElevation::Run::Outcome::Declined:
            return nothingChanged(adapterCount, true);
        case ProcessElevation::Run::Outcome::Failed:
            logError(log_, "无法以管理员权限运行DNS设置: " + std::to_string(run.error));
            // Not marked declined, so DnsSettings treats it as a failure and keeps any reset due.
            return nothingChanged(adapterCount);
        case ProcessElevation::Run::Outcome::Exited:
            break;
    }
    // A status with bits at or above the count, kRefusedExitCode included, yields nothing and so
    // reports no adapter changed.
    std::optional<std::vector<bool>> changed = DnsHelperRequest::changedFromExitCode(run.exitCode, adapterCount);
    if (!changed) {
        logError(log_, "DNS设置助手未完成请求，退出码: " + std::to_string(run.exitCode));
        return nothingChanged(adapterCount);
    }
    return {false, std::move(*changed)};
}

}  // namespace tavonix::bridge
