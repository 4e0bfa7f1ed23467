#include "user_data/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyring_session.hpp"

namespace razoriv {
namespace {

using SecretStoreItems = test::KeyringTest;

// What a keyring manager shows the user for this launcher's items.
std::vector<std::string> item_labels() {
  static const SecretSchema any_launcher_item = {
      "any",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  GError* error = nullptr;
  GList* items = secret_password_search_sync(&any_launcher_item, SECRET_SEARCH_ALL, nullptr, &error, "application",
                                             "com.razoriv.launcher", nullptr);
  std::vector<std::string> labels;
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  for (GList* node = items; node; node = node->next) {
    gchar* label = secret_retrievable_get_label(SECRET_RETRIEVABLE(node->data));
    labels.emplace_back(label ? label : "");
    g_free(label);
  }
  g_list_free_full(items, g_object_unref);
  return labels;
}

TEST_F(SecretStoreItems, PasswordsComeBackByteForByte) {
  const std::vector<std::string> passwords = {
      "", std::string("with\0nul", 8), "ünïcødé ✓ \"quoted\"", std::string(4096, 'x'),
  };
  for (std::size_t i = 0; i < passwords.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string id = "id-" + std::to_string(i);
    ASSERT_TRUE(store().store_password(id, "user", passwords[i]));
    EXPECT_EQ(store().find_password(id).value(), passwords[i]);
  }
}

TEST_F(SecretStoreItems, StoringAgainReplacesTheOneItem) {
  ASSERT_TRUE(store().store_password("1", "Ann", "first"));
  ASSERT_TRUE(store().store_password("1", "Annie", "second"));
  EXPECT_EQ(store().find_password("1").value(), "second");
  EXPECT_EQ(store().stored_ids().value(), std::vector<std::string>{"1"});
  EXPECT_EQ(item_labels(), std::vector<std::string>{"Razoriv Launcher: Annie"});
}

TEST_F(SecretStoreItems, AbsentItemIsNoValueAndRemovingItIsFine) {
  EXPECT_EQ(store().find_password("nobody").value(), std::nullopt);
  EXPECT_TRUE(store().remove_password("nobody"));
  ASSERT_TRUE(store().store_password("1", "Ann", "pw"));
  ASSERT_TRUE(store().remove_password("1"));
  EXPECT_EQ(store().find_password("1").value(), std::nullopt);
}

// A locked keyring whose unlock prompt is dismissed hides the secret, and
// libsecret then answers as if there were no item. Taken at its word, the
// password would read as "" and a deletion would seem done while the item
// stays. Both must be failures, and an id that really has no item must
// still read as absent.
TEST_F(SecretStoreItems, LockedItemIsAFailureNotAbsence) {
  ASSERT_TRUE(store().store_password("1", "Ann", "pw"));
  lock_keyring();

  auto found = store().find_password("1");
  EXPECT_FALSE(found.has_value()) << "read as " << (found && *found ? **found : "no item");
  EXPECT_FALSE(store().remove_password("1").has_value());
  EXPECT_EQ(store().find_password("nobody").value(), std::nullopt);
  EXPECT_TRUE(store().remove_password("nobody"));
  EXPECT_EQ(store().stored_ids().value(), std::vector<std::string>{"1"});

  unlock_keyring();
  EXPECT_EQ(store().find_password("1").value(), "pw");
}

}  // namespace
}  // namespace razoriv
