#include "sites/site_passwords.hpp"

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <string>

#include "platform/keychain.hpp"
#include "sites/password_store.hpp"

namespace vt {

namespace {

// The credential-store limits of the product's home platform (generic
// credentials), kept on every platform so an entry that works on one works on
// all and the refusal reads the same everywhere.
constexpr std::size_t kMaxUserBytes = 513;
constexpr std::size_t kMaxTargetBytes = 32767;
constexpr std::size_t kMaxPasswordUtf16Bytes = 2560;  // 1280 UTF-16 code units

constexpr const char* kSaveFailed = "Could not save the password in the system keychain: ";
constexpr const char* kReadFailed = "Could not read the saved password from the system keychain: ";
constexpr const char* kRemoveFailed = "Could not remove the saved password from the system keychain: ";

std::string tooLong(std::string_view item, std::size_t limit) {
    return "Attribute '" + std::string(item) + "' is longer than platform limit of " + std::to_string(limit) +
           " chars";
}

std::string account(std::string_view siteId) { return "site:" + std::string(siteId); }

// Code units of the text in UTF-16: one per code point, two above U+FFFF
// (the four-byte UTF-8 sequences).
std::size_t utf16Units(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;  // lead byte: one code point
        if (c >= 0xF0) ++units;           // outside the BMP: a surrogate pair
    }
    return units;
}

bool isNotFound(const Error& error) { return error.is(ErrorCode::NoEntry); }

}  // namespace

void wipe(std::string& secret) {
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

std::string entryLimitError(std::string_view service, std::string_view siteId) {
    std::string user = account(siteId);
    if (user.size() > kMaxUserBytes) return tooLong("user", kMaxUserBytes);
    // The target is "user.service"; it can never be empty here.
    if (user.size() + 1 + service.size() > kMaxTargetBytes) return tooLong("target", kMaxTargetBytes);
    return {};
}

std::string passwordLimitError(std::string_view password) {
    if (utf16Units(password) * 2 > kMaxPasswordUtf16Bytes)
        return tooLong("password encoded as UTF-16", kMaxPasswordUtf16Bytes);
    return {};
}

Status setSitePassword(const std::string& siteId, const std::string& password) {
    if (auto e = entryLimitError(kKeychainService, siteId); !e.empty()) return fail(e);
    if (auto e = passwordLimitError(password); !e.empty()) return fail(kSaveFailed + e);
    auto stored = platform::keychainSet(kKeychainService, account(siteId), password);
    if (!stored) return fail(kSaveFailed + stored.error().message);
    return {};
}

Result<std::optional<std::string>> readSitePassword(const std::string& siteId) {
    if (auto e = entryLimitError(kKeychainService, siteId); !e.empty()) return fail(e);
    auto current = platform::keychainGet(kKeychainService, account(siteId));
    if (current) return std::optional<std::string>(std::move(*current));
    if (!isNotFound(current.error())) return fail(kReadFailed + current.error().message);

    if (auto e = entryLimitError(kLegacyKeychainService, siteId); !e.empty()) return fail(e);
    auto legacy = platform::keychainGet(kLegacyKeychainService, account(siteId));
    if (!legacy) return std::optional<std::string>();  // any failure here means: nothing saved

    // Move the password to the current label; the legacy entry goes only
    // once the copy is stored, so a failed write loses nothing.
    if (auto e = entryLimitError(kKeychainService, siteId); !e.empty()) {
        wipe(*legacy);
        return fail(e);
    }
    if (passwordLimitError(*legacy).empty() &&
        platform::keychainSet(kKeychainService, account(siteId), *legacy))
        (void)platform::keychainDelete(kLegacyKeychainService, account(siteId));
    return std::optional<std::string>(std::move(*legacy));
}

Result<bool> hasSitePassword(const std::string& siteId) {
    auto read = readSitePassword(siteId);
    if (!read) return fail(read.error());
    bool found = read->has_value();
    if (found) wipe(**read);
    return found;
}

Status removeSitePassword(const std::string& siteId) {
    if (entryLimitError(kLegacyKeychainService, siteId).empty())
        (void)platform::keychainDelete(kLegacyKeychainService, account(siteId));
    if (auto e = entryLimitError(kKeychainService, siteId); !e.empty()) return fail(e);
    auto removed = platform::keychainDelete(kKeychainService, account(siteId));
    if (!removed && !isNotFound(removed.error())) return fail(kRemoveFailed + removed.error().message);
    return {};
}

}  // namespace vt
