// Strict parsing of the numbers people type on a command line.
//
// Nothing is truncated or guessed: "12abc", " 12", "" and "99999999999" are
// refused with a message that says why, never read as 12 or as a wrapped value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbatune::tools {

// A signed 32-bit number: an optional '-', then decimal digits, or "0x"/"0X"
// and hexadecimal digits. Leading zeros are decimal, not octal ("010" is 10).
// On failure returns nothing and, when `error` is not null, sets it to a
// one-line reason that quotes `text`.
std::optional<int32_t> parseInt32(std::string_view text, std::string* error);

// As parseInt32, and also refused unless `minimum <= value <= maximum`.
std::optional<int32_t> parseInt32InRange(std::string_view text, int32_t minimum, int32_t maximum,
                                         std::string* error);

// The longest duration parseSeconds accepts: one day.
inline constexpr std::chrono::milliseconds kMaxSeconds = std::chrono::hours(24);

// A duration in seconds: decimal digits with at most three decimals ("2",
// "0.25"), no sign, at most kMaxSeconds.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text, std::string* error);

}  // namespace orbatune::tools
