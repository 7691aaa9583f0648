#include <openssl/crypto.h>

#include <array>
#include <system_error>

#include "core/bytes.h"
#include "core/device_database.h"
#include "core/signer.h"
#include "desktop/device_registry.h"
#include "webshell/input_limits.h"

namespace vesket::desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeyEntryPrefix = "device-database.";

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A 32-byte database key that is overwritten with zeros when it goes.
struct DatabaseKey {
  std::array<std::uint8_t, core::kDatabaseKeySize> bytes{};
  DatabaseKey() = default;
  DatabaseKey(const DatabaseKey&) = delete;
  DatabaseKey& operator=(const DatabaseKey&) = delete;
  ~DatabaseKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::expected<std::string, CommandError> utf8_path(const fs::path& path) {
  const std::string& native = path.native();
  if (!core::is_utf8(core::BytesView(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()))) {
    return std::unexpected(CommandError::invalid("the app data folder is not valid UTF-8"));
  }
  return native;
}

CommandError keychain_error(const webshell::Error& error) {
  return CommandError(CommandError::Keychain{error.message});
}

CommandError storage_error(const std::error_code& error) {
  return CommandError(CommandError::Storage{error.message()});
}

}  // namespace

SerialQueues& device_queues() {
  // Never destroyed: tasks that still run when the process ends must not race its destruction.
  static SerialQueues* queues = new SerialQueues();
  return *queues;
}

std::expected<void, CommandError> device_name_valid(std::string_view name) {
  bool valid = !name.empty() && name.size() <= 64;
  for (char c : name) valid = valid && name_char(c);
  if (!valid) return std::unexpected(CommandError::invalid("a device name is 1 to 64 letters, digits, '-' or '_'"));
  return {};
}

std::string device_key_entry(std::string_view name) {
  std::string key(kKeyEntryPrefix);
  key.append(name);
  return key;
}

// Marks a name busy for one open or delete; the mark goes (and waiters wake) when this goes. `lock` is
// the caller's hold on the registry lock, which may or may not be held at that moment.
class DeviceRegistry::BusyName {
 public:
  BusyName(DeviceRegistry& registry, std::string name, std::unique_lock<std::mutex>& lock)
      : registry_(registry), name_(std::move(name)), lock_(lock) {
    registry_.busy_.insert(name_);
  }
  BusyName(const BusyName&) = delete;
  BusyName& operator=(const BusyName&) = delete;
  ~BusyName() {
    bool held = lock_.owns_lock();
    if (!held) lock_.lock();
    registry_.busy_.erase(name_);
    registry_.idle_.notify_all();
    if (!held) lock_.unlock();
  }

 private:
  DeviceRegistry& registry_;
  std::string name_;
  std::unique_lock<std::mutex>& lock_;
};

DeviceRegistry::DeviceRegistry(fs::path devices_dir, std::shared_ptr<webshell::CredentialStore> store)
    : devices_dir_(std::move(devices_dir)), store_(std::move(store)) {}

DeviceRegistry::~DeviceRegistry() = default;

CommandError DeviceRegistry::not_open(std::string_view name) {
  std::string text = "device ";
  text.append(webshell::text_prefix(name)).append(" is not open");
  return CommandError::invalid(std::move(text));
}

std::expected<fs::path, CommandError> DeviceRegistry::device_database_file(std::string_view name) const {
  if (auto valid = device_name_valid(name); !valid) return std::unexpected(valid.error());
  return devices_dir_ / (std::string(name) + ".db");
}

std::shared_ptr<DeviceRegistry::Slot> DeviceRegistry::find_device(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(name);
  return it == open_.end() ? nullptr : it->second;
}

std::shared_ptr<DeviceRegistry::Slot> DeviceRegistry::remove_device(std::string_view name) {
  auto it = open_.find(name);
  if (it == open_.end()) return nullptr;
  std::shared_ptr<Slot> slot = std::move(it->second);
  open_.erase(it);
  return slot;
}

