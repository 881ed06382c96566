#pragma once

#include <string>
#include <vector>

namespace tavonix::bridge {

// Changes the DNS server of named adapters, all of them in one go: one request may need the user's
// consent, and the user is asked once per connect and once per disconnect, not once per adapter.
class AdapterDnsChanger {
public:
    struct Result {
        // The user refused the administrator rights the change needs; nothing was changed.
        bool declined = false;
        // Per adapter, in the order given: whether its change was made.
        std::vector<bool> changed;
    };

    virtual ~AdapterDnsChanger() = default;

    virtual Result setServer(const std::vector<std::string>& adapters, const std::string& server) = 0;
    // Hands the adapters back to the DNS servers the network configures.
    virtual Result resetToAutomatic(const std::vector<std::string>& adapters) = 0;
};

}  // namespace tavonix::bridge
