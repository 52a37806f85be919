// FtpSession against real servers on loopback: pyftpdlib (user and password,
// plain FTP) and vsftpd (explicit TLS, session reuse required, TLS 1.3 and
// 1.2), in passive and active mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "../support/memory_streams.hpp"
#include "core/json.hpp"
#include "remote/remote_session.hpp"
#include "support/server_process.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::ServerProcess;
using test::TempDir;

// Members are destroyed in reverse order of declaration, so the process object goes before the
// TempDir object whose folder it was started on. Keep root declared ahead of process.
struct Server {
    std::unique_ptr<TempDir> root;
    std::unique_ptr<ServerProcess> process;
    ConnParams params;
    std::string top;  // a writable folder, as the server names it
    fs::path local;   // that folder on disk
};

Server startPyftpd() {
    Server s;
    s.root = std::make_unique<TempDir>("vt-pyftpd");
    s.process = std::make_unique<ServerProcess>(
        std::vector<std::string>{test::sourcePath("tests/servers/ftp/pyftpd.py"), "--root", s.root->str(),
                                 "--user", "alice", "--password", "s3cret"});
    s.params.protocol = Protocol::Ftp;
    s.params.host = "127.0.0.1";
    // The port is asked of the process object, so params can only be filled in once it has been
    // constructed.
    s.params.port = s.process->port();
    s.params.user = "alice";
    s.params.password = "s3cret";
    s.top = "/";
    s.local = s.root->path();
    return s;
}

// Anything in extra follows the root folder on the script's command line; the TLS 1.2 test passes
// "--tls12" this way. By default there is nothing extra.
Server startVsftpd(std::vector<std::string> extra = {}) {
    Server s;
    s.root = std::make_unique<TempDir>("vt-vsftpd");
    std::vector<std::string> argv{test::sourcePath("tests/servers/ftp/vsftpd.sh"), s.root->str()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    s.process = std::make_unique<ServerProcess>(argv);
    s.params.protocol = Protocol::Ftps;
    s.params.host = "127.0.0.1";
    s.params.port = s.process->port();
    s.params.user = "";                  // anonymous
    s.params.acceptInvalidCerts = true;  // its certificate is self-signed
    // Tests write in the pub folder below the root, not in the root itself. top and local must
    // name the same folder, because tests act through one and check through the other.
    s.top = "/pub";
    s.local = s.root->path() / "pub";
    return s;
}

using vt::test::MemorySink;
using vt::test::MemorySource;

// Gives the same bytes for the same n, so a test can rebuild its expected data. The product alone
// would repeat every 256 bytes; the shifted index changes the cycle every 512 bytes. Byte 0 is 0,
// while byte 512 is 67072 ^ 1, which is 1 in its low eight bits, so a lost or swapped block shows
// up.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return s;
}

// Flattens a listing so that one comparison checks names, order and which entries are folders: a
// folder "sub" becomes "sub/". Links and plain files look alike here.
std::vector<std::string> names(const Listing& l) {
    std::vector<std::string> out;
    for (auto& e : l.entries) out.push_back(e.name + (e.kind == EntryKind::Dir ? "/" : ""));
    return out;
}

// Progress callback for transfers that should run to the end. The return value decides: true goes
// on, false cancels, as the cancelled upload test shows.
auto keepGoing = [](std::uint64_t) { return true; };

// The tests of this suite share one server of each kind, started once, so what one test leaves on
// a server is there for the next. Give new tests file and folder names of their own.
class FtpRealServers : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite. It asserts nothing about the
    // start; a test can ask process->ok() and print process->error().
    static void SetUpTestSuite() {
        pyftpd_ = new Server(startPyftpd());
        vsftpd_ = new Server(startVsftpd());
    }
    // The suite owns both servers through raw pointers, so this is where their processes and
    // folders are let go.
    static void TearDownTestSuite() {
        delete pyftpd_;
        delete vsftpd_;
    }
    static Server* pyftpd_;
    static Server* vsftpd_;
};
Server* FtpRealServers::pyftpd_ = nullptr;
Server* FtpRealServers::vsftpd_ = nullptr;

