// Parsers of what FTP servers send: replies, 227/229/213/257 contents, LIST
// lines; plus the remote path rules and the copy loop they feed.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>

#include "core/utf8.hpp"
#include "remote/copy_loop.hpp"
#include "remote/ftp/cert_trust.hpp"
#include "remote/ftp/ftp_session.hpp"
#include "remote/ftp/list_parser.hpp"
#include "remote/ftp/mlsd_parser.hpp"
#include "remote/ftp/month_names.hpp"
#include "remote/ftp/reply.hpp"
#include "remote/remote_session.hpp"

namespace vt::ftp {
namespace {

using namespace std::chrono;

// The result is UTC milliseconds since 1970, the unit the parsers use for `modified`. For example,
// at(2020, 1, 1) gives 1577836800000, the number the JSON test below spells out. No local time
// zone enters, so expected values are the same on every machine.
std::int64_t at(int y, unsigned m, unsigned d, unsigned h = 0, unsigned min = 0) {
    auto t = sys_days(year(y) / m / d) + hours(h) + minutes(min);
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// Feeds readReply from a byte string, split at "\n" like the connection does.
Result<Reply> replyFrom(std::string bytes) {
    // Lines are taken from the front one at a time, in the order a connection would deliver them.
    std::deque<std::string> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        auto nl = bytes.find('\n', pos);
        // A tail without "\n" still counts as a last line. Input that ends in "\n" leaves pos
        // equal to the size and adds no empty line, which matters because an empty line would be
        // read as part of the reply.
        if (nl == std::string::npos) {
            lines.push_back(bytes.substr(pos));
            break;
        }
        // Only the "\n" is cut off and the "\r" stays on the line. The expected raw texts end in
        // "\r\n", or in a bare "\n" for the bare LF case, so readReply has to put the "\n" back
        // without adding a "\r".
        lines.push_back(bytes.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return readReply([&]() -> Result<std::optional<std::string>> {
        // An empty optional means the peer closed the connection. It is a successful result
        // without a line, not an error, and readReply makes its own message from it: one text
        // before the first line, another inside a multi-line reply.
        if (lines.empty()) return std::optional<std::string>();
        auto l = lines.front();
        lines.pop_front();
        return std::optional<std::string>(l);
    });
}

// A multi-line reply ends at the line that has the first line's code followed by a blank. In
// "other code inside", 211x lacks the blank and 200 is another code, so both are body text and 211
// End closes it. The EXTRA line after an end must stay unread and out of raw.
TEST(FtpReply, ReadsSingleAndMultiLineReplies) {
    struct Case {
        const char* name;
        std::string bytes;
        int code;
        std::string raw;  // "" when a failure text is expected instead
        std::string error;
    } cases[] = {
        {"single line", "220 Ready\r\n", 220, "220 Ready\r\n", ""},
        {"code only", "200\r\n", 200, "200\r\n", ""},
        {"multi line", "230-Welcome\r\n in between\r\n230-still\r\n230 Done\r\nEXTRA\r\n", 230,
         "230-Welcome\r\n in between\r\n230-still\r\n230 Done\r\n", ""},
        {"other code inside", "211-Features\r\n211x\r\n200 not the end\r\n211 End\r\n", 211,
         "211-Features\r\n211x\r\n200 not the end\r\n211 End\r\n", ""},
        {"bare LF", "250 Ok\n", 250, "250 Ok\n", ""},
        {"not digits", "2x0 Bad\r\n", 0, "", "Response contains an invalid syntax"},
        {"no blank after code", "220Ready\r\n", 0, "", "Response contains an invalid syntax"},
        {"closed before", "", 0, "", "Connection error: connection closed before the response"},
        {"closed during", "220-Hello\r\n more\r\n", 0, "",
         "Connection error: connection closed during multiline response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = replyFrom(c.bytes);
        if (c.error.empty()) {
            // ASSERT leaves the whole test at the first failure, so the lines below can
            // dereference r. The cases after a failing one are then not run.
            ASSERT_TRUE(r.has_value()) << r.error().message;
            EXPECT_EQ(r->code, c.code);
            EXPECT_EQ(r->raw, c.raw);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

// The byte FF cannot occur in UTF-8, so it comes out as U+FFFD, the three bytes EF BF BD. The line
// break inside the reply is kept, and the code is shown in brackets although the raw text starts
// with it too.
TEST(FtpReply, InvalidResponseShowsCodeAndWholeReplyDecodedLossily) {
    auto r = replyFrom("550-No\xff such\r\n550 file\r\n");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(invalidResponse(*r), "Invalid response: [550] 550-No\xEF\xBF\xBD such\r\n550 file\r\n");
}

TEST(FtpReply, OverlongReplyIsRefused) {
    std::string bytes = "220-start\r\n";
    // Each filler line has 26 bytes, so the reply grows to about 1.17 million bytes before its end
    // line. The end line is well formed, which leaves the length as the sole reason to refuse the
    // reply.
    for (int i = 0; i < 45000; ++i) bytes += "220-filler filler filler\r\n";
    auto r = replyFrom(bytes + "220 end\r\n");
    ASSERT_FALSE(r.has_value());
    // Too long a reply gives the same text as a malformed one, so callers cannot tell the two
    // apart by the message.
    EXPECT_EQ(r.error().message, kInvalidSyntax);
}

TEST(FtpLog, SecretsAreStarred) {
    // The command word is matched without regard to case and must be the first word: PASV and a
    // RETR of a file called "PASS word" pass through unchanged. The stars are eight whatever
    // follows, even nothing, so the log does not tell how long the secret is or whether one was
    // sent.
    const std::pair<const char*, const char*> cases[] = {
        {"PASS s3cret", "PASS ********"},     {"pass a b c", "PASS ********"},
        {"ACCT budget", "ACCT ********"},     {"PASS", "PASS ********"},
        {"USER alice", "USER alice"},         {"PASV", "PASV"},
        {"RETR PASS word", "RETR PASS word"},
    };
    for (const auto& [sent, logged] : cases) EXPECT_EQ(ftp::loggedCommand(sent), logged) << sent;
}

// The trusted-certificates file: names per host and port (IPv6 in
// brackets), only whole two-field lines read, and nothing written for a
// name that would break a line or add a field.
TEST(FtpCertTrust, FileNamesAndLines) {
    EXPECT_EQ(ftp::trustName("files.example.org", 21), "files.example.org:21");
    // An IPv6 address has colons of its own. Without the brackets, the port could not be told from
    // the last group of the address.
    EXPECT_EQ(ftp::trustName("::1", 990), "[::1]:990");

    // The clock count in the directory name keeps runs apart, so one run does not read or remove
    // the file of another.
    auto file = std::filesystem::temp_directory_path() /
                ("vt-certs-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) /
                "trusted_certificates";
    // The directory is gone at this point, so the first rememberCertificate call has to create it
    // as well as the file.
    std::filesystem::remove_all(file.parent_path());
    ASSERT_TRUE(ftp::rememberCertificate(file.string(), "h:21", "AA:01"));
    ASSERT_TRUE(ftp::rememberCertificate(file.string(), "h:990", "BB:02"));
    {
        // These lines imitate an edit by hand. The first has three fields and the second has one,
        // so neither is read; the third is padded with blanks but has exactly two fields and
        // counts. The inner block closes the stream, so the text is on disk before the next call
        // opens the file.
        std::ofstream more(file, std::ios::app);
        more << "# h:21 CC:03\nh:21\n  h:21   DD:04  \n";
    }
    ASSERT_TRUE(ftp::rememberCertificate(file.string(), "h:21", "EE:05"));
    // Each name would spoil the format: a blank or tab adds a field, a line feed splits the entry
    // in two, and an empty name leaves a single field. The call must report false, and the lists
    // read back below show that FF:06 was not stored.
    for (const char* bad : {"h x:21", "h\nh:21", "", "h\t:21"})
        EXPECT_FALSE(ftp::rememberCertificate(file.string(), bad, "FF:06")) << bad;
    // The fingerprint is held to the same rule as the name, since a blank in it would give the
    // line a third field.
    EXPECT_FALSE(ftp::rememberCertificate(file.string(), "h:21", "FF 06"));
    // A name may have several fingerprints. Remembering one more adds to the list and does not
    // replace the earlier ones, and they come back in file order, with the hand-written DD:04
    // between the two stored by calls.
    EXPECT_EQ(ftp::trustedFingerprints(file.string(), "h:21"),
              (std::vector<std::string>{"AA:01", "DD:04", "EE:05"}));
    EXPECT_EQ(ftp::trustedFingerprints(file.string(), "h:990"), (std::vector<std::string>{"BB:02"}));
    EXPECT_TRUE(ftp::trustedFingerprints(file.string(), "h:22").empty());
    // A file that does not exist gives an empty list, the same as a name that is not in the file,
    // so a first start needs no special case.
    EXPECT_TRUE(ftp::trustedFingerprints((file.parent_path() / "none").string(), "h:21").empty());
    std::filesystem::remove_all(file.parent_path());
}

TEST(FtpReply, PwdReply) {
    // A quote inside the directory name is sent doubled, so "" within the quotes turns into one
    // quote and a single quote ends the name. An empty name between quotes is a success with an
    // empty string, which differs from the failure given when quotes are absent or not closed.
    struct Case {
        std::string reply;
        std::optional<std::string> dir;
    } cases[] = {
        {"257 \"/home/u\" is the current directory\r\n", "/home/u"},
        {"257 \"/a \"\"quoted\"\" b\"\r\n", "/a \"quoted\" b"},
        {"257 \"\"\r\n", ""},
        {"257 no quotes\r\n", std::nullopt},
        {"257 \"unterminated\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto dir = parsePwdReply(Reply{257, c.reply});
        // The outer optional tells success from failure here. Testing the string for emptiness
        // would take the 257 "" case for a failure.
        if (c.dir) {
            ASSERT_TRUE(dir.has_value());
            EXPECT_EQ(*dir, *c.dir);
        } else {
            ASSERT_FALSE(dir.has_value());
            EXPECT_EQ(dir.error().message, kInvalidSyntax);
        }
    }
}

TEST(FtpReply, PassiveAddresses) {
    using Parser = Result<std::uint16_t> (*)(const std::string&);
    // Both parsers have the same signature, so pointers to them let one table and one loop cover
    // both reply forms.
    const Parser pasv = parsePasvReply, epsv = parseEpsvReply;
    // For 227 the port is the fifth number times 256 plus the sixth: 195,80 gives 195 * 256 + 80 =
    // 50000. The parser returns just the port, yet a host number of 256 still makes it fail. For
    // 229 the delimiter may be another character than a bar, as in (!!!21!), but three must
    // precede the port and one must follow it.
    struct Case {
        Parser parse;
        std::string text;
        int port;  // 0: expect an "Invalid address: " failure
    } cases[] = {
        {pasv, "227 Entering Passive Mode (127,0,0,1,195,80).", 195 * 256 + 80},
        {pasv, "227 Entering Passive Mode 10,0,0,1,0,21", 21},
        {pasv, "227 =192,168,1,2,255,255", 65535},
        {pasv, "227 Entering Passive Mode (127,0,0,1,300,1).", 0},
        {pasv, "227 Entering Passive Mode (127,0,0,256,1,1).", 0},
        {pasv, "227 Entering Passive Mode (127,0,0,1,0,0).", 0},
        {pasv, "227 Entering Passive Mode (1,2,3).", 0},
        {pasv, "227 Entering Passive Mode", 0},
        {pasv, "227 (99999999999999999999,0,0,1,1,1)", 0},
        {epsv, "229 Entering Extended Passive Mode (|||6446|)", 6446},
        {epsv, "229 Extended (!!!21!)", 21},
        {epsv, "229 Entering Extended Passive Mode (|||0|)", 0},
        {epsv, "229 Entering Extended Passive Mode (|||65536|)", 0},
        {epsv, "229 Entering Extended Passive Mode (|||123456|)", 0},
        {epsv, "229 Entering Extended Passive Mode (||6446|)", 0},
        {epsv, "229 Entering Extended Passive Mode (|||6446)", 0},
        {epsv, "229 nothing", 0},
        {epsv, "229 (", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto port = c.parse(c.text);
        // Port 0 can mark a failure in the table because neither parser may return it: 0,0 and
        // |||0| are themselves failure cases.
        if (c.port) {
            ASSERT_TRUE(port.has_value()) << port.error().message;
            EXPECT_EQ(*port, c.port);
        } else {
            ASSERT_FALSE(port.has_value());
            // rfind with start position 0 can match only at the beginning, so this checks the
            // prefix and leaves the rest of the message open.
            EXPECT_EQ(port.error().message.rfind("Invalid address: ", 0), 0u) << port.error().message;
        }
    }
}

TEST(FtpReply, SizeReplyAndLineBreaks) {
    EXPECT_EQ(parseSizeReply("213 1234\r\n"), 1234u);
    // The largest 64-bit value must survive exactly, with blanks on either side of it skipped. The
    // next line is one higher and must give no size instead of wrapping round to 0.
    EXPECT_EQ(parseSizeReply("213  18446744073709551615 \r\n"), 18446744073709551615ull);
    EXPECT_EQ(parseSizeReply("213 18446744073709551616\r\n"), std::nullopt);
    EXPECT_EQ(parseSizeReply("213 12a\r\n"), std::nullopt);
    EXPECT_EQ(parseSizeReply("213\r\n"), std::nullopt);

    // MDTM's time (UTC), which a resumed download compares with the one noted.
    struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } times[] = {
        {"213 20261201120000\r\n", 1796126400000}, {"213 20261201120000.25\r\n", 1796126400250},
        {"213 19700101000000\r\n", std::nullopt},  // the epoch itself reads as no time
        {"213 2026120112\r\n", std::nullopt},      {"213 20261301120000\r\n", std::nullopt},
        {"550 No such file\r\n", std::nullopt},
    };
    // The digits are year, month, day, hour, minute and second, so 20261201120000 is noon UTC on 1
    // December 2026. A fraction adds milliseconds: .25 gives 250 more. A missing part, month 13 or
    // a code other than 213 gives no time.
    for (const auto& t : times) EXPECT_EQ(parseMdtmReply(t.text), t.ms) << t.text;

    // The size counts only as digits followed by the word bytes, in either case, in parentheses at
    // the end of the text; a final period is allowed. With (b) (12 Bytes) the last pair decides.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
    // would show up here.
    struct {
        const char* text;
        std::optional<std::uint64_t> size;
    } announced[] = {
        {"150 Opening BINARY mode data connection for big.iso (9007199254740993 bytes).",
         9007199254740993ull},
        {"150 Opening data connection for a (b) (12 Bytes)", 12},
        {"150 Opening BINARY mode data connection for (5 bytes).txt", std::nullopt},  // the name, not a size
        {"150 File status okay. About to open data connection.", std::nullopt},
        {"150 Opening data connection (12 kB)", std::nullopt},
        {"150 Opening data connection (bytes)", std::nullopt},
        {"150 Opening data connection (18446744073709551616 bytes)", std::nullopt},
    };
    for (const auto& a : announced) EXPECT_EQ(parseTransferSize(a.text), a.size) << a.text;

    // Blanks are allowed in a path, but a CR or LF would end the command early and let the rest,
    // such as DELE b, go out as a command of its own.
    EXPECT_FALSE(hasLineBreak("/a b/c"));
    EXPECT_TRUE(hasLineBreak("a\r\nDELE b"));
    EXPECT_TRUE(hasLineBreak("a\nb"));
    // A NUL counts as a break too. The length 3 is needed, since a string built from the literal
    // alone would stop at the NUL and hold just "a".
    EXPECT_TRUE(hasLineBreak(std::string("a\0b", 3)));
}

TEST(FtpReply, FeaturesListed) {
    // Features are looked for in the lines between the first and the last, never on the code lines
    // themselves. They match as whole words without regard to case, so MLSTX is not MLST. The code
    // must fit as well: a 500 reply that happens to name both features gives neither.
    struct Case {
        const char* name;
        Reply reply;
        bool mlst, utf8;
    } cases[] = {
        {"both",
         {211, "211-Features:\r\n MDTM\r\n MLST type*;size*;modify*;\r\n UTF8\r\n211 End\r\n"},
         true,
         true},
        {"lower case, no blank after the code line",
         {211, "211-Extensions supported:\n mlst type*;\n utf8\n211 END\n"},
         true,
         true},
        {"neither", {211, "211-Features:\r\n SIZE\r\n MLSTX\r\n211 End\r\n"}, false, false},
        {"named on the code lines only", {211, "211-MLST UTF8\r\n211 UTF8\r\n"}, false, false},
        {"FEAT refused", {500, "500 MLST UTF8\r\n"}, false, false},
    };
    for (const auto& c : cases) {
        auto f = parseFeatures(c.reply);
        EXPECT_EQ(f.mlst, c.mlst) << c.name;
        EXPECT_EQ(f.utf8, c.utf8) << c.name;
    }
}

// Dates with a time but no year are resolved against this fixed moment, so the results do not
// depend on the day the tests run. Jun 14 09:07 becomes 2024, while a date in October would still
// lie ahead and becomes 2023.
const std::int64_t kNow = at(2024, 6, 15, 12, 0);

TEST(FtpList, UnixAndDosLines) {
    // The fields with defaults describe the expected entry. When entry is nullopt they are not
    // looked at. When it is set, modified may still be nullopt: a line dated 1970 or earlier is
    // kept as an entry whose date is unknown, whereas an impossible date such as Feb 29 2023 drops
    // the line.
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> entry;  // nullopt: the line is skipped
        EntryKind kind = EntryKind::File;
        std::uint64_t size = 0;
        std::optional<std::int64_t> modified;
    } cases[] = {
        {"file with year", "-rw-r--r--   1 owner group    1234 Mar 05  2021 notes.txt", "notes.txt",
         EntryKind::File, 1234, at(2021, 3, 5)},
        {"dir with time", "drwxr-xr-x 2 o g 4096 Jun 14 09:07 docs", "docs", EntryKind::Dir, 4096,
         at(2024, 6, 14, 9, 7)},
        {"link cut at arrow", "lrwxrwxrwx 1 o g 7 Jan 01 2020 x -> y", "x", EntryKind::Link, 7,
         at(2020, 1, 1)},
        {"link without arrow", "lrwxrwxrwx 1 o g 7 Jan 01 2020 plain", "plain", EntryKind::Link, 7,
         at(2020, 1, 1)},
        {"file named with arrow", "-rw-r--r-- 1 o g 7 Jan 01 2020 a -> b", "a -> b", EntryKind::File, 7,
         at(2020, 1, 1)},
        {"name with spaces kept", "-rw-r--r-- 1 o g 1 Jan 01 2020 two  words ", "two  words ",
         EntryKind::File, 1, at(2020, 1, 1)},
        {"tabs and odd spacing; blanks after the year belong to the name",
         "-rw-r--r--\t1  o\tg   \t5   Feb  9   2019    spaced", "   spaced", EntryKind::File, 5,
         at(2019, 2, 9)},
        {"name with blanks at both ends", "-rw-r--r-- 1 u g 1 Jan  1  2020   leading.txt  ",
         "  leading.txt  ", EntryKind::File, 1, at(2020, 1, 1)},
        {"link with a leading blank", "lrwxrwxrwx 1 o g 7 Jan 01 2020  sp -> y", " sp", EntryKind::Link, 7,
         at(2020, 1, 1)},
        {"name of blanks only", "-rw-r--r-- 1 o g 1 Mar 3 2021   ", "  ", EntryKind::File, 1, at(2021, 3, 3)},
        {"linux selinux mark", "drwxr-xr-x.  2 root root 4096 Jun 14 09:07 selinux", "selinux",
         EntryKind::Dir, 4096, at(2024, 6, 14, 9, 7)},
        {"linux acl mark", "drwxr-xr-x+ 2 o g 4096 Jun 14 09:07 docs", "docs", EntryKind::Dir, 4096,
         at(2024, 6, 14, 9, 7)},
        {"macos extended attributes", "-rw-r--r--@ 1 user  staff  1234 Jun 14 09:07 mac.txt", "mac.txt",
         EntryKind::File, 1234, at(2024, 6, 14, 9, 7)},
        {"bsd without group", "-rw-r--r--   1 owner    1234 Mar 05  2021 nogroup", "nogroup", EntryKind::File,
         1234, at(2021, 3, 5)},
        {"without link count", "-rw-r--r-- owner group 1234 Mar 05 2021 nolinks", "nolinks", EntryKind::File,
         1234, at(2021, 3, 5)},
        {"without link count or group", "drwxr-xr-x owner 0 Mar 05 2021 bare", "bare", EntryKind::Dir, 0,
         at(2021, 3, 5)},
        {"windows iis in unix style", "-rwxrwxrwx   1 owner    group          1234 Jun 14  2021 iis.txt",
         "iis.txt", EntryKind::File, 1234, at(2021, 6, 14)},
        {"character device", "crw-rw----  1 root tty  4,  64 Jun 14 09:07 tty0", "tty0", EntryKind::File, 0,
         at(2024, 6, 14, 9, 7)},
        {"block device, numbers joined", "brw-rw---- 1 root disk 8,0 Jun 14 09:07 sda", "sda",
         EntryKind::File, 0, at(2024, 6, 14, 9, 7)},
        {"pipe", "prw-r--r-- 1 o g 0 Jun 14 09:07 fifo", "fifo", EntryKind::File, 0, at(2024, 6, 14, 9, 7)},
        {"socket", "srwxrwxrwx 1 o g 0 Jun 14 09:07 sock", "sock", EntryKind::File, 0, at(2024, 6, 14, 9, 7)},
        {"german month", "-rw-r--r-- 1 o g 3 Mai 14 2021 f", "f", EntryKind::File, 3, at(2021, 5, 14)},
        {"french month with accent and dot",
         "-rw-r--r-- 1 o g 3 d\xC3\xA9"
         "c. 14 2021 f",
         "f", EntryKind::File, 3, at(2021, 12, 14)},
        {"size above 2^53", "-rw-r--r-- 1 o g 9007199254740993 Jan 02 2020 big", "big", EntryKind::File,
         9007199254740993ull, at(2020, 1, 2)},
        {"name past the first 64 bytes",
         "-rw-r--r--   1 a-rather-long-owner-name a-rather-long-group  77 Jan 01 2020 far", "far",
         EntryKind::File, 77, at(2020, 1, 1)},
        {"time across the 64th byte",
         "-rw-r--r--   1 owner-name-of-some-length group-name 7 Jan 01 10:30 cut", "cut", EntryKind::File, 7,
         at(2024, 1, 1, 10, 30)},
        {"sticky and setuid letters", "drwsr-S--T 3 o g 0 Dec 31 1999 odd", "odd", EntryKind::Dir, 0,
         at(1999, 12, 31)},
        {"full month name", "-rw-r--r-- 1 o g 3 September 1 2020 f", "f", EntryKind::File, 3, at(2020, 9, 1)},
        {"month in capitals", "-rw-r--r-- 1 o g 3 SEP 1 2020 f", "f", EntryKind::File, 3, at(2020, 9, 1)},
        {"epoch date unknown", "-rw-r--r-- 1 o g 3 Jan 01 1970 old", "old", EntryKind::File, 3, std::nullopt},
        {"before 1970 unknown", "-rw-r--r-- 1 o g 3 Jan 01 1960 older", "older", EntryKind::File, 3,
         std::nullopt},
        {"utf-8 name", "-rw-r--r-- 1 o g 3 Jan 02 2020 f\xC3\xBCr", "f\xC3\xBCr", EntryKind::File, 3,
         at(2020, 1, 2)},
        {"leap day", "-rw-r--r-- 1 o g 1 Feb 29 2024 f", "f", EntryKind::File, 1, at(2024, 2, 29)},
        {"leap day of a 400th year", "-rw-r--r-- 1 o g 1 Feb 29 2000 f", "f", EntryKind::File, 1,
         at(2000, 2, 29)},
        {"dos leap day", "02-29-00  01:07PM  1 f", "f", EntryKind::File, 1, at(2000, 2, 29, 13, 7)},
        {"huge size", "-rw-r--r-- 1 o g 18446744073709551615 Jan 02 2020 big", "big", EntryKind::File,
         18446744073709551615ull, at(2020, 1, 2)},
        {"dos file", "03-05-21  01:07PM              1,234 report.doc", "report.doc", EntryKind::File, 1234,
         at(2021, 3, 5, 13, 7)},
        {"dos dir", "12-31-99  12:00AM       <DIR>          old stuff", "old stuff", EntryKind::Dir, 0,
         at(1999, 12, 31)},
        {"dos no space before AM", "01-02-03 11:15 AM 10 a", "a", EntryKind::File, 10,
         at(2003, 1, 2, 11, 15)},
        {"dos four-digit year", "06-14-2021  09:07AM  1234 four.txt", "four.txt", EntryKind::File, 1234,
         at(2021, 6, 14, 9, 7)},
        {"dos 24-hour time", "06-14-21  21:07  1234 late.txt", "late.txt", EntryKind::File, 1234,
         at(2021, 6, 14, 21, 7)},
        {"dos 24-hour dir, four-digit year", "06-14-2021  21:07       <DIR>          Folder", "Folder",
         EntryKind::Dir, 0, at(2021, 6, 14, 21, 7)},
        {"dos name with leading blanks", "06-14-21  09:07AM                 1234  two.txt", " two.txt",
         EntryKind::File, 1234, at(2021, 6, 14, 9, 7)},
        {"dos dir name with leading blanks", "06-14-21  09:07AM       <DIR>            Two", "  Two",
         EntryKind::Dir, 0, at(2021, 6, 14, 9, 7)},
        {"dos name starting with digits", "01-02-03 11:15AM  <DIR>  2024 photos", "2024 photos",
         EntryKind::Dir, 0, at(2003, 1, 2, 11, 15)},
        {"one-digit hour", "-rw-r--r-- 1 o g 8 Jun 14 9:07 early", "early", EntryKind::File, 8,
         at(2024, 6, 14, 9, 7)},
        {"total line", "total 48", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"size with a letter", "-rw-r--r-- 1 o g 12a4 Mar 05 2021 f", std::nullopt, EntryKind::File, 0,
         std::nullopt},
        {"size with a sign", "-rw-r--r-- 1 o g +1234 Mar 05 2021 f", std::nullopt, EntryKind::File, 0,
         std::nullopt},
        {"time without minutes", "-rw-r--r-- 1 o g 1 Mar 3 10: f", std::nullopt, EntryKind::File, 0,
         std::nullopt},
        {"year and colon", "-rw-r--r-- 1 o g 1 Mar 3 2021: f", std::nullopt, EntryKind::File, 0,
         std::nullopt},
        {"too few permission letters", "drwxr-xr- 2 o g 4096 Jun 14 09:07 docs", std::nullopt,
         EntryKind::File, 0, std::nullopt},
        {"unknown mark", "drwxr-xr-x* 2 o g 4096 Jun 14 09:07 docs", std::nullopt, EntryKind::File, 0,
         std::nullopt},
        {"unknown type", "?rw-r--r-- 1 o g 1 Jun 14 09:07 tty", std::nullopt, EntryKind::File, 0,
         std::nullopt},
        {"size missing", "-rw-r--r-- 1 owner group Mar 05 2021 f", std::nullopt, EntryKind::File, 0,
         std::nullopt},
        {"device numbers on a plain file", "-rw-r--r-- 1 o g 4, 64 Jun 14 09:07 f", std::nullopt,
         EntryKind::File, 0, std::nullopt},
        {"dos 24-hour hour 24", "06-14-21  24:07  1234 f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"dos three-digit year", "06-14-202  09:07AM  1 f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"bad month", "-rw-r--r-- 1 o g 1 Foo 05 2021 f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"day 32", "-rw-r--r-- 1 o g 1 Mar 32 2021 f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"hour 24", "-rw-r--r-- 1 o g 1 Mar 3 24:00 f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"no name", "-rw-r--r-- 1 o g 1 Mar 3 2021", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"no leap day", "-rw-r--r-- 1 o g 1 Feb 29 2023 f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"no leap day in a 100th year", "-rw-r--r-- 1 o g 1 Feb 29 1900 f", std::nullopt, EntryKind::File, 0,
         std::nullopt},
        {"april 31", "-rw-r--r-- 1 o g 1 Apr 31 2023 f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"dos no leap day", "02-29-01  01:07PM  1 f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"size overflow", "-rw-r--r-- 1 o g 18446744073709551616 Jan 02 2020 big", std::nullopt,
         EntryKind::File, 0, std::nullopt},
        {"dos month 13", "13-05-21  01:07PM  1 f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"dos hour 13", "03-05-21  13:07PM  1 f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"dos lower-case pm", "03-05-21  01:07pm  1 f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"dos one blank and no size", "03-05-21  01:07PM f", std::nullopt, EntryKind::File, 0, std::nullopt},
        {"empty", "", std::nullopt, EntryKind::File, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The line is passed without a line end, as a caller that has already split its input
        // would do.
        auto parsed = parseListLine(c.line, kNow);
        // Inside a data stream more bytes follow the line, and it is read
        // another way: the result must not differ.
        auto streamed = buildListingFromStream("/", c.line + "\n" + std::string(64, ' '), kNow).entries;
        if (!c.entry) {
            // The text after << is evaluated only if the check fails, which is exactly when parsed
            // holds a value, so reading its name there is valid.
            EXPECT_FALSE(parsed.has_value()) << parsed->name;
            EXPECT_TRUE(streamed.empty());
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->name, *c.entry);
        EXPECT_EQ(parsed->kind, c.kind);
        EXPECT_EQ(parsed->size, c.size);
        EXPECT_EQ(parsed->modified, c.modified);
        // One entry and no more: the 64 blanks after the line must not turn into a second one. The
        // check has to be an ASSERT because the lines below index the vector.
        ASSERT_EQ(streamed.size(), 1u);
        EXPECT_EQ(streamed[0].name, *c.entry);
        EXPECT_EQ(streamed[0].kind, c.kind);
        EXPECT_EQ(streamed[0].size, c.size);
        EXPECT_EQ(streamed[0].modified, c.modified);
    }
}

TEST(FtpList, MonthNamesOfServerLocales) {
    struct Case {
        // Some words are split into two literals because a hex escape takes in every hex digit
        // that follows it. Written in one piece, the c of "c." would become part of the escape
        // before it.
        const char* word;
        std::optional<unsigned> month;
    } cases[] = {
        {"Mai", 5},
        {"Okt", 10},
        {"Dez", 12},
        {"M\xC3\xA4r", 3},
        {"M\xC3\x84RZ", 3},
        {"Mrz", 3},  // German
        {"d\xC3\xA9"
         "c.",
         12},
        {"dec.", 12},
        {"f\xC3\xA9vr.", 2},
        {"mars", 3},
        {"juil.", 7},
        {"ao\xC3\xBBt", 8},
        {"aout", 8},  // French
        {"ene", 1},
        {"abr", 4},
        {"ago", 8},
        {"dic", 12},
        {"septiembre", 9},  // Spanish
        {"gen", 1},
        {"mag", 5},
        {"giu", 6},
        {"lug", 7},
        {"ott", 10},  // Italian
        {"mrt", 3},
        {"mei", 5},
        {"okt", 10},  // Dutch
        {"fev", 2},
        {"out", 10},
        {"set", 9},
        {"dez", 12},
        {"mar\xC3\xA7o", 3},  // Portuguese
        {"maj", 5},
        {"des", 12},
        {"marts", 3},  // Nordic
        {"sty", 1},
        {"lip", 7},
        {"pa\xC5\xBA", 10},
        {"paz", 10},
        {"gru", 12},  // Polish
        {"led", 1},
        {"\xC3\xBAno", 2},
        {"\xC5\x99\xC3\xADj", 10},
        {"pro", 12},  // Czech
        {"December", 12},
        {"SEPT", 9},
        {"Ma", std::nullopt},
        {"Foo", std::nullopt},
        {"Mai..", std::nullopt},
        {"2021", std::nullopt},
        {"", std::nullopt},
    };
    // Case is ignored beyond ASCII too, as the capital Ä in one of the March words shows. One
    // trailing dot is accepted, but "Mai.." is not. "Ma" gives no month, since it could begin
    // March as well as May.
    for (const auto& c : cases) EXPECT_EQ(monthFromName(c.word), c.month) << c.word;
    // And in a line, where the month decides whether it is one.
    auto parsed = parseListLine("drwxr-xr-x 2 o g 0 Okt 3 10:30 Ordner", kNow);
    ASSERT_TRUE(parsed.has_value());
    // Seen from kNow in June 2024, 3 October 2024 is more than a day ahead, so the year falls back
    // to 2023.
    EXPECT_EQ(parsed->modified, at(2023, 10, 3, 10, 30));
}

TEST(FtpList, NamesThatDifferOnlyInBlanksStayApart) {
    auto listing = buildListingFromStream("/d",
                                          "-rw-r--r-- 1 u g 1 Jan  1  2020   leading.txt\r\n"
                                          "-rw-r--r-- 1 u g 2 Jan  1  2020 leading.txt\r\n"
                                          "-rw-r--r-- 1 u g 3 Jan  1  2020 leading.txt \r\n",
                                          kNow);
    // The size is added to each path as a tag for the input line it came from, so two names
    // swapped or merged would be noticed. Exactly one blank after the year is a separator: with
    // three blanks there, two belong to the name.
    std::vector<std::string> paths;
    for (const auto& e : listing.entries) paths.push_back(e.path + "=" + std::to_string(e.size));
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/d/  leading.txt=1", "/d/leading.txt=2", "/d/leading.txt =3"}));
}

TEST(FtpList, DateWithoutYearNeverLandsInTheFuture) {
    // The date is first placed in the year of now, and goes back one year if that puts it more
    // than a day ahead. With now at 10 March 2025 12:00, Mar 11 06:00 is 18 hours ahead and stays
    // in 2025, while Mar 12 06:00 is 42 hours ahead and becomes 2024. Up to a day ahead is
    // therefore allowed, despite the test's name.
    struct Case {
        const char* name;
        std::int64_t now;
        std::string date;
        std::int64_t expected;
    } cases[] = {
        {"december listed in january", at(2025, 1, 10, 8, 0), "Dec 20 10:00", at(2024, 12, 20, 10, 0)},
        {"earlier this year", at(2025, 3, 10), "Feb 01 10:00", at(2025, 2, 1, 10, 0)},
        {"today", at(2025, 3, 10, 12, 0), "Mar 10 11:00", at(2025, 3, 10, 11, 0)},
        {"within a day ahead (clock skew)", at(2025, 3, 10, 12, 0), "Mar 11 06:00", at(2025, 3, 11, 6, 0)},
        {"more than a day ahead", at(2025, 3, 10, 12, 0), "Mar 12 06:00", at(2024, 3, 12, 6, 0)},
        {"last minute of last year", at(2024, 1, 1, 0, 0), "Dec 31 23:59", at(2023, 12, 31, 23, 59)},
        {"leap day this year", at(2024, 3, 10), "Feb 29 10:00", at(2024, 2, 29, 10, 0)},
        {"february listed in january", at(2025, 1, 10), "Feb 28 10:00", at(2024, 2, 28, 10, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything but the date is constant in the line, so a failure points to the choice of
        // year.
        auto parsed = parseListLine("-rw-r--r-- 1 o g 1 " + c.date + " f", c.now);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->modified, c.expected);
    }
}

TEST(FtpList, StreamRefusesOnlyNamesLongerThanAnyServerSends) {
    // A name is kept with 22 bits for its length; no file system has names
    // anywhere near that, so a longer one can only be garbage.
    const std::string longest((std::size_t{1} << 22) - 1, 'n');
    // With 0 extra the name has 4194303 bytes, the most that 22 bits can count, and must be kept.
    // With 1 extra it has 4194304 bytes and must be refused.
    for (const std::size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        const std::string name = longest + std::string(extra, 'n');
        auto entries =
            buildListingFromStream(
                "/", "-rw-r--r-- 1 o g 1 Jan 01 2020 " + name + "\r\n-rw-r--r-- 1 o g 2 Jan 01 2020 z\r\n",
                kNow)
                .entries;
        // Two entries are expected when the long name fits and one when it does not. Refusing a
        // name drops its own line and nothing more.
        ASSERT_EQ(entries.size(), 2 - extra);
        if (!extra) {
            // The long name is at index 0 because n sorts before z. Comparing all of it would
            // reveal a length cut short to fewer bits.
            EXPECT_EQ(entries[0].name, name);
        }
        // The line after the long one has to be read in both rounds, which shows that parsing
        // picks up again at the right line end.
        EXPECT_EQ(entries.back().name, "z");
        EXPECT_EQ(entries.back().size, 2u);
    }
}

TEST(FtpList, ListingsOneAfterAnotherAndSideBySideKeepToTheirOwnLines) {
    // Listings hand their working memory on to the next one; nothing of a
    // listing may show in another, whether they follow or overlap.
    auto names = [](const Listing& l) {
        // Paths are compared instead of plain names because they also show which directory each
        // listing was finished with.
        std::vector<std::string> out;
        for (const auto& e : l.entries) out.push_back(e.path);
        return out;
    };
    const std::string one = "-rw-r--r-- 1 o g 1 Jan 01 2020 b\r\ndrwxr-xr-x 2 o g 0 Jan 01 2020 d\r\n";
    const std::string two = "-rw-r--r-- 1 o g 1 Jan 01 2020 a-rather-longer-name-than-sixteen\r\n";
    // The input has b before d, but d is a folder and comes first. This listing ends before the
    // next one begins, which covers the case where working memory is handed on.
    EXPECT_EQ(names(buildListingFromStream("/1", one, kNow)), (std::vector<std::string>{"/1/d", "/1/b"}));
    EXPECT_EQ(names(buildListingFromStream("/2", two, kNow)),
              (std::vector<std::string>{"/2/a-rather-longer-name-than-sixteen"}));
    // Both streams are alive at once and are fed in turn, and the second is finished before the
    // first. A buffer shared between them would put lines of one into the other.
    ListingStream first(kNow), second(kNow);
    first.feed(one);
    second.feed(two);
    first.feed("-rw-r--r-- 1 o g 1 Jan 01 2020 c\r\n");
    EXPECT_EQ(names(second.finish("/2")), (std::vector<std::string>{"/2/a-rather-longer-name-than-sixteen"}));
    // The entry c comes from the second feed, made after the other stream had received its data.
    // It is sorted together with the entries of the first feed.
    EXPECT_EQ(names(first.finish("/1")), (std::vector<std::string>{"/1/d", "/1/b", "/1/c"}));
    // An empty stream is an ordinary empty listing, and nothing of the listings before it may turn
    // up.
    EXPECT_EQ(names(buildListingFromStream("/3", "", kNow)), std::vector<std::string>{});
}

TEST(FtpList, BuildListingSkipsDotsAndSortsFoldersFirst) {
    // These lines come without line ends. The count line, the garbage line and the two dot entries
    // must leave nothing behind. A and a are the same name when lower-cased, so their order in the
    // result shows whether ties keep the input order.
    std::vector<std::string> lines = {
        "total 20",
        "drwxr-xr-x 2 o g 0 Jan 01 2020 .",
        "drwxr-xr-x 2 o g 0 Jan 01 2020 ..",
        "-rw-r--r-- 1 o g 1 Jan 01 2020 b",
        "-rw-r--r-- 1 o g 2 Jan 01 2020 A",
        "-rw-r--r-- 1 o g 3 Jan 01 2020 a",
        "drwxr-xr-x 2 o g 0 Jan 01 2020 Z",
        "lrwxrwxrwx 1 o g 4 Jan 01 2020 c -> b",
        "garbage line",
    };
    auto listing = buildListing("/x/", lines, kNow);
    // The path is handed back as given, with its trailing slash, while the parent and the entry
    // paths are worked out as if the slash were not doubled: /x/ and Z give /x/Z.
    EXPECT_EQ(listing.path, "/x/");
    EXPECT_EQ(listing.parent, "/");
    std::vector<std::string> names, paths;
    for (auto& e : listing.entries) {
        names.push_back(e.name);
        paths.push_back(e.path);
    }
    // The folder Z comes before the files although its name is last by letter. A stays before a
    // because that was the input order, and the link c is sorted among the files, with its target
    // cut off.
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "A", "a", "b", "c"}));
    EXPECT_EQ(paths, (std::vector<std::string>{"/x/Z", "/x/A", "/x/a", "/x/b", "/x/c"}));
    EXPECT_TRUE(buildListing("/", std::vector<std::string>{}, kNow).entries.empty());
    // The root has no parent, which is nullopt and not an empty string.
    EXPECT_EQ(buildListing("/", std::vector<std::string>{}, kNow).parent, std::nullopt);
}

}  // namespace
}  // namespace vt::ftp

namespace vt {
namespace {

TEST(RemotePaths, JoinAndParent) {
    EXPECT_EQ(remoteJoin("/", "a"), "/a");
    EXPECT_EQ(remoteJoin("/x", "a"), "/x/a");
    EXPECT_EQ(remoteJoin("/x/", "a"), "/x/a");
    // An empty directory is treated like the root, so the result is still an absolute path.
    EXPECT_EQ(remoteJoin("", "a"), "/a");

    // Trailing slashes are dropped first, then the last part and the one slash before it: /a/b//
    // gives /a. Other doubled slashes are left alone, so /a//b gives /a/. A path of slashes only,
    // an empty path and a relative name without a slash have no parent.
    struct Case {
        std::string path;
        std::optional<std::string> parent;
    } cases[] = {
        {"/", std::nullopt}, {"///", std::nullopt}, {"", std::nullopt},   {"/a", "/"},  {"/a/b/", "/a"},
        {"/a/b//", "/a"},    {"a/b", "a"},          {"ab", std::nullopt}, {"//a", "/"}, {"/a//b", "/a/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(remoteParent(c.path), c.parent);
    }
}

TEST(CopyLoop, ChunksProgressAndCancel) {
    // Two full chunks and ten bytes more, so the run covers full buffers as well as a short last
    // one.
    std::string source(65536 * 2 + 10, 'x');
    // pos is local to each call, so every run reads the source from its start. The caller owns
    // written and progress and has to clear them between runs, because the stop condition depends
    // on how many entries progress has.
    auto run = [&](int stopAfter, std::string& written, std::vector<std::uint64_t>& progress) {
        std::size_t pos = 0;
        return copyChunks(
            [&](std::span<std::byte> buf) -> Result<std::size_t> {
                EXPECT_EQ(buf.size(), kChunkSize);
                // Once the source is used up this gives 0, which is how a reader tells the loop
                // that the data has ended.
                std::size_t n = std::min(buf.size(), source.size() - pos);
                std::memcpy(buf.data(), source.data() + pos, n);
                pos += n;
                return n;
            },
            [&](std::span<const std::byte> chunk) -> Status {
                written.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return {};
            },
            [&](std::uint64_t n) {
                progress.push_back(n);
                // True means carry on. The run stops at the call whose number equals stopAfter,
                // and with -1 that never happens, since a count is not negative.
                return static_cast<int>(progress.size()) != stopAfter;
            });
    };
    std::string written;
    std::vector<std::uint64_t> progress;
    auto end = run(-1, written, progress);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, CopyEnd::Finished);
    EXPECT_EQ(written, source);
    // Progress reports the size of each chunk, not a running total, so a caller that wants a total
    // has to add them up.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{65536, 65536, 10}));

    written.clear();
    progress.clear();
    end = run(1, written, progress);
    ASSERT_TRUE(end.has_value());
    // A cancel is a successful result with its own end value, not an error, so callers must look
    // at the value to tell it from a finished copy.
    EXPECT_EQ(*end, CopyEnd::Cancelled);
    EXPECT_EQ(written.size(), 65536u);  // the first chunk was written before the cancel

    int calls = 0;
    // The reader claims five bytes without filling them, which is enough because the writer fails
    // at once. The writer's message must come through unchanged, and progress must not be called
    // for a chunk that was not written.
    auto failed = copyChunks([](std::span<std::byte>) -> Result<std::size_t> { return 5; },
                             [](std::span<const std::byte>) -> Status { return fail("disk full"); },
                             [&](std::uint64_t) { return ++calls, true; });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "disk full");
    EXPECT_EQ(calls, 0);

    // With an empty source the copy still counts as finished, and progress is not called even with
    // 0. The counter is shared with the failing copy above and is still 0 from there.
    auto empty = copyChunks([](std::span<std::byte>) -> Result<std::size_t> { return 0; },
                            [](std::span<const std::byte>) -> Status { return {}; },
                            [&](std::uint64_t) { return ++calls, true; });
    EXPECT_EQ(*empty, CopyEnd::Finished);
    EXPECT_EQ(calls, 0);
}

// The entry order as written down: every name lower-cased by ICU in the root
// locale, then a stable sort, folders first. sortEntries takes shortcuts
// (ASCII folding, fixed-size key heads, skipping sorted input) and must land
// on exactly this order.
std::vector<FileEntry> referenceOrder(std::vector<FileEntry> entries) {
    auto lower = [](const std::string& s) {
        std::string out;
        // fromUTF8 replaces malformed bytes with U+FFFD, so a name such as the single byte FF is
        // ordered by that character. This affects the sort key alone; the entry keeps its own
        // bytes.
        icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
        return out;
    };
    // Stability is part of the order: names that are equal once lower-cased, like "a" and "A",
    // stay as they came in. An unstable sort would give a reference that sortEntries could not be
    // held to.
    std::stable_sort(entries.begin(), entries.end(), [&](const FileEntry& a, const FileEntry& b) {
        bool da = a.kind == EntryKind::Dir, db = b.kind == EntryKind::Dir;
        // If just one of the two is a folder, it goes first. Links are not folders here and are
        // ordered among the files.
        if (da != db) return da;
        // std::string compares bytes as unsigned values, and for UTF-8 that is the order of the
        // code points. Accented letters therefore come after the ASCII ones, without any
        // language's sorting rules.
        return lower(a.name) < lower(b.name);
    });
    return entries;
}

std::vector<std::string> pathsOf(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.path);
    return out;
}

// Names where a shortcut could go wrong: case ties, prefixes at and across
// the 8- and 16-byte marks, NUL and DEL bytes, and characters whose lower
// case is special (Turkish İ gains a combining dot, ẞ becomes ß while ß stays,
// the Kelvin sign becomes ASCII k, a final capital sigma becomes ς).
const std::vector<std::string> kTrickyNames = {
    "a",
    "A",
    "a.txt",
    "A.TXT",
    "ab",
    "Ab",
    "b",
    "Readme",
    "README",
    "readme",
    "_",
    "~",
    "\x7f",
    "Z",
    "[",
    "`",
    std::string("a\0", 2),
    std::string("a\0b", 3),
    "abcdefgh",
    "ABCDEFGH",
    "abcdefghi",
    "abcdefg",
    "entry_000001.txt",
    "ENTRY_000001.TXT",
    "entry_000001.txt.bak",
    "entry_000001.tx",
    "entry_000001.txu",
    "İstanbul",
    "istanbul",
    "ISTANBUL",
    "ı",
    "I",
    "i",
    "Straße",
    "STRASSE",
    "strasse",
    "ẞ",
    "ß",
    "\u212A",
    "k",
    "K",
    "\u212B",
    "å",
    "Å",
    "ΟΣ",
    "οςa",
    "Σ",
    "σ",
    "Ǆ",
    "ǅ",
    "ǆ",
    "Ａ",
    "ａ",
    "😀",
    "Äb",
    "äa",
    "\xFF",
    "long name with spaces that runs past sixteen bytes",
    "LONG NAME WITH SPACES THAT RUNS PAST SIXTEEN BYTES!",
};

// Unix LIST lines for the entries, as one data stream.
std::string listingOf(const std::vector<FileEntry>& entries) {
    // The count line is there because servers send it; it must not become an entry.
    std::string out = "total 1\r\n";
    for (const auto& e : entries) {
        char type = e.kind == EntryKind::Dir ? 'd' : e.kind == EntryKind::Link ? 'l' : '-';
        // Appending the name as a std::string keeps NUL bytes inside it. Links are written without
        // an arrow, so their whole name is the entry's name. Size and date are the same on each
        // line, whatever the entry itself holds.
        out += type + std::string("rw-r--r-- 1 o g 1 Jan 01 2020 ") + e.name + "\r\n";
    }
    return out;
}

TEST(EntryOrder, AgreesWithIcuLowerCasingOfEveryName) {
    const EntryKind kinds[] = {EntryKind::File, EntryKind::Dir, EntryKind::Link};
    auto entryOf = [&](const std::string& name, std::size_t i) {
        // The path is the entry's input position, not its name. Names that are equal apart from
        // case can thus still be told apart after sorting, and comparing paths checks that ties
        // kept their order. The kinds go round in threes.
        return FileEntry{name, "/" + std::to_string(i), kinds[i % 3], 0, std::nullopt};
    };

    std::vector<FileEntry> table;
    for (std::size_t i = 0; i < kTrickyNames.size(); ++i) table.push_back(entryOf(kTrickyNames[i], i));

    // Longer names glued from the same pieces, in a fixed pseudo-random mix,
    // so that ties and shared heads meet in every combination.
    std::vector<FileEntry> mixed;
    // A fixed seed gives the same names on every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    // The multiplication wraps at 32 bits, which is well defined for an unsigned type. The lowest
    // 8 bits are shifted away because in this kind of generator the low bits repeat after short
    // cycles.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % kTrickyNames.size(); };
    for (std::size_t i = 0; i < 3000; ++i) {
        std::string name;
        for (std::size_t parts = 1 + next() % 3; parts > 0; --parts) name += kTrickyNames[next()];
        mixed.push_back(entryOf(name, i));
    }

    // Many names alike in their first bytes, so the sort goes many bytes
    // deep, and past the 16 bytes it keeps per name; cases differ at random.
    std::vector<FileEntry> deep;
    for (std::size_t i = 0; i < 4000; ++i) {
        // 7919 has no factor in common with 4000, so i * 7919 % 4000 takes each value from 0 to
        // 3999 once, in scattered order: 0, 3919, 3838 and so on. The longer prefix is 30 bytes,
        // so those names first differ well past the sixteenth byte.
        std::string name =
            (i % 4 == 0 ? "a_shared_prefix_past_16_bytes_" : "Entry_") + std::to_string(i * 7919 % 4000);
        if (i % 3) name += i % 2 ? ".TXT" : ".txt";
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, and char may be signed.
        for (char& c : name)
            if (next() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        deep.push_back(entryOf(name, i));
    }

    // The last row starts empty and is filled just below through its index 5, so it has to stay
    // the sixth row if others are added.
    struct Case {
        const char* what;
        std::vector<FileEntry> entries;
    } cases[] = {
        {"names alike far in", deep},
        {"tricky names as given", table},
        {"tricky names reversed", {table.rbegin(), table.rend()}},
        {"already in order", referenceOrder(table)},
        {"mixed", mixed},
        {"all ASCII", {}},
    };
    // Picking the pure ASCII names out of the mix gives a list in which no name needs more than
    // ASCII folding. The mixed row has both sorts of name side by side.
    for (const auto& e : mixed)
        if (std::all_of(e.name.begin(), e.name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            cases[5].entries.push_back(e);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reference and the LIST stream must both be made before sortEntries reorders
        // c.entries in place. Made afterwards, they would start from sorted input and could no
        // longer show a tie in the wrong order.
        auto expected = referenceOrder(c.entries);
        auto listed = ftp::buildListingFromStream("/", listingOf(c.entries), 0).entries;
        sortEntries(c.entries);
        // Paths are input positions here, so this compares the exact permutation and not merely
        // the sequence of names.
        EXPECT_EQ(pathsOf(c.entries), pathsOf(expected));
        // A LIST stream of the same names is built straight into this order.
        ASSERT_EQ(listed.size(), expected.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            // Entries from the stream have paths built from their names, not from input positions,
            // so name and kind are compared instead. A malformed byte must come back unchanged
            // even though its sort key was replaced.
            EXPECT_EQ(listed[i].name, expected[i].name) << i;  // the bytes as sent
            EXPECT_EQ(listed[i].kind, expected[i].kind) << i;
        }
    }
}

TEST(EntryOrder, ListingEncodesAlikeWhetherKeptOrGivenAway) {
    // remote_list encodes a listing it keeps; local_list gives its listing away.
    auto listing =
        ftp::buildListingFromStream("/d",
                                    listingOf({FileEntry{"b", "", EntryKind::File, 0, std::nullopt},
                                               FileEntry{"A", "", EntryKind::Dir, 0, std::nullopt}}),
                                    0);
    // The copy has to be taken before the listing is moved from in the last check.
    const Listing kept = listing;
    // The size is 1 and the date is 1 January 2020 because listingOf writes those into each line;
    // the 0 and nullopt in the entries above are not used. The comparison is on the text, so the
    // order of the keys counts too.
    std::string expected =
        R"({"path":"/d","parent":"/","entries":[)"
        R"({"name":"A","path":"/d/A","kind":"dir","size":1,"modified":1577836800000,"rawName":null,"sizeText":null},)"
        R"({"name":"b","path":"/d/b","kind":"file","size":1,"modified":1577836800000,"rawName":null,"sizeText":null}]})";
    EXPECT_EQ(toJson(kept).dump(), expected);
    // Encoding a kept listing must leave its entries in place. A version that moved the names out
    // of it would pass the text check and still empty the caller's data.
    EXPECT_EQ(kept.entries.size(), 2u);
    EXPECT_EQ(toJson(std::move(listing)).dump(), expected);
}

}  // namespace
}  // namespace vt
