#pragma once
// Standard base64 with padding, on OpenSSL's encoder and decoder.
// Header-only: the caller links OpenSSL::Crypto (every user already does for
// its digests).
#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

namespace cv {

inline std::string base64_encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Strict standard base64: whole quanta, padding only at the end, no white
// space, and the text must be the canonical encoding of what it decodes to.
inline std::optional<std::string> base64_decode(std::string_view text) {
    auto alphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    };
    if (text.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    for (size_t i = 0; i + pad < text.size(); ++i)
        if (!alphabet(text[i])) return std::nullopt;
    if (text.empty()) return std::string();
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0 || static_cast<size_t>(n) < pad) return std::nullopt;
    out.resize(static_cast<size_t>(n) - pad);
    // Bits a padded quantum leaves unused must be zero.
    if (base64_encode(out) != text) return std::nullopt;
    return out;
}

}  // namespace cv