// The whole browse-and-transfer round through the interface, on each server
// and data-connection mode. Many data connections in a row: with TLS 1.3 the
// server issues new tickets as it goes, and a stale one would be refused.
TEST_F(FtpRealServers, EveryOperationOnEachServerAndMode) {
    // Both servers in both modes. Two neighbouring cases use the same server, so they need
    // separate folders, which the round counter provides.
    struct Case {
        const char* name;
        Server* server;
        bool passive;
    } cases[] = {
        {"pyftpdlib passive", pyftpd_, true},
        {"pyftpdlib active", pyftpd_, false},
        {"vsftpd TLS 1.3 passive", vsftpd_, true},
        {"vsftpd TLS 1.3 active", vsftpd_, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.server->process->ok()) << c.server->process->error();
        // A copy, because the mode differs between cases while the server's own params are shared
        // with the other tests.
        ConnParams p = c.server->params;
        p.passive = c.passive;
        auto opened = openSession(p, SshPaths{});
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        // The first star unwraps the result, the second the pointer to the session. opened keeps
        // owning it and must stay in scope as long as s is used.
        RemoteSession& s = **opened;
        ASSERT_TRUE(s.welcome().has_value());
        // The blank after the code belongs to the check: in FTP a reply line with "220-" would
        // mean that more lines follow.
        EXPECT_EQ(s.welcome()->substr(0, 4), "220 ");
        EXPECT_EQ(s.currentDir().value_or("?"), "/");

        // The counter runs on over all cases, so pyftpdlib gets round1 and round2, and vsftpd gets
        // round3 and round4.
        std::string dir = remoteJoin(c.server->top, "round" + std::to_string(++round));
        ASSERT_TRUE(s.makeDir(dir).has_value());
        ASSERT_TRUE(s.makeDir(dir + "/sub").has_value());
        // The extra 123 bytes keep the size off a chunk boundary, so a short last chunk has to be
        // sent and counted too.
        std::string payload = pattern(3 * kChunkSize + 123);
        MemorySource source(payload);
        std::uint64_t progressed = 0;
        // The comma expression adds n and then yields true to go on. The sum must come to the
        // payload size, so n has to be the bytes since the last call and not a running total.
        auto up = s.upload(source, dir + "/data.bin", [&](std::uint64_t n) { return progressed += n, true; });
        ASSERT_TRUE(up.has_value()) << up.error().message;
        EXPECT_EQ(progressed, payload.size());
        // A file of no bytes still needs its data connection opened and closed, and must exist
        // afterwards; the listing of sub further down finds it.
        MemorySource empty("");
        ASSERT_TRUE(s.upload(empty, dir + "/sub/empty.txt", keepGoing).has_value());
        EXPECT_EQ(s.fileSize(dir + "/data.bin"), payload.size());
        // A missing file is an empty optional here, not a size of 0, which would look like an
        // empty file.
        EXPECT_EQ(s.fileSize(dir + "/missing"), std::nullopt);

        auto listing = s.list(dir);
        ASSERT_TRUE(listing.has_value()) << listing.error().message;
        EXPECT_EQ(listing->path, dir);
        EXPECT_EQ(listing->parent, c.server->top);
        // Folders come before files: by name alone "data.bin" would precede "sub". The two checks
        // that follow rely on this order, taking entries[1] as the file.
        EXPECT_EQ(names(*listing), (std::vector<std::string>{"sub/", "data.bin"}));
        EXPECT_EQ(listing->entries[1].size, payload.size());
        EXPECT_TRUE(listing->entries[1].modified.has_value());

        MemorySink sink;
        auto down = s.download(dir + "/data.bin", sink, keepGoing);
        ASSERT_TRUE(down.has_value()) << down.error().message;
        EXPECT_EQ(sink.data, payload);

        // Refusals of a transfer command sent while its data connection is
        // made, and of an RNFR whose RNTO went with it, leave the dialogue in
        // step and rename nothing.
        MemorySink nothing;
        auto refusedDown = s.download(dir + "/missing", nothing, keepGoing);
        ASSERT_FALSE(refusedDown.has_value());
        // rfind with position 0 can only match at the very start, so a result of 0 means that the
        // message begins with this text. The other message checks use the same idiom.
        EXPECT_EQ(refusedDown.error().message.rfind("Invalid response: [550] ", 0), 0u)
            << refusedDown.error().message;
        MemorySource stray("x");
        auto refusedUp = s.upload(stray, dir + "/nowhere/up.bin", keepGoing);
        ASSERT_FALSE(refusedUp.has_value());
        // Stops after the first digit, so that any 5xx code will do for an upload into a folder
        // that does not exist.
        EXPECT_EQ(refusedUp.error().message.rfind("Invalid response: [5", 0), 0u)
            << refusedUp.error().message;
        auto refusedMove = s.rename(dir + "/missing", dir + "/data.bin");
        ASSERT_FALSE(refusedMove.has_value());
        EXPECT_EQ(refusedMove.error().message.rfind("Invalid response: [550] ", 0), 0u)
            << refusedMove.error().message;
        // The refused rename named data.bin as its target, so the unchanged size shows that the
        // file was not replaced or removed.
        EXPECT_EQ(s.fileSize(dir + "/data.bin"), payload.size());
        ASSERT_TRUE(s.rename(dir + "/data.bin", dir + "/sub/moved.bin").has_value());
        auto sub = s.list(dir + "/sub");
        ASSERT_TRUE(sub.has_value()) << sub.error().message;
        EXPECT_EQ(names(*sub), (std::vector<std::string>{"empty.txt", "moved.bin"}));
        // Looks on disk instead of asking the server again. The last part of dir, such as round3,
        // is the folder's name below local.
        EXPECT_TRUE(fs::exists(c.server->local / fs::path(dir).filename() / "sub" / "moved.bin"));

        // A rename after an upload asks for the next passive address too:
        // the next upload takes it; after a refused rename, or with another
        // command between, the server's socket for it is closed first and
        // the dialogue stays in step.
        auto put = [&](const std::string& name) {
            // Each file's content is its own final name, so "a.txt.part" holds "a.txt". If two
            // uploads in the sequence below got their data connections mixed up, the contents
            // would tell.
            MemorySource text(name);
            return s.upload(text, dir + "/" + name + ".part", keepGoing);
        };
        ASSERT_TRUE(put("a.txt").has_value());
        ASSERT_TRUE(s.rename(dir + "/a.txt.part", dir + "/a.txt").has_value());
        auto next = put("b.txt");
        ASSERT_TRUE(next.has_value()) << next.error().message;
        // Refused because the source is missing. The real rename of b.txt.part right after it
        // shows that the replies still match their commands.
        auto refusedAfterUpload = s.rename(dir + "/missing", dir + "/b.txt");
        ASSERT_FALSE(refusedAfterUpload.has_value());
        EXPECT_EQ(refusedAfterUpload.error().message.rfind("Invalid response: [550] ", 0), 0u)
            << refusedAfterUpload.error().message;
        ASSERT_TRUE(s.rename(dir + "/b.txt.part", dir + "/b.txt").has_value());
        ASSERT_TRUE(put("c.txt").has_value());
        ASSERT_TRUE(s.rename(dir + "/c.txt.part", dir + "/c.txt").has_value());
        // This is the other command between a rename and the next upload; e.txt then has to go
        // through all the same.
        ASSERT_TRUE(s.makeDir(dir + "/d").has_value());
        ASSERT_TRUE(put("e.txt").has_value());
        // e.txt was not renamed and still carries its .part ending. The first five characters of
        // each name give the expected content: "e.txt.part" was written with "e.txt".
        for (const char* name : {"a.txt", "b.txt", "c.txt", "e.txt.part"}) {
            std::ifstream in(c.server->local / fs::path(dir).filename() / name, std::ios::binary);
            std::string got{std::istreambuf_iterator<char>(in), {}};
            EXPECT_EQ(got, std::string(name).substr(0, 5)) << name;
        }

        // The folder is far from empty by now: it holds files, the empty folder d, and sub with
        // two files, so the removal has to go down into subfolders.
        auto removed = s.removeTree(dir);
        ASSERT_TRUE(removed.has_value()) << removed.error().message;
        EXPECT_FALSE(fs::exists(c.server->local / fs::path(dir).filename()));
        auto missing = s.list(dir);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().message.rfind("Invalid response: [550] ", 0), 0u)
            << missing.error().message;
        // After several refusals in this round the connection must still be usable; a refused
        // command is not a lost session.
        EXPECT_TRUE(s.isAlive());
        s.close();
    }
}

