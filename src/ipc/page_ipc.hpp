#pragma once
// The message protocol between the page's injected script and the host, shared
// by the desktop window and the loopback bridge:
//   page -> host  {"id": N, "cmd": NAME, "args": OBJECT}
//   host -> page  {"id": N, "ok": VALUE} or {"id": N, "err": TEXT[, "detail": {...}]}
//                 {"event": NAME, "payload": VALUE}
// The desktop window also takes {"id": N, "win": NAME, "args": OBJECT} for
// calls to the window itself. Other tools speak this form too; keep it.
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "service/dispatcher.hpp"

namespace vt::ipc {

// Hands one message to the page. Called on the transport's own thread.
using Send = std::function<void(const Json& message)>;
// Answers a call to the window itself ("setTheme", "isFullscreen").
using WindowCall = std::function<Reply(const std::string& name, const Json& args)>;

// Reads one message from the page and answers it through `send`, exactly once
// when the message carries a readable id (an integer or a text). A message
// without one (invalid JSON, nested too deep, an id that is a fraction or an
// object) cannot be answered: it is reported on stderr and to the page as a
// `message_error` event whose payload's `message` names the problem.
// Never throws.
void handleMessage(Dispatcher& dispatcher, std::string_view text, const Send& send,
                   const WindowCall& window = {});

inline constexpr const char* kUnreadableMessageEvent = "message_error";

Json eventMessage(const std::string& name, const Json& payload);

// Serialises a message. Text the host did not produce (file names, server
// replies) may hold invalid UTF-8; it is replaced, never allowed to throw.
// `asciiOnly` escapes everything beyond ASCII, so the text is also a valid
// JavaScript expression for the window's script evaluation.
std::string encode(const Json& message, bool asciiOnly);

}  // namespace vt::ipc
