#pragma once

#include <filesystem>
#include <string>

namespace razoriv {

// The program that runs the game client: a private Java runtime shipped
// beside the launcher executable when one is there, else the bare "java",
// which the process start looks up on PATH. The choice is reported on
// standard error. Nothing is cached, so a runtime added while the launcher
// runs is used at the next launch.
std::string find_java_executable();

// The same search from a given launcher directory, so the layouts can be
// tried without moving the test binary.
std::string find_java_executable_in(const std::filesystem::path& launcher_dir);

}  // namespace razoriv