// One folder through MLSD (pyftpdlib lists MLST in FEAT) and through LIST
// (vsftpd has no MLSD): names with blanks at either end or "; " inside come
// back whole and can be fetched by them; MLSD times are exact to the second,
// LIST gives an old file's day only.
TEST_F(FtpRealServers, ListingsKeepNamesWholeOverMlsdAndList) {
    const std::time_t modified = 1614939630;  // 2021-03-05T10:20:30Z
    for (Server* server : {pyftpd_, vsftpd_}) {
        const bool machine = server == pyftpd_;
        SCOPED_TRACE(machine ? "pyftpdlib, MLSD" : "vsftpd, LIST");
        // The files are made directly on disk, so the names are exactly as given and the test does
        // not depend on uploads handling them well.
        const fs::path local = server->local / "exact";
        fs::create_directories(local / "Sub");
        // The sizes all differ, so an entry in the result can be told apart by its size as well as
        // by its name.
        for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
                 {"  leading.txt", 1}, {"trailing.txt  ", 2}, {"a; b", 3}, {"notes.txt", 1234}}) {
            std::ofstream(local / name, std::ios::binary) << std::string(size, 'x');
        }
        // The target is stored as the nine characters "notes.txt", which is where the size 9
        // expected from LIST comes from. Followed to its target, the link has the 1234 bytes of
        // the file.
        fs::create_symlink("notes.txt", local / "link");
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        // Has to come after the file is written, since writing sets the time anew. The second
        // element of the array is the modification time; the first is the access time.
        ASSERT_EQ(::utimensat(AT_FDCWD, (local / "notes.txt").c_str(), times, 0), 0);

        auto opened = openSession(server->params, SshPaths{});
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        const std::string dir = remoteJoin(server->top, "exact");
        auto listing = (*opened)->list(dir);
        ASSERT_TRUE(listing.has_value()) << listing.error().message;
        std::vector<std::string> got;
        // Puts name, kind and size in one string, so that a blank lost at either end of a name is
        // visible in a failure. A folder's size is left out because it depends on the file system.
        for (const auto& e : listing->entries)
            got.push_back(e.name + "|" + entryKindName(e.kind) +
                          (e.kind == EntryKind::Dir ? "" : "|" + std::to_string(e.size)));
        // pyftpdlib's MLSD describes a link by its target.
        const std::string link = machine ? "link|file|1234" : "link|link|9";
        // The one folder leads, then the rest go by name, where a blank sorts before the letters
        // and puts "  leading.txt" first.
        EXPECT_EQ(got, (std::vector<std::string>{"Sub|dir", "  leading.txt|file|1", "a; b|file|3", link,
                                                 "notes.txt|file|1234", "trailing.txt  |file|2"}));
        const auto notes = std::find_if(listing->entries.begin(), listing->entries.end(),
                                        [](const FileEntry& e) { return e.name == "notes.txt"; });
        ASSERT_NE(notes, listing->entries.end());
        // Times are in milliseconds. MLSD must give 1614939630000; for LIST the 10:20:30 is taken
        // off, which leaves midnight UTC of that day, 1614902400000.
        EXPECT_EQ(notes->modified, machine ? modified * 1000 : (modified - 10 * 3600 - 20 * 60 - 30) * 1000);

        MemorySink sink;
        auto down = (*opened)->download(remoteJoin(dir, "  leading.txt"), sink, keepGoing);
        ASSERT_TRUE(down.has_value()) << down.error().message;
        EXPECT_EQ(sink.data, "x");
        EXPECT_EQ((*opened)->fileSize(remoteJoin(dir, "trailing.txt  ")), 2u);
        // The servers outlive this test, so the folder is cleared away for whatever runs next.
        fs::remove_all(local);
    }
}

