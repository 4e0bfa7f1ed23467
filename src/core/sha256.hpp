#pragma once

#include <span>
#include <string>

namespace razoriv {

// Lower-case hexadecimal SHA-256 of the bytes (OpenSSL); empty if OpenSSL
// fails.
std::string sha256_hex(std::span<const unsigned char> bytes);

}  // namespace razoriv
