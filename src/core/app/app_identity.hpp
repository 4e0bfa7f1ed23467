/*
 * Fixed names the launcher shows and registers under: the build version, display name, application
 * identifier, main window label, start page and user agent.
 */
#pragma once

#include <string_view>

#include "build_config.hpp"

namespace razoriv {

inline constexpr std::string_view kVersion = RAZORIV_VERSION;
inline constexpr std::string_view kDisplayName = "Razoriv Launcher";
inline constexpr std::string_view kAppIdentifier = "com.razoriv.launcher";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kStartPage = "index.html";
inline constexpr std::string_view kUserAgent = "ZazivevAdizeroz/" RAZORIV_VERSION;

}  // namespace razoriv
