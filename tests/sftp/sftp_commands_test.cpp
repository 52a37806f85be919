// Every remote command and both transfer directions over a real sshd.
#include <pwd.h>
#include <unistd.h>

#include <numeric>

#include "sftp_env.hpp"

namespace vt::test {
namespace {

// Fixture for the command tests: each test starts with a logged-in session and a work folder of
// its own. The server runs on this machine, so a remote path is also a local one, and a test can
// prepare or check files directly, without going through the session under test. The session is
// declared after the folder and is therefore destroyed before it.
class Commands : public SshdTest {
protected:
    void SetUp() override {
        SshdTest::SetUp();
        s = session();
        // A fatal failure here makes GoogleTest skip the test body, so the tests use the session
        // without checking it again.
        ASSERT_TRUE(s);
    }
    std::string at(const std::string& name) const { return work.str() + "/" + name; }

    TempDir work{"vt-sftp-work"};
    std::unique_ptr<RemoteSession> s;
};

TEST_F(Commands, CurrentDirAndDotAreTheHomeFolder) {
    // Taken from the account database, not from HOME, because sshd starts a session in the
    // account's own folder.
    const std::string homeDir = getpwuid(getuid())->pw_dir;
    auto cwd = s->currentDir();
    ASSERT_TRUE(cwd) << cwd.error().message;
    EXPECT_EQ(*cwd, homeDir);
    auto l = s->list(".");
    ASSERT_TRUE(l) << l.error().message;
    EXPECT_EQ(l->path, homeDir);
    EXPECT_EQ(l->parent, remoteParent(homeDir));
}

TEST_F(Commands, ListingIsCanonicalSortedAndTyped) {
    writeFile(work.path() / "b", "bb");
    writeFile(work.path() / "A", "a");
    std::filesystem::create_directory(work.path() / "Z");
    std::filesystem::create_symlink("b", work.path() / "c");
    // The detour through Z and the trailing slash must both vanish from the reported path. Z has
    // to exist for the server to resolve it.
    auto l = s->list(work.str() + "/Z/../");
    ASSERT_TRUE(l) << l.error().message;
    EXPECT_EQ(l->path, work.str());
    EXPECT_EQ(l->parent, "/tmp");
    std::vector<std::string> names;
    for (const auto& e : l->entries) names.push_back(e.name);
    // Z comes first because folders precede everything else; by name alone A would lead. The index
    // checks below rely on this order.
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "A", "b", "c"}));
    const auto& z = l->entries[0];
    EXPECT_EQ(z.kind, EntryKind::Dir);
    EXPECT_EQ(z.size, 0u);
    EXPECT_EQ(z.path, at("Z"));
    EXPECT_EQ(l->entries[2].kind, EntryKind::File);
    EXPECT_EQ(l->entries[2].size, 2u);
    // The time is in milliseconds: a value in seconds would be a thousand times smaller and fail,
    // as would a missing one, which counts as 0.
    EXPECT_GT(l->entries[2].modified.value_or(0), 1'600'000'000'000);
    EXPECT_EQ(l->entries[3].kind, EntryKind::Link);  // not followed

    // An empty folder gives a successful listing with no entries, so "." and ".." are left out.
    auto empty = s->list(at("Z"));
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->entries.empty());
}

