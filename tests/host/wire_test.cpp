// Wire records: the call parser, argument readers and their reasons, the
// ConnParams decoder, the encoders' key order, the entry order and the
// lossy text conversion.
#include "core/wire.hpp"

#include <gtest/gtest.h>

#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "core/wire_parse.hpp"
#include "service/args.hpp"

namespace vt {
namespace {

// Checks how calls and records are turned into typed values and back, by comparing exact texts in
// both directions. Most tests feed JSON through `parsed`, which reports a parse error as a test
// failure, and hand the result to an argument reader or to the ConnParams decoder; tests of the
// parser's own refusals call `parseWireJson` directly. The encoder tests go the other way, from
// records to dumped text, so key order and explicit nulls count. The last tests take neither path:
// they sort entries and repair byte strings in memory.
Json parsed(std::string_view text) {
    auto j = parseWireJson(text);
    EXPECT_TRUE(j.has_value()) << text << ": " << (j ? "" : j.error().message);
    // Null stands in for text that did not parse, so the caller can go on without reading an empty
    // result.
    return j ? *j : Json();
}

TEST(WireParse, KeepsRepeatedKeysSoReadersCanRefuseThem) {
    // `duplicateKey` looks at one level only. The repeated "x" is found by asking about "nested"
    // itself, and an "a" inside "b" does not clash with the "a" outside it.
    Json j = parsed(R"({"host":"a","port":21,"host":"b","nested":{"x":1,"x":2}})");
    EXPECT_EQ(keyCount(j, "host"), 2u);
    EXPECT_EQ(duplicateKey(j), "host");
    EXPECT_EQ(j["host"], "a");  // lookups find the first
    EXPECT_EQ(duplicateKey(j["nested"]), "x");
    EXPECT_EQ(duplicateKey(parsed(R"({"a":1,"b":{"a":2}})")), std::nullopt);

    // Many keys take the hashed path.
    std::string big = "{";
    // Each pass ends in a comma, so `big` is left open and the two checks below close it with one
    // more member: a second "k7" in the first, a new "z" in the second.
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    EXPECT_EQ(duplicateKey(parsed(big + "\"k7\":0}")), "k7");
    EXPECT_EQ(duplicateKey(parsed(big + "\"z\":0}")), std::nullopt);
}

TEST(WireParse, RefusesMalformedTextAndDeepNesting) {
    // The rows fail for different reasons: empty or cut-off text, something after the value,
    // single quotes, a trailing comma, a byte that is not UTF-8, a number too large for a double
    // and half a literal.
    for (std::string_view bad :
         {"", "{", "{\"a\":1} x", "{'a':1}", "[1,]", "\"\xff\"", "{\"a\":1e999}", "nul"}) {
        auto j = parseWireJson(bad);
        EXPECT_FALSE(j.has_value()) << bad;
        if (!j) {
            // The parser's message reaches the user, so the prefix that the JSON library puts on
            // its exceptions must not show in it.
            EXPECT_EQ(j.error().message.find("[json.exception"), std::string::npos) << j.error().message;
        }
    }
    // Builds n arrays inside one another, so the two checks below sit exactly on the limit:
    // `kMaxWireDepth` levels parse and one more is refused.
    auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(parseWireJson(nest(kMaxWireDepth)).has_value());
    auto deep = parseWireJson(nest(kMaxWireDepth + 1));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    // The brackets are never closed, yet the depth alone is far past the limit. Such input has to
    // come back as an error instead of using up the stack.
    EXPECT_FALSE(parseWireJson(std::string(100000, '[')).has_value());
}

TEST(WireParse, KeepsNumberKindsAndMemberOrder) {
    // 18446744073709551615 is the largest 64-bit unsigned value. It fits no signed integer, and a
    // double would round it, so getting the same digits back shows that the number kept its kind.
    // "b" ahead of "a" shows that members are not sorted.
    Json j = parsed(R"({"b":-1,"a":18446744073709551615,"c":1.5,"d":[true,null,"x"]})");
    EXPECT_EQ(j.dump(), R"({"b":-1,"a":18446744073709551615,"c":1.5,"d":[true,null,"x"]})");
    EXPECT_TRUE(j["a"].is_number_unsigned());
}

// `error` has three uses: nullptr means the read succeeds, a text starting with "invalid args" is
// the expected reason, and anything else is the expected value of a successful read.
struct ArgCase {
    const char* cmd;
    const char* key;
    const char* args;
    const char* error;  // nullptr: the read succeeds
};

// Reads `key` of `cmd` with the reader its table row names.
Result<std::string> readArg(const ArgCase& c, const Json& args) {
    // Copied into std::string so that the comparisons below look at the characters; `==` on the
    // plain pointers would compare addresses.
    std::string cmd = c.cmd, key = c.key;
    // Brings results of different types to one form by dumping the value as JSON, so a string
    // comes back with its quotes. An error is passed on unchanged.
    auto text = [](auto r) -> Result<std::string> {
        if (!r) return fail(r.error());
        return Json(*r).dump();
    };
    if (key == "isDir" || key == "acceptInvalidCerts") return text(args::boolean(args, c.key, c.cmd));
    // The key alone does not settle the reader: "id" is a number for `cancel_transfer`, but falls
    // through to the string reader for `set_site_password`.
    if (key == "id" && cmd == "cancel_transfer") return text(args::u64(args, c.key, c.cmd));
    if (key == "direction") return text(args::oneOf(args, c.key, c.cmd, {"upload", "download"}));
    if (key == "params") {
        auto p = args::connParams(args, c.key, c.cmd);
        if (!p) return fail(p.error());
        // Puts the decoded record into one line, such as "ftp h:21", so a table row can check the
        // protocol default, the host and the port together.
        return std::string(protocolName(p->protocol)) + " " + p->host + ":" + std::to_string(p->port);
    }
    if (key == "sites") {
        auto r = args::raw(args, c.key, c.cmd);
        if (!r) return fail(r.error());
        return (*r)->dump();
    }
    // Any key without a branch of its own is read as a string, so a new table row for another type
    // needs a branch above.
    return text(args::string(args, c.key, c.cmd));
}

TEST(Args, ReadersGiveTheArgumentErrorText) {
    // Only the key being read matters: a repeated "sessionId" is refused, a repeated "other" is
    // not. For numbers, -1 is an invalid value, while 2.0 and 1e20 are an invalid type, because a
    // fraction or an exponent makes them floating point; the message repeats them as they were
    // written. For "sites" an empty array passes, but null does not.
    const ArgCase cases[] = {
        {"remote_list", "path", R"({"sessionId":"s1","path":"/pub"})", nullptr},
        {"remote_list", "path", R"({"sessionId":"s1"})",
         "invalid args `path` for command `remote_list`: command remote_list missing required key path"},
        {"remote_delete", "isDir", R"({"sessionId":"s1","path":"/x"})",
         "invalid args `isDir` for command `remote_delete`: command remote_delete missing required key "
         "isDir"},
        {"remote_delete", "isDir", R"({"isDir":1})",
         "invalid args `isDir` for command `remote_delete`: invalid type: integer `1`, expected a boolean"},
        {"remote_delete", "isDir", R"({"isDir":null})",
         "invalid args `isDir` for command `remote_delete`: invalid type: null, expected a boolean"},
        {"remote_list", "sessionId", R"({"sessionId":5})",
         "invalid args `sessionId` for command `remote_list`: invalid type: integer `5`, expected a string"},
        {"remote_list", "sessionId", R"({"sessionId":"s1","sessionId":"s2"})",
         "invalid args `sessionId` for command `remote_list`: duplicate field `sessionId`"},
        {"remote_list", "sessionId", R"({"sessionId":"s1","other":1,"other":2})", nullptr},
        {"remote_list", "sessionId", "null",
         "invalid args `sessionId` for command `remote_list`: command remote_list missing required key "
         "sessionId"},
        {"cancel_transfer", "id", R"({"id":7})", nullptr},
        {"cancel_transfer", "id", R"({"id":18446744073709551615})", nullptr},
        {"cancel_transfer", "id", R"({"id":-1})",
         "invalid args `id` for command `cancel_transfer`: invalid value: integer `-1`, expected u64"},
        {"cancel_transfer", "id", R"({"id":1.5})",
         "invalid args `id` for command `cancel_transfer`: invalid type: floating point `1.5`, expected u64"},
        {"cancel_transfer", "id", R"({"id":2.0})",
         "invalid args `id` for command `cancel_transfer`: invalid type: floating point `2.0`, expected u64"},
        {"cancel_transfer", "id", R"({"id":1e20})",
         "invalid args `id` for command `cancel_transfer`: invalid type: floating point `1e20`, expected "
         "u64"},
        {"cancel_transfer", "id", R"({"id":-1.5e-7})",
         "invalid args `id` for command `cancel_transfer`: invalid type: floating point `-1.5e-7`, expected "
         "u64"},
        {"cancel_transfer", "id", R"({"id":"3"})",
         "invalid args `id` for command `cancel_transfer`: invalid type: string \"3\", expected u64"},
        {"enqueue_transfer", "direction", R"({"direction":"download"})", nullptr},
        {"enqueue_transfer", "direction", R"({"direction":"Upload"})",
         "invalid args `direction` for command `enqueue_transfer`: unknown variant `Upload`, expected "
         "`upload` or "
         "`download`"},
        {"enqueue_transfer", "direction", R"({"direction":"up\nload"})",
         "invalid args `direction` for command `enqueue_transfer`: unknown variant `up\\nload`, expected "
         "`upload` or "
         "`download`"},
        {"enqueue_transfer", "localPath", R"({"localPath":["a"]})",
         "invalid args `localPath` for command `enqueue_transfer`: invalid type: sequence, expected a "
         "string"},
        {"set_site_password", "password", R"({"password":{"a":"b"}})",
         "invalid args `password` for command `set_site_password`: invalid type: map, expected a string"},
        {"set_site_password", "password", R"({"password":"a\"b\n"})", nullptr},
        {"set_site_password", "id", R"({"id":"x\u0001\"\n"})", nullptr},
        {"save_sites", "sites", R"({"sites":[]})", nullptr},
        {"save_sites", "sites", R"({"sites":null})",
         "invalid args `sites` for command `save_sites`: invalid type: null, expected a value"},
        {"connect", "params", R"({"params":{"host":"h","port":21}})", "ftp h:21"},
        {"connect", "params", R"({"params":{"port":21}})",
         "invalid args `params` for command `connect`: missing field `host`"},
        {"connect", "params", R"({"params":{"host":"h","port":70000}})",
         "invalid args `params` for command `connect`: invalid value: integer `70000`, expected u16"},
        {"connect", "params", R"({"params":{"host":"h","port":21,"host":"evil"}})",
         "invalid args `params` for command `connect`: duplicate field `host`"},
        {"connect", "params", R"({"params":{"protocol":"FTP","host":"h","port":21}})",
         "invalid args `params` for command `connect`: unknown variant `FTP`, expected one of `ftp`, `ftps`, "
         "`sftp`"},
        {"connect", "params", R"({"params":null})",
         "invalid args `params` for command `connect`: invalid type: null, expected struct ConnParams"},
        {"connect", "params", R"({})",
         "invalid args `params` for command `connect`: command connect missing required key params"},
    };
    for (const auto& c : cases) {
        // Adds the command and its arguments to a failure message, as the rows share the same
        // check lines.
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
        auto r = readArg(c, parsed(c.args));
        if (!c.error) {
            EXPECT_TRUE(r.has_value()) << r.error().message;
        } else if (std::string(c.error).starts_with("invalid args")) {
            // The row expects a refusal, so a value here ends the test; the error text on the next
            // line could not be read.
            ASSERT_FALSE(r.has_value()) << *r;
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().message;
            // Rows that expect a value land here: the "params" row compares "ftp h:21" with the
            // line that `readArg` put together.
            EXPECT_EQ(*r, c.error);
        }
    }
    // Reasons quote strings so a control character cannot break a log line.
    auto r = args::u64(parsed(R"({"id":"a\"b\n\u0001"})"), "id", "cancel_transfer");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        r.error().message,
        R"(invalid args `id` for command `cancel_transfer`: invalid type: string "a\"b\n\u{1}", expected u64)");
}

