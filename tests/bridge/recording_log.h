/*
 * Keeps each line sent through the sink in arrival order, under one mutex, so proxy threads can
 * log while a test reads. Readers get a copy of the lines, and texts and contains filter that copy
 * by level. The sink captures this, so the log must outlive every holder of the sink.
 */
#pragma once

#include "bridge/platform/bridge_log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace tavonix::bridge::testing {

// Collects every log line with its level; safe for the proxy's threads.
class RecordingLog {
public:
    struct Line {
        LogLevel level;
        std::string text;
    };

    LogSink sink()
    {
        // Copies the text at once, because the string_view may point into a buffer the caller
        // reuses.
        return [this](LogLevel level, std::string_view text) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(text)});
        };
    }

    std::vector<Line> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::vector<std::string> texts(LogLevel level) const
    {
        std::vector<std::string> result;
        // Works on a single snapshot from lines(), so lines logged during the loop are not seen.
        for (const Line& line : lines())
            if (line.level == level)
                result.push_back(line.text);
        return result;
    }

    bool contains(LogLevel level, const std::string& text) const
    {
        const std::vector<std::string> all = texts(level);
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace tavonix::bridge::testing
