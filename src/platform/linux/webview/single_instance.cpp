/*
 * Makes one process the owner of an application id and passes the command lines of later starts to
 * it. In claim, the owner gets an object back, while a later process forwards its arguments, waits
 * for the exit code and gets nullptr. The owner's GApplication signal then reaches the handler set
 * through onArguments.
 */
#include "platform/linux/webview/single_instance.hpp"

#include <gio/gio.h>

#include <cstdio>

namespace vt::platform {

struct SingleInstance::Impl {
    GApplication* app = nullptr;
    std::function<void(const Arguments&)> handler;

    static int onCommandLine(GApplication*, GApplicationCommandLine* line, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        int argc = 0;
        char** argv = g_application_command_line_get_arguments(line, &argc);
        Arguments args(argv, argv + argc);
        g_strfreev(argv);
        // A command line that arrives before onArguments has set a handler is dropped, yet the
        // sender still gets 0.
        if (self->handler) self->handler(args);
        return 0;
    }
};

std::unique_ptr<SingleInstance> SingleInstance::claim(const char* id, int argc, char** argv, int& exitCode) {
    auto impl = std::make_unique<Impl>();
    // The first process is the window and never calls g_application_run: the
    // window's own loop dispatches the bus, and the handover arrives as
    // "command-line" there.
    impl->app = g_application_new(id, G_APPLICATION_HANDLES_COMMAND_LINE);
    // Connected before registering, so no command line arrives unheard. Moving the unique_ptr
    // later leaves the Impl at the same address, which keeps this raw pointer valid.
    g_signal_connect(impl->app, "command-line", G_CALLBACK(&Impl::onCommandLine), impl.get());
    GError* error = nullptr;
    if (!g_application_register(impl->app, nullptr, &error)) {
        std::fprintf(stderr, "vintrel: running without the one-window check: %s\n", error->message);
        g_error_free(error);
    } else if (g_application_get_is_remote(impl->app)) {
        exitCode = g_application_run(impl->app, argc, argv);
        // Impl has no destructor and no SingleInstance is built on this path, so the reference is
        // released by hand.
        g_object_unref(impl->app);
        impl->app = nullptr;
        return nullptr;
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
    if (impl_->app) g_object_unref(impl_->app);
}

void SingleInstance::onArguments(std::function<void(const Arguments&)> handler) {
    impl_->handler = std::move(handler);
}

}  // namespace vt::platform