TEST(ConnParamsDecode, AppliesDefaultsAndReadsEveryField) {
    // Host and port are the only required members. The others take a default, and `passive` is the
    // one flag that defaults to true.
    auto min = connParamsFromJson(parsed(R"({"host":"ftp.example.net","port":21})"));
    ASSERT_TRUE(min.has_value()) << min.error().message;
    EXPECT_EQ(min->protocol, Protocol::Ftp);
    EXPECT_EQ(min->host, "ftp.example.net");
    EXPECT_EQ(min->port, 21);
    EXPECT_EQ(min->user, "");
    EXPECT_EQ(min->password, "");
    // These three are optional values, and each must be unset, which is not the same as holding an
    // empty string as `user` and `password` do.
    EXPECT_FALSE(min->keyPath || min->trustHostKey || min->siteId);
    EXPECT_FALSE(min->acceptInvalidCerts);
    EXPECT_TRUE(min->passive);

    // Each default is overridden here, `passive` to false included. Port 0 is within range and
    // accepted. "Host" differs from "host" in case, so it counts as unknown and is ignored just
    // like "extra", whatever it holds.
    auto full = connParamsFromJson(parsed(R"({"protocol":"sftp","host":"h","port":0,"user":"u","password":"p",
        "keyPath":"/k","trustHostKey":"SHA256:x","siteId":"site-1","acceptInvalidCerts":true,"passive":false,
        "Host":"ignored","extra":[1,{"deep":null}]})"));
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_EQ(full->protocol, Protocol::Sftp);
    EXPECT_EQ(full->port, 0);
    EXPECT_EQ(full->user, "u");
    EXPECT_EQ(full->password, "p");
    EXPECT_EQ(full->keyPath, "/k");
    EXPECT_EQ(full->trustHostKey, "SHA256:x");
    EXPECT_EQ(full->siteId, "site-1");
    EXPECT_TRUE(full->acceptInvalidCerts);
    EXPECT_FALSE(full->passive);

    // For these three members null means the same as leaving them out. That does not hold for
    // `user`, which refuses null in the next test. 65535 is the largest port that fits.
    auto nulls = connParamsFromJson(parsed(R"({"protocol":"ftps","host":"h","port":65535,"keyPath":null,
        "trustHostKey":null,"siteId":null})"));
    ASSERT_TRUE(nulls.has_value()) << nulls.error().message;
    EXPECT_EQ(nulls->protocol, Protocol::Ftps);
    EXPECT_EQ(nulls->port, 65535);
    EXPECT_FALSE(nulls->keyPath || nulls->trustHostKey || nulls->siteId);
}

