// One `local_list` call as the page sees it: the call text is parsed, the
// dispatcher runs the command on its pool, and the reply is written out as
// the JSON text a transport would send. Prints the reply size and the time
// taken; run.py compares whole-process runs of it with ls and find.
//
//   bench_local_list FOLDER [REPEAT]
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "core/wire_parse.hpp"
#include "service/app_state.hpp"
#include "service/commands/registrars.hpp"
#include "service/dispatcher.hpp"

namespace {

class NoEvents : public vt::EventSink {
public:
    void emit(const std::string&, const vt::Json&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [REPEAT]\n", argv[0]);
        return 2;
    }
    int repeat = argc > 2 ? std::atoi(argv[2]) : 1;
    vt::AppState state;
    NoEvents events;
    vt::Dispatcher dispatcher(state, events, [](std::function<void()> f) { f(); });
    vt::registerLocalCommands(dispatcher);

    std::string call = vt::Json{{"id", 1}, {"cmd", "local_list"}, {"args", {{"path", argv[1]}}}}.dump();
    for (int i = 0; i < repeat; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto parsed = vt::parseWireJson(call);
        if (!parsed) return 1;
        std::promise<std::string> reply;
        dispatcher.call((*parsed)["cmd"].get<std::string>(), (*parsed)["args"], [&](vt::Reply r) {
            vt::Json out = {{"id", (*parsed)["id"]}};
            if (r)
                out["ok"] = std::move(*r);
            else
                out["err"] = r.error().message;
            reply.set_value(out.dump());
        });
        std::string text = reply.get_future().get();
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "reply %zu bytes in %.1f ms\n", text.size(), ms);
        if (text.find("\"err\"") != std::string::npos && text.size() < 4096) {
            std::fprintf(stderr, "%s\n", text.c_str());
            return 1;
        }
    }
    return 0;
}
