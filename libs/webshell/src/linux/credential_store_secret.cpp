// The credential store over the desktop's Secret Service (D-Bus, through libsecret). Entries carry two
// attributes, "service" and "username"; they are written into the default collection.
//
// Nothing here ever asks the user anything: a locked collection or item is reported as
// "credential_store_locked" instead of being unlocked through a prompt, so a caller holding a lock never
// waits on a person. A store that is not reachable is "credential_store_unavailable".

#include <libsecret/secret.h>

#include <mutex>

#include "webshell/credential_store.h"

namespace webshell {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// GLib objects released at scope end.
template <class T>
struct Owned {
  T* ptr = nullptr;
  Owned() = default;
  explicit Owned(T* p) : ptr(p) {}
  Owned(Owned&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned& operator=(Owned&&) = delete;
  ~Owned() {
    if (ptr != nullptr) g_object_unref(ptr);
  }
  T* get() const { return ptr; }
};

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
};

struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

struct HashTable {
  GHashTable* table = nullptr;
  ~HashTable() {
    if (table != nullptr) g_hash_table_unref(table);
  }
};

Error locked_error() {
  return Error{std::string(kCredentialStoreLocked), "the credential store is locked"};
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  const std::string& service() const override { return service_; }

  std::expected<std::optional<SecretBytes>, Error> get(std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto found = search(key, true);
    if (!found) return std::unexpected(found.error());
    ItemList& items = **found;
    if (items.list == nullptr) return std::optional<SecretBytes>();
    auto* item = static_cast<SecretItem*>(items.list->data);
    if (secret_item_get_locked(item)) return std::unexpected(locked_error());
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
      return std::unexpected(Error{std::string(kCredentialStoreFailed), "the credential store gave no secret"});
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    SecretBytes bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
    secret_value_unref(value);  // libsecret wipes its own copy
    return std::optional<SecretBytes>(std::move(bytes));
  }

  std::expected<void, Error> set(std::string_view key, std::span<const std::uint8_t> secret,
                                 SecretFormat format) override {
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    // Writing into a locked collection would ask the user to unlock it: refuse instead.
    ErrorHolder error;
    Owned<SecretCollection> collection(secret_collection_for_alias_sync(
        service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error));
    if (error.error != nullptr) return std::unexpected(failure(error.error));
    if (collection.get() == nullptr) {
      return std::unexpected(
          Error{std::string(kCredentialStoreUnavailable), "the credential store has no default collection"});
    }
    if (secret_collection_get_locked(collection.get())) return std::unexpected(locked_error());

    std::string key_text(key);
    HashTable attributes{secret_attributes_build(schema(), "service", service_.c_str(), "username",
                                                 key_text.c_str(), nullptr)};
    const char* content_type = format == SecretFormat::Text ? "text/plain" : "application/octet-stream";
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), content_type);
    std::string label = service_ + ": " + key_text;
    gboolean stored = secret_service_store_sync(service->get(), schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value, nullptr, &error.error);
    secret_value_unref(value);
    if (!stored) return std::unexpected(failure(error.error));
    return {};
  }

  std::expected<bool, Error> remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto found = search(key, false);
    if (!found) return std::unexpected(found.error());
    ItemList& items = **found;
    if (items.list == nullptr) return false;
    for (GList* it = items.list; it != nullptr; it = it->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(it->data))) return std::unexpected(locked_error());
    }
    for (GList* it = items.list; it != nullptr; it = it->next) {
      ErrorHolder error;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(it->data), nullptr, &error.error)) {
        return std::unexpected(failure(error.error));
      }
    }
    return true;
  }

 private:
  // The service connection, made on first use and again after a failure dropped it.
  std::expected<Owned<SecretService>, Error> connect() {
    ErrorHolder error;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
    if (service == nullptr) {
      std::string text = error.error != nullptr ? error.error->message : "no Secret Service";
      secret_service_disconnect();
      return std::unexpected(Error{std::string(kCredentialStoreUnavailable), "the credential store is unavailable: " + text});
    }
    return Owned<SecretService>(service);
  }

  // Every item of the entry, locked ones included, never unlocking; with their secrets when `load`.
  std::expected<std::unique_ptr<ItemList>, Error> search(std::string_view key, bool load) {
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    std::string key_text(key);
    HashTable attributes{secret_attributes_build(schema(), "service", service_.c_str(), "username",
                                                 key_text.c_str(), nullptr)};
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load ? SECRET_SEARCH_LOAD_SECRETS : 0));
    ErrorHolder error;
    auto items = std::make_unique<ItemList>();
    items->list = secret_service_search_sync(service->get(), schema(), attributes.table, flags, nullptr, &error.error);
    if (error.error != nullptr) return std::unexpected(failure(error.error));
    return items;
  }

  // A failed call: the connection is dropped so that the next call starts afresh (the daemon may have
  // gone away or been replaced).
  Error failure(const GError* error) {
    std::string text = error != nullptr ? error->message : "unknown failure";
    bool unavailable = error != nullptr && error->domain == G_DBUS_ERROR;
    secret_service_disconnect();
    if (error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
      return locked_error();
    }
    if (unavailable) return Error{std::string(kCredentialStoreUnavailable), "the credential store is unavailable: " + text};
    return Error{std::string(kCredentialStoreFailed), "the credential store failed: " + text};
  }

  std::string service_;
  // libsecret's connection is one per process and is not safe to reset while another call uses it.
  static inline std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store(std::string service) {
  return std::make_shared<SecretServiceStore>(std::move(service));
}

}  // namespace webshell
