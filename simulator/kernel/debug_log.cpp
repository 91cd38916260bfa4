/*
 * Turns the drivers' debug messages into text and keeps the latest of them. DbgPrint forwards to
 * vDbgPrintEx, which has a Formatter expand the format, cuts the result to the kernel's length and
 * hands it to the machine's DebugLog. The log drops its oldest line once it is full, and tail()
 * indents the last few for a report.
 */
#include "simulator/kernel/debug_log.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "simulator/kernel/machine.h"
#include "simulator/kernel/text.h"

namespace sim {
namespace {

constexpr size_t kLinesKept = 4096;
// The kernel cuts a message off here.
constexpr size_t kLongestLine = 511;

std::string withLineFeed(const std::string& line) {
    return line.ends_with('\n') ? line : line + '\n';
}

// Windows' printf, in which `l` means 32 bits, and `w` a wide string.
class Formatter {
public:
    // A va_list cannot portably be assigned, hence va_copy. The destructor's va_end belongs to
    // this copy; the caller still ends its own list.
    Formatter(const char* format, va_list arguments) : mRest(format) { va_copy(mArguments, arguments); }
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;
    ~Formatter() { va_end(mArguments); }

    std::string run() {
        std::string text;
        while (!mRest.empty()) {
            text += take("%") ? convert() : std::string(1, takeCharacter());
        }
        return text;
    }

private:
    // Consumes the text only if it comes next, so calls can be chained with || to try one spelling
    // after another.
    bool take(std::string_view start) {
        const bool found = mRest.starts_with(start);
        mRest.remove_prefix(found ? start.size() : 0);
        return found;
    }

    char takeCharacter() {
        require(!mRest.empty(), "a debug message ends in the middle of a conversion");
        const char character = mRest.front();
        mRest.remove_prefix(1);
        return character;
    }

    template <typename Value>
    static std::string print(const std::string& format, Value value) {
        std::array<char, kLongestLine + 1> text = {};
        std::snprintf(text.data(), text.size(), format.c_str(), value);
        return text.data();
    }

    std::string convert() {
        std::string format = "%";
        while (!mRest.empty() && std::string_view("-+ #.0123456789").find(mRest.front()) != std::string_view::npos) {
            format += takeCharacter();
        }
        // The longer spelling has to be tried first: if "I" came before "I64", the '6' would be
        // taken for the type. "%I64x" is printed as "%llx".
        const bool is64 = take("I64") || take("ll") || take("z") || take("I");
        const bool isWide = take("w") || take("l");
        switch (const char type = takeCharacter()) {
        case '%':
            return "%";
        case 'c':
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
            // The `l` is dropped on purpose: "%lu" becomes "%u" and reads 32 bits, even where the
            // host's long has 64.
            return is64 ? print(format + "ll" + type, va_arg(mArguments, int64_t))
                        : print(format + type, va_arg(mArguments, int));
        case 'p':
            return hex(va_arg(mArguments, uintptr_t), 2 * sizeof(void*));
        case 's':
            return print(format + 's', (isWide ? takeWideText() : takeText()).c_str());
        default:
            violation(std::string("a debug message has the conversion '") + type + "', which the simulator lacks");
        }
    }

    std::string takeText() {
        const char* const text = va_arg(mArguments, const char*);
        return text != nullptr ? text : "(null)";
    }

    std::string takeWideText() {
        // On Windows the conversion of wide characters may touch paged memory, which is out of
        // reach at a raised IRQL.
        require(machine().currentThread().irql == PASSIVE_LEVEL, "a wide string is printed above PASSIVE_LEVEL");
        const WCHAR* const text = va_arg(mArguments, const WCHAR*);
        return text != nullptr ? narrow(charactersOf(text)) : "(null)";
    }

    std::string_view mRest;
    va_list mArguments;
};

}  // namespace

void DebugLog::add(std::string line) {
    // The environment is read once, at the first message; a later change has no effect.
    static const bool echo = std::getenv("SIM_LOG") != nullptr;
    if (echo) {
        std::fprintf(stderr, "[%10.6f] %s", std::chrono::duration<double>(machine().now()).count(),
                     withLineFeed(line).c_str());
    }
    if (mLines.size() == kLinesKept) {
        mLines.pop_front();
    }
    mLines.push_back(std::move(line));
}

size_t DebugLog::count(std::string_view text) const {
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    return std::ranges::count_if(mLines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string DebugLog::tail(size_t lines) const {
    std::string text;
    // The minimum keeps the unsigned subtraction from wrapping: with 3 lines kept and 10 wanted,
    // the index starts at 3 - 3 = 0.
    for (size_t index = mLines.size() - std::min(lines, mLines.size()); index < mLines.size(); ++index) {
        text += "    " + withLineFeed(mLines[index]);
    }
    return text;
}

}  // namespace sim

using namespace sim;

ULONG vDbgPrintEx(ULONG /*component*/, ULONG /*level*/, PCCH format, va_list arguments) {
    const KernelCall call;
    // The cut comes after the formatting, so a long message loses its line feed; withLineFeed puts
    // one back for display.
    machine().debugLog().add(Formatter(format, arguments).run().substr(0, kLongestLine));
    return STATUS_SUCCESS;
}

ULONG DbgPrint(PCSTR format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const ULONG status = vDbgPrintEx(DPFLTR_DEFAULT_ID, DPFLTR_INFO_LEVEL, format, arguments);
    va_end(arguments);
    return status;
}
