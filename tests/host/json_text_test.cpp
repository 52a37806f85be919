// The host's JSON writer against the library's dump, byte for byte, in both
// modes (raw UTF-8 for the bridge, ASCII only for the window): hostile texts,
// every short byte sequence over the bytes that matter to UTF-8, the edges of
// the writer's 16-byte scan, seeded random texts and values of every type.
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/wire.hpp"

namespace vt {
namespace {

std::string dumped(const Json& v, bool asciiOnly) {
    return v.dump(-1, ' ', asciiOnly, Json::error_handler_t::replace);
}

// Input bytes as a readable trace when a comparison fails.
std::string visible(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

// Both modes; returns false on the first difference so loops can stop early
// instead of flooding the log.
bool same(const Json& v, const std::string& label) {
    for (bool ascii : {false, true}) {
        const std::string want = dumped(v, ascii);
        const std::string got = jsonText(v, ascii);
        if (got != want) {
            ADD_FAILURE() << label << (ascii ? " (ASCII only)" : " (UTF-8)") << "\n  want " << visible(want)
                          << "\n  got  " << visible(got);
            return false;
        }
    }
    return true;
}

// A text both as a value and as a key, the two places texts are written.
bool sameText(const std::string& s) {
    Json obj = Json::object();
    obj[s] = s;
    return same(Json(s), visible(s)) && same(obj, "key " + visible(s));
}

TEST(JsonText, MatchesDumpForHostileTexts) {
    std::vector<std::string> cases = {
        "",
        "plain name.txt",
        "quote\" and back\\slash \\\"",
        "\b\t\n\f\r",
        "del \x7F end",
        "line sep \xE2\x80\xA8 para sep \xE2\x80\xA9",
        "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",                // 2- and 3-byte
        "emoji \xF0\x9F\x98\x80 max \xF4\x8F\xBF\xBF",         // 4-byte, U+10FFFF
        "bom \xEF\xBB\xBF nonchar \xEF\xBF\xBF \xEF\xBF\xBD",  // U+FEFF, U+FFFF, U+FFFD itself
        "lone \x80 continuation \xBF\xBF",
        "truncated \xE2\x82 mid \xF0\x9F\x98 text \xC3",  // unfinished, then one at the end
        "\xE2\x82",                                       // only an unfinished sequence
        "\xF0\x9F\x98",
        "overlong \xC0\xAF \xC1\xBF \xE0\x80\xAF \xE0\x9F\xBF \xF0\x80\x80\xAF \xF0\x8F\xBF\xBF",
        "surrogates \xED\xA0\x80 \xED\xBF\xBF \xED\xA0\xBD\xED\xB8\x80",
        "above max \xF4\x90\x80\x80 \xF5\x80 \xF8\x88\x80\x80\x80 \xFC \xFE \xFF",
        "broken by ascii \xE2\x41 \xF0\x9F\x41\x42 \xC3\x22",  // the breaking byte is read again
        "broken by lead \xE2\xE2\x82\xAC \xC3\xC3\xA9 \xF0\xF0\x9F\x98\x80",
        std::string("nul \0 inside", 12),
        "\x1F\x01\x0B\x0E\x1B",
    };
    // Every single byte alone and between plain text.
    for (int b = 0; b < 256; ++b) {
        cases.push_back(std::string(1, static_cast<char>(b)));
        cases.push_back("ab" + std::string(1, static_cast<char>(b)) + "cd");
    }
    for (const auto& s : cases) {
        if (!sameText(s)) break;
    }
}

TEST(JsonText, MatchesDumpForEveryShortByteSequence) {
    // Every pair of bytes, then every sequence of up to four over the bytes
    // at the edges of UTF-8's ranges (and the ASCII bytes that need escaping).
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const char s[2] = {static_cast<char>(a), static_cast<char>(b)};
            if (!same(Json(std::string(s, 2)), visible(std::string(s, 2)))) return;
        }
    const std::string edge(
        "a\"\\\x00\x1F\x7F"
        "\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xE1\xED\xEF\xF0\xF1\xF4\xF5\xFF",
        25);
    std::string s;
    auto grow = [&](auto&& self, int left) -> bool {
        if (!same(Json(s), visible(s))) return false;
        if (left == 0) return true;
        for (char c : edge) {
            s.push_back(c);
            const bool ok = self(self, left - 1);
            s.pop_back();
            if (!ok) return false;
        }
        return true;
    };
    grow(grow, 4);
}

TEST(JsonText, MatchesDumpAroundScanBlockEdges) {
    // One or two bytes that need care at every position of texts up to three
    // blocks long: found in a full block, in the overlapping last block, or
    // in a tail shorter than a block; a sequence may straddle a block edge.
    const std::vector<std::string> specials = {"\"",       "\x01", "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                               "\xE2\x82", "\xFF", "\\"};
    for (std::size_t len = 1; len <= 48; ++len)
        for (std::size_t at = 0; at < len; ++at)
            for (const auto& sp : specials) {
                std::string s(len, 'x');
                s.replace(at, std::min(sp.size(), len - at), sp.substr(0, len - at));
                if (!sameText(s)) return;
                s[len - 1] = '\n';  // a second one at the very end
                if (!sameText(s)) return;
            }
}

// Texts mixing plain runs, escapes, valid sequences of every length, their
// unfinished prefixes and stray bytes, so the writer goes in and out of its
// fast scan at random places.
std::string randomText(std::mt19937& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto utf8 = [](std::uint32_t cp) {
        std::string o;
        if (cp < 0x80)
            o += static_cast<char>(cp);
        else if (cp < 0x800)
            o += {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
        else if (cp < 0x10000)
            o += {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                  static_cast<char>(0x80 | (cp & 0x3F))};
        else
            o += {static_cast<char>(0xF0 | cp >> 18), static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
                  static_cast<char>(0x80 | (cp >> 6 & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        return o;
    };
    std::string s;
    const int pieces = pick(12);
    for (int i = 0; i < pieces; ++i) {
        switch (pick(7)) {
            case 0:
                s.append(static_cast<std::size_t>(pick(40)), static_cast<char>('a' + pick(26)));
                break;
            case 1:
                s += "\"\\\b\f\n\r\t\x01\x1F\x7F"[pick(10)];
                break;
            case 2:
                s += utf8(static_cast<std::uint32_t>(0x80 + pick(0x800 - 0x80)));
                break;
            case 3:
                s += utf8(static_cast<std::uint32_t>(0x800 + pick(0x10000 - 0x800)));
                break;  // surrogates
            case 4:
                s += utf8(static_cast<std::uint32_t>(0x10000 + pick(0x110000 - 0x10000)));
                break;
            case 5: {
                std::string full = utf8(static_cast<std::uint32_t>(0x800 + pick(0x110000 - 0x800)));
                s += full.substr(0, 1 + static_cast<std::size_t>(pick(static_cast<int>(full.size()) - 1)));
                break;
            }
            default:
                s += static_cast<char>(0x80 + pick(0x80));
                break;
        }
    }
    return s;
}

TEST(JsonText, MatchesDumpForRandomTexts) {
    std::mt19937 rng(20261214);
    for (int i = 0; i < 5000; ++i) {
        if (!sameText(randomText(rng))) break;
    }
}

TEST(JsonText, MatchesDumpForValuesOfEveryType) {
    Json nested = Json::parse(R"({"a":[1,[2,[3,[]]],{}],"b":{"c":{"d":null}},"":"","e":[true,false,null]})");
    Json binary = Json::binary({0, 1, 255});
    Json binarySubtype = Json::binary({}, 42);
    Json escapedKeys = Json::object();
    escapedKeys["q\"uote"] = 1;
    escapedKeys["ctl\x01"] = 2;
    escapedKeys["caf\xC3\xA9"] = 3;
    escapedKeys["bad\xFF"] = 4;
    escapedKeys["z first in order, not in sorting"] = 5;
    escapedKeys["a"] = 6;
    Listing listing{"/h\xC3\xB6me",
                    "/",
                    {{"caf\xC3\xA9 \xF0\x9F\x98\x80", "/h\xC3\xB6me/caf\xC3\xA9 \xF0\x9F\x98\x80",
                      EntryKind::File, 12, 1},
                     {"bad\xE2\x82", "/h\xC3\xB6me/bad\xE2\x82", EntryKind::Dir, 0, std::nullopt},
                     {"plain.txt", "/h\xC3\xB6me/plain.txt", EntryKind::Link, UINT64_MAX, -1}}};

    const std::vector<std::pair<const char*, Json>> cases = {
        {"null", nullptr},
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"negative", -42},
        {"INT64_MIN", std::numeric_limits<std::int64_t>::min()},
        {"INT64_MAX", std::numeric_limits<std::int64_t>::max()},
        {"UINT64_MAX", std::numeric_limits<std::uint64_t>::max()},
        {"unsigned zero", std::uint64_t{0}},
        {"float", 1.5},
        {"float tenth", 0.1},
        {"float whole", 3.0},
        {"float negative zero", -0.0},
        {"float huge", 1e300},
        {"float tiny", 5e-324},
        {"NaN", std::nan("")},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"empty array", Json::array()},
        {"empty object", Json::object()},
        {"nested", nested},
        {"binary", binary},
        {"binary with subtype", binarySubtype},
        {"discarded", Json(Json::value_t::discarded)},
        {"keys needing escapes, stored order", escapedKeys},
        {"array of mixed", Json::array({1, -1, 2.5, "x\n", nullptr, Json::array({Json::object()}), binary})},
        {"listing record", toJson(listing)},
    };
    for (const auto& [label, v] : cases) same(v, label);
}

TEST(JsonText, WritesTheWireForms) {
    // The forms the page and other readers rely on, spelled out once.
    struct Case {
        std::string in;
        const char* utf8;
        const char* ascii;
    };
    const Case cases[] = {
        {"\x01\x7F", "\"\\u0001\x7F\"", "\"\\u0001\\u007f\""},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\"\\u00e9\\ud83d\\ude00\""},
        {"\xE2\x82"
         "A\xFF",
         "\"\xEF\xBF\xBD"
         "A\xEF\xBF\xBD\"",
         "\"\\ufffdA\\ufffd\""},
        {"end\xF0\x9F\x98", "\"end\xEF\xBF\xBD\"", "\"end\\ufffd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonText(Json(c.in), false), c.utf8) << visible(c.in);
        EXPECT_EQ(jsonText(Json(c.in), true), c.ascii) << visible(c.in);
    }
}

TEST(JsonText, AppendsAfterWhatIsThere) {
    std::string out = "prefix:";
    appendJsonText(out, Json::parse(R"({"a":[1,"b"]})"), true);
    EXPECT_EQ(out, R"(prefix:{"a":[1,"b"]})");
}

}  // namespace
}  // namespace vt
