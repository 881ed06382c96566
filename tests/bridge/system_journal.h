#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tavonix::bridge::testing {

// What the fake OS backends were asked to do, in order, and whether the local proxy was running
// at each step. Names listed in `failing` make the matching change fail.
class SystemJournal {
public:
    struct Entry {
        std::vector<std::string> command;
        bool proxyRunning = false;
    };

    // Reports whether the local proxy runs; set by a fixture that has one.
    std::function<bool()> proxyProbe;

    // True when the change is accepted.
    bool add(std::vector<std::string> command)
    {
        std::lock_guard lock(mutex_);
        const bool running = proxyProbe ? proxyProbe() : false;
        bool accepted = true;
        for (const std::string& argument : command)
            accepted = accepted && failing_.count(argument) == 0;
        entries_.push_back({std::move(command), running});
        return accepted;
    }

    void fail(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        failing_.insert(name);
    }

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    std::vector<std::vector<std::string>> taken() const
    {
        std::vector<std::vector<std::string>> commands;
        for (const Entry& entry : entries())
            commands.push_back(entry.command);
        return commands;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::set<std::string> failing_;
};

}  // namespace tavonix::bridge::testing
