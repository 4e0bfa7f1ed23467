#pragma once

// Cache archives made on the spot by tests/data/make_cache_zip.py (Python's
// zipfile, the zstd tool and the zip tool), so each test shows its archive.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "test_env.hpp"

namespace razoriv::test {

// The bytes of an archive built from `spec` (see the script for its form).
inline std::string make_cache_zip(const nlohmann::json& spec) {
  TempDir work;
  const auto spec_file = work.path() / "spec.json";
  const auto zip_file = work.path() / "archive.zip";
  spit(spec_file, spec.dump());
  const std::string command = "python3 '" RAZORIV_TEST_DATA "/make_cache_zip.py' '" + zip_file.string() + "' < '" +
                              spec_file.string() + "'";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  return slurp(zip_file);
}

inline nlohmann::json entry(const std::string& name, const std::string& data, const char* method = "deflate") {
  return {{"name", name}, {"data", data}, {"method", method}};
}

inline nlohmann::json directory_entry(const std::string& name) { return {{"name", name}, {"method", "stored"}}; }

}  // namespace razoriv::test