// Cancelling must do three things: report "Cancelled", remove the part already sent, and leave the
// session in step. The last is checked by asking for the current folder on the same connection.
TEST_F(FtpRealServers, CancelledUploadLeavesNoRemoteFile) {
    for (Server* server : {pyftpd_, vsftpd_}) {
        SCOPED_TRACE(server->params.protocol == Protocol::Ftps ? "vsftpd" : "pyftpdlib");
        auto opened = openSession(server->params, SshPaths{});
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        MemorySource source(pattern(8 * kChunkSize));
        int chunks = 0;
        std::string path = remoteJoin(server->top, "cancelled.bin");
        // The first call gives 1 < 2 and goes on, the second gives 2 < 2 and cancels, so the
        // upload stops after it has begun and not before.
        auto up = (*opened)->upload(source, path, [&](std::uint64_t) { return ++chunks < 2; });
        ASSERT_FALSE(up.has_value());
        EXPECT_EQ(up.error().message, "Cancelled");
        EXPECT_FALSE(fs::exists(server->local / "cancelled.bin"));
        EXPECT_TRUE((*opened)->isAlive());
        EXPECT_EQ((*opened)->currentDir().value_or("?"), "/");
    }
}

// The log carries the whole dialogue, replies line by line, but never the
// password: PASS goes out starred, on both servers (MLSD on pyftpdlib, LIST
// on vsftpd).
TEST_F(FtpRealServers, LogShowsTheDialogueWithThePasswordStarred) {
    for (Server* server : {pyftpd_, vsftpd_}) {
        SCOPED_TRACE(server->params.protocol == Protocol::Ftps ? "vsftpd" : "pyftpdlib");
        // Declared before the session because the log callback holds a reference to it; the
        // session is then destroyed first and cannot log into a vector that is gone.
        std::vector<std::pair<LogKind, std::string>> lines;
        SshPaths env;
        env.log = [&](LogKind k, const std::string& t) { lines.emplace_back(k, t); };
        ConnParams p = server->params;
        // Without this the password would be empty on vsftpd, and the search for it in the log
        // would have nothing to find.
        if (p.protocol == Protocol::Ftps) p.password = "s3cret";  // anonymous takes any
        auto opened = openSession(p, env);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        ASSERT_TRUE((*opened)->list(server->top).has_value());

        // Index of the first line of that kind, at or after from, that starts with prefix, or
        // lines.size() if there is none. So "less than size" means found, and comparing two
        // results compares their order in the log.
        auto at = [&](LogKind kind, std::string_view prefix, std::size_t from = 0) {
            for (std::size_t i = from; i < lines.size(); ++i)
                if (lines[i].first == kind && lines[i].second.starts_with(prefix)) return i;
            return lines.size();
        };
        for (const auto& [kind, text] : lines) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_LT(at(LogKind::Command, "PASS ********"), lines.size());
        EXPECT_LT(at(LogKind::Reply, "220"), at(LogKind::Command, "USER "));
        EXPECT_LT(at(LogKind::Reply, "230"), lines.size());
        // The two servers are listed by different commands, and the log must show the one that was
        // really used.
        std::string listCommand = server == vsftpd_ ? "LIST" : "MLSD";
        auto sent = at(LogKind::Command, listCommand);
        ASSERT_LT(sent, lines.size());
        // A server may announce the transfer with 150 or 125. The one not found counts as
        // lines.size(), so the minimum picks the one that came. Searching from sent keeps replies
        // to earlier commands out.
        auto opening = std::min(at(LogKind::Reply, "150", sent), at(LogKind::Reply, "125", sent));
        EXPECT_LT(opening, lines.size());
        EXPECT_LT(at(LogKind::Reply, "226", opening), lines.size());
        EXPECT_LT(at(LogKind::Status, "Listed " + server->top, opening), lines.size());
        if (server == vsftpd_) {
            EXPECT_LT(at(LogKind::Status, "TLS connection established"), lines.size());
        }
    }
}

