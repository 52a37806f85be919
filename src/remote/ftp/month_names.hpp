#pragma once
// Month names as servers print them in listing dates: "ls -l" follows the
// server's locale, so besides English there are "Mai", "Okt", "déc.",
// "mars", "maj" and the like.
#include <optional>
#include <string_view>

namespace vt::ftp {

// The month (1 to 12) of a name, full or abbreviated, in English or one of
// the common European languages; any case for ASCII and Latin-1 letters, with
// or without accents, with or without a trailing dot. nullopt for anything
// else.
std::optional<unsigned> monthFromName(std::string_view word);

}  // namespace vt::ftp
