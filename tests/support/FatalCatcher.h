// FatalError as an exception, for tests, fuzzers and benchmarks: the process survives a fatal
// message, and the message can be checked.
#pragma once

#include <string>

#include "Fatal.h"

namespace testsupport {

struct FatalErrorThrown {
    std::string message;
};

[[noreturn]] inline void ThrowFatalError(const char* message) { throw FatalErrorThrown{message}; }

// Installs the throwing handler for its lifetime.
struct CatchFatalErrors {
    CatchFatalErrors() { SetFatalErrorHandler(ThrowFatalError); }
    ~CatchFatalErrors() { SetFatalErrorHandler(nullptr); }
    CatchFatalErrors(const CatchFatalErrors&) = delete;
    CatchFatalErrors& operator=(const CatchFatalErrors&) = delete;
};

// Runs call; returns its fatal message, or "" when it returned normally.
template <typename Call>
std::string FatalMessageOf(Call&& call) {
    CatchFatalErrors scope;
    try {
        call();
    } catch (const FatalErrorThrown& e) {
        return e.message;
    }
    return "";
}

}  // namespace testsupport
