// What the drivers print for the kernel debugger. Only the latest lines are kept. With SIM_LOG=1 in the environment
// each line also goes to the standard error as it comes.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace sim {

class DebugLog {
public:
    void add(std::string line);
    void clear() { mLines.clear(); }

    // The lines as they were printed, with their line feeds if they had any.
    const std::deque<std::string>& lines() const { return mLines; }
    size_t count(std::string_view text) const;
    bool contains(std::string_view text) const { return count(text) != 0; }
    std::string tail(size_t lines) const;

private:
    std::deque<std::string> mLines;
};

}  // namespace sim