TEST(ConnParamsDecode, RefusesBadRecordsWithTheReadersReason) {
    // Members are judged in the order of the text, and missing ones are looked for only after
    // that: `{"port":70000}` reports the port although the host is missing too, while `{}` reports
    // the host first. A repeated key is refused even when one of its values is null, and 21.0 is
    // no integer.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"host":"h"})", "missing field `port`"},
        {R"({})", "missing field `host`"},
        {R"({"port":70000})", "invalid value: integer `70000`, expected u16"},  // first bad member decides
        {R"({"host":"h","port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"host":"h","port":"21"})", "invalid type: string \"21\", expected u16"},
        {R"({"host":"h","port":21.0})", "invalid type: floating point `21.0`, expected u16"},
        {R"({"host":null,"port":21})", "invalid type: null, expected a string"},
        {R"({"host":"h","port":21,"user":null})", "invalid type: null, expected a string"},
        {R"({"host":"h","port":21,"password":1})", "invalid type: integer `1`, expected a string"},
        {R"({"host":"h","port":21,"passive":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"host":"h","port":21,"acceptInvalidCerts":null})", "invalid type: null, expected a boolean"},
        {R"({"host":"h","port":21,"keyPath":false})", "invalid type: boolean `false`, expected a string"},
        {R"({"host":"h","port":21,"protocol":null})", "invalid type: null, expected a string"},
        {R"({"host":"h","port":21,"protocol":"Sftp"})",
         "unknown variant `Sftp`, expected one of `ftp`, `ftps`, `sftp`"},
        {R"({"host":"h","port":21,"siteId":"a","siteId":null})", "duplicate field `siteId`"},
        {R"({"port":21,"port":22,"host":"h"})", "duplicate field `port`"},
        {R"([ "ftp", "h", 21 ])", "invalid type: sequence, expected struct ConnParams"},
        {R"("h:21")", "invalid type: string \"h:21\", expected struct ConnParams"},
    };
    for (const auto& [text, reason] : cases) {
        auto p = connParamsFromJson(parsed(text));
        // Stops the test if a bad record is accepted, since there would be no error to read on the
        // next line.
        ASSERT_FALSE(p.has_value()) << text;
        EXPECT_EQ(p.error().message, reason) << text;
    }
}

