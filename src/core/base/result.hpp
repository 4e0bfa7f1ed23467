#pragma once

#include <expected>
#include <string>

namespace razoriv {

// Failures travel as the exact human-readable text the page shows.
template <typename T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace razoriv
