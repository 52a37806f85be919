// GTK 3 + WebKitGTK 4.1 behind WebWindow. Every GTK and WebKit call happens on
// the main thread; other threads reach it only through postToMain.
#include "platform/linux/webview/web_window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>

#include "platform/folders.hpp"

namespace vt::platform {

namespace {

constexpr const char* kHandlerName = "vintrel";

bool isOwnPage(std::string_view uri) {
    const std::string_view origin = WebWindow::kOrigin;
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

GdkRGBA rgba(std::uint32_t rgb) {
    return GdkRGBA{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
}

}  // namespace

struct WebWindow::Impl {
    WindowSpec spec;
    GtkWidget* window = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;  // owned by the window
    bool automated = false;
    bool fullscreen = false;
    gboolean desktopPrefersDark = FALSE;
    std::function<void(std::string_view)> messageHandler;
    std::function<void(int, int)> resizeHandler;
    int reportedWidth = -1, reportedHeight = -1;
    int width = 0, height = 0;
    guint resizeSource = 0;

    ~Impl() {
        if (resizeSource) g_source_remove(resizeSource);
        if (window) gtk_widget_destroy(window);
        if (content) g_object_unref(content);
        if (context) g_object_unref(context);
    }

    // Serves app://main/PATH from the embedded files, with the page's policy.
    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::optional<PageFile> file;
        if (isOwnPage(webkit_uri_scheme_request_get_uri(request)))
            file = self->spec.files(webkit_uri_scheme_request_get_path(request));
        if (!file) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                        webkit_uri_scheme_request_get_uri(request));
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        GInputStream* stream = g_memory_input_stream_new_from_data(
            file->data.data(), static_cast<gssize>(file->data.size()), nullptr);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->data.size()));
        std::string mime(file->mime.substr(0, file->mime.find(';')));
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        // With headers of its own the response takes its type from them too;
        // style sheets of another type are refused in standards mode.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", std::string(file->mime).c_str());
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    self->spec.contentSecurityPolicy.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value) || !self->messageHandler) return;
        char* text = jsc_value_to_string(value);
        self->messageHandler(text);
        g_free(text);
    }

    // The page stays the page: a file dropped onto the window, a link or a
    // script must not navigate the view elsewhere or open another window
    // (which would run foreign content next to the host's message handler).
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        // A reload would drop the session, the transfers and the log with the page.
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && isOwnPage(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // The page draws its own menus; the engine's (Back, Reload…) never shows.
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) {
        return TRUE;
    }

    static void onViewClose(WebKitWebView*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->window) gtk_widget_destroy(self->window);
    }

    static void onWindowDestroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->window = nullptr;
        self->view = nullptr;
        gtk_main_quit();
    }

    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        static_cast<Impl*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
    }

    // Allocation happens many times per second while the user drags the
    // frame; the page hears the last size once the loop is idle.
    static void onSizeAllocate(GtkWidget*, GdkRectangle* area, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->width = area->width;
        self->height = area->height;
        if (self->resizeSource) return;
        self->resizeSource = g_idle_add(
            [](gpointer p) -> gboolean {
                auto* s = static_cast<Impl*>(p);
                s->resizeSource = 0;
                if (s->width == s->reportedWidth && s->height == s->reportedHeight) return G_SOURCE_REMOVE;
                s->reportedWidth = s->width;
                s->reportedHeight = s->height;
                if (s->resizeHandler) s->resizeHandler(s->width, s->height);
                return G_SOURCE_REMOVE;
            },
            self);
    }

    // WebKitWebDriver starts the app with its inspector server address set;
    // the session then asks for a view to drive. That view must be built as
    // controlled by automation, so the main view is rebuilt that way once.
    static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "vintrel");
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), data);
    }

    static WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->window) return nullptr;
        if (!self->automated) self->buildView(true);
        return self->view;
    }

    void buildView(bool automation) {
        if (view) gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(view));
        WebKitSettings* settings = webkit_settings_new_with_settings(
            "enable-write-console-messages-to-stdout", TRUE,  // page errors and policy reports reach the log
            "javascript-can-open-windows-automatically", FALSE, nullptr);
        view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
            settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
        g_object_unref(settings);
        automated = automation;
        GdkRGBA bg = rgba(spec.background);
        webkit_web_view_set_background_color(view, &bg);
        gtk_widget_set_size_request(GTK_WIDGET(view), spec.minWidth, spec.minHeight);
        g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), this);
        g_signal_connect(view, "close", G_CALLBACK(onViewClose), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);
        g_signal_connect(view, "size-allocate", G_CALLBACK(onSizeAllocate), this);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
        webkit_web_view_load_uri(view, (std::string(kOrigin) + "/index.html").c_str());
    }
};

