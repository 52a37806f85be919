#pragma once
// The payload of the `transfer` event, the only message the host sends to the
// page on its own. Keys are always all present and always in the same order.
#include <cstdint>
#include <optional>
#include <string>

#include "core/events.hpp"
#include "core/json.hpp"

namespace vt {

inline constexpr const char* kTransferEventName = "transfer";

enum class TransferState { Queued, Active, Done, Error, Cancelled };

const char* transferStateName(TransferState s);

struct TransferEvent {
    std::uint64_t id = 0;
    TransferState state = TransferState::Queued;
    std::uint64_t transferred = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::string> current;
    std::optional<std::string> message;

    // An event that carries nothing but the id and the state: "queued",
    // "active" before anything is known, and "cancelled".
    static TransferEvent bare(std::uint64_t id, TransferState state) { return {id, state, 0, {}, {}, {}}; }
    static TransferEvent done(std::uint64_t id, std::uint64_t bytes) {
        return {id, TransferState::Done, bytes, bytes, {}, {}};
    }
    static TransferEvent error(std::uint64_t id, std::string text) {
        return {id, TransferState::Error, 0, {}, {}, std::move(text)};
    }
};

// id, state, transferred, total, current, message; texts are made valid
// UTF-8 first, since file names and server replies need not be.
Json toJson(const TransferEvent& e);

void emitTransfer(EventSink& sink, const TransferEvent& e);

}  // namespace vt
