// The site-list reader and writer: what a hand-edited sites.json is told,
// and the exact bytes a save produces.
#include "sites/site_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "sites/site.hpp"

namespace vt {
namespace {

constexpr const char* kMinimal = R"({"id":"a","name":"n","host":"h","port":21})";

std::string list(const std::string& fields) { return "[{" + fields + "}]"; }

TEST(SiteReader, AppliesDefaultsToAbsentOptionalKeys) {
    auto sites = readSiteList(std::string("[") + kMinimal + "]");
    ASSERT_TRUE(sites) << sites.error().text();
    ASSERT_EQ(sites->size(), 1u);
    Site expected{.id = "a", .name = "n", .host = "h", .port = 21};
    EXPECT_EQ((*sites)[0], expected);
    EXPECT_EQ((*sites)[0].protocol, Protocol::Ftp);
    EXPECT_TRUE((*sites)[0].passive);
}

TEST(SiteReader, ReadsEveryKeyAndAnyLayout) {
    const char* text =
        " \n\t[ { \"savePassword\" : true , \"localDir\":\"/l\", \"remoteDir\":\"/r\",\r\n"
        "\"passive\":false,\"acceptInvalidCerts\":true,\"keyPath\":\"/k\",\"protocol\":\"sftp\","
        "\"user\":\"u\\u00e9\\ud83d\\ude00\",\"port\":65535,\"host\":\"h\",\"name\":\"n\\\"\\/\","
        "\"id\":\"\"},\n{\"id\":\"b\",\"name\":\"\",\"host\":\"\",\"port\":0,\"keyPath\":null} ] \n";
    auto sites = readSiteList(text);
    ASSERT_TRUE(sites) << sites.error().text();
    ASSERT_EQ(sites->size(), 2u);
    Site first{.id = "",
               .name = "n\"/",
               .host = "h",
               .port = 65535,
               .user = "u\xc3\xa9\xf0\x9f\x98\x80",
               .protocol = Protocol::Sftp,
               .keyPath = "/k",
               .acceptInvalidCerts = true,
               .passive = false,
               .remoteDir = "/r",
               .localDir = "/l",
               .savePassword = true};
    EXPECT_EQ((*sites)[0], first);
    EXPECT_EQ((*sites)[1], (Site{.id = "b", .name = "", .host = "", .port = 0}));
}

TEST(SiteReader, SkipsUnknownKeysWhateverTheirValue) {
    auto sites = readSiteList(list(R"("x":[1,{"y":[[],{}],"z":-2.5e3},"s\n",true,null],"id":"a","name":"n",)"
                                   R"("host":"h","port":21,"extra":{"protocol":"bogus"})"));
    ASSERT_TRUE(sites) << sites.error().text();
    EXPECT_EQ((*sites)[0].id, "a");
    EXPECT_EQ((*sites)[0].protocol, Protocol::Ftp);
}

TEST(SiteReader, DeeplyNestedUnknownValueDoesNotExhaustTheStack) {
    std::string deep = std::string(200000, '[') + std::string(200000, ']');
    auto sites =
        readSiteList(list(std::string(R"("x":)") + deep + R"(,"id":"a","name":"n","host":"h","port":1)"));
    ASSERT_TRUE(sites) << sites.error().text();
}

struct BadCase {
    const char* what;
    std::string text;
    std::string error;
};

TEST(SiteReader, FaultsNameTheirCauseAndPosition) {
    const std::vector<BadCase> cases = {
        {"empty file", "", "EOF while parsing a value at line 1 column 0"},
        {"only white space", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"missing port, one line", R"([{"id":"a","name":"n","host":"h"}])",
         "missing field `port` at line 1 column 33"},
        {"missing port, indented",
         "[\n  {\n    \"id\": \"a\",\n    \"name\": \"n\",\n    \"host\": \"h\"\n  }\n]",
         "missing field `port` at line 6 column 3"},
        {"first missing field is named", "[{}]", "missing field `id` at line 1 column 3"},
        {"trailing characters", "[] x", "trailing characters at line 1 column 4"},
        {"second list", "[]\n[]", "trailing characters at line 2 column 1"},
        {"duplicate key", R"([{"id":"a","id":"b"}])", "duplicate field `id` at line 1 column 15"},
        {"protocol in capitals", list(R"("protocol":"FTP")"),
         "unknown variant `FTP`, expected one of `ftp`, `ftps`, `sftp` at line 1 column 18"},
        {"protocol not a string", list(R"("protocol":1)"), "expected value at line 1 column 14"},
        {"port too large", list(R"("port":70000)"),
         "invalid value: integer `70000`, expected u16 at line 1 column 14"},
        {"port negative", list(R"("port":-1)"),
         "invalid value: integer `-1`, expected u16 at line 1 column 11"},
        {"port fraction", list(R"("port":1.5)"),
         "invalid type: floating point `1.5`, expected u16 at line 1 column 12"},
        {"port exponent", list(R"("port":1e3)"),
         "invalid type: floating point `1000.0`, expected u16 at line 1 column 12"},
        {"port as text", list(R"("port":"21")"),
         "invalid type: string \"21\", expected u16 at line 1 column 13"},
        {"port null", list(R"("port":null)"), "invalid type: null, expected u16 at line 1 column 13"},
        {"user null", list(R"("user":null)"), "invalid type: null, expected a string at line 1 column 13"},
        {"id number", list(R"("id":5)"), "invalid type: integer `5`, expected a string at line 1 column 8"},
        {"name list", list(R"("name":[])"), "invalid type: sequence, expected a string at line 1 column 9"},
        {"host map", list(R"("host":{})"), "invalid type: map, expected a string at line 1 column 9"},
        {"keyPath boolean", list(R"("keyPath":true)"),
         "invalid type: boolean `true`, expected a string at line 1 column 16"},
        {"passive text", list(R"("passive":"yes")"),
         "invalid type: string \"yes\", expected a boolean at line 1 column 17"},
        {"savePassword null", list(R"("savePassword":null)"),
         "invalid type: null, expected a boolean at line 1 column 21"},
        {"not a list", "{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"element not an object", "[1]",
         "invalid type: integer `1`, expected struct Site at line 1 column 2"},
        {"trailing comma in object", R"([{"id":"a",}])", "trailing comma at line 1 column 12"},
        {"trailing comma in list", "[1,]",
         "invalid type: integer `1`, expected struct Site at line 1 column 2"},
        {"trailing comma after site", std::string("[") + kMinimal + ",]",
         "trailing comma at line 1 column 45"},
        {"unterminated object", R"([{"id":"a")", "EOF while parsing an object at line 1 column 10"},
        {"unterminated list", std::string("[") + kMinimal, "EOF while parsing a list at line 1 column 43"},
        {"unterminated string", R"([{"id":"a)", "EOF while parsing a string at line 1 column 9"},
        {"missing colon", R"([{"id" "a"}])", "expected `:` at line 1 column 8"},
        {"key not a string", "[{id:1}]", "key must be a string at line 1 column 3"},
        {"missing comma", R"([{"id":"a" "name":"n"}])", "expected `,` or `}` at line 1 column 12"},
        {"invalid escape", R"([{"id":"\x"}])", "invalid escape at line 1 column 10"},
        {"raw control character", "[{\"id\":\"a\tb\"}]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
        {"lone low surrogate", R"([{"id":"\udc00"}])",
         "lone leading surrogate in hex escape at line 1 column 14"},
        {"high surrogate alone", R"([{"id":"\ud800x"}])", "unexpected end of hex escape at line 1 column 15"},
        {"bad literal", list(R"("passive":tru)"), "expected ident at line 1 column 16"},
        {"leading zero", list(R"("port":021)"), "invalid number at line 1 column 11"},
        {"bad value in unknown key", list(R"("x":[1,])"), "expected value at line 1 column 10"},
        {"unknown key left open", list(R"("x":[1)"), "expected `,` or `]` at line 1 column 9"},
    };
    for (const auto& c : cases) {
        auto sites = readSiteList(c.text);
        ASSERT_FALSE(sites) << c.what;
        EXPECT_EQ(sites.error().text(), c.error) << c.what;
    }
}

TEST(SiteWriter, WritesEveryKeyInOrderWithTwoSpaceIndent) {
    Site s{.id = "a1",
           .name = "Home \"lab\"",
           .host = "example.org",
           .port = 21,
           .keyPath = std::nullopt,
           .remoteDir = "/pub"};
    EXPECT_EQ(encodeSiteFile({s}),
              "[\n"
              "  {\n"
              "    \"id\": \"a1\",\n"
              "    \"name\": \"Home \\\"lab\\\"\",\n"
              "    \"host\": \"example.org\",\n"
              "    \"port\": 21,\n"
              "    \"user\": \"\",\n"
              "    \"protocol\": \"ftp\",\n"
              "    \"keyPath\": null,\n"
              "    \"acceptInvalidCerts\": false,\n"
              "    \"passive\": true,\n"
              "    \"remoteDir\": \"/pub\",\n"
              "    \"localDir\": null,\n"
              "    \"savePassword\": false\n"
              "  }\n"
              "]");
    EXPECT_EQ(encodeSiteFile({}), "[]");
}

TEST(SiteWriter, WhatIsWrittenReadsBackUnchanged) {
    std::vector<Site> sites = {
        Site{.id = "\xe2\x82\xac\x01\n",
             .name = "\\",
             .host = "::1",
             .port = 65535,
             .user = "\xf0\x9f\x98\x80",
             .protocol = Protocol::Ftps,
             .acceptInvalidCerts = true,
             .passive = false,
             .localDir = "/home/x",
             .savePassword = true},
        Site{.id = "b", .name = "", .host = "h", .port = 0, .protocol = Protocol::Sftp, .keyPath = "/k"},
    };
    auto back = readSiteList(encodeSiteFile(sites));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, sites);
}

}  // namespace
}  // namespace vt
