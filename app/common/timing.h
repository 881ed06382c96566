#pragma once

#include <chrono>

namespace tavonix::app {

// Every wait of the application module in one place. The defaults are the product's own; tests install
// a shrunk copy so that a connection attempt runs in milliseconds instead of half a minute.
struct Timing {
    using Duration = std::chrono::milliseconds;

    Duration splashDelay{1000};
    Duration serverChoiceFallback{5000};
    Duration statusPollInterval{1000};
    int statusPollAttempts = 30;
    Duration vpnStatusCheckInterval{15000};
    Duration activeConnectionUpdateInterval{10000};
    Duration statisticsReportInterval{60000};
    Duration userDataRefreshInterval{3600000};
    Duration updateCheckDelay{500};
    // How long the splash waits for the system's secret store before it says so: longer means the
    // store is showing the user a prompt (create or unlock the keyring).
    Duration keyringHintDelay{1500};
    // How often the list of active connections asks the native side again while it is open.
    Duration connectionListRefreshInterval{1000};

    // Limits of single network steps, kept here so tests can shrink them with the rest.
    Duration serverListTimeout{10000};
    Duration hostLookupTimeout{3000};
    Duration speedTestConnectTimeout{3000};
    // Whole-request limits of the service's API actions that have one (sign-in and logout have none).
    Duration apiRequestTimeout{10000};
    Duration userDetailTimeout{15000};
    // While no server answers, the pause before the next look grows from the first to the last.
    Duration failoverFirstPause{2000};
    Duration failoverLongestPause{60000};
    // How often a connection looks whether the system proxy still says what it wrote.
    Duration systemProxyPoll{2000};

    // The value in force. Read it on the application's event loop only.
    static const Timing& current() { return mutableCurrent(); }
    // Replaces the value in force; meant for start-up and tests, before any timer is armed.
    static void use(const Timing& timing) { mutableCurrent() = timing; }

private:
    static Timing& mutableCurrent()
    {
        static Timing value;
        return value;
    }
};

}  // namespace tavonix::app
