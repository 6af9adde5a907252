#pragma once
// Standard base64 with padding, on OpenSSL's encoder. Header-only: the
// caller links OpenSSL::Crypto (every user already does for its digests).
#include <openssl/evp.h>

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

}  // namespace cv
