// With no Secret Service reachable, every keychain operation says so in the
// words the user reads, and nothing hangs waiting for one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "sites/password_store.hpp"

namespace vt {
namespace {

TEST(NoKeychain, EveryOperationReportsTheStoreAsUnreachable) {
    // Set before the first keychain call of this process, which is the one
    // that connects to the bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vintrel-test-bus", 1);
    const std::string reason =
        "Couldn't access platform secure storage: Could not connect: No such file or directory";

    auto read = readSitePassword("a1");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Could not read the saved password from the system keychain: " + reason);

    auto has = hasSitePassword("a1");
    ASSERT_FALSE(has);
    EXPECT_EQ(has.error().message, read.error().message);

    auto set = setSitePassword("a1", "pw");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, "Could not save the password in the system keychain: " + reason);

    auto removed = removeSitePassword("a1");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message,
              "Could not remove the saved password from the system keychain: " + reason);
}

}  // namespace
}  // namespace vt