TEST_F(Commands, ChangesAndTheirFailureTexts) {
    using namespace std::string_literals;
    ASSERT_TRUE(s->makeDir(at("d")));
    EXPECT_TRUE(std::filesystem::is_directory(work.path() / "d"));
    // The protocol's general failure code covers both an existing folder and, below, one that is
    // not empty, hence the same text.
    EXPECT_EQ(s->makeDir(at("d")).error().message, "[SFTP(4)] failure");
    writeFile(work.path() / "d" / "f", "x");
    EXPECT_EQ(s->removeDir(at("d")).error().message, "[SFTP(4)] failure");  // not empty

    // Moving f out also empties d, which is what lets removeDir succeed at the end of this block.
    ASSERT_TRUE(s->rename(at("d/f"), at("g")));
    EXPECT_EQ(readFile(work.path() / "g"), "x");
    // An existing target is replaced, although SFTP version 3 has no
    // overwrite flag and OpenSSH refuses a plain rename onto it.
    writeFile(work.path() / "h", "old");
    ASSERT_TRUE(s->rename(at("g"), at("h")));
    EXPECT_EQ(readFile(work.path() / "h"), "x");
    EXPECT_FALSE(std::filesystem::exists(work.path() / "g"));
    // A folder is not put in place of a file.
    ASSERT_TRUE(s->makeDir(at("g")));
    EXPECT_EQ(s->rename(at("g"), at("h")).error().message, "[SFTP(4)] failure");
    // The refused rename must leave the target as it was, so the old file may not be given up
    // before the replacement is known to work.
    EXPECT_EQ(readFile(work.path() / "h"), "x");
    ASSERT_TRUE(s->removeDir(at("d")));

    // The calls run while the array is being filled, in the order written; the loop below only
    // compares their texts.
    struct Missing {
        const char* name;
        Status result;
        std::string text;
    } missing[] = {
        {"remove", s->removeFile(at("none")), "[SFTP(2)] no such file"},
        {"remove dir", s->removeDir(at("none")), "[SFTP(2)] no such file"},
        {"rename", s->rename(at("none"), at("other")), "[SFTP(2)] no such file"},
        {"make dir below nothing", s->makeDir(at("none/sub")), "[SFTP(2)] no such file"},
    };
    for (const auto& m : missing) EXPECT_EQ(m.result.error().message, m.text) << m.name;
    // Listing and download put the path before the server's text, unlike the plain commands above.
    EXPECT_EQ(s->list(at("none")).error().message, at("none") + ": [SFTP(2)] no such file");
    VectorSink sink;
    EXPECT_EQ(s->download(at("none"), sink, {}).error().message, at("none") + ": [SFTP(2)] no such file");
    // A failed size query has no error text, just an empty result.
    EXPECT_EQ(s->fileSize(at("none")), std::nullopt);
    EXPECT_EQ(s->fileSize(at("h")), 1u);

    // A zero byte would cut the path short on the server: refused up front.
    const std::string nul =
        "[Session(-34)] provided data contained a nul byte and could not be used as as string";
    // The s suffix keeps the zero byte and the x after it. A plain literal would end at "h", and
    // this call would delete the real file.
    EXPECT_EQ(s->removeFile(at("h\0x"s)).error().message, nul);
    EXPECT_EQ(s->list(at("h\0x"s)).error().message, at("h\0x"s) + ": " + nul);
    EXPECT_EQ(s->fileSize(at("h\0x"s)), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(work.path() / "h"));
    EXPECT_TRUE(s->isAlive());
}

TEST_F(Commands, RemoveTreeDeletesLinksNotTheirTargets) {
    std::filesystem::create_directories(work.path() / "t" / "sub" / "deeper");
    writeFile(work.path() / "t" / "sub" / "deeper" / "f", "1");
    writeFile(work.path() / "t" / "g", "2");
    std::filesystem::create_directory(work.path() / "outside");
    writeFile(work.path() / "outside" / "keep", "3");
    // The link leads out of the tree. Following it would delete "keep", so the link itself has to
    // be removed as an entry.
    std::filesystem::create_directory_symlink(work.path() / "outside", work.path() / "t" / "link");
    ASSERT_TRUE(s->removeTree(at("t")));
    EXPECT_FALSE(std::filesystem::exists(work.path() / "t"));
    EXPECT_EQ(readFile(work.path() / "outside" / "keep"), "3");
    EXPECT_EQ(s->removeTree(at("t")).error().message, at("t") + ": [SFTP(2)] no such file");
}

