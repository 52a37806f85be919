// libFuzzer target: whatever text a page (or anything reaching the bridge)
// sends must come out of parsing and argument decoding as a value or an error
// text, never as a crash, a hang or an exception.
//
//   cmake --build <build> --target args_fuzz && <build>/args_fuzz -max_total_time=60 fuzz/corpus/args
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.hpp"
#include "core/wire.hpp"
#include "core/wire_parse.hpp"
#include "service/args.hpp"

namespace {

enum class Type { String, Bool, U64, Direction, Params, Raw };

struct Arg {
    const char* key;
    Type type;
};

struct Command {
    const char* name;
    std::initializer_list<Arg> args;  // in table order
};

const Command kCommands[] = {
    {"connect", {{"params", Type::Params}}},
    {"disconnect", {{"sessionId", Type::String}}},
    {"remote_list", {{"sessionId", Type::String}, {"path", Type::String}}},
    {"remote_mkdir", {{"sessionId", Type::String}, {"path", Type::String}}},
    {"remote_delete", {{"sessionId", Type::String}, {"path", Type::String}, {"isDir", Type::Bool}}},
    {"remote_rename", {{"sessionId", Type::String}, {"from", Type::String}, {"to", Type::String}}},
    {"local_home", {}},
    {"local_list", {{"path", Type::String}}},
    {"local_mkdir", {{"path", Type::String}}},
    {"local_delete", {{"path", Type::String}}},
    {"local_rename", {{"from", Type::String}, {"to", Type::String}}},
    {"local_join", {{"dir", Type::String}, {"name", Type::String}}},
    {"enqueue_transfer",
     {{"sessionId", Type::String},
      {"direction", Type::Direction},
      {"localPath", Type::String},
      {"remotePath", Type::String},
      {"isDir", Type::Bool}}},
    {"cancel_transfer", {{"id", Type::U64}}},
    {"load_sites", {}},
    {"save_sites", {{"sites", Type::Raw}}},
    {"set_site_password", {{"id", Type::String}, {"password", Type::String}}},
    {"has_site_password", {{"id", Type::String}}},
};

bool decode(const vt::Json& args, const Arg& a, const char* cmd) {
    switch (a.type) {
        case Type::String:
            return vt::args::string(args, a.key, cmd).has_value();
        case Type::Bool:
            return vt::args::boolean(args, a.key, cmd).has_value();
        case Type::U64:
            return vt::args::u64(args, a.key, cmd).has_value();
        case Type::Direction:
            return vt::args::oneOf(args, a.key, cmd, {"upload", "download"}).has_value();
        case Type::Params: {
            auto p = vt::args::connParams(args, a.key, cmd);
            // A record that decodes must name a host and keep the port in range
            // by construction; touching the fields lets the sanitizers see them.
            if (p && p->host.size() > (1u << 30)) __builtin_trap();
            return p.has_value();
        }
        case Type::Raw:
            return vt::args::raw(args, a.key, cmd).has_value();
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vt::lossyUtf8(text);

    auto parsed = vt::parseWireJson(text);
    if (!parsed) return 0;
    const vt::Json& args = *parsed;
    (void)vt::duplicateKey(args);
    (void)vt::connParamsFromJson(args);

    for (const auto& c : kCommands) {
        for (const auto& a : c.args)
            if (!decode(args, a, c.name)) break;  // the first failing argument decides
    }

    // Names from the input through the entry order and the encoder, as a
    // listing of them would go.
    if (args.is_array()) {
        std::vector<vt::FileEntry> entries;
        for (const auto& v : args)
            if (v.is_string())
                entries.push_back({v.get<std::string>(), "/" + v.get<std::string>(),
                                   entries.size() % 3 ? vt::EntryKind::File : vt::EntryKind::Dir, 0,
                                   std::nullopt});
        vt::sortEntries(entries);
        (void)vt::toJson(vt::Listing{"/", std::nullopt, std::move(entries)}).dump();
    }
    return 0;
}
