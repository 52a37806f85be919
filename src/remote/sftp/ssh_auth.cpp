/*
 * Logs a user in on an SSH session and turns a failure into text for the caller. authenticate
 * picks one route: a key path that is not blank wins, then a non-empty password, and the agent is
 * used when both are missing. The password route can make two attempts, the second through a
 * callback that reaches the password by way of the session's abstract pointer. Whichever route
 * ran, success is reported only once libssh2 itself marks the session as authenticated.
 */
#include "remote/sftp/ssh_auth.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "remote/sftp/ssh_error.hpp"

namespace vt::sftp {

namespace {

std::string trim(const std::string& s) {
    // Both positions are inclusive, hence the + 1: " ab " gives b = 1 and e = 2, so two characters
    // are kept.
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

// libssh2 hands the session's abstract pointer to the keyboard-interactive
// callback; it points at the password for the duration of the attempt.
void answerEveryPrompt(const char*, int, const char*, int, int numPrompts,
                       const LIBSSH2_USERAUTH_KBDINT_PROMPT*, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                       void** abstract) {
    const auto* password = static_cast<const std::string*>(*abstract);
    // The prompt texts are ignored, so two prompts both get the same password.
    for (int i = 0; i < numPrompts; ++i) {
        // libssh2 frees each answer with its default allocator, free().
        auto* text = static_cast<char*>(std::malloc(password ? password->size() + 1 : 1));
        std::size_t len = 0;
        if (text && password) {
            std::memcpy(text, password->data(), password->size());
            len = password->size();
        }
        // The terminator has room but is not counted: "abc" takes 4 bytes and reports length 3. If
        // malloc fails, the answer is null with length 0.
        if (text) text[len] = '\0';
        responses[i].text = text;
        responses[i].length = text ? static_cast<unsigned int>(len) : 0;
    }
}

Status passwordLogin(LIBSSH2_SESSION* session, const std::string& user, const std::string& password) {
    // Any non-zero result, not just an unsupported method, leads on to keyboard-interactive, and
    // the error returned is then the one read after that second attempt.
    if (libssh2_userauth_password_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                     password.data(), static_cast<unsigned>(password.size()), nullptr) == 0)
        return {};
    // Servers that take passwords only through PAM's conversation offer
    // keyboard-interactive instead of "password" (RFC 4256).
    void** abstract = libssh2_session_abstract(session);
    // Put back straight after the call, so the session does not keep a pointer to a string owned
    // by the caller.
    void* saved = *abstract;
    *abstract = const_cast<std::string*>(&password);
    int rc = libssh2_userauth_keyboard_interactive_ex(session, user.data(),
                                                      static_cast<unsigned>(user.size()), answerEveryPrompt);
    *abstract = saved;
    if (rc != 0) return fail("Login failed: " + sessionErrorText(session));
    return {};
}

Status agentLogin(LIBSSH2_SESSION* session, const std::string& user) {
    auto failed = [](const std::string& why) {
        return fail("No password or key file given, and SSH agent login failed: " + why);
    };
    // The deleter runs on every return below. Each error text is built as a string before that, so
    // the cleanup cannot change it.
    std::unique_ptr<LIBSSH2_AGENT, void (*)(LIBSSH2_AGENT*)> agent(libssh2_agent_init(session),
                                                                   [](LIBSSH2_AGENT* a) {
                                                                       libssh2_agent_disconnect(a);
                                                                       libssh2_agent_free(a);
                                                                   });
    if (!agent) return failed(sessionErrorText(session));
    if (libssh2_agent_connect(agent.get()) != 0) return failed(sessionErrorText(session));
    if (libssh2_agent_list_identities(agent.get()) != 0) return failed(sessionErrorText(session));
    libssh2_agent_publickey* identity = nullptr;
    // A null previous entry asks for the first identity, the only one tried even if the agent
    // holds several. The agent handle owns it, so it must not outlive that handle.
    int rc = libssh2_agent_get_identity(agent.get(), &identity, nullptr);
    if (rc < 0) return failed(sessionErrorText(session));
    // A result of 1 means the list has ended, which is no libssh2 error, so the text is made here.
    if (rc == 1 || !identity)
        return failed(sessionText(LIBSSH2_ERROR_INVAL, "no identities found in the ssh agent"));
    if (libssh2_agent_userauth(agent.get(), user.c_str(), identity) != 0)
        return failed(sessionErrorText(session));
    return {};
}

}  // namespace

std::string expandKeyPath(const std::string& path, const std::optional<std::string>& homeDir) {
    // "~/.ssh/id" with home "/home/u" becomes "/home/u/.ssh/id"; "~bob/id" stays as it is.
    if (path.size() > 1 && homeDir && (path.starts_with("~/") || path.starts_with("~\\")))
        return (std::filesystem::path(*homeDir) / path.substr(2)).string();
    return path;
}

Status authenticate(LIBSSH2_SESSION* session, const std::string& user, const ConnParams& params,
                    const std::optional<std::string>& homeDir) {
    Status done;
    // Trimming only decides whether the field counts as filled in; the path is used with its
    // spaces.
    if (params.keyPath && !trim(*params.keyPath).empty()) {
        std::string key = expandKeyPath(*params.keyPath, homeDir);
        // With a key file, the password field serves as its pass phrase.
        const char* passphrase = params.password.empty() ? nullptr : params.password.c_str();
        // No public-key file: libssh2 derives the public half from the private key.
        if (libssh2_userauth_publickey_fromfile_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                                   nullptr, key.c_str(), passphrase) != 0)
            return fail("Key login failed (" + key + "): " + sessionErrorText(session));
    } else if (!params.password.empty()) {
        done = passwordLogin(session, user, params.password);
    } else {
        done = agentLogin(session, user);
    }
    // The key route leaves this at its default, which counts as success.
    if (!done) return done;
    if (!libssh2_userauth_authenticated(session)) return fail("Login failed");
    return {};
}

}  // namespace vt::sftp
