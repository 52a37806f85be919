#pragma once
// The single entry point for calls from the page. A transport (the desktop
// window or the loopback bridge) hands every call to `call`; exactly one reply
// reaches the responder, always on the transport's own thread.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "service/app_state.hpp"

namespace boost::asio {
class thread_pool;
}

namespace vt {

using Reply = Result<Json>;
using Responder = std::function<void(Reply)>;
// Runs a function on the transport's own thread (the GTK main loop, or the
// bridge's I/O thread). Must be callable from any thread.
using PostToMain = std::function<void(std::function<void()>)>;

struct CommandContext {
    AppState& state;
    EventSink& events;
};

enum class CommandKind {
    Sync,    // runs inside `call` on the transport's thread; never touches the network
    Async,   // runs on the blocking pool; reply handed back through PostToMain
    Queued,  // starts inside `call` and hands its work to a thread of its own
             // (a session's queue, a connect); answers through the responder
};

using Handler = std::function<Reply(const Json& args, CommandContext& ctx)>;
// For Queued commands: `reply` may be called from any thread, once; later
// calls are ignored. The handler must not wait on the network itself.
using QueuedHandler = std::function<void(const Json& args, CommandContext& ctx, Responder reply)>;

class Dispatcher {
public:
    Dispatcher(AppState& state, EventSink& events, PostToMain post, unsigned poolThreads = 8);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    void add(std::string name, CommandKind kind, Handler handler);
    void addQueued(std::string name, QueuedHandler handler);

    // False when no command has that name; the transport answers with its own
    // "unknown command" error and nothing runs.
    bool call(const std::string& name, Json args, Responder respond);

    CommandContext& context() { return ctx_; }

private:
    struct Entry {
        CommandKind kind;
        Handler handler;
        QueuedHandler queued;
    };
    CommandContext ctx_;
    PostToMain post_;
    std::map<std::string, Entry, std::less<>> commands_;
    std::unique_ptr<boost::asio::thread_pool> pool_;
};

// Every command of the application, registered in one place.
void registerAllCommands(Dispatcher& d);

}  // namespace vt
