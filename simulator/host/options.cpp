#include "simulator/host/options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "simulator/host/failure.h"

namespace sim {

const char kUsage[] = R"(./run [--device VID:PID] [--speed full|high] [--rate HZ] [--mode 1-6] [--via asio|wdm]
      [--seconds N] [--play IN.wav] [--record OUT.wav]
    plays a test signal, or IN.wav, into a simulated device whose output n is wired to its input n, and counts
    the samples that come back wrong after the first 250 ms
    --device VID:PID     by default 0A4A:FFDB; ./run --list shows each device's speeds and rates
    --speed full|high    the port's speed, by default the fastest at which the device works
    --rate HZ            by default the device's current rate, or through wdm 44100 Hz if it has that
    --mode 1-6           the performance mode, which sets the period and so the latency
    --via asio|wdm       through the ASIO driver, the default, or as the system's own sound
    --seconds N          by default 3 s, or as long as IN.wav; from 0.5 to 86400
    --play IN.wav        a WAV file of 24-bit PCM, played on the first outputs at its own rate, which becomes the
                         stream's (a --rate that differs is an error)
    --record OUT.wav     writes every input of the device as 24-bit PCM, from the first frame until what was played
                         has come back
./run --panel [--device VID:PID] [--speed full|high]     the control panel, in a real window
./run --list                         the simulated devices
)";

namespace {

constexpr uint32_t kModes = 6;
constexpr uint32_t kMaxRate = 1'000'000;

// The first quarter of a second is not checked, so a shorter run would show nothing.
constexpr double kMinSeconds = 0.5;
constexpr double kMaxSeconds = 24 * 60 * 60;

std::optional<uint32_t> parseNumber(const std::string& text, uint32_t highest) {
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    const bool valid = error == std::errc() && end == text.data() + text.size() && number >= 1 && number <= highest;
    return valid ? std::optional(number) : std::nullopt;
}

std::optional<double> parseSeconds(const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    return *end == '\0' && seconds >= kMinSeconds && seconds <= kMaxSeconds ? std::optional(seconds) : std::nullopt;
}

std::filesystem::path parsePath(const std::string& text) {
    return std::u8string(text.begin(), text.end());
}

bool takeDevice(Options& options, const std::string& value) {
    const std::optional<UsbId> id = parseUsbId(value);
    if (!id) {
        return false;
    }
    options.product = findProduct(*id);
    if (options.product == nullptr) {
        throw Failure("unknown device " + toString(*id) + " (./run --list shows the devices)");
    }
    return true;
}

struct ValueOption {
    const char* name = nullptr;
    const char* expected = nullptr;
    bool (*take)(Options& options, const std::string& value) = nullptr;
};

constexpr ValueOption kValueOptions[] = {
    {"--device", "VID:PID in hexadecimal", takeDevice},
    {"--speed", "full or high",
     [](Options& options, const std::string& value) {
         options.speed = value == "full" ? Speed::Full : Speed::High;
         return value == "full" || value == "high";
     }},
    {"--rate", "a rate in Hz",
     [](Options& options, const std::string& value) {
         options.rate = parseNumber(value, kMaxRate);
         return options.rate.has_value();
     }},
    {"--mode", "a number from 1 to 6",
     [](Options& options, const std::string& value) {
         options.mode = parseNumber(value, kModes);
         return options.mode.has_value();
     }},
    {"--via", "asio or wdm",
     [](Options& options, const std::string& value) {
         options.via = value == "wdm" ? Options::Via::Wdm : Options::Via::Asio;
         return value == "asio" || value == "wdm";
     }},
    {"--seconds", "a number from 0.5 to 86400",
     [](Options& options, const std::string& value) {
         options.seconds = parseSeconds(value);
         return options.seconds.has_value();
     }},
    {"--play", "a file name",
     [](Options& options, const std::string& value) {
         options.play = parsePath(value);
         return !value.empty();
     }},
    {"--record", "a file name",
     [](Options& options, const std::string& value) {
         options.record = parsePath(value);
         return !value.empty();
     }},
};

struct ActionOption {
    std::string_view name;
    Options::Action action = Options::Action::Stream;
};

constexpr ActionOption kActionOptions[] = {
    {"--panel", Options::Action::Panel}, {"--list", Options::Action::List}, {"--help", Options::Action::Help}};

}  // namespace

Options parseOptions(std::span<const std::string> arguments) {
    Options options;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        const std::string& name = *argument;
        if (const auto* flag = std::ranges::find(kActionOptions, name, &ActionOption::name);
            flag != std::end(kActionOptions)) {
            options.action = flag->action;
            continue;
        }
        const auto* option = std::ranges::find(kValueOptions, name, &ValueOption::name);
        if (option == std::end(kValueOptions)) {
            throw Failure("unknown option " + name + " (./run --help shows the options)");
        }
        if (++argument == arguments.end()) {
            throw Failure(name + " takes " + option->expected);
        }
        if (!option->take(options, *argument)) {
            throw Failure(name + " takes " + option->expected + ", not '" + *argument + "'");
        }
    }
    if (std::error_code missing; std::filesystem::equivalent(options.play, options.record, missing)) {
        throw Failure("the recording would overwrite " + options.play.string());
    }
    return options;
}

}  // namespace sim
