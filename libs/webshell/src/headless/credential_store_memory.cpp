// The headless backend's credential store: the desktop's Secret Service when the environment names a
// session bus (or WEBSHELL_CREDENTIAL_STORE=secret-service), a file with WEBSHELL_CREDENTIAL_STORE=file:PATH,
// else a store in memory.

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "webshell/credential_store.h"

namespace webshell {
namespace {

// Keeps its entries only for the life of the object, so nothing outlives the process; the mutex
// lets threads call it at once, and the secret format is ignored.
class MemoryStore final : public CredentialStore {
 public:
  explicit MemoryStore(std::string service) : service_(std::move(service)) {}

  const std::string& service() const override { return service_; }

  std::expected<std::optional<SecretBytes>, Error> get(std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::optional<SecretBytes>();
    // The answer is a new SecretBytes built from the stored entry's bytes(), not the map entry
    // itself, so a later set or remove does not touch what the caller holds.
    return std::optional<SecretBytes>(SecretBytes(it->second.bytes()));
  }

  std::expected<void, Error> set(std::string_view key, std::span<const std::uint8_t> secret, SecretFormat) override {
    std::lock_guard lock(mutex_);
    // A second set of the same key replaces the first entry; set never fails.
    entries_.insert_or_assign(std::string(key), SecretBytes(secret));
    return {};
  }

  std::expected<bool, Error> remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    // An unknown key is not an error: remove answers false and changes nothing.
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }

 private:
  std::string service_;
  std::mutex mutex_;
  // std::less<> lets find look up a string_view key without building a std::string first.
  std::map<std::string, SecretBytes, std::less<>> entries_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_memory_credential_store(std::string service) {
  return std::make_shared<MemoryStore>(std::move(service));
}

// Checked in this order: "memory", then "file:PATH" (everything after the five characters of
// "file:"; with nothing after it the path is empty and every file-store call fails as
// unavailable), then "secret-service". Any other value, or none, falls to the session bus: a
// non-empty DBUS_SESSION_BUS_ADDRESS picks the Secret Service, else memory.
std::shared_ptr<CredentialStore> open_credential_store(std::string service) {
  const char* choice = std::getenv("WEBSHELL_CREDENTIAL_STORE");
  if (choice != nullptr && std::string_view(choice) == "memory") return make_memory_credential_store(std::move(service));
  if (choice != nullptr && std::string_view(choice).starts_with("file:")) {
    return make_file_credential_store(std::move(service), std::string_view(choice).substr(5));
  }
  if (choice != nullptr && std::string_view(choice) == "secret-service") {
    return make_secret_service_store(std::move(service));
  }
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus != nullptr && bus[0] != '\0') return make_secret_service_store(std::move(service));
  return make_memory_credential_store(std::move(service));
}

}  // namespace webshell
