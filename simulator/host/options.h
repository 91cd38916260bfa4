// The command line of ./run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "simulator/devices/product.h"

namespace sim {

struct Options {
    enum class Action : uint8_t { Stream, Panel, List, Help };
    enum class Via : uint8_t { Asio, Wdm };

    Action action = Action::Stream;
    const Product* product = findProduct(kAnyBulkProduct);
    std::optional<Speed> speed;
    std::optional<uint32_t> rate;
    std::optional<uint32_t> mode;
    Via via = Via::Asio;
    std::optional<double> seconds;
    std::filesystem::path play;
    std::filesystem::path record;
};

extern const char kUsage[];

// The arguments are in UTF-8. Throws a Failure at the first one that makes no sense.
Options parseOptions(std::span<const std::string> arguments);

}  // namespace sim
