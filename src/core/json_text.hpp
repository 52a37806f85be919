#pragma once
// The text of a JSON value as the host sends it to the page: compact, keys in
// stored order, and with asciiOnly every character from U+007F up written as
// \uXXXX. Invalid UTF-8 in a text becomes U+FFFD. The bytes are exactly those
// of `value.dump(-1, ' ', asciiOnly, Json::error_handler_t::replace)`; other
// readers of the wire and the page's tests compare them, so that is the
// contract, not an approximation of it. It is here because that dump goes
// byte by byte, which for a listing of 100,000 entries is most of the reply.
#include <string>

#include "core/json.hpp"

namespace vt {

std::string jsonText(const Json& value, bool asciiOnly);

// The same text appended to `out`.
void appendJsonText(std::string& out, const Json& value, bool asciiOnly);

}  // namespace vt
