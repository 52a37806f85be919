#pragma once
// How the host reaches the page on its own: named events with a JSON payload.
// Implementations may be called from any thread; they hand the event over to
// whatever thread owns the transport.
#include <string>

#include "core/json.hpp"

namespace vt {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& name, const Json& payload) = 0;
};

}  // namespace vt