TEST(Encoders, WriteKeysInWireOrderWithNulls) {
    // Only the first five fields are given. The encoder still writes `rawName` and `sizeText`, as
    // null, so a reader finds the same keys on each entry.
    FileEntry f{"a.txt", "/d/a.txt", EntryKind::File, 5, 1000};
    FileEntry d{"sub", "/d/sub", EntryKind::Dir, 0, std::nullopt};
    EXPECT_EQ(toJson(f).dump(),
              R"({"name":"a.txt","path":"/d/a.txt","kind":"file","size":5,"modified":1000,"rawName":null,)"
              R"("sizeText":null})");
    EXPECT_EQ(
        toJson(d).dump(),
        R"({"name":"sub","path":"/d/sub","kind":"dir","size":0,"modified":null,"rawName":null,"sizeText":null})");
    // An absent parent is written as null and an empty listing as `[]`; neither key is left out.
    EXPECT_EQ(toJson(Listing{"/", std::nullopt, {}}).dump(), R"({"path":"/","parent":null,"entries":[]})");
    // The time of -5 passes through unchanged. The encoder does not filter times, so the rule that
    // early times are unknown has to be applied before an entry gets here.
    EXPECT_EQ(toJson(Listing{"/d", "/", {FileEntry{"l", "/d/l", EntryKind::Link, 3, -5}}}).dump(),
              R"({"path":"/d","parent":"/","entries":[{"name":"l","path":"/d/l","kind":"link","size":3,)"
              R"("modified":-5,"rawName":null,"sizeText":null}]})");
    // A server without a greeting gives an explicit null, whereas the next check has one and
    // writes it as a string.
    EXPECT_EQ(toJson(ConnectResult{"s1", std::nullopt, "/home/u"}).dump(),
              R"({"sessionId":"s1","welcome":null,"cwd":"/home/u"})");
    EXPECT_EQ(toJson(ConnectResult{"s2", "220 hi", "/"}).dump(),
              R"({"sessionId":"s2","welcome":"220 hi","cwd":"/"})");
}

