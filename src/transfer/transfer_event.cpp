/*
 * Turns a transfer event into the JSON object sent to the page and emits it under the one event
 * name.
 */
#include "transfer/transfer_event.hpp"

#include "core/utf8.hpp"

namespace vt {

const char* transferStateName(TransferState s) {
    switch (s) {
        case TransferState::Queued:
            return "queued";
        case TransferState::Active:
            return "active";
        case TransferState::Done:
            return "done";
        case TransferState::Error:
            return "error";
        case TransferState::Cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the enum, since each named state returns above.
    return "error";
}

Json toJson(const TransferEvent& e) {
    Json j = Json::object();
    j["id"] = e.id;
    j["state"] = transferStateName(e.state);
    j["transferred"] = e.transferred;
    // Presence is tested, not value: a finished empty file reports total 0, while an unknown total
    // is null.
    j["total"] = e.total ? Json(*e.total) : Json(nullptr);
    j["current"] = e.current ? Json(lossyUtf8(*e.current)) : Json(nullptr);
    j["message"] = e.message ? Json(lossyUtf8(*e.message)) : Json(nullptr);
    return j;
}

void emitTransfer(EventSink& sink, const TransferEvent& e) { sink.emit(kTransferEventName, toJson(e)); }

}  // namespace vt
