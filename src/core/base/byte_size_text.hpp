#pragma once

#include <cstdint>
#include <string>

namespace razoriv {

// A size as a person reads it: "512 bytes" below 1 KiB, else one decimal
// and a binary unit ("1.0 KiB", "3.5 MiB", "1.0 GiB", up to EiB).
std::string byte_size_text(std::uint64_t bytes);

}  // namespace razoriv
