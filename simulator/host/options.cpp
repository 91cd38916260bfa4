/*
 * Turns the command line into an Options, or throws a UsageError whose text tells the user what to
 * change. parseOptions walks the arguments once and looks each name up first among the actions,
 * then among the options that take a value, whose table entry parses the value straight into the
 * Options. Whether the given options suit the action, and whether both file names mean the same
 * file, is judged after the walk, so the order of the arguments has no influence on that.
 */
#include "simulator/host/options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "simulator/host/failure.h"
#include "simulator/kernel/machine.h"

namespace sim {

// The ranges 1-6 and 0.5 to 86400 are written out here and once more in kValueOptions, so both
// texts must change together with the constants below.
const char kUsage[] = R"(./run [--device VID:PID] [--speed full|high] [--rate HZ] [--mode 1-6] [--via asio|wdm]
      [--seconds N] [--play IN.wav] [--record OUT.wav]
    plays a test signal, or IN.wav, into a simulated device whose output n is wired to its input n, and judges what
    comes back from the first frame played: it must come within the latency that the driver reports, and whole
    --device VID:PID     by default 0A4A:FFDB; ./run --list shows each device's speeds and rates
    --speed full|high    the port's speed, by default the fastest at which the device works
    --rate HZ            by default the device's current rate, or through wdm 44100 Hz if it has that
    --mode 1-6           the ASIO driver's performance mode, which sets the period and so the latency
    --via asio|wdm       through the ASIO driver, the default, or as the system's own sound
    --seconds N          by default 3 s, or as long as IN.wav; from 0.5 to 86400
    --play IN.wav        a WAV file of 24-bit PCM, played on the first outputs at its own rate, which becomes the
                         stream's (a --rate that differs is an error)
    --record OUT.wav     writes every input of the device as 24-bit PCM from the first frame: with --play until the
                         file's end has come back, otherwise for the seconds of the run
./run --panel [--device VID:PID] [--speed full|high]     the control panel, in a real window
./run --list                         the simulated devices, at each speed at which they work
Exits with 0 if every sample came back, 1 if one did not or the run could not be made, 2 for a command line that
cannot be run as it stands.
)";

