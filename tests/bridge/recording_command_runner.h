#pragma once

#include "command_runner.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tavonix::bridge::testing {

// Stands in for the system's DNS tool: records every command and fails those that name one of
// the adapters listed in `failingAdapters`. The record outlives the runner (DnsSettings owns it).
class RecordingCommandRunner : public CommandRunner {
public:
    struct Record {
        std::mutex mutex;
        std::vector<std::vector<std::string>> commands;
        std::set<std::string> failingAdapters;

        std::vector<std::vector<std::string>> taken()
        {
            std::lock_guard lock(mutex);
            return commands;
        }
        void clear()
        {
            std::lock_guard lock(mutex);
            commands.clear();
        }
    };

    explicit RecordingCommandRunner(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    bool run(const std::vector<std::string>& command) override
    {
        std::lock_guard lock(record_->mutex);
        record_->commands.push_back(command);
        for (const std::string& argument : command)
            if (record_->failingAdapters.count(argument) > 0)
                return false;
        return true;
    }

private:
    std::shared_ptr<Record> record_;
};

}  // namespace tavonix::bridge::testing
