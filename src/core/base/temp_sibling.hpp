#pragma once

// A file is written beside its final name and renamed over it, so that a
// reader or a crash never meets half a file under that name. Meanwhile it
// is "{name}.tmp-{pid}-{count}-{random}", and the writer holds a lock on it
// (flock) until the rename is done. A temporary file nobody holds was left
// by a writer that died part-way (killed, or the machine went down), and
// the next writer of the same file removes it.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.hpp"

namespace razoriv {

// A fresh temporary name for a file named `target_name`, to be made in the
// same folder; every file written beside its final name is named so.
std::string temp_sibling_name(std::string_view target_name);

// A fresh temporary name beside `target`.
std::filesystem::path temp_sibling_path(const std::filesystem::path& target);

// Whether `name` is a temporary name that temp_sibling_path gives for a file
// named `target_name`, and nothing else: "{target_name}.tmp-" and three
// runs of decimal digits between hyphens.
bool is_temp_sibling_name(std::string_view name, std::string_view target_name);

// A temporary file, created beside `target` and held: the descriptor is
// open for writing, and the file is not taken for a leftover while it is.
struct TempSibling {
  UniqueFd fd;
  std::filesystem::path path;
};

// Created with O_EXCL and no link followed; `extra_flags` are added to the
// open (O_DIRECT, say). Fails with the system's error number.
[[nodiscard]] std::expected<TempSibling, int> create_temp_sibling(const std::filesystem::path& target,
                                                                 int extra_flags = 0, mode_t mode = 0666);

// The same, made in the folder open as `folder` beside the file named
// `target_name` there; gives the file and its name.
[[nodiscard]] std::expected<std::pair<UniqueFd, std::string>, int> create_temp_sibling_at(
    int folder, std::string_view target_name, mode_t mode = 0666);

// Holds a temporary file made some other way (unnamed, to be named later).
// Best effort: where the file system keeps no locks the file is written
// unheld, and no clean-up there can take the lock it needs to remove one.
void hold_temp_file(int fd);

// Removes the temporary files of `target` that no writer holds. Only
// regular files of this user with a name of that exact pattern; a link of
// that name is neither followed nor removed. Best effort: nothing is
// reported.
void remove_stale_temp_siblings(const std::filesystem::path& target);

// The same for a file named `target_name` in the folder open as `folder`
// (a descriptor of any kind, O_PATH included).
void remove_stale_temp_siblings(int folder, std::string_view target_name);

// The same for the files of every name `is_target` accepts, in a folder
// whose files come and go under several names.
void remove_stale_temp_siblings(int folder, const std::function<bool(std::string_view)>& is_target);

}  // namespace razoriv
