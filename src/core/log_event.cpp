/*
 * Turns a log line into the JSON record of its event, with the kind as a lower-case word, and
 * hands it to a sink.
 */
#include "core/log_event.hpp"

#include "core/utf8.hpp"

namespace vt {

const char* logKindName(LogKind k) {
    switch (k) {
        case LogKind::Command:
            return "command";
        case LogKind::Reply:
            return "reply";
        case LogKind::Status:
            return "status";
        case LogKind::Error:
            return "error";
        case LogKind::Transfer:
            return "transfer";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "status";
}

Json toJson(const LogLine& line) {
    Json j = Json::object();
    j["kind"] = logKindName(line.kind);
    j["text"] = lossyUtf8(line.text);
    j["job"] = line.job ? Json(*line.job) : Json(nullptr);
    return j;
}

void emitLog(EventSink& sink, const LogLine& line) { sink.emit(kLogEventName, toJson(line)); }

}  // namespace vt
