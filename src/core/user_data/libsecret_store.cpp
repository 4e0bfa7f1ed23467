#include "user_data/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "app/app_identity.hpp"
#include "base/unique_handle.hpp"

namespace razoriv {
namespace {

using GErr = UniqueHandle<GError, g_error_free>;
using SecretValuePtr = UniqueHandle<SecretValue, secret_value_unref>;
using GHash = UniqueHandle<GHashTable, g_hash_table_unref>;

void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }
using GObjectList = UniqueHandle<GList, free_object_list>;

constexpr const char* kApplicationAttribute = "application";
constexpr const char* kIdAttribute = "id";

// The schema name is stored with each item as "xdg:schema", so lookups never
// match another program's items even if it used the same attribute names.
const SecretSchema* character_schema() {
  static const SecretSchema schema = {
      "com.razoriv.launcher.Character",
      SECRET_SCHEMA_NONE,
      {
          {kApplicationAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {kIdAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

const std::string& app_identifier() {
  static const std::string id(kAppIdentifier);
  return id;
}

// libsecret reports some failures (a refused prompt, say) by its return
// value alone; the page still needs a sentence.
std::string error_text(const GErr& error, const char* fallback) {
  return error && error->message && *error->message ? error->message : fallback;
}

// Seen without unlocking: attributes stay readable in a locked collection,
// and SECRET_SEARCH_ALL neither unlocks nor prompts.
Result<bool> has_item(const std::string& id) {
  GError* raw = nullptr;
  GObjectList items{secret_password_search_sync(character_schema(), SECRET_SEARCH_ALL, nullptr, &raw,
                                                kApplicationAttribute, app_identifier().c_str(), kIdAttribute,
                                                id.c_str(), nullptr)};
  GErr error{raw};
  if (error) return fail(error_text(error, "The secret store did not answer"));
  return items != nullptr;
}

// When the collection is locked and its unlock prompt is dismissed (or no
// prompt can be shown), libsecret finds no value and deletes nothing, with
// no error; only the item still being there tells that apart from absence.
constexpr const char* kLockedText = "The secret store is locked";

class LibsecretStore final : public SecretStore {
 public:
  Result<> store_password(std::string_view id, std::string_view username, std::string_view password) override {
    const std::string id_text(id);
    const std::string label = std::string(kDisplayName) + ": " + std::string(username);
    // The binary form keeps a password that holds a NUL byte whole.
    SecretValuePtr value{secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain")};
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        character_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw,
        kApplicationAttribute, app_identifier().c_str(), kIdAttribute, id_text.c_str(), nullptr);
    GErr error{raw};
    if (!stored || error) return fail(error_text(error, "The secret store did not keep the password"));
    return {};
  }

  Result<std::optional<std::string>> find_password(std::string_view id) override {
    const std::string id_text(id);
    GError* raw = nullptr;
    SecretValuePtr value{secret_password_lookup_binary_sync(character_schema(), nullptr, &raw, kApplicationAttribute,
                                                            app_identifier().c_str(), kIdAttribute,
                                                            id_text.c_str(), nullptr)};
    GErr error{raw};
    if (error) return fail(error_text(error, "The secret store did not answer"));
    if (!value) {
      auto present = has_item(id_text);
      if (!present) return fail(present.error());
      if (*present) return fail(kLockedText);
      return std::optional<std::string>{};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
  }

  Result<std::vector<std::string>> stored_ids() override {
    GError* raw = nullptr;
    // Attributes are readable without unlocking, so SECRET_SEARCH_ALL lists
    // items in a locked collection too and never prompts.
    GObjectList items{secret_password_search_sync(character_schema(), SECRET_SEARCH_ALL, nullptr, &raw,
                                                  kApplicationAttribute, app_identifier().c_str(), nullptr)};
    GErr error{raw};
    if (error) return fail(error_text(error, "The secret store did not answer"));
    std::vector<std::string> ids;
    for (GList* node = items.get(); node; node = node->next) {
      GHash attributes{secret_retrievable_get_attributes(SECRET_RETRIEVABLE(node->data))};
      if (!attributes) continue;
      const auto* id = static_cast<const char*>(g_hash_table_lookup(attributes.get(), kIdAttribute));
      if (id) ids.emplace_back(id);
    }
    return ids;
  }

  Result<> remove_password(std::string_view id) override {
    const std::string id_text(id);
    GError* raw = nullptr;
    const gboolean removed = secret_password_clear_sync(character_schema(), nullptr, &raw, kApplicationAttribute,
                                                        app_identifier().c_str(), kIdAttribute, id_text.c_str(),
                                                        nullptr);
    GErr error{raw};
    if (error) return fail(error_text(error, "The secret store did not answer"));
    if (removed) return {};
    // FALSE without an error: nothing to remove, or an item still locked.
    auto present = has_item(id_text);
    if (!present) return fail(present.error());
    if (*present) return fail(kLockedText);
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace razoriv
