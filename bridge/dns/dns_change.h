#pragma once

#include <string>
#include <vector>

namespace tavonix::bridge {

// What the DNS settings changed and have not handed back yet: kept by their owner between the calls,
// which read it and bring it up to date.
struct DnsChange {
    // A reset is due, even when no adapter has been named yet.
    bool resetDue = false;
    // The adapters whose DNS server this program set and has not handed back yet, in list order.
    std::vector<std::string> adapters;
};

}  // namespace tavonix::bridge
