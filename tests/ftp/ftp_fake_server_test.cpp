// FtpSession against scripted servers: the exact commands sent, the replies
// accepted, and the final texts, for cases real servers won't produce.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "../support/memory_streams.hpp"
#include "fake_ftp_server.hpp"
#include "remote/ftp/ftp_session.hpp"

namespace vt::ftp {
namespace {

using test::FakeFtpServer;
using test::FakeStep;
using namespace test::fake;
using Transcript = std::vector<std::string>;

// Short limits, so that tests which run into a time-out finish quickly. Tests that need another
// limit copy this and change the one field.
const FtpTimeouts kQuick{std::chrono::seconds(5), std::chrono::milliseconds(400),
                         std::chrono::milliseconds(400)};

// The default user and password match those of fake::login(), so a plain params(port) fits a
// script built from it. Tests of active mode clear `passive` on the result.
ConnParams params(std::uint16_t port, std::string user = "u", std::string password = "p",
                  std::string host = "127.0.0.1") {
    ConnParams p;
    p.protocol = Protocol::Ftp;
    p.host = std::move(host);
    p.port = port;
    p.user = std::move(user);
    p.password = std::move(password);
    return p;
}

// Takes `a` by value, so a script shared between cases is not changed by appending to it.
std::vector<FakeStep> concat(std::vector<FakeStep> a, const std::vector<FakeStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The commands fake::login() expects, in its order; the greeting has no entry because it answers
// no command. The two have to change together.
Transcript loginTranscript(const std::string& user = "u", const std::string& password = "p") {
    return {"USER " + user, "PASS " + password, "TYPE I", "FEAT"};
}

Transcript concat(Transcript a, const Transcript& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using vt::test::MemorySink;
using vt::test::MemorySource;

// None of these scripts has a FEAT step, so FEAT reaches the fake after the script's end and is
// answered 500. The session must open all the same, which makes each case also a check that FEAT
// is optional.
TEST(FtpLogin, UserNamesAndPasswords) {
    struct Case {
        const char* name;
        std::string user, password;
        std::vector<FakeStep> script;
        // What the login sends, without the QUIT that the test adds for close().
        Transcript sent;
    } cases[] = {
        {"blank user is anonymous with the default password",
         "  ",
         "",
         {greet("220 Hi"), on("USER anonymous", "331 Pw"), on("PASS ftpclient@", "230 Ok"),
          on("TYPE I", "200 Ok")},
         {"USER anonymous", "PASS ftpclient@", "TYPE I", "FEAT"}},
        {"blank user keeps a given password",
         "",
         "secret",
         {greet("220 Hi"), on("USER anonymous", "331 Pw"), on("PASS secret", "230 Ok"),
          on("TYPE I", "200 Ok")},
         {"USER anonymous", "PASS secret", "TYPE I", "FEAT"}},
        {"user sent exactly as given",
         " lead",
         "",
         {greet("220 Hi"), on("USER  lead", "331 Pw"), on("PASS ", "230 Ok"), on("TYPE I", "200 Ok")},
         {"USER  lead", "PASS ", "TYPE I", "FEAT"}},
        {"USER answered 230 needs no PASS",
         "u",
         "p",
         {greet("220 Hi"), on("USER u", "230 Welcome"), on("TYPE I", "200 Ok")},
         {"USER u", "TYPE I", "FEAT"}},
    };
    // Blank means empty or just spaces: "  " becomes "anonymous", and with an empty password
    // "ftpclient@" is sent. " lead" is not blank, so its space survives and the line reads "USER
    // lead" with two spaces.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server({c.script});
        auto session = openFtpSessionWith(params(server.port(), c.user, c.password), kQuick);
        ASSERT_TRUE(session.has_value()) << session.error().message;
        (*session)->close();
        // Checked with ASSERT because the next line indexes the first transcript.
        ASSERT_EQ(server.transcripts().size(), 1u);
        EXPECT_EQ(server.transcripts()[0], concat(c.sent, {"QUIT"}));
    }
}

// The texts are compared whole. A refused reply appears as its code in brackets followed by the
// raw reply, including the "\r\n" that sendAll added. Refusals of USER or PASS carry the "Login
// failed: " prefix, while a refused greeting or TYPE does not.
TEST(FtpLogin, ConnectFailureTexts) {
    struct Case {
        const char* name;
        std::vector<FakeStep> script;
        // Ftps makes the client send AUTH TLS right after the greeting, before USER; the refusal
        // then ends the attempt.
        Protocol protocol;
        std::string error;
    } cases[] = {
        {"greeting not 220",
         {greet("421 Too many users")},
         Protocol::Ftp,
         "Invalid response: [421] 421 Too many users\r\n"},
        {"greeting not a reply",
         {greet("SSH-2.0-OpenSSH")},
         Protocol::Ftp,
         "Response contains an invalid syntax"},
        {"login refused",
         {greet("220 Hi"), on("USER u", "331 Pw"), on("PASS p", "530 Login incorrect.")},
         Protocol::Ftp,
         "Login failed: Invalid response: [530] 530 Login incorrect.\r\n"},
        {"TYPE refused",
         {greet("220 Hi"), on("USER u", "230 Ok"), on("TYPE I", "504 No binary")},
         Protocol::Ftp,
         "Invalid response: [504] 504 No binary\r\n"},
        {"AUTH TLS refused",
         {greet("220 Hi"), on("AUTH TLS", "500 What?")},
         Protocol::Ftps,
         "TLS negotiation failed: Invalid response: [500] 500 What?\r\n"},
        {"dropped after USER",
         {greet("220 Hi"), drop("USER u")},
         Protocol::Ftp,
         "Login failed: Connection error: connection closed before the response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server({c.script});
        auto p = params(server.port());
        p.protocol = c.protocol;
        auto session = openFtpSessionWith(p, kQuick);
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error().message, c.error);
    }

    // Nothing listening on the port.
    std::uint16_t closedPort;
    {
        // Borrows a port the kernel considers free. With no scripts the server accepts nobody, and
        // its destructor closes the listener at the end of the block, so the port is known but
        // nobody listens on it.
        FakeFtpServer gone({});
        closedPort = gone.port();
    }
    auto refused = openFtpSessionWith(params(closedPort), kQuick);
    ASSERT_FALSE(refused.has_value());
    // 111 is ECONNREFUSED on Linux, so this text is tied to the platform, as is the 110 of the
    // time-out tests.
    EXPECT_EQ(refused.error().message, "Connection error: Connection refused (os error 111)");
    // The .invalid domain is reserved and never resolves.
    auto unresolved = openFtpSessionWith(params(21, "u", "p", "no-such-host.invalid"), kQuick);
    ASSERT_FALSE(unresolved.has_value());
    // Compares the beginning only, since the rest is the resolver's own wording.
    EXPECT_EQ(unresolved.error().message.rfind("Could not resolve no-such-host.invalid: ", 0), 0u)
        << unresolved.error().message;
}

// A lone \xe9 is not valid UTF-8 and must turn into U+FFFD, the bytes EF BF BD. The blanks and
// line end after the last 220 are trimmed, while the line break inside the greeting stays.
TEST(FtpLogin, GreetingIsDecodedLossilyAndTrimmed) {
    FakeFtpServer server({concat({greet("220-Welcome to caf\xe9\r\n220  \r\n")},
                                 {on("USER u", "230 Ok"), on("TYPE I", "200 Ok")})});
    auto session = openFtpSessionWith(params(server.port()), kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_EQ((*session)->welcome(), "220-Welcome to caf\xEF\xBF\xBD\r\n220");
}

// Each case runs one operation after a normal login and checks both its result and the exact
// commands it caused. Which reply codes count as success shows in the outcomes: MKD and DELE
// accept a plain 200 too.
TEST(FtpOperations, AcceptedRepliesAndTranscripts) {
    using Op = std::function<std::string(RemoteSession&)>;
    // Turns a Status into text, so that success and error messages fit the same `outcome` field.
    auto status = [](const Status& s) { return s ? std::string("ok") : s.error().message; };
    struct Case {
        const char* name;
        std::vector<FakeStep> steps;
        Op op;
        std::string outcome;
        // Commands after the login; loginTranscript() is put in front when comparing.
        Transcript sent;
    } cases[] = {
        {"MKD answered 200",
         {on("MKD /n", "200 Created")},
         [&](RemoteSession& s) { return status(s.makeDir("/n")); },
         "ok",
         {"MKD /n"}},
        {"MKD refused",
         {on("MKD /n", "550 Exists")},
         [&](RemoteSession& s) { return status(s.makeDir("/n")); },
         "Invalid response: [550] 550 Exists\r\n",
         {"MKD /n"}},
        {"DELE answered 200",
         {on("DELE /f", "200 Gone")},
         [&](RemoteSession& s) { return status(s.removeFile("/f")); },
         "ok",
         {"DELE /f"}},
        {"RMD steps out to the parent first",
         {on("CWD /a", "250 Ok"), on("RMD /a/b", "200 Removed")},
         [&](RemoteSession& s) { return status(s.removeDir("/a/b")); },
         "ok",
         {"CWD /a", "RMD /a/b"}},
        {"RMD carries on when the parent is refused",
         {on("CWD /", "550 No"), on("RMD /top", "250 Ok")},
         [&](RemoteSession& s) { return status(s.removeDir("/top")); },
         "ok",
         {"CWD /", "RMD /top"}},
        {"RMD of a relative name sends no CWD",
         {on("RMD top", "250 Ok")},
         [&](RemoteSession& s) { return status(s.removeDir("top")); },
         "ok",
         {"RMD top"}},
        {"rename",
         {on("RNFR /a", "350 Ready"), on("RNTO /b", "250 Ok")},
         [&](RemoteSession& s) { return status(s.rename("/a", "/b")); },
         "ok",
         {"RNFR /a", "RNTO /b"}},
        // RNTO goes without waiting for RNFR's answer; after a refused RNFR
        // servers answer it with 503 and rename nothing.
        {"rename refused",
         {on("RNFR /a", "550 No such file"), on("RNTO /b", "503 RNFR required first"), on("NOOP", "200 Ok")},
         [&](RemoteSession& s) {
             const std::string renamed = status(s.rename("/a", "/b"));
             // isAlive() sends NOOP, which gets its own 200 only if the replies to RNFR and RNTO
             // were both read. A 503 left unread would be the next thing on the connection.
             return renamed + "|" + (s.isAlive() ? "alive" : "dead");
         },
         "Invalid response: [550] 550 No such file\r\n|alive",
         {"RNFR /a", "RNTO /b", "NOOP"}},
        {"SIZE",
         {on("SIZE /f", "213 4096")},
         [&](RemoteSession& s) { return std::to_string(s.fileSize("/f").value_or(0)); },
         "4096",
         {"SIZE /f"}},
        {"SIZE not supported",
         {on("SIZE /f", "502 Not implemented")},
         [&](RemoteSession& s) { return s.fileSize("/f") ? std::string("size") : std::string("absent"); },
         "absent",
         {"SIZE /f"}},
        {"PWD",
         {on("PWD", "257 \"/home/u\" is cwd")},
         [&](RemoteSession& s) { return s.currentDir().value_or("error"); },
         "/home/u",
         {"PWD"}},
        {"line break in a path is never sent",
         {on("NOOP", "200 Ok")},
         [&](RemoteSession& s) {
             // A path with a line break would smuggle in a second command, here a DELE. The
             // expected transcript holds nothing but NOOP, so neither MKD nor even the RNFR of the
             // rename went out, and the connection stays usable.
             auto made = s.makeDir("/x\r\nDELE /important");
             auto renamed = s.rename("/a", "/b\nc");
             // The explicit length of 4 keeps the NUL in the string; without it the path would end
             // at "/a".
             auto got = s.fileSize(std::string("/a\0b", 4));
             return status(made) + "|" + status(renamed) + "|" + (got ? "size" : "absent") + "|" +
                    (s.isAlive() ? "alive" : "dead");
         },
         "Connection error: FTP command must not contain CR or LF|Connection error: FTP command must not "
         "contain CR or "
         "LF|absent|alive",
         {"NOOP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server({concat(login(), c.steps)});
        auto session = openFtpSessionWith(params(server.port()), kQuick);
        ASSERT_TRUE(session.has_value()) << session.error().message;
        EXPECT_EQ(c.op(**session), c.outcome);
        // Ends the session before the transcript is read. Unlike after close(), the expected
        // commands contain no QUIT.
        session->reset();
        EXPECT_EQ(server.transcripts()[0], concat(loginTranscript(), c.sent));
        // Indexing [0] is fine for an empty list, as gtest evaluates the streamed part only when
        // the check fails.
        EXPECT_TRUE(server.mismatches().empty()) << server.mismatches()[0];
    }
}

// Mixes Unix and DOS style lines in one listing. The total, the "." and ".." entries, the blank
// line and the junk must be dropped, leaving five entries. One line ends in a bare "\n" and the
// last has no line end at all, so neither may be lost.
const char* kMixedListing =
    "total 12\r\n"
    "drwxr-xr-x   2 o g 4096 Jan 01  2020 .\r\n"
    "drwxr-xr-x   2 o g 4096 Jan 01  2020 ..\r\n"
    "-rw-r--r--   1 o g   10 Jan 01  2020 b.txt\r\n"
    "lrwxrwxrwx   1 o g    5 Jan 01  2020 link -> b.txt\r\n"
    "\r\n"
    "01-02-20  10:00AM       <DIR>          Windows Dir\r\n"
    "01-02-20  10:00PM                1,234 a  spaced.bin\n"
    "junk that is not a listing\r\n"
    "drwxr-xr-x 2 o g 0 Jan 01 2020 Sub";

TEST(FtpList, PassiveListingGoesToTheControlPeer) {
    // The 227 reply names an address that doesn't exist here; the data
    // connection must still go to the server we are talking to.
    FakeFtpServer server({concat(login(), {on("CWD /d", "250 Ok"), on("PWD", "257 \"/d\""),
                                           pasv("10,255,255,1"), send("LIST", kMixedListing)})});
    auto session = openFtpSessionWith(params(server.port()), kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    auto listing = (*session)->list("/d");
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    EXPECT_EQ(listing->path, "/d");
    EXPECT_EQ(listing->parent, "/");
    std::vector<std::string> got;
    for (auto& e : listing->entries)
        got.push_back(e.name + "=" + entryKindName(e.kind) + ":" + std::to_string(e.size));
    // Folders come first, then everything else by name, with the link among the files. "1,234"
    // loses its comma, the double blank inside "a  spaced.bin" survives, and the link's "-> b.txt"
    // is not part of its name.
    EXPECT_EQ(got, (std::vector<std::string>{"Sub=dir:0", "Windows Dir=dir:0", "a  spaced.bin=file:1234",
                                             "b.txt=file:10", "link=link:5"}));
    // Index 3 is b.txt in the sorted order above, not in the order the server sent.
    EXPECT_EQ(listing->entries[3].path, "/d/b.txt");
    EXPECT_EQ(server.transcripts()[0], concat(loginTranscript(), {"CWD /d", "PWD", "PASV", "LIST"}));
}

// A server whose FEAT lists MLST and UTF8: UTF-8 is switched on, folders are
// listed with MLSD, and SIZE falls back to MLST.
std::vector<FakeStep> machineLogin() {
    // User and password have to stay the defaults of params(), as the tests using this login pass
    // neither.
    return {
        greet("220 Hi"),
        on("USER u", "331 Pw"),
        on("PASS p", "230 Ok"),
        on("TYPE I", "200 Ok"),
        on("FEAT",
           "211-Features:\r\n MDTM\r\n MLST type*;size*;sizd*;modify*;perm*;\r\n SIZE\r\n UTF8\r\n211 End"),
        on("OPTS UTF8 ON", "200 Always in UTF8 mode.")};
}

// The 19 lines give 14 entries. Dropped are the cdir and pdir lines, "nofacts" and the garbage
// line, and the last line, which has facts but no name.
TEST(FtpList, MachineListingWithOddAndMissingFacts) {
    // The first blank ends the facts and the rest is the name as it stands, so "size=5;  both ends
    // " names " both ends " and "a; b" keeps its semicolon. A line starting with a blank has an
    // empty fact list but still a name. 9007199254740993 is 2^53 + 1, which a double can't hold,
    // so the size must stay an integer throughout.
    const std::string mlsd =
        "type=cdir;sizd=4096;modify=20240101000000; /d\r\n"
        "type=pdir;sizd=4096;modify=20240101000000; ..\r\n"
        "type=file;size=1234;modify=20210305102030; notes.txt\r\n"
        "type=dir;sizd=4096;modify=20210305102030.5; Sub\r\n"
        "type=OS.unix=slink:/etc;size=4;modify=20210305102030; etc link\r\n"
        "Type=OS.unix=symlink;Size=3; up\r\n"
        "type=file;size=9007199254740993; big\r\n"
        "size=7; untyped\r\n"
        "type=file;size=5;  both ends \r\n"
        "type=file;size=2; a; b\r\n"
        "type=OS.unix=chr-13/29;modify=20210305102030; tty\r\n"
        "type=file;x.custom=a=b;perm=adfrw;UNIX.mode=0644;unique=801U1A;size=1; odd facts\r\n"
        "type=file;size=abc;modify=notatime; bad values\r\n"
        "type=file;modify=19691231235959; before 1970\r\n"
        "type=file;UNIX.owner=John Smith;size=6; blank in a fact\r\n"
        " no facts\r\n"
        "nofacts\r\n"
        "garbage without equals; name\r\n"
        "type=file;size=1;\r\n";
    FakeFtpServer server({concat(
        machineLogin(), {on("CWD /d", "250 Ok"), on("PWD", "257 \"/d\""), pasv(), send("MLSD", mlsd)})});
    auto session = openFtpSessionWith(params(server.port()), kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    auto listing = (*session)->list("/d");
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    const std::int64_t t = 1614939630000;  // 2021-03-05T10:20:30Z
    // Shows a missing time as "-", which keeps it apart from a time of 0. Both the unreadable time
    // and the one before 1970 must come out as missing.
    auto when = [](const std::optional<std::int64_t>& m) {
        return m ? std::to_string(*m) : std::string("-");
    };
    std::vector<std::string> got;
    for (auto& e : listing->entries)
        got.push_back(e.path + "|" + entryKindName(e.kind) + "|" + std::to_string(e.size) + "|" +
                      when(e.modified));
    const std::string at = std::to_string(t);
    // Sub comes first as the only folder; its size is taken from `sizd` and the ".5" of its time
    // adds 500 ms. Sizes that are missing or unreadable become 0, and an entry without a type
    // counts as a file. The device "tty" is listed as a file as well.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "/d/Sub|dir|4096|" + std::to_string(t + 500),
                       "/d/ both ends |file|5|-",
                       "/d/a; b|file|2|-",
                       "/d/bad values|file|0|-",
                       "/d/before 1970|file|0|-",
                       "/d/big|file|9007199254740993|-",
                       "/d/blank in a fact|file|6|-",
                       "/d/etc link|link|4|" + at,
                       "/d/no facts|file|0|-",
                       "/d/notes.txt|file|1234|" + at,
                       "/d/odd facts|file|1|-",
                       "/d/tty|file|0|" + at,
                       "/d/untyped|file|7|-",
                       "/d/up|link|3|-",
                   }));
    // MLSD takes the place of LIST because FEAT listed MLST, and OPTS goes out right after FEAT.
    EXPECT_EQ(server.transcripts()[0], (Transcript{"USER u", "PASS p", "TYPE I", "FEAT", "OPTS UTF8 ON",
                                                   "CWD /d", "PWD", "PASV", "MLSD"}));
}

// Three outcomes of the fallback: a file's size is taken from the MLST facts, a folder has no file
// size even though its facts carry sizd=4096, and a path refused by both commands has none either.
TEST(FtpList, SizeFallsBackToMlst) {
    FakeFtpServer server({concat(
        machineLogin(),
        {on("SIZE /f", "502 No"), on("MLST /f", "250-Listing /f\r\n type=file;size=42; /f\r\n250 End"),
         on("SIZE /d", "550 Not a file"),
         on("MLST /d", "250-Listing /d\r\n type=dir;sizd=4096; /d\r\n250 End"),
         on("SIZE /gone", "550 No such file"), on("MLST /gone", "550 No such file")})});
    auto session = openFtpSessionWith(params(server.port()), kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_EQ((*session)->fileSize("/f"), 42u);
    EXPECT_EQ((*session)->fileSize("/d"), std::nullopt);
    EXPECT_EQ((*session)->fileSize("/gone"), std::nullopt);
    // No transcript is compared in this test; the empty mismatch list shows that the commands came
    // in the scripted order.
    EXPECT_TRUE(server.mismatches().empty()) << server.mismatches()[0];
}

// The two bad 227 replies come from plain on() steps, so no data listener exists behind them; the
// client must reject the address itself. In the last case the data connection opens and closes
// normally without a byte, and only the 451 tells the failure from an empty folder.
TEST(FtpList, BadDataAddressesAndRefusals) {
    struct Case {
        const char* name;
        std::vector<FakeStep> steps;
        std::string error;
    } cases[] = {
        {"227 octet over 255",
         {on("CWD /", "250 Ok"), on("PWD", "257 \"/\""),
          on("PASV", "227 Entering Passive Mode (127,0,0,1,256,1)")},
         "Invalid address: number 256 is out of range"},
        {"227 port 0",
         {on("CWD /", "250 Ok"), on("PWD", "257 \"/\""),
          on("PASV", "227 Entering Passive Mode (127,0,0,1,0,0)")},
         "Invalid address: port 0"},
        {"CWD refused",
         {on("CWD /", "550 No such directory")},
         "Invalid response: [550] 550 No such directory\r\n"},
        {"LIST refused",
         {on("CWD /", "250 Ok"), on("PWD", "257 \"/\""), pasv(),
          on("LIST", "425 Can't open data connection")},
         "Invalid response: [425] 425 Can't open data connection\r\n"},
        {"final reply refused",
         {on("CWD /", "250 Ok"), on("PWD", "257 \"/\""), pasv(), send("LIST", "", "451 Aborted")},
         "Invalid response: [451] 451 Aborted\r\n"},
    };
    // Each case gets its own server and a fresh login, so a refused transfer can't affect the next
    // case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer server({concat(login(), c.steps)});
        auto session = openFtpSessionWith(params(server.port()), kQuick);
        ASSERT_TRUE(session.has_value()) << session.error().message;
        auto listing = (*session)->list("/");
        ASSERT_FALSE(listing.has_value());
        EXPECT_EQ(listing.error().message, c.error);
    }
}

// A 229 reply names only a port, so the client has to take the address from its control
// connection, here ::1.
TEST(FtpList, Ipv6UsesExtendedPassiveMode) {
    FakeFtpServer server({concat(login(), {on("CWD /", "250 Ok"), on("PWD", "257 \"/\""), epsv(),
                                           send("LIST", "-rw-r--r-- 1 o g 3 Jan 01 2020 v6\r\n")})},
                         /*ipv6=*/true);
    auto session = openFtpSessionWith(params(server.port(), "u", "p", "::1"), kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    auto listing = (*session)->list("/");
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries[0].name, "v6");
}

TEST(FtpList, ActiveModeTakesDataOnlyFromTheControlPeer) {
    // Someone else on the machine (127.0.0.2) races the server to the
    // announced port; the client must hang up on them and wait for the server.
    auto portStep = port("", "127.0.0.2");
    FakeFtpServer server({concat(login(), {on("CWD /", "250 Ok"), on("PWD", "257 \"/\""), portStep,
                                           send("LIST", "-rw-r--r-- 1 o g 3 Jan 01 2020 real\r\n")})});
    auto p = params(server.port());
    // Makes the client listen and announce itself with PORT instead of asking for PASV.
    p.passive = false;
    auto session = openFtpSessionWith(p, kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    auto listing = (*session)->list("/");
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    ASSERT_EQ(listing->entries.size(), 1u);
    // "INTRUDER" would not parse as a listing line; finding the one entry "real" shows that the
    // second connection was the one read.
    EXPECT_EQ(listing->entries[0].name, "real");
    auto sent = server.transcripts()[0];
    // Four login commands, then CWD, PWD, PORT and LIST, which puts PORT at index 6.
    ASSERT_EQ(sent.size(), 8u);
    // Only the address is fixed; the last two numbers encode the client's port and differ from run
    // to run.
    EXPECT_EQ(sent[6].rfind("PORT 127,0,0,1,", 0), 0u) << sent[6];
    EXPECT_EQ(sent[7], "LIST");
}

// LIST is a plain on() step, so the fake answers 150 but never opens the data connection. The
// client's own limit has to end the wait.
TEST(FtpTimeouts, ActiveModeServerThatNeverConnectsBack) {
    FakeFtpServer server(
        {concat(login(), {on("CWD /", "250 Ok"), on("PWD", "257 \"/\""), port("", ""),
                          on("LIST", "150 Opening data connection"), on("NOOP", "200 Ok")})});
    auto p = params(server.port());
    p.passive = false;
    auto session = openFtpSessionWith(p, kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    auto listing = (*session)->list("/");
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error().message, "Connection error: Connection timed out (os error 110)");
}

TEST(FtpTimeouts, AbortEndsTheWaitForTheServerToConnectBack) {
    FakeFtpServer server({concat(login(), {on("CWD /", "250 Ok"), on("PWD", "257 \"/\""), port("", ""),
                                           on("LIST", "150 Opening data connection")})});
    auto p = params(server.port());
    p.passive = false;
    FtpTimeouts patient = kQuick;
    // Far beyond the 3 seconds allowed below, so the test can pass only if abort() ends the wait
    // and not the time-out.
    patient.activeAccept = std::chrono::seconds(30);
    auto session = openFtpSessionWith(p, patient);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    std::thread stopper([&] {
        // Gives list() time to get as far as waiting for the data connection, so that abort()
        // comes from another thread in the middle of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (*session)->abort();
    });
    auto started = std::chrono::steady_clock::now();
    auto listing = (*session)->list("/");
    auto took = std::chrono::steady_clock::now() - started;
    // Must come before the ASSERTs: a failing one returns from the test, and destroying a thread
    // that was not joined terminates the process.
    stopper.join();
    ASSERT_FALSE(listing.has_value());
    // "connection closed" and not the time-out text, which tells the two ways out of the wait
    // apart.
    EXPECT_EQ(listing.error().message, "Connection error: connection closed");
    EXPECT_LT(took, std::chrono::seconds(3));
}

// The silent step records CWD and whatever follows but answers nothing, while the connection stays
// open. The client gets no end of stream to notice, so just its read limit can free it.
TEST(FtpTimeouts, SilentServerFailsInsteadOfHanging) {
    FakeFtpServer server({concat(login(), {silent("CWD /")})});
    auto session = openFtpSessionWith(params(server.port()), kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    auto started = std::chrono::steady_clock::now();
    auto listing = (*session)->list("/");
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error().message, "Connection error: Connection timed out (os error 110)");
    EXPECT_LT(took, std::chrono::seconds(3));
    // The control connection is in an unknown state after a time-out: it is
    // given up, so the registry sees a dead session and reconnects.
    EXPECT_FALSE((*session)->isAlive());
}

TEST(FtpTransfer, DownloadAndUploadThroughTheDataConnection) {
    std::string payload(200000, '\0');
    // Multiplying by 7 and keeping the low byte runs through all 256 values, e.g. 37 * 7 = 259
    // gives 3. The payload thus holds NUL, CR and LF, and any text conversion on the way would
    // show.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    FakeFtpServer server(
        {concat(login(), {pasv(), send("RETR /f.bin", payload), pasv(), receive("STOR /g.bin")})});
    auto session = openFtpSessionWith(params(server.port()), kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    MemorySink sink;
    std::vector<std::uint64_t> chunks;
    // The comma expression notes the chunk size and then returns true, which tells the transfer to
    // go on.
    auto down =
        (*session)->download("/f.bin", sink, [&](std::uint64_t n) { return chunks.push_back(n), true; });
    ASSERT_TRUE(down.has_value()) << down.error().message;
    EXPECT_EQ(sink.data, payload);
    std::uint64_t total = 0;
    for (auto n : chunks) {
        EXPECT_LE(n, kChunkSize);
        total += n;
    }
    // Adding up to the payload size shows that the callback gets the size of each chunk and not a
    // running total.
    EXPECT_EQ(total, payload.size());

    MemorySource source(payload);
    auto up = (*session)->upload(source, "/g.bin", [](std::uint64_t) { return true; });
    ASSERT_TRUE(up.has_value()) << up.error().message;
    // Ends the session before the server's record of the upload is read.
    session->reset();
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0], payload);
}

// After an upload, the rename carries the passive command of the next
// transfer. Its address is used only when the rename went through, it is
// fresh and nothing came between; otherwise its socket is closed with ABOR
// before the next command. A refused one is simply asked for again.
TEST(FtpTransfer, PassiveAddressAskedForWithTheRename) {
    auto status = [](const Status& s) { return s ? std::string("ok") : s.error().message; };
    // The answers to a rename that works, with the PASV step that travels along. Cases that refuse
    // one of the three spell out their own list.
    const std::vector<FakeStep> renamed{on("RNFR /a", "350 Ready"), on("RNTO /a2", "250 Ok"), pasv()};
    const Transcript renameSent{"RNFR /a", "RNTO /a2", "PASV"};
    const FakeStep abor = on("ABOR", "225 No transfer to ABOR.");
    struct Case {
        const char* name;
        // Even where RNFR is refused, all three answers are listed, because the client has sent
        // RNTO and PASV without waiting.
        std::vector<FakeStep> rename;  // answers to RNFR, RNTO and PASV
        std::vector<FakeStep> next;    // what comes before the next STOR
        std::string outcome;           // the rename's verdict
        Transcript sent;               // from the rename on
        std::function<Status(RemoteSession&)> between = {};
        // Long enough that the age of the address never matters, except in the case that sets 0
        // and so makes any address too old.
        std::chrono::milliseconds ahead = std::chrono::seconds(10);
    } cases[] = {
        {"used by the next upload", renamed, {}, "ok", concat(renameSent, {"STOR /b"})},
        {"RNFR refused",
         {on("RNFR /a", "550 No such file"), on("RNTO /a2", "503 RNFR required first"), pasv()},
         {abor, pasv()},
         "Invalid response: [550] 550 No such file\r\n",
         concat(renameSent, {"ABOR", "PASV", "STOR /b"})},
        {"RNTO refused",
         {on("RNFR /a", "350 Ready"), on("RNTO /a2", "553 Not allowed"), pasv()},
         {abor, pasv()},
         "Invalid response: [553] 553 Not allowed\r\n",
         concat(renameSent, {"ABOR", "PASV", "STOR /b"})},
        {"PASV refused",
         {on("RNFR /a", "350 Ready"), on("RNTO /a2", "250 Ok"), on("PASV", "500 Not now")},
         {pasv()},
         "ok",
         concat(renameSent, {"PASV", "STOR /b"})},
        {"another command in between",
         renamed,
         {abor, on("MKD /d", "257 Created"), pasv()},
         "ok",
         concat(renameSent, {"ABOR", "MKD /d", "PASV", "STOR /b"}),
         [](RemoteSession& s) { return s.makeDir("/d"); }},
        // An old socket may have timed out already, with a 421 of its own
        // before ABOR's reply.
        {"too old to use",
         renamed,
         {on("ABOR", "421 Passive data channel timed out.\r\n225 No transfer to ABOR."), pasv()},
         "ok",
         concat(renameSent, {"ABOR", "PASV", "STOR /b"}),
         {},
         std::chrono::milliseconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is the login, a first upload, the case's rename answers, its extra steps and
        // a second upload. `next` is empty just where the early address is used directly by STOR
        // /b.
        FakeFtpServer server({concat(concat(concat(login(), {pasv(), receive("STOR /a")}), c.rename),
                                     concat(c.next, {receive("STOR /b")}))});
        FtpTimeouts timeouts = kQuick;
        timeouts.passiveAhead = c.ahead;
        auto session = openFtpSessionWith(params(server.port()), timeouts);
        ASSERT_TRUE(session.has_value()) << session.error().message;
        auto& s = **session;
        MemorySource first("one"), second("two");
        auto any = [](std::uint64_t) { return true; };
        // This first upload is what makes the rename ask for a passive address ahead of time, so
        // the order of the two calls is part of the setup.
        ASSERT_TRUE(s.upload(first, "/a", any).has_value());
        EXPECT_EQ(status(s.rename("/a", "/a2")), c.outcome);
        // An empty std::function tests false; calling it would throw.
        if (c.between) {
            EXPECT_TRUE(c.between(s).has_value());
        }
        auto up = s.upload(second, "/b", any);
        EXPECT_TRUE(up.has_value()) << up.error().message;
        session->reset();
        // Both uploads must arrive whole and in order, whichever way the second one got its
        // address.
        EXPECT_EQ(server.received(), (std::vector<std::string>{"one", "two"}));
        // The exact order tells the cases apart: ABOR appears only if an unused address was
        // granted, so a refused PASV is followed directly by another PASV.
        EXPECT_EQ(server.transcripts()[0], concat(concat(loginTranscript(), {"PASV", "STOR /a"}), c.sent));
        EXPECT_TRUE(server.mismatches().empty()) << server.mismatches()[0];
    }
}

// The IPv6 counterpart: EPSV rides along with the rename, and STOR /b follows without a second
// EPSV.
TEST(FtpTransfer, Ipv6AsksForTheNextExtendedPassiveAddressWithTheRename) {
    FakeFtpServer server({concat(login(), {epsv(), receive("STOR /a"), on("RNFR /a", "350 Ready"),
                                           on("RNTO /a2", "250 Ok"), epsv(), receive("STOR /b")})},
                         true);
    auto session = openFtpSessionWith(params(server.port(), "u", "p", "::1"), kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    MemorySource first("one"), second("two");
    auto any = [](std::uint64_t) { return true; };
    ASSERT_TRUE((*session)->upload(first, "/a", any).has_value());
    ASSERT_TRUE((*session)->rename("/a", "/a2").has_value());
    ASSERT_TRUE((*session)->upload(second, "/b", any).has_value());
    session->reset();
    EXPECT_EQ(server.received(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(server.transcripts()[0],
              concat(loginTranscript(), {"EPSV", "STOR /a", "RNFR /a", "RNTO /a2", "EPSV", "STOR /b"}));
    EXPECT_TRUE(server.mismatches().empty()) << server.mismatches()[0];
}

// Cancelling gives up the control connection: ABOR and QUIT go out on the first, then a new login
// follows, which takes the second script. The partial file is deleted over that new connection.
TEST(FtpTransfer, CancelAbortsLogsInAgainAndDeletesThePartialUpload) {
    FakeFtpServer server({
        concat(login(), {pasv(), receive("STOR /up.bin", "426 Connection closed; transfer aborted"),
                         on("ABOR", "226 Abort successful"), on("QUIT", "221 Bye")}),
        concat(login(), {on("DELE /up.bin", "250 Deleted"), on("NOOP", "200 Ok")}),
    });
    auto session = openFtpSessionWith(params(server.port()), kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    // Three chunks, so that the cancel after the first one falls in the middle of the transfer.
    MemorySource source(std::string(3 * kChunkSize, 'u'));
    int calls = 0;
    // The first call makes `calls` 1, and 1 < 1 is false, so the transfer is cancelled at once.
    // Still counting 1 afterwards shows that the callback was not asked again.
    auto up = (*session)->upload(source, "/up.bin", [&](std::uint64_t) { return ++calls < 1; });
    ASSERT_FALSE(up.has_value());
    EXPECT_EQ(up.error().message, "Cancelled");
    EXPECT_EQ(calls, 1);
    // Sends the NOOP that ends the second transcript, so the session the caller still holds works
    // on the new connection.
    EXPECT_TRUE((*session)->isAlive());
    session->reset();
    auto t = server.transcripts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], concat(loginTranscript(), {"PASV", "STOR /up.bin", "ABOR", "QUIT"}));
    EXPECT_EQ(t[1], concat(loginTranscript(), {"DELE /up.bin", "NOOP"}));
}

// The same cancel for a download: a new login again, but no DELE, since nothing was written on the
// server.
TEST(FtpTransfer, CancelledDownloadLeavesAFreshLogin) {
    FakeFtpServer server({
        concat(login(), {pasv(), send("RETR /big", std::string(3 * kChunkSize, 'd')),
                         on("ABOR", "226 Done anyway"), on("QUIT", "221 Bye")}),
        concat(login(), {on("PWD", "257 \"/\"")}),
    });
    auto session = openFtpSessionWith(params(server.port()), kQuick);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    MemorySink sink;
    auto down = (*session)->download("/big", sink, [](std::uint64_t) { return false; });
    ASSERT_FALSE(down.has_value());
    EXPECT_EQ(down.error().message, "Cancelled");
    EXPECT_EQ(sink.data.size(), kChunkSize);  // exactly one chunk reached the sink
    // PWD is answered only by the second script, so the result shows that the replacement login is
    // in use.
    EXPECT_EQ((*session)->currentDir().value_or("error"), "/");
    session->reset();
    auto t = server.transcripts();
    // Two transcripts mean two control connections; the ASSERT guards the indexing that follows.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], concat(loginTranscript(), {"PASV", "RETR /big", "ABOR", "QUIT"}));
    EXPECT_EQ(t[1], concat(loginTranscript(), {"PWD"}));
}

}  // namespace
}  // namespace vt::ftp
