#include "service/dispatcher.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vt {
namespace {

// A handler that throws has failed as a task: the caller still gets exactly
// one reply, naming the command and what went wrong, and the process goes on.
Reply runGuarded(const std::string& name, const Handler& handler, const Json& args, CommandContext& ctx) {
    try {
        return handler(args, ctx);
    } catch (const std::exception& e) {
        return fail("task `" + name + "` failed: " + e.what());
    } catch (...) {
        return fail("task `" + name + "` failed");
    }
}

}  // namespace

Dispatcher::Dispatcher(AppState& state, EventSink& events, PostToMain post, unsigned poolThreads)
    : ctx_{state, events},
      post_(std::move(post)),
      pool_(std::make_unique<boost::asio::thread_pool>(poolThreads ? poolThreads : 1)) {}

Dispatcher::~Dispatcher() {
    // Tasks not yet started are dropped; the ones running are waited for, so
    // none of them outlives the state it works on.
    pool_->stop();
    pool_->join();
}

void Dispatcher::add(std::string name, CommandKind kind, Handler handler) {
    commands_.insert_or_assign(std::move(name), Entry{kind, std::move(handler), {}});
}

void Dispatcher::addQueued(std::string name, QueuedHandler handler) {
    commands_.insert_or_assign(std::move(name), Entry{CommandKind::Queued, {}, std::move(handler)});
}

bool Dispatcher::call(const std::string& name, Json args, Responder respond) {
    auto it = commands_.find(name);
    if (it == commands_.end()) return false;
    const Entry& entry = it->second;

    if (entry.kind == CommandKind::Sync) {
        respond(runGuarded(name, entry.handler, args, ctx_));
        return true;
    }
    if (entry.kind == CommandKind::Queued) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Responder reply = [post = post_, respond = std::move(respond), answered](Reply r) {
            if (answered->exchange(true)) return;
            auto shared = std::make_shared<Reply>(std::move(r));
            try {
                post([respond, shared] { respond(std::move(*shared)); });
            } catch (...) {
                // The transport is gone (shutting down); there is no one left to answer.
            }
        };
        try {
            entry.queued(args, ctx_, reply);
        } catch (const std::exception& e) {
            reply(fail("task `" + name + "` failed: " + e.what()));
        } catch (...) {
            reply(fail("task `" + name + "` failed"));
        }
        return true;
    }

    boost::asio::post(*pool_, [this, name, handler = entry.handler, args = std::move(args),
                               respond = std::move(respond)]() mutable {
        auto reply = std::make_shared<Reply>(runGuarded(name, handler, args, ctx_));
        try {
            post_([respond = std::move(respond), reply] { respond(std::move(*reply)); });
        } catch (...) {
            // The transport is gone (shutting down); there is no one left to answer.
        }
    });
    return true;
}

}  // namespace vt