TEST(Encoders, NamesThatAreNotUtf8GoExactBesideTheirDisplayForm) {
    const std::string dir = "/d\xE8";
    // The two entries differ in a single byte, E8 against E9, and their folder holds such a byte
    // as well, so each path carries two of them.
    const Listing l{dir,
                    "/",
                    {FileEntry{"caf\xE8", dir + "/caf\xE8", EntryKind::File, 1, std::nullopt},
                     FileEntry{"caf\xE9", dir + "/caf\xE9", EntryKind::File, 1, std::nullopt}}};
    const std::string text = jsonText(toJson(l), true);
    // Both names show as one, but their paths and exact names stay apart.
    EXPECT_EQ(text,
              R"({"path":"/d\udce8","parent":"/","entries":[)"
              R"({"name":"caf\ufffd","path":"/d\udce8/caf\udce8","kind":"file","size":1,"modified":null,)"
              R"("rawName":"caf\udce8","sizeText":null},)"
              R"({"name":"caf\ufffd","path":"/d\udce8/caf\udce9","kind":"file","size":1,"modified":null,)"
              R"("rawName":"caf\udce9","sizeText":null}]})");
    EXPECT_EQ(jsonText(toJson(ConnectResult{"s1", std::nullopt, "/h\xFF"}), true),
              R"({"sessionId":"s1","welcome":null,"cwd":"/h\udcff"})");
}

