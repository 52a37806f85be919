#include "service/args.hpp"
#include "service/commands/registrars.hpp"
#include "service/dispatcher.hpp"
#include "sites/password_store.hpp"
#include "sites/site_reader.hpp"
#include "sites/site_store.hpp"

namespace vt {
namespace {

// `sites` goes through the same strict reader as the file, so a list the
// page sends is held to exactly the rules a hand-edited file is. The value
// is written back to text first: objects read from a call keep a key given
// twice, and the reader refuses it.
Result<std::vector<Site>> sitesArgument(const Json& args) {
    auto raw = args::raw(args, "sites", "save_sites");
    if (!raw) return fail(raw.error());
    auto sites = readSiteList((*raw)->dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!sites) return fail(args::error("sites", "save_sites", sites.error().message));
    return std::move(*sites);
}

}  // namespace

void registerSiteCommands(Dispatcher& d) {
    d.add("load_sites", CommandKind::Sync, [](const Json&, CommandContext&) -> Reply {
        auto sites = loadSites();
        if (!sites) return fail(sites.error());
        return toJson(*sites);
    });

    d.add("save_sites", CommandKind::Sync, [](const Json& args, CommandContext&) -> Reply {
        auto sites = sitesArgument(args);
        if (!sites) return fail(sites.error());
        if (auto st = saveSites(*sites); !st) return fail(st.error());
        return Json(nullptr);
    });

    d.add("set_site_password", CommandKind::Sync, [](const Json& args, CommandContext&) -> Reply {
        auto id = args::string(args, "id", "set_site_password");
        if (!id) return fail(id.error());
        auto password = args::string(args, "password", "set_site_password");
        if (!password) return fail(password.error());
        Status st = setSitePassword(*id, *password);
        wipe(*password);
        if (!st) return fail(st.error());
        return Json(nullptr);
    });

    d.add("has_site_password", CommandKind::Sync, [](const Json& args, CommandContext&) -> Reply {
        auto id = args::string(args, "id", "has_site_password");
        if (!id) return fail(id.error());
        auto has = hasSitePassword(*id);
        if (!has) return fail(has.error());
        return Json(*has);
    });
}

}  // namespace vt
