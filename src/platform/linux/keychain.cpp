// The keychain on Linux: the Secret Service (gnome-keyring, KWallet, ...)
// through libsecret. One item per entry, found by its `service` and
// `account` attributes alone.
#include "platform/keychain.hpp"

#include <libsecret/secret.h>

#include <string_view>

namespace vt::platform {

namespace {

// Items are matched on the two attributes only, whatever schema name they
// were stored with, so an entry made by another tool (for example
// `secret-tool store service "Vintrel FTP" account site:ID`) is found.
constexpr const char* kSchemaName = "app.vintrel.ftp.Password";

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema x{};
        x.name = kSchemaName;
        x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return &s;
}

constexpr const char* kUnreachable = "Couldn't access platform secure storage: ";

struct ErrorGuard {
    GError* e = nullptr;
    ~ErrorGuard() {
        if (e) g_error_free(e);
    }
};

// The store could not be reached at all (no session bus, no Secret Service
// on it, a collection left locked) versus anything else it reported.
std::string storeError(const GError* e) {
    std::string reason = e && e->message ? e->message : "unknown error";
    bool unreachable =
        !e || e->domain == G_IO_ERROR ||
        (e->domain == G_DBUS_ERROR &&
         (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          e->code == G_DBUS_ERROR_NO_SERVER || e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
          e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || e->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
          e->code == G_DBUS_ERROR_DISCONNECTED || e->code == G_DBUS_ERROR_TIMEOUT ||
          e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_ACCESS_DENIED)) ||
        (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED);
    return (unreachable ? kUnreachable : "Platform secure storage failure: ") + reason;
}

// g_utf8_validate refuses NUL bytes, which are valid UTF-8 and may be part
// of a password; check the text between them.
bool isUtf8(std::string_view s) {
    for (;;) {
        std::size_t nul = s.find('\0');
        std::string_view part = s.substr(0, nul);
        if (!g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr)) return false;
        if (nul == std::string_view::npos) return true;
        s.remove_prefix(nul + 1);
    }
}

// Every item with the entry's service and account, whatever its schema, in
// the order the Secret Service returns them. Locked items are included, after
// libsecret has asked the user to unlock them (when `unlock`), so a locked
// keyring is told apart from a missing entry.
struct Items {
    GList* list = nullptr;
    ~Items() { g_list_free_full(list, g_object_unref); }
};

Status findItems(const std::string& service, const std::string& account, bool unlock, bool loadSecrets,
                 Items& out) {
    GHashTable* attrs =
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
    int flags = SECRET_SEARCH_ALL | (unlock ? SECRET_SEARCH_UNLOCK : 0) |
                (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    ErrorGuard err;
    out.list = secret_service_search_sync(nullptr, schema(), attrs, static_cast<SecretSearchFlags>(flags),
                                          nullptr, &err.e);
    g_hash_table_unref(attrs);
    if (err.e) return fail(storeError(err.e));
    return {};
}

// Storing replaces only an item with exactly the same attributes, and the
// schema name is one of them; an entry another tool wrote for the same
// service and account would survive beside ours and might be the one a later
// read finds. Drop such leftovers once ours is safely stored.
void removeForeignDuplicates(const std::string& service, const std::string& account) {
    Items items;
    if (!findItems(service, account, false, false, items)) return;
    for (GList* l = items.list; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        GHashTable* itemAttrs = secret_item_get_attributes(item);
        auto* name = static_cast<const char*>(g_hash_table_lookup(itemAttrs, "xdg:schema"));
        if (!name || std::string_view(name) != kSchemaName)
            (void)secret_item_delete_sync(item, nullptr, nullptr);
        g_hash_table_unref(itemAttrs);
    }
}

}  // namespace

Status keychainSet(const std::string& service, const std::string& account, const std::string& secret) {
    // The length is explicit: a password may hold any character, NUL included.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = account + "." + service;
    ErrorGuard err;
    // Stored in the default collection ("login"), replacing an item with the
    // same attributes. libsecret keeps the value in memory it wipes on free.
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    nullptr, &err.e, "service", service.c_str(), "account",
                                                    account.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok) return fail(storeError(err.e));
    removeForeignDuplicates(service, account);
    return {};
}

Result<std::string> keychainGet(const std::string& service, const std::string& account) {
    Items items;
    if (auto st = findItems(service, account, true, true, items); !st) return fail(st.error());
    bool locked = false;
    for (GList* l = items.list; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
        if (!value) {
            locked = locked || secret_item_get_locked(item);
            continue;
        }
        gsize len = 0;
        const gchar* data = secret_value_get(value, &len);
        std::string_view bytes(data ? data : "", data ? len : 0);
        Result<std::string> out =
            isUtf8(bytes) ? Result<std::string>(std::string(bytes)) : fail("Data is not UTF-8 encoded");
        secret_value_unref(value);  // wiped on release
        return out;
    }
    if (locked) return fail(std::string(kUnreachable) + "Cannot read an item in a locked collection");
    return fail(kNoEntry);
}

Status keychainDelete(const std::string& service, const std::string& account) {
    Items items;
    if (auto st = findItems(service, account, true, false, items); !st) return st;
    if (!items.list) return fail(kNoEntry);
    Status result;
    for (GList* l = items.list; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        ErrorGuard err;
        if (secret_item_get_locked(item)) {
            result = fail(std::string(kUnreachable) + "Cannot delete an item in a locked collection");
        } else if (!secret_item_delete_sync(item, nullptr, &err.e) && result) {
            result = fail(storeError(err.e));
        }
    }
    return result;
}

}  // namespace vt::platform
