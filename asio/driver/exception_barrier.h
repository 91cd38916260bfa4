// No exception may cross into a host or into Windows. Every entry into the DLL that can allocate goes through here.
#pragma once

// Answers what the operation answers, or `onException` if it throws.
template <typename Result, typename Operation>
Result catchingAll(Result onException, Operation operation) noexcept {
    try {
        return operation();
    } catch (...) {
        return onException;
    }
}
