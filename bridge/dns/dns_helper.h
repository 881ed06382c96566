#pragma once

#include "dns/adapter_dns_changer.h"
#include "dns/network_adapter_source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavonix::bridge {

// The program's DNS helper mode: what runs with administrator rights when the unprivileged program
// has to change an adapter's DNS server. It trusts nothing it is handed: the request must parse
// (DnsHelperRequest) and every adapter must be one the system lists right now and one the program
// itself would change (physical; for "set" connected as well), or nothing runs. Adapter names are
// UTF-8.
// Answers the exit status of DnsHelperRequest and writes nothing.
std::uint32_t runDnsHelper(const std::vector<std::string>& argumentsAfterOption, NetworkAdapterSource& adapters,
                           AdapterDnsChanger& changer);

}  // namespace tavonix::bridge
