#pragma once

// Tests that need the desktop secret store run against the real
// gnome-keyring of the D-Bus session the test command was started in
// (scripts/with-test-session.sh). Without one they skip, saying why.

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "user_data/libsecret_store.hpp"
#include "user_data/secret_store.hpp"

namespace razoriv::test {

// The keyring is one for the whole session, and saving removes every item
// of this launcher it was not given; a file lock keeps tests run in
// parallel by ctest from deleting each other's items. The lock lives in the
// session's runtime folder, which goes with the session (and the keyring)
// when the test command ends.
class KeyringLock {
 public:
  KeyringLock() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const auto folder = runtime && *runtime == '/' ? std::filesystem::path(runtime)
                                                   : std::filesystem::temp_directory_path();
    const auto path = folder / "razoriv-keyring-tests.lock";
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

  void TearDown() override {
    // The keyring outlives the test: leave it open for the next one.
    if (locked_) unlock_keyring();
  }

  SecretStore& store() { return *store_; }

  // Locks the default collection as the desktop does after a time-out or at
  // screen lock. The test session has no prompter, so until unlock_keyring()
  // every unlock prompt a call raises ends as if the user dismissed it.
  void lock_keyring() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    SecretCollection* collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                   nullptr, &error)
                : nullptr;
    GList* objects = g_list_append(nullptr, collection);
    const gint count = collection ? secret_service_lock_sync(service, objects, nullptr, nullptr, &error) : 0;
    g_list_free(objects);
    if (collection) g_object_unref(collection);
    if (service) g_object_unref(service);
    locked_ = true;
    const std::string problem = error ? error->message : "the default collection was not locked";
    g_clear_error(&error);
    ASSERT_EQ(count, 1) << problem;
  }

  // Unlocking through the Secret Service interface needs a prompt; the
  // keyring daemon's own interface takes the password the session script
  // gave it instead.
  void unlock_keyring() {
    static constexpr std::string_view kSessionPassword = "test-password";
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      const std::string problem = error->message;
      g_clear_error(&error);
      FAIL() << problem;
    }
    auto call = [&](const char* interface, const char* method, GVariant* args, const GVariantType* reply) {
      return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method,
                                         args, reply, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    };
    GVariant* opened = call("org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"));
    GVariant* alias = opened ? call("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                                    G_VARIANT_TYPE("(o)"))
                             : nullptr;
    GVariant* unlocked = nullptr;
    if (alias) {
      const gchar* session = nullptr;
      const gchar* collection = nullptr;
      g_variant_get(opened, "(v&o)", nullptr, &session);
      g_variant_get(alias, "(&o)", &collection);
      GVariant* secret = g_variant_new(
          "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kSessionPassword.data(), kSessionPassword.size(), 1),
          "text/plain");
      unlocked = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                      g_variant_new("(o@(oayays))", collection, secret), nullptr);
    }
    for (GVariant* v : {opened, alias, unlocked}) {
      if (v) g_variant_unref(v);
    }
    g_object_unref(bus);
    locked_ = unlocked == nullptr;
    const std::string problem = error ? error->message : "the keyring stayed locked";
    g_clear_error(&error);
    ASSERT_FALSE(locked_) << problem;
  }

 private:
  bool locked_ = false;
  std::unique_ptr<KeyringLock> lock_;
  std::unique_ptr<SecretStore> store_;
};

}  // namespace razoriv::test
