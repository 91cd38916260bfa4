// An environment variable set, or unset, for one scope of a native test, and put back as it was at the end.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace test {

class EnvironmentVariable {
public:
    EnvironmentVariable(std::string name, const std::optional<std::string>& value) : mName(std::move(name)) {
        if (const char* const before = std::getenv(mName.c_str())) {
            mBefore = before;
        }
        set(value);
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
    ~EnvironmentVariable() { set(mBefore); }

private:
    void set(const std::optional<std::string>& value) const {
        value ? setenv(mName.c_str(), value->c_str(), 1) : unsetenv(mName.c_str());
    }

    std::string mName;
    std::optional<std::string> mBefore;
};

}  // namespace test
