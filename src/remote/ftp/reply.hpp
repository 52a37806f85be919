#pragma once
// FTP replies (RFC 959 section 4.2): reading them off the control connection,
// and the few reply texts whose contents we use (257, 227, 229, 213).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/utf8.hpp"

namespace vt::ftp {

inline constexpr const char* kInvalidSyntax = "Response contains an invalid syntax";
// One reply line and one whole reply may not grow past these; a server that
// streams garbage without line ends would otherwise fill the memory.
inline constexpr std::size_t kMaxReplyLine = 16 * 1024;
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

struct Reply {
    int code = 0;
    std::string raw;  // every line exactly as received, line ends included
    // The reply decoded as UTF-8 with invalid sequences replaced by U+FFFD.
    std::string text() const;
};

// The next line without its "\n"; nullopt at the end of the stream.
using LineSource = std::function<Result<std::optional<std::string>>()>;

// Reads one complete reply: a single line "ddd text", or a multi-line reply
// from "ddd-" to the first line that starts with the same code and a blank.
Result<Reply> readReply(const LineSource& next);

// "Invalid response: [ddd] <the whole reply>".
std::string invalidResponse(const Reply& r);

// The directory named in a 257 reply: the text between the first double
// quote and its closing quote, with doubled quotes ("") standing for one.
Result<std::string> parsePwdReply(const Reply& r);

// The port of a 227 "Entering Passive Mode (h1,h2,h3,h4,p1,p2)" reply. The
// address itself is ignored by the caller (the data connection goes to the
// control connection's peer) but must still be well formed.
// Failures: "Invalid address: {}".
Result<std::uint16_t> parsePasvReply(const std::string& text);
// The port of a 229 "Entering Extended Passive Mode (|||port|)" reply (RFC 2428).
Result<std::uint16_t> parseEpsvReply(const std::string& text);

// The size in a 213 reply: the reply must end in blanks, digits and optional
// blanks.
std::optional<std::uint64_t> parseSizeReply(const std::string& text);

// A CR or LF would end the command line early and let the rest run as a
// second command on the control connection; a NUL is cut off by some servers
// and changes the path. Commands carrying one are never sent.
bool hasLineBreak(std::string_view s);
inline constexpr const char* kLineBreakInCommand = "FTP command must not contain CR or LF";

}  // namespace vt::ftp