TEST_F(FtpRealServers, LoginRefusedAndCertificateChecks) {
    ConnParams wrong = pyftpd_->params;
    // Only the password is wrong, so the connection itself succeeds and the 530 comes from the
    // login step, as the message prefix says.
    wrong.password = "nope";
    auto refused = openSession(wrong, SshPaths{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message.rfind("Login failed: Invalid response: [530] ", 0), 0u)
        << refused.error().message;

    // A self-signed certificate: refused by default, accepted on request.
    ConnParams strict = vsftpd_->params;
    strict.acceptInvalidCerts = false;
    auto untrusted = openSession(strict, SshPaths{});
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error().message.rfind("TLS negotiation failed: ", 0), 0u)
        << untrusted.error().message;
    EXPECT_NE(untrusted.error().message.find("self-signed certificate"), std::string::npos)
        << untrusted.error().message;

    // Plain FTP cannot talk to a server that is not there.
    ConnParams plainToTls = vsftpd_->params;
    // Host, port and the anonymous user stay the same; only TLS is dropped.
    plainToTls.protocol = Protocol::Ftp;
    auto plain = openSession(plainToTls, SshPaths{});
    EXPECT_TRUE(plain.has_value()) << plain.error().message;  // vsftpd does not force TLS here
}

// A self-signed certificate: refused with its details, trusted once by its
// fingerprint (and remembered for that host and port), then accepted without
// being asked; another certificate where one is remembered is refused even
// when the user would trust it.
TEST_F(FtpRealServers, SelfSignedCertificateTrustedOnceAndChangedOneRefused) {
    TempDir data("vt-certs");
    SshPaths env;
    // The app folder does not exist yet. Storing the first trusted certificate has to create it
    // along with the file.
    env.appTrustedCerts = (data.path() / "app" / "trusted_certificates").string();
    std::vector<std::string> tlsSteps;  // how each accepted certificate was accepted
    // Keeps only the lines about an established TLS connection, so the exact list compared below
    // is not disturbed by the rest of the dialogue.
    env.log = [&](LogKind, const std::string& text) {
        if (text.starts_with("TLS connection established")) tlsSteps.push_back(text);
    };
    ConnParams p = vsftpd_->params;
    p.acceptInvalidCerts = false;
    const std::string name = "127.0.0.1:" + std::to_string(p.port);

    auto first = openSession(p, env);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().message,
              "TLS negotiation failed: Secure error: certificate verify failed (self-signed certificate)");
    // The detail is JSON meant for programs, next to the message for people. It has to carry
    // enough to describe the certificate and to send its fingerprint back as trusted.
    auto detail = Json::parse(first.error().detail);
    EXPECT_EQ(detail["kind"], "certificate");
    EXPECT_EQ(detail["state"], "unknown");
    EXPECT_EQ(detail["host"], "127.0.0.1");
    EXPECT_EQ(detail["port"], p.port);
    EXPECT_EQ(detail["subject"], "CN=vintrel-test");
    EXPECT_EQ(detail["issuer"], "CN=vintrel-test");
    // The dates are compared as text, so their format must sort in order of time.
    EXPECT_LT(detail["validFrom"].get<std::string>(), detail["validUntil"].get<std::string>());
    EXPECT_TRUE(detail["trustedFingerprint"].is_null());
    const std::string fingerprint = detail["fingerprint"];
    // A SHA-256 digest has 32 bytes: two hex digits for each and a separator between neighbours
    // make 32 * 3 - 1 = 95 characters.
    ASSERT_EQ(fingerprint.size(), 32u * 3 - 1) << fingerprint;
    // A refusal alone must not write anything to the store.
    EXPECT_FALSE(fs::exists(env.appTrustedCerts));

    // Trusting some other fingerprint changes nothing.
    p.trustCertificate = std::string(fingerprint.size(), 'A');
    ASSERT_FALSE(openSession(p, env).has_value());
    EXPECT_FALSE(fs::exists(env.appTrustedCerts));

    // Trusted: this connect and its data connections go through, and the
    // certificate is remembered; the next connect needs no trust given.
    p.trustCertificate = fingerprint;
    {
        // The inner block closes this session before the trust is withdrawn and the next connects
        // begin.
        auto trusted = openSession(p, env);
        ASSERT_TRUE(trusted.has_value()) << trusted.error().message;
        ASSERT_TRUE((*trusted)->list("/").has_value());
    }
    // From here on only the stored file can vouch for the certificate.
    p.trustCertificate.reset();
    for (int i = 0; i < 2; ++i) {
        auto again = openSession(p, env);
        ASSERT_TRUE(again.has_value()) << again.error().message;
        MemorySource source(pattern(3000));
        ASSERT_TRUE((*again)->upload(source, "/pub/cert-trust", keepGoing).has_value());
        MemorySink sink;
        ASSERT_TRUE((*again)->download("/pub/cert-trust", sink, keepGoing).has_value());
        EXPECT_EQ(sink.data, pattern(3000));
    }
    const std::string how = "TLS connection established; the certificate was trusted ";
    // Three sessions, three lines: "now" for the one given the fingerprint and "earlier" for the
    // two that found it stored. The data connections of these sessions must not add lines of their
    // own.
    EXPECT_EQ(tlsSteps,
              (std::vector<std::string>{how + "now for " + name + " (SHA-256 " + fingerprint + ")",
                                        how + "earlier for " + name + " (SHA-256 " + fingerprint + ")",
                                        how + "earlier for " + name + " (SHA-256 " + fingerprint + ")"}));
    std::ifstream saved(env.appTrustedCerts);
    std::string contents((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    // Exactly one line of host:port, a blank and the fingerprint. The two later connects must not
    // have stored it again.
    EXPECT_EQ(contents, name + " " + fingerprint + "\n");

    // Another server (with its own fresh certificate) where this one is
    // remembered stands for a certificate that changed.
    Server other = startVsftpd();
    ASSERT_TRUE(other.process->ok()) << other.process->error();
    {
        // Files the first server's fingerprint under the second server's port. The block closes
        // the stream, so the line is on disk before openSession reads the file.
        std::ofstream add(env.appTrustedCerts, std::ios::app);
        add << "127.0.0.1:" << other.params.port << " " << fingerprint << "\n";
    }
    ConnParams q = other.params;
    q.acceptInvalidCerts = false;
    auto changed = openSession(q, env);
    ASSERT_FALSE(changed.has_value());
    auto changedDetail = Json::parse(changed.error().detail);
    EXPECT_EQ(changedDetail["state"], "changed");
    EXPECT_EQ(changedDetail["trustedFingerprint"], fingerprint);
    EXPECT_NE(changedDetail["fingerprint"], fingerprint);
    EXPECT_EQ(changed.error().message.rfind(
                  "TLS negotiation failed: Secure error: the certificate of 127.0.0.1:", 0),
              0u)
        << changed.error().message;
    // Now the fingerprint given is the right one for this server, unlike the row of A's before. It
    // is still refused, because a differing stored entry outweighs it.
    q.trustCertificate = changedDetail["fingerprint"].get<std::string>();
    auto stillRefused = openSession(q, env);
    ASSERT_FALSE(stillRefused.has_value());
    EXPECT_EQ(Json::parse(stillRefused.error().detail)["state"], "changed");

    // The global switch still lets a saved site that uses it in.
    q.acceptInvalidCerts = true;
    EXPECT_TRUE(openSession(q, env).has_value());
}

// Has a server of its own because the TLS version is set when the script starts, and the shared
// one runs without that flag.
TEST(FtpTls12, SessionReuseWithTls12) {
    Server server = startVsftpd({"--tls12"});
    ASSERT_TRUE(server.process->ok()) << server.process->error();
    auto opened = openSession(server.params, SshPaths{});
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    // Each pass opens one data connection for the upload and another for the download, so the
    // session has to be reused again and again on the same login.
    for (int i = 0; i < 3; ++i) {
        std::string path = "/pub/f" + std::to_string(i);
        // The lengths 1000, 1001 and 1002 differ, so a download that returned another pass's file
        // would not match.
        MemorySource source(pattern(1000 + i));
        auto up = (*opened)->upload(source, path, keepGoing);
        ASSERT_TRUE(up.has_value()) << up.error().message;
        MemorySink sink;
        auto down = (*opened)->download(path, sink, keepGoing);
        ASSERT_TRUE(down.has_value()) << down.error().message;
        EXPECT_EQ(sink.data, source.data);
    }
    auto listing = (*opened)->list("/pub");
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    // The exact list works only because this server is new and nothing else has been uploaded to
    // it.
    EXPECT_EQ(names(*listing), (std::vector<std::string>{"f0", "f1", "f2"}));
}

// A TLS data stream that ends in a bare TCP close (anyone on the path can
// forge one) must not pass for a complete file.
TEST(FtpTlsTruncation, DownloadWithoutCloseNotifyFails) {
    TempDir keys("vt-cut-keys");
    std::string cert = (keys.path() / "cert.pem").string(), key = (keys.path() / "key.pem").string();
    // Makes a throwaway key and certificate with the openssl command, which must be installed. Its
    // error output is dropped, so a failure shows only as a nonzero status.
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=cut -keyout " + key +
                       " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The clean pass comes first as the control: same server script, certificate and file. With it
    // passing, the failure in the second pass is down to the missing close_notify alone.
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "clean");
        std::vector<std::string> argv{test::sourcePath("tests/servers/ftp/cut_ftps.py"), "--cert", cert,
                                      "--key", key};
        if (cut) argv.push_back("--cut");
        // Made anew in each pass, since --cut is fixed for the life of the process.
        ServerProcess server(argv);
        ASSERT_TRUE(server.ok()) << server.error();
        ConnParams p;
        p.protocol = Protocol::Ftps;
        p.host = "127.0.0.1";
        p.port = server.port();
        p.user = "u";
        p.acceptInvalidCerts = true;
        auto opened = openSession(p, SshPaths{});
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        MemorySink sink;
        auto down = (*opened)->download("/f", sink, keepGoing);
        if (cut) {
            ASSERT_FALSE(down.has_value());
            // The text after the prefix is OpenSSL's own wording for a stream that ends without
            // close_notify, so it depends on the TLS library in use.
            EXPECT_EQ(down.error().message, "Secure error: unexpected eof while reading");
        } else {
            ASSERT_TRUE(down.has_value()) << down.error().message;
            EXPECT_EQ(sink.data, std::string(100000, 'x'));
        }
    }
}

}  // namespace
}  // namespace vt