Result<std::unique_ptr<WebWindow>> WebWindow::create(WindowSpec spec) {
    if (!gtk_init_check(nullptr, nullptr))
        return fail(
            "cannot open a display (DISPLAY or WAYLAND_DISPLAY must name a running one); "
            "without one, run vintrel-bridge and open the address it prints in a browser");
    // The window's class is "vintrel": the desktop entry's StartupWMClass
    // names it, so the desktop ties the window to the entry and its icon.
    g_set_prgname("vintrel");
    g_set_application_name(spec.title.c_str());

    auto impl = std::make_unique<Impl>();
    impl->spec = std::move(spec);
    Impl* self = impl.get();

    // The page's local storage (its settings) lives under the application's
    // identifier, apart from any other WebKit program of the user.
    char* dataDir = g_build_filename(g_get_user_data_dir(), kAppIdentifier, "webview", nullptr);
    char* cacheDir = g_build_filename(g_get_user_cache_dir(), kAppIdentifier, "webview", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataDir, "base-cache-directory", cacheDir, nullptr);
    g_free(dataDir);
    g_free(cacheDir);
    self->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(self->context, "app", &Impl::serve, self, nullptr);
    // Nothing listens unless a WebDriver started this process (it sets the
    // inspector server address); then the driver may take the view.
    webkit_web_context_set_automation_allowed(self->context, TRUE);
    g_signal_connect(self->context, "automation-started", G_CALLBACK(&Impl::onAutomationStarted), self);

    self->content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(self->spec.userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(self->content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(self->content, kHandlerName);
    g_signal_connect(self->content, "script-message-received::vintrel", G_CALLBACK(&Impl::onScriptMessage),
                     self);

    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &self->desktopPrefersDark,
                 nullptr);

    self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(self->window);
    gtk_window_set_title(window, self->spec.title.c_str());
    // Looked up in the icon theme, where the installed package puts it.
    if (!self->spec.iconName.empty()) gtk_window_set_icon_name(window, self->spec.iconName.c_str());
    gtk_window_set_default_size(window, self->spec.width, self->spec.height);
    GtkCssProvider* css = gtk_css_provider_new();
    char colour[64];
    std::snprintf(colour, sizeof colour, "window { background-color: #%06x; }",
                  self->spec.background & 0xffffffu);
    gtk_css_provider_load_from_data(css, colour, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(self->window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(self->window, "destroy", G_CALLBACK(&Impl::onWindowDestroy), self);
    g_signal_connect(self->window, "window-state-event", G_CALLBACK(&Impl::onWindowState), self);

    self->buildView(false);
    gtk_widget_show(self->window);
    return std::unique_ptr<WebWindow>(new WebWindow(std::move(impl)));
}

WebWindow::WebWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebWindow::~WebWindow() = default;

void WebWindow::onMessage(std::function<void(std::string_view)> handler) {
    impl_->messageHandler = std::move(handler);
}

void WebWindow::onResized(std::function<void(int, int)> handler) {
    impl_->resizeHandler = std::move(handler);
}

namespace {

// `text` as a JavaScript string literal. Line terminators are escaped too:
// JSON allows U+2028 and U+2029 raw inside strings, older engines do not.
std::string stringLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                    (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                    out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

void WebWindow::deliver(const std::string& messageText) {
    if (!impl_->view) return;
    // The receiver is missing while a page is still loading; such a message
    // has no one left to wait for it.
    std::string script =
        "window.__VINTREL_RECEIVE__&&window.__VINTREL_RECEIVE__(" + stringLiteral(messageText) + ");";
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::setDarkTheme(std::optional<bool> dark) {
    gboolean value = dark ? (*dark ? TRUE : FALSE) : impl_->desktopPrefersDark;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", value, nullptr);
}

bool WebWindow::isFullscreen() const { return impl_->fullscreen; }

void WebWindow::present() { gtk_window_present(GTK_WINDOW(impl_->window)); }

void WebWindow::postToMain(std::function<void()> fn) {
    using Fn = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            try {
                (*static_cast<Fn*>(p))();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "vintrel: main-thread task failed: %s\n", e.what());
            }
            return G_SOURCE_REMOVE;
        },
        new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
}

void WebWindow::run() { gtk_main(); }

}  // namespace vt::platform
