#pragma once

#include "dns/adapter_dns_changer.h"
#include "dns/dns_helper_request.h"
#include "dns/install_location.h"
#include "dns/process_elevation.h"
#include "platform/bridge_log.h"

#include <memory>

namespace tavonix::bridge {

// Changes DNS servers with administrator rights while the program itself runs without them: an
// elevated process changes the adapters directly; otherwise the program's own DNS helper mode is
// started elevated, one consent prompt for the whole request. That start is made only from a place
// only administrators can change (a per-machine install); from anywhere else nothing is asked and
// nothing changed, as after a declined prompt.
class ElevatingDnsChanger : public AdapterDnsChanger {
public:
    static constexpr const char* kUnsupportedLocationLine = "当前安装位置不支持更改DNS，请为所有用户安装";

    ElevatingDnsChanger(std::unique_ptr<ProcessElevation> elevation, std::unique_ptr<InstallLocation> location,
                        std::unique_ptr<AdapterDnsChanger> direct, LogSink log);

    Result setServer(const std::vector<std::string>& adapters, const std::string& server) override;
    Result resetToAutomatic(const std::vector<std::string>& adapters) override;

private:
    Result throughHelper(const DnsHelperRequest& request);
    Result helperAnswer(const ProcessElevation::Run& run, std::size_t adapterCount);

    const std::unique_ptr<ProcessElevation> elevation_;
    const std::unique_ptr<InstallLocation> location_;
    const std::unique_ptr<AdapterDnsChanger> direct_;
    const LogSink log_;
};

}  // namespace tavonix::bridge
