#include "local/local_fs.hpp"
#include "service/args.hpp"
#include "service/commands/registrars.hpp"
#include "service/dispatcher.hpp"

namespace vt {
namespace {

Reply nothing(Status s) {
    if (!s) return fail(s.error());
    return Json(nullptr);
}

}  // namespace

void registerLocalCommands(Dispatcher& d) {
    d.add("local_home", CommandKind::Sync, [](const Json&, CommandContext&) -> Reply {
        auto home = local::home();
        if (!home) return fail(home.error());
        return Json(*home);
    });

    d.add("local_list", CommandKind::Async, [](const Json& args, CommandContext&) -> Reply {
        auto path = args::string(args, "path", "local_list");
        if (!path) return fail(path.error());
        auto listing = local::list(*path);
        if (!listing) return fail(listing.error());
        return toJson(std::move(*listing));
    });

    d.add("local_mkdir", CommandKind::Async, [](const Json& args, CommandContext&) -> Reply {
        auto path = args::string(args, "path", "local_mkdir");
        if (!path) return fail(path.error());
        return nothing(local::makeDir(*path));
    });

    d.add("local_delete", CommandKind::Async, [](const Json& args, CommandContext&) -> Reply {
        auto path = args::string(args, "path", "local_delete");
        if (!path) return fail(path.error());
        return nothing(local::remove(*path));
    });

    d.add("local_rename", CommandKind::Async, [](const Json& args, CommandContext&) -> Reply {
        auto from = args::string(args, "from", "local_rename");
        if (!from) return fail(from.error());
        auto to = args::string(args, "to", "local_rename");
        if (!to) return fail(to.error());
        return nothing(local::rename(*from, *to));
    });

    d.add("local_join", CommandKind::Sync, [](const Json& args, CommandContext&) -> Reply {
        auto dir = args::string(args, "dir", "local_join");
        if (!dir) return fail(dir.error());
        auto name = args::string(args, "name", "local_join");
        if (!name) return fail(name.error());
        return Json(local::joinPath(*dir, *name));
    });
}

}  // namespace vt
