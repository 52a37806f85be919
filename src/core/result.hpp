#pragma once
// Failures are values: every call that can fail returns Result<T>, whose error
// carries the one human-readable text the user will eventually read, and a
// code for the few failures that callers must tell apart. Code branches on the
// code, never on the text, so texts can be reworded or wrapped freely.
#include <expected>
#include <string>

namespace vt {

enum class ErrorCode {
    General,       // anything a caller only reports
    Cancelled,     // the user stopped the operation
    NoEntry,       // the credential store holds nothing for the key
    PoisonedLock,  // a task failed while holding shared state
    LinkLost,      // the connection broke or went silent: a new one may carry on
    NoResume,      // the server will not start a transfer at an offset
};

struct Error {
    ErrorCode code = ErrorCode::General;
    std::string message;
    // A JSON object the page can act on beside the text (the details of a
    // certificate to trust, say); empty for most failures.
    std::string detail;

    Error() = default;
    // A plain text is a general failure, so `fail("text")` stays short.
    Error(std::string text) : message(std::move(text)) {}  // NOLINT(google-explicit-constructor)
    Error(const char* text) : message(text) {}             // NOLINT(google-explicit-constructor)
    Error(ErrorCode c, std::string text) : code(c), message(std::move(text)) {}

    bool is(ErrorCode c) const { return code == c; }
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Result<void> helpers keep call sites short.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace vt
