/*
 * Measures one UTF-8 sequence by letting the lead byte fix its length and the range of the second
 * byte, then checking the bytes that follow against those limits.
 */
#include "Utf8.h"

namespace orbatune::tools {

size_t utf8SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xbf;
    // 0xc0 and 0xc1 reach the final else, since they could only begin overlong two-byte forms.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) secondMin = 0xa0;  // shorter forms are overlong
        if (lead == 0xed) secondMax = 0x9f;  // beyond are surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) secondMin = 0x90;  // shorter forms are overlong
        if (lead == 0xf4) secondMax = 0x8f;  // beyond is past U+10FFFF
    } else {
        return 0;
    }
    // Must come before the reads below, which string_view does not bounds-check: e2 82 has 2 bytes
    // of 3 and gives 0.
    if (text.size() < length) return 0;
    if (byte(1) < secondMin || byte(1) > secondMax) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    }
    return length;
}

}  // namespace orbatune::tools
