// vintrel: the desktop window. Builds the one AppState and the dispatcher,
// runs the start-up migration once, and runs the window until it closes.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/launch_url.hpp"
#include "ipc/assets.hpp"
#include "ipc/page_ipc.hpp"
#include "platform/folders.hpp"
#include "platform/linux/webview/single_instance.hpp"
#include "platform/linux/webview/web_window.hpp"
#include "platform/memory.hpp"
#include "service/app_state.hpp"
#include "service/dispatcher.hpp"
#include "sites/migration.hpp"

namespace {

using vt::Json;
using vt::platform::WebWindow;

// Events come from any thread (transfer workers); the page is reached on the
// main thread only.
class WindowEvents : public vt::EventSink {
public:
    void attach(WebWindow* window) { window_.store(window); }
    void emit(const std::string& name, const Json& payload) override {
        std::string message = vt::ipc::encode(vt::ipc::eventMessage(name, payload), true);
        WebWindow* window = window_.load();
        if (!window) return;  // nothing can listen before the window exists
        WebWindow::postToMain([window, message = std::move(message)] { window->deliver(message); });
    }

private:
    std::atomic<WebWindow*> window_{nullptr};
};

// The server link the window was started with, or handed by a later start,
// until the page takes it: the page asks once it has loaded, and again on
// each "launch" notice. Null when there is none.
struct Launch {
    Json pending;

    // The first argument after the program name, if any, is the link.
    bool take(const std::vector<std::string>& args) {
        if (args.size() < 2) return false;
        pending = vt::app::launchJson(vt::app::parseLaunchUrl(args[1]));
        return true;
    }
};

vt::Reply windowCall(WebWindow& window, Launch& launch, const std::string& name, const Json& args) {
    if (name == "isFullscreen") return Json(window.isFullscreen());
    if (name == "takeLaunch") return std::exchange(launch.pending, Json(nullptr));
    if (name == "setTheme") {
        auto theme = args.find("theme");
        if (theme == args.end() || theme->is_null()) {
            window.setDarkTheme(std::nullopt);
        } else if (theme->is_string() && (*theme == "light" || *theme == "dark")) {
            window.setDarkTheme(*theme == "dark");
        } else {
            return vt::fail(
                "invalid args `theme` for window call `setTheme`: expected \"light\", \"dark\" or null");
        }
        return Json(nullptr);
    }
    return vt::fail("unknown window call " + name);
}

int run(int argc, char** argv) {
    int handedOver = 0;
    auto instance = vt::platform::SingleInstance::claim(vt::platform::kAppIdentifier, argc, argv, handedOver);
    if (!instance) return handedOver;
    Launch launch;
    launch.take(std::vector<std::string>(argv, argv + argc));
    // Other users see a command line (ps, /proc), and the session bus logs it
    // when the window starts a service: the link's password is read, so
    // blank it there before the window opens.
    if (argc > 1) {
        if (auto span = vt::app::passwordSpan(argv[1])) std::memset(argv[1] + span->first, '*', span->second);
    }

    vt::platform::WindowSpec spec;
    spec.title = "Vintrel FTP";
    spec.iconName = vt::platform::kAppIdentifier;
    spec.width = 1280;
    spec.height = 780;
    spec.minWidth = 820;
    spec.minHeight = 520;
    spec.background = 0x1e242c;
    // The page talks to the host through the view's message handler, which no
    // policy governs; fetches may reach the page's own origin and nothing else.
    spec.contentSecurityPolicy = vt::assets::contentSecurityPolicy("'self'");
    spec.userScript = std::string(vt::assets::injectedScript());
    spec.files = [](std::string_view path) -> std::optional<vt::platform::PageFile> {
        if (const vt::assets::Asset* a = vt::assets::find(path))
            return vt::platform::PageFile{a->mime, a->data};
        return std::nullopt;
    };

    WindowEvents events;
    vt::AppState state;
    vt::Dispatcher dispatcher(state, events,
                              [](std::function<void()> fn) { WebWindow::postToMain(std::move(fn)); });
    vt::registerAllCommands(dispatcher);

    auto window = WebWindow::create(std::move(spec));
    if (!window) {
        std::fprintf(stderr, "error while running Vintrel FTP: %s\n", window.error().message.c_str());
        return 1;
    }
    // Once, before the loop: the page may read the migrated files at once.
    vt::runStartupMigration();
    WebWindow& win = **window;
    events.attach(&win);
    auto send = [&win](const Json& message) {
        std::string text = vt::ipc::encode(message, true);
        const bool large = text.size() >= vt::platform::kLargeMessage;
        win.deliver(text);
        // Later on the loop: the reply's record is freed when this returns.
        if (large) WebWindow::postToMain([] { vt::platform::returnFreedMemory(); });
    };
    win.onMessage([&dispatcher, &win, &launch, send](std::string_view text) {
        vt::ipc::handleMessage(dispatcher, text, send,
                               [&win, &launch](const std::string& name, const Json& args) {
                                   return windowCall(win, launch, name, args);
                               });
    });
    instance->onArguments([&win, &launch, send](const vt::platform::SingleInstance::Arguments& args) {
        if (launch.take(args)) send(Json{{"window", "launch"}, {"payload", nullptr}});
        win.present();
    });
    win.onResized([send](int width, int height) {
        send(Json{{"window", "resized"}, {"payload", Json{{"width", width}, {"height", height}}}});
    });
    win.run();
    // Every session thread ends (running jobs cancelled, waits cut short)
    // before the window and the sink they emit into go away.
    state.threads.stopAll();
    events.attach(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--version") {
            std::printf("vintrel %s\n", VT_VERSION);
            return 0;
        }
        if (arg == "--help") {
            std::printf(
                "usage: vintrel [ftp://|ftps://|sftp://[user[:password]@]host[:port][/path]]\n"
                "Opens the Vintrel FTP window, connected to the server of the link if one is given.\n");
            return 0;
        }
        if (arg.starts_with("-") || i > 1) {
            std::fprintf(stderr, "vintrel: unexpected argument %s (see vintrel --help)\n",
                         arg.starts_with("-") ? argv[i] : "after the link");
            return 2;
        }
    }
    // A server that drops the connection while we write must fail that
    // write, not end the process: OpenSSL writes TLS records with write(2).
    std::signal(SIGPIPE, SIG_IGN);
    return run(argc, argv);
}
