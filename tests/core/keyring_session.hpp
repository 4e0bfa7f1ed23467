#pragma once

// Tests that need the desktop secret store run against the real
// gnome-keyring of the D-Bus session the test command was started in
// (scripts/with-test-session.sh). Without one they skip, saying why.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libsecret_store.hpp"
#include "secret_store.hpp"

namespace razoriv::test {

// The keyring is one for the whole session, and saving removes every item
// of this launcher it was not given; a file lock keeps tests run in
// parallel by ctest from deleting each other's items.
class KeyringLock {
 public:
  KeyringLock() {
    const auto path = std::filesystem::temp_directory_path() / "razoriv-keyring-tests.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~KeyringLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeyringLock(const KeyringLock&) = delete;
  KeyringLock& operator=(const KeyringLock&) = delete;

 private:
  int fd_ = -1;
};

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = std::make_unique<KeyringLock>();
    store_ = make_libsecret_store();
    auto ids = store_->stored_ids();
    if (!ids) GTEST_SKIP() << "no secret service reachable (" << ids.error() << ")";
    // Start from no items of this launcher, whatever an earlier test left.
    for (const auto& id : *ids) ASSERT_TRUE(store_->remove_password(id));
  }

  SecretStore& store() { return *store_; }

 private:
  std::unique_ptr<KeyringLock> lock_;
  std::unique_ptr<SecretStore> store_;
};

}  // namespace razoriv::test
