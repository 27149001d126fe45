// What the tools need to know of UTF-8 to show any bytes safely.
#pragma once

#include <cstddef>
#include <string_view>

namespace orbatune::tools {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// when it does not start with one (a stray continuation byte, an overlong
// form, a surrogate, beyond U+10FFFF, cut short, or `text` empty).
size_t utf8SequenceLength(std::string_view text);

}  // namespace orbatune::tools