void DeviceRegistry::close_slot(std::shared_ptr<Slot> slot) {
  if (slot == nullptr) return;
  std::lock_guard work(slot->work);
  slot->client.reset();  // closes it: the signer's private key is wiped
}

void DeviceRegistry::wait_until_idle(std::unique_lock<std::mutex>& lock, std::string_view name) {
  idle_.wait(lock, [&] { return !busy_.contains(name); });
}

std::expected<core::DeviceIdentity, CommandError> DeviceRegistry::open_device(std::string_view name,
                                                                             std::string user_id,
                                                                             std::string device_id) {
  auto file = device_database_file(name);
  if (!file) return std::unexpected(file.error());
  auto identity = core::DeviceIdentity::make(std::move(user_id), std::move(device_id));
  if (!identity) return std::unexpected(CommandError(identity.error()));

  std::unique_lock lock(mutex_);
  wait_until_idle(lock, name);
  if (auto it = open_.find(name); it != open_.end()) {
    const core::DeviceIdentity& open = it->second->identity;
    if (open == *identity) return *identity;
    return std::unexpected(CommandError(core::CoreError::identity_mismatch(identity->display())));
  }
  BusyName busy(*this, std::string(name), lock);
  lock.unlock();

  // The key, read and (when there is none) written without the registry lock.
  DatabaseKey key;
  const std::string entry = device_key_entry(name);
  auto stored = store_->get(entry);
  if (!stored) return std::unexpected(keychain_error(stored.error()));
  if (*stored && (*stored)->size() == key.bytes.size()) {
    std::copy((*stored)->bytes().begin(), (*stored)->bytes().end(), key.bytes.begin());
  } else {
    // No usable key. A database that exists can only be opened with the key it was made with: writing a
    // new one would make its data unrecoverable, so the entry is left as it is.
    std::error_code error;
    bool exists = fs::exists(*file, error);
    if (error) return std::unexpected(storage_error(error));
    if (exists) return std::unexpected(CommandError(core::CoreError::wrong_database_key()));
    if (!core::system_random()(key.bytes)) {
      return std::unexpected(CommandError(CommandError::Storage{"the system's random source failed"}));
    }
    if (auto written = store_->set(entry, key.bytes); !written) return std::unexpected(keychain_error(written.error()));
  }
  if (*stored) stored->reset();

  // The database is opened without the registry's mutex too: the name is busy, so nothing else
  // touches it meanwhile.
  std::error_code error;
  fs::create_directories(devices_dir_, error);
  if (error) return std::unexpected(storage_error(error));
  auto path = utf8_path(*file);
  if (!path) return std::unexpected(path.error());
  auto client = core::open_database(*path, *identity, key.bytes);
  OPENSSL_cleanse(key.bytes.data(), key.bytes.size());
  if (!client) return std::unexpected(CommandError(client.error()));
  auto slot = std::make_shared<Slot>(*identity, std::move(*client));
  lock.lock();
  open_.insert_or_assign(std::string(name), std::move(slot));
  return *identity;
}

void DeviceRegistry::close_device(std::string_view name) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    slot = remove_device(name);
  }
  close_slot(std::move(slot));
}

std::expected<void, CommandError> DeviceRegistry::delete_device(std::string_view name) {
  auto file = device_database_file(name);
  if (!file) return std::unexpected(file.error());
  std::unique_lock lock(mutex_);
  wait_until_idle(lock, name);
  std::shared_ptr<Slot> slot = remove_device(name);
  // Until the files and the key are gone, no open of this name can start.
  BusyName busy(*this, std::string(name), lock);
  lock.unlock();
  close_slot(std::move(slot));

  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path path = *file;
    path += suffix;
    std::error_code error;
    fs::remove(path, error);  // a file that is not there is no error
    if (error) return std::unexpected(storage_error(error));
  }
  if (auto removed = store_->remove(device_key_entry(name)); !removed) {
    return std::unexpected(keychain_error(removed.error()));
  }
  return {};
}

}  // namespace vesket::desktop