TEST(Encoders, SizesThePageCannotHoldExactlyAlsoGoAsText) {
    // Changes nothing but the size, and returns the one member that depends on it being large.
    auto sizeText = [](std::uint64_t size) {
        return toJson(FileEntry{"f", "/f", EntryKind::File, size, {}})["sizeText"];
    };
    // Numbers on the page are doubles, which hold integers exactly up to 2^53. 2^53 - 1 needs no
    // text, while 2^53 + 1 would be rounded to 9007199254740992, so its digits go along as a
    // string.
    EXPECT_EQ(sizeText((std::uint64_t{1} << 53) - 1), Json(nullptr));
    EXPECT_EQ(sizeText((std::uint64_t{1} << 53) + 1), Json("9007199254740993"));
    EXPECT_EQ(sizeText(UINT64_MAX), Json("18446744073709551615"));
}

TEST(WireParse, EscapedBytesOfExactNamesComeBackAsTheBytes) {
    struct Case {
        const char* text;
        std::string value;
    };
    const Case cases[] = {
        {R"({"p":"caf\udce8.txt"})", "caf\xE8.txt"},
        {R"({"p":"\uDCFF\udc80"})", "\xFF\x80"},
        // The caller's own U+0000 next to an escaped byte, and a pair that is a real character.
        {R"({"p":"\u0000e8\udce8\u0000"})", std::string("\0e8\xE8\0", 5)},
        {R"({"p":"\ud83d\ude00\udce8"})", "\xF0\x9F\x98\x80\xE8"},
        // An escaped backslash before "udce8" is no escape.
        {R"({"p":"\\udce8\udce8"})", "\\udce8\xE8"},
    };
    for (const auto& c : cases) {
        auto j = parseWireJson(c.text);
        // The message is streamed only when the check fails, so `error()` is not read from a
        // successful parse.
        ASSERT_TRUE(j.has_value()) << c.text << ": " << j.error().message;
        EXPECT_EQ((*j)["p"], c.value) << c.text;
    }
    // Keys too, and a round trip of every byte through the writer.
    auto k = parseWireJson(R"({"k\udce8":1})");
    ASSERT_TRUE(k.has_value());
    // A lookup by the raw byte must succeed, so a key is restored in the same way as a value.
    EXPECT_TRUE(k->contains("k\xE8"));
    std::string all;
    // Starts at 1, so NUL is left out and the string holds each of the other 255 byte values once.
    // The counter is an int because a char could not count up to 256.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    // Runs the round trip with pure ASCII output and without it, since the writer spells
    // characters above ASCII differently in the two modes and the parser has to read both.
    for (bool ascii : {false, true}) {
        auto back = parseWireJson("{\"p\":" + jsonText(Json(exactText(all)), ascii) + "}");
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ((*back)["p"], all);
    }
    // Other lone surrogates are still refused.
    EXPECT_FALSE(parseWireJson(R"({"p":"\udc41"})").has_value());
    EXPECT_FALSE(parseWireJson(R"({"p":"\ud800x"})").has_value());
}

