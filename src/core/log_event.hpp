#pragma once
// The `log` event: a line for the activity log that the host writes on its
// own, such as the server dialogue or what a transfer does about a fault.
#include <cstdint>
#include <optional>
#include <string>

#include "core/events.hpp"
#include "core/json.hpp"

namespace vt {

inline constexpr const char* kLogEventName = "log";

// Command: what we sent; Reply: what the server answered; Status: our own
// account of a step; Error: a failure; Transfer: a transfer started, ended or
// was retried.
enum class LogKind { Command, Reply, Status, Error, Transfer };

const char* logKindName(LogKind k);

struct LogLine {
    LogKind kind = LogKind::Status;
    std::string text;
    // The transfer job the line is about, if any.
    std::optional<std::uint64_t> job;
};

// kind, text, job; the text is made valid UTF-8 first, since replies and
// file names need not be.
Json toJson(const LogLine& line);

void emitLog(EventSink& sink, const LogLine& line);

}  // namespace vt
