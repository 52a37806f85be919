#include "ipc/page_ipc.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "core/json_text.hpp"
#include "core/wire_parse.hpp"

namespace vt::ipc {

namespace {

// Takes the reply over: a large listing is moved into the message, not copied.
Json answer(const Json& id, Reply reply) {
    Json msg = Json::object();
    msg["id"] = id;
    if (reply)
        msg["ok"] = std::move(*reply);
    else {
        msg["err"] = std::move(reply.error().message);
        if (!reply.error().detail.empty()) {
            Json detail = Json::parse(reply.error().detail, nullptr, false);
            if (detail.is_object()) msg["detail"] = std::move(detail);
        }
    }
    return msg;
}

// Returns the request's args, or the reason they cannot be used. An absent or
// null `args` is an empty object: commands without arguments may omit it.
Result<Json> argsOf(Json& msg) {
    auto it = msg.find("args");
    if (it == msg.end() || it->is_null()) return Json::object();
    if (!it->is_object())
        return fail(std::string("invalid request: `args` must be an object, found ") + it->type_name());
    return std::move(*it);
}

void handle(Dispatcher& dispatcher, std::string_view text, const Send& send, const WindowCall& window) {
    // A message whose id cannot be read cannot be answered; the page still
    // hears why, so a caller is not left waiting without a word.
    auto unreadable = [&send](const std::string& why) {
        std::fprintf(stderr, "vintrel: unreadable page message: %s\n", why.c_str());
        send(eventMessage(kUnreadableMessageEvent, Json{{"message", "unreadable message: " + why}}));
    };
    Result<Json> parsed = parseWireJson(text);
    if (!parsed) return unreadable(parsed.error().message);
    if (!parsed->is_object())
        return unreadable(std::string("expected a JSON object, found ") + parsed->type_name());
    Json& msg = *parsed;
    auto idIt = msg.find("id");
    if (idIt == msg.end()) return unreadable("missing `id`");
    if (!(idIt->is_number_integer() || idIt->is_string())) {
        const char* found = idIt->is_number_float() ? "a fraction" : idIt->type_name();
        return unreadable(std::string("`id` must be an integer or a text, found ") + found);
    }
    Json id = *idIt;
    auto reply = [send, id](Reply r) { send(answer(id, std::move(r))); };
    if (auto dup = duplicateKey(msg)) return reply(fail("invalid request: duplicate field `" + *dup + "`"));

    Result<Json> args = argsOf(msg);
    if (!args) return reply(fail(args.error()));

    if (auto win = msg.find("win"); win != msg.end()) {
        if (!win->is_string()) return reply(fail("invalid request: `win` must be a text"));
        if (!window) return reply(fail("unknown window call " + win->get<std::string>()));
        return reply(window(win->get<std::string>(), *args));
    }

    auto cmd = msg.find("cmd");
    if (cmd == msg.end()) return reply(fail("invalid request: missing `cmd`"));
    if (!cmd->is_string())
        return reply(fail(std::string("invalid request: `cmd` must be a text, found ") + cmd->type_name()));
    const std::string name = cmd->get<std::string>();
    if (!dispatcher.call(name, std::move(*args), reply)) reply(fail("unknown command " + name));
}

}  // namespace

void handleMessage(Dispatcher& dispatcher, std::string_view text, const Send& send,
                   const WindowCall& window) {
    // Nothing the page sends may take the host down; an exception here is a
    // host fault (for example memory exhaustion), reported and survived.
    try {
        handle(dispatcher, text, send, window);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vintrel: failed to handle a page message: %s\n", e.what());
    }
}

Json eventMessage(const std::string& name, const Json& payload) {
    Json msg = Json::object();
    msg["event"] = name;
    msg["payload"] = payload;
    return msg;
}

// The same bytes as the library's dump in `replace` mode, written a run of
// plain text at a time: for a large listing that dump was most of the reply.
std::string encode(const Json& message, bool asciiOnly) { return jsonText(message, asciiOnly); }

}  // namespace vt::ipc