namespace {

constexpr uint32_t kModes = 6;
// A bound for the parser only. Whether the device can run at the rate is for requireRate to say.
constexpr uint32_t kMaxRate = 1'000'000;

// Long enough for the slowest mode's round trip to come back several times over.
constexpr double kMinSeconds = 0.5;
// 86400 s, the figure in the usage text.
constexpr double kMaxSeconds = 24 * 60 * 60;

// The whole text must be the number: "48000" passes, "48k" stops at the k, and "" or "-1" yields
// an error at once. A number that does not fit 32 bits is an error too and does not wrap round.
// Zero is refused for every caller.
std::optional<uint32_t> parseNumber(const std::string& text, uint32_t highest) {
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    const bool valid = error == std::errc() && end == text.data() + text.size() && number >= 1 && number <= highest;
    return valid ? std::optional(number) : std::nullopt;
}

// An empty text leaves the end at its terminator and yields 0, so it is the lower bound that
// refuses it. "nan" fails both comparisons and "inf" the upper one, while "1e2" passes as 100.
std::optional<double> parseSeconds(const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    return *end == '\0' && seconds >= kMinSeconds && seconds <= kMaxSeconds ? std::optional(seconds) : std::nullopt;
}

// A path made from char8_t is read as UTF-8, whereas on Windows one made from plain char would go
// through the code page.
std::filesystem::path parsePath(const std::string& text) {
    return std::u8string(text.begin(), text.end());
}

// There are two ways to fail. Text that is no id answers false and gets the general message of
// parseOptions; a well-formed id that no product has throws its own, since the form was right.
bool takeDevice(Options& options, const std::string& value) {
    const std::optional<UsbId> id = parseUsbId(value);
    if (!id) {
        return false;
    }
    options.product = findProduct(*id);
    if (options.product == nullptr) {
        throw UsageError("unknown device " + toString(*id) + " (./run --list shows the devices)");
    }
    return true;
}

// `expected` completes the sentence "NAME takes ...", so it has to read well there. `take` may
// write to the options before it answers false, as "--speed fast" stores High first, so a caller
// must drop the options then; parseOptions does so by throwing.
struct ValueOption {
    const char* name = nullptr;
    const char* expected = nullptr;
    bool (*take)(Options& options, const std::string& value) = nullptr;
};

// Each entry writes to its own field, so an option given twice keeps its last value: "--rate 44100
// --rate 48000" runs at 48000.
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
         // Without this option Options holds an empty path as well, so an empty name could not be
         // told from none and is refused.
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

// The options that each action heeds, besides its own name.
struct ActionScope {
    Options::Action action;
    std::string_view name;
    std::vector<std::string_view> heeded;
};

// Stream has no entry, because its one idle combination depends on a value and is tested
// separately. Help needs none, since parseOptions returns before the check.
const ActionScope kScopes[] = {
    {Options::Action::Panel, "--panel", {"--device", "--speed"}},
    {Options::Action::List, "--list", {}},
};

// An option that would do nothing is refused, since the user who gave it expects it to do something.
void refuseIdleOptions(const Options& options, std::span<const std::string_view> given) {
    for (const ActionScope& scope : kScopes) {
        if (options.action != scope.action) {
            continue;
        }
        for (const std::string_view name : given) {
            if (name != scope.name && std::ranges::find(scope.heeded, name) == scope.heeded.end()) {
                // This wording fits the two scopes above. A scope that heeds other options needs a
                // text of its own.
                const std::string heeded = scope.heeded.empty() ? "no other option" : "only --device and --speed";
                throw UsageError(std::string(name) + " does nothing with " + std::string(scope.name) +
                                 ", which takes " + heeded);
            }
        }
    }
    if (options.action == Options::Action::Stream && options.via == Options::Via::Wdm && options.mode) {
        throw UsageError("--mode sets the ASIO driver's period, and does nothing with --via wdm; leave one out");
    }
}

// The seed itself is not used here. Asking for it early turns a bad one into a UsageError, so that
// the program ends with the status for a wrong call instead of failing later in the run.
void requireValidSeed() {
    try {
        static_cast<void>(defaultSeed());
    } catch (const std::invalid_argument& bad) {
        throw UsageError(bad.what());
    }
}

}  // namespace

Options parseOptions(std::span<const std::string> arguments) {
    Options options;
    // Help wins wherever it stands, even beside a mistake or in the place of a value, and comes
    // before the seed is checked, so a bad seed cannot hide it.
    if (std::ranges::find(arguments, "--help") != arguments.end()) {
        options.action = Options::Action::Help;
        return options;
    }
    requireValidSeed();
    std::vector<std::string_view> given;
    // Remembers that an action was named, which options.action cannot tell because it starts as
    // Stream. "--list --list" is accepted, "--list --panel" is not.
    std::optional<std::string_view> action;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        const std::string& name = *argument;
        given.push_back(name);
        if (const auto* flag = std::ranges::find(kActionOptions, name, &ActionOption::name);
            flag != std::end(kActionOptions)) {
            if (action && *action != name) {
                throw UsageError(std::string(*action) + " and " + name + " do not go together; give one of them");
            }
            action = flag->name;
            options.action = flag->action;
            continue;
        }
        const auto* option = std::ranges::find(kValueOptions, name, &ValueOption::name);
        if (option == std::end(kValueOptions)) {
            throw UsageError("unknown option " + name + " (./run --help shows the options)");
        }
        // Steps on to the value, and the loop's own step then passes it. The end must be caught
        // here, before the value is read. Whatever follows counts as the value, so "--device
        // --speed" complains about '--speed' as an id.
        if (++argument == arguments.end()) {
            throw UsageError(name + " takes " + option->expected);
        }
        if (!option->take(options, *argument)) {
            throw UsageError(name + " takes " + option->expected + ", not '" + *argument + "'");
        }
    }
    refuseIdleOptions(options, given);
    // Compares the files and not their spelling, so "a.wav" and "./a.wav" are caught. If a path is
    // empty or the recording does not exist yet, the answer is false instead of an exception, and
    // there is nothing to overwrite.
    if (std::error_code missing; std::filesystem::equivalent(options.play, options.record, missing)) {
        throw UsageError("the recording would overwrite " + options.play.string());
    }
    return options;
}

}  // namespace sim
