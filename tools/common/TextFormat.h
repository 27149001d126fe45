// How the tools show values to a person: in log lines, dumps and the
// client's text output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbatune::tools {

// `text` in double quotes, with '"', '\\', control bytes and bytes that are
// not UTF-8 escaped C-style ("\n", "\x80"), so that whatever a client sent
// shows on one line and cannot drive the terminal.
std::string quoteText(std::string_view text);

// `text` as it is when it is one word of printable ASCII without quotes or
// backslashes (a hash, a name), else quoteText(text).
std::string showWord(std::string_view text);

// "[1, -2, 3]"; beyond `maxShown` elements, "[1, 2, ... 98 more]".
std::string formatIntList(const std::vector<int32_t>& values, size_t maxShown = SIZE_MAX);

// "1 key", "2 keys": `count` with the noun in the number it takes.
std::string countOf(size_t count, std::string_view one, std::string_view many);

// "2", "0.25": a duration in seconds, as it is typed on a command line.
std::string formatSeconds(std::chrono::milliseconds duration);

}  // namespace orbatune::tools
