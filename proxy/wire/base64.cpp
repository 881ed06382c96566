/*
 * Encodes bytes as Base64. Each full group of three bytes becomes four alphabet characters, taken
 * six bits at a time from the top, and a final one or two bytes are padded with "=".
 */
#include "wire/base64.h"

#include <cstdint>

namespace tavonix::proxy {

std::string base64Encode(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // Room for four characters per started group of three: 5 bytes reserve 8.
    encoded.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        encoded += kAlphabet[(group >> 18) & 63];
        encoded += kAlphabet[(group >> 12) & 63];
        encoded += kAlphabet[(group >> 6) & 63];
        encoded += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Example: "Ma" (0x4D, 0x61) makes the group 0x4D6100 and encodes as "TWE="; a single
        // leftover byte gives two characters and "==".
        std::uint32_t group = std::uint8_t(bytes[i]) << 16;
        if (rest == 2)
            group |= std::uint8_t(bytes[i + 1]) << 8;
        encoded += kAlphabet[(group >> 18) & 63];
        encoded += kAlphabet[(group >> 12) & 63];
        encoded += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        encoded += '=';
    }
    return encoded;
}

}  // namespace tavonix::proxy