TEST_F(Commands, TransfersRoundTripInChunksOfAtMost64KiB) {
    struct Case {
        const char* name;
        std::size_t size;
        // In the last case neither 10000 nor 65536 divides the size: 9449529 bytes are 144 full
        // chunks and 12345 bytes more, so both source and transfer end on a partial piece.
        std::size_t sourceStep;  // how much the source hands out per read
    } cases[] = {
        {"empty", 0, 65536},
        {"one byte", 1, 65536},
        {"exactly one chunk", 65536, 65536},
        {"several windows, odd source reads", 9 * 1024 * 1024 + 12345, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = randomBytes(c.size, static_cast<unsigned>(c.size));
        StringSource source(data);
        source.step = c.sourceStep;
        std::vector<std::uint64_t> up;
        auto put = s->upload(source, at("file"), [&](std::uint64_t n) {
            up.push_back(n);
            return true;
        });
        ASSERT_TRUE(put) << put.error().message;
        ASSERT_EQ(readFile(work.path() / "file"), data);
        // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
        EXPECT_EQ(std::accumulate(up.begin(), up.end(), std::uint64_t{0}), c.size);
        EXPECT_EQ(up.empty(), c.size == 0);  // an empty upload reports no progress

        VectorSink sink;
        std::vector<std::uint64_t> down;
        auto get = s->download(at("file"), sink, [&](std::uint64_t n) {
            down.push_back(n);
            return true;
        });
        ASSERT_TRUE(get) << get.error().message;
        // Compared as a bool so that a mismatch does not print megabytes of random bytes.
        EXPECT_TRUE(sink.data == data);
        // Progress is reported once per write to the sink, with the size of that write.
        EXPECT_EQ(down.size(), sink.chunks.size());
        for (std::size_t i = 0; i < down.size(); ++i) {
            EXPECT_LE(down[i], 65536u);
            EXPECT_EQ(down[i], sink.chunks[i]);
        }
    }
}

TEST_F(Commands, CancelledTransfers) {
    const std::string data = randomBytes(8 * 1024 * 1024);
    writeFile(work.path() / "big", data);

    // Cancelled on its first chunk, a download has written exactly one.
    VectorSink sink;
    int calls = 0;
    // The first call makes calls 1, and 1 < 1 is false, which asks for the cancel.
    auto get = s->download(at("big"), sink, [&](std::uint64_t) { return ++calls < 1; });
    EXPECT_EQ(get.error().message, "Cancelled");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.chunks.size(), 1u);
    // Whatever reached the sink must be the start of the file, in order.
    EXPECT_EQ(sink.data, data.substr(0, sink.data.size()));

    // Cancelled in the middle of a full window of writes: the partial
    // remote file is removed.
    StringSource source(data);
    calls = 0;
    // Nineteen calls return true and the twentieth false; the count below shows that no call
    // follows the cancel.
    auto put = s->upload(source, at("partial"), [&](std::uint64_t) { return ++calls < 20; });
    EXPECT_EQ(put.error().message, "Cancelled");
    EXPECT_EQ(calls, 20);
    EXPECT_FALSE(std::filesystem::exists(work.path() / "partial"));

    // The session is still good for the next transfer.
    VectorSink again;
    ASSERT_TRUE(s->download(at("big"), again, {}));
    EXPECT_TRUE(again.data == data);

    // Answers to the reads a cancelled download left in flight do not
    // confuse a replacing rename that follows on the same channel.
    VectorSink first;
    EXPECT_EQ(s->download(at("big"), first, [](std::uint64_t) { return false; }).error().message,
              "Cancelled");
    writeFile(work.path() / "small", "small");
    ASSERT_TRUE(s->rename(at("small"), at("big")));
    EXPECT_EQ(readFile(work.path() / "big"), "small");
    // One entry is left, "big": the rename removed "small", and no partial upload remains.
    EXPECT_EQ(s->list(work.str())->entries.size(), 1u);
}

TEST_F(Commands, OpenSessionPicksSftpForTheProtocol) {
    // Uses the same paths as the session from SetUp, which stays open, so two sessions are
    // compared side by side.
    auto viaOpen = openSession(keyParams(), paths);
    ASSERT_TRUE(viaOpen) << viaOpen.error().message;
    EXPECT_EQ((*viaOpen)->currentDir(), s->currentDir());
}

TEST_F(Commands, CloseSaysGoodbyeAndEndsTheSession) {
    s->close();
    EXPECT_FALSE(s->isAlive());
    // A command after close returns an error.
    EXPECT_FALSE(s->currentDir());
    EXPECT_EQ(s->welcome(), std::nullopt);  // sshd here sends no banner
}

}  // namespace
}  // namespace vt::test