std::vector<std::string> sortedNames(std::vector<std::pair<std::string, EntryKind>> in) {
    std::vector<FileEntry> entries;
    // Path, size and time are fillers here: the order is meant to depend on the kind and the name
    // alone.
    for (auto& [name, kind] : in) entries.push_back(FileEntry{name, "/" + name, kind, 0, std::nullopt});
    // Sorts in place, so the names collected below come out in the new order.
    sortEntries(entries);
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(EntryOrder, FoldersFirstThenFullyLowerCasedNamesStable) {
    using V = std::vector<std::string>;
    // Short names keep each table row on one line, with the kind right beside the name it belongs
    // to.
    constexpr auto F = EntryKind::File, D = EntryKind::Dir, L = EntryKind::Link;
    // The example of the listing rules: b, A (folder), a.txt, C (folder).
    EXPECT_EQ(sortedNames({{"b", F}, {"A", D}, {"a.txt", F}, {"C", D}}), (V{"A", "C", "a.txt", "b"}));
    // Links sort with files; a prefix comes before its extensions.
    EXPECT_EQ(sortedNames({{"ab", F}, {"a", L}, {"z", D}, {"AB", F}}), (V{"z", "a", "ab", "AB"}));
    // Non-ASCII lower-casing: Ä becomes ä, so "Äb" sorts after "äa"; an
    // ASCII-only fold would leave "Äb" (C3 84) ahead of "äa" (C3 A4).
    EXPECT_EQ(sortedNames({{"Äb", F}, {"äa", F}, {"b", F}}), (V{"b", "äa", "Äb"}));
    // Names equal once lower-cased keep the order they came in, both ways round.
    EXPECT_EQ(sortedNames({{"X", F}, {"x", F}, {"É", F}, {"é", F}}), (V{"X", "x", "É", "é"}));
    // The same pairs as in the check above, handed in the other way round. A sort that broke ties
    // by bytes would pass one of the two checks but not both.
    EXPECT_EQ(sortedNames({{"x", F}, {"X", F}, {"é", F}, {"É", F}}), (V{"x", "X", "é", "É"}));
    // A capital sigma that ends a word lowers to the final form ς, which
    // makes "ΟΣ" a prefix of "οςa"; lowering it to σ would sort it last.
    EXPECT_EQ(sortedNames({{"οςa", F}, {"ΟΣ", F}}), (V{"ΟΣ", "οςa"}));
    // Sorting nothing must be harmless, as an empty folder produces just this input.
    EXPECT_EQ(sortedNames({}), V{});
}

TEST(LossyUtf8, ReplacesEachMaximalBadSubpart) {
    // A cut-off sequence that was valid so far becomes one replacement, so E2 82 gives a single
    // U+FFFD. In ED A0 80 the second byte may not follow ED, so each byte is bad by itself and
    // three come out. Some literals are split because "b" and "A" are hex digits and would
    // otherwise be read as part of the escape before them.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"Äb \xF0\x9F\x98\x80", "Äb \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xE2\x82", "\uFFFD"},  // truncated sequence: one replacement
        {"\xE2\x82"
         "A",
         "\uFFFD"
         "A"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong form
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x98", "\uFFFD"},
    };
    // The result is dumped as JSON for the message, which works because repaired text is valid
    // UTF-8; the raw input could make the dump throw.
    for (const auto& [in, out] : cases) EXPECT_EQ(lossyUtf8(in), out) << Json(lossyUtf8(in)).dump();
}

}  // namespace
}  // namespace vt
