#pragma once
// The desktop window: one GTK window holding one web view that shows pages
// served from memory under a private URI scheme. The caller supplies the
// files and the script to inject; this glue knows nothing of commands.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vt::platform {

struct PageFile {
    std::string_view mime;
    std::string_view data;  // must outlive the window (embedded data)
};

struct WindowSpec {
    std::string title;
    int width = 0, height = 0;        // initial inner size, logical pixels
    int minWidth = 0, minHeight = 0;  // no maximum
    std::uint32_t background = 0;     // 0xRRGGBB, shown until the page paints
    std::string contentSecurityPolicy;
    std::string userScript;  // runs before any page script, top frame only
    // The file at a request path such as "/index.html", or nothing.
    std::function<std::optional<PageFile>(std::string_view path)> files;
};

class WebWindow {
public:
    // The page's origin; navigation anywhere else is refused.
    static constexpr const char* kOrigin = "app://main";

    // Opens the display, builds the window and starts loading the page.
    static Result<std::unique_ptr<WebWindow>> create(WindowSpec spec);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    // Messages the page posts (texts), on the main thread.
    void onMessage(std::function<void(std::string_view)> handler);
    // The window's new inner size, coalesced, on the main thread.
    void onResized(std::function<void(int width, int height)> handler);

    // Calls the page's receiver with the message's JSON text as a string, so
    // the page reads it with JSON.parse and may show the head of a large
    // listing before reading the rest. Main thread only.
    void deliver(const std::string& messageText);

    // true: dark, false: light, nothing: the desktop's own preference.
    void setDarkTheme(std::optional<bool> dark);
    bool isFullscreen() const;

    // Runs `fn` on the main thread, always later (never inside this call).
    // Callable from any thread.
    static void postToMain(std::function<void()> fn);

    // Runs the event loop until the window closes.
    void run();

    struct Impl;

private:
    explicit WebWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform
