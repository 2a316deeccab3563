// ProgressPace: how often a command's progress reaches its view. A display
// repainted for every row deleted would slow the command down, so a text is
// let through when it starts something new (a file, a category: `always`)
// or when the last one let through is at least kInterval old; the first of a
// command always passes.
#pragma once

#include <chrono>
#include <optional>

namespace commands {

class ProgressPace {
public:
    static constexpr std::chrono::milliseconds kInterval{100};

    // A new command: its first text passes.
    void restart() { lastShown_.reset(); }

    // True when a text is to be shown now; it then counts as the last shown.
    bool due(bool always)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!always && lastShown_ && now - *lastShown_ < kInterval)
            return false;
        lastShown_ = now;
        return true;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> lastShown_;
};

}  // namespace commands
