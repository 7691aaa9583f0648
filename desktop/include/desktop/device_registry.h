#pragma once
// The shell's table of open MLS devices (managed state "devices"). A device named N lives in the file
// "N.db" of the devices folder, keyed by 32 random bytes that only the credential store holds (entry
// "device-database.N" under the application identifier), and stays open as a `core::Client` until it is
// closed or deleted.
//
// One mutex over the map orders all device work: every device command holds it from the device lookup
// to the end of its database and MLS work, transaction included. Credential-store calls are made
// without it (a slow or hung store must not hold up every other device), and a name that is being
// opened or deleted is marked busy meanwhile, so no other open or delete of that name can interleave
// and no command can reach the device before its files and key are settled.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/client.h"
#include "core/device_identity.h"
#include "desktop/command_error.h"
#include "webshell/credential_store.h"
#include "webshell/runtime.h"

namespace vesket::desktop {

// "a device name is 1 to 64 letters, digits, '-' or '_'"
[[nodiscard]] std::expected<void, CommandError> device_name_valid(std::string_view name);
// The credential-store key of a device's database key: "device-database." followed by the name.
[[nodiscard]] std::string device_key_entry(std::string_view name);

// The executor that device commands run on: its own single worker, so that a burst of device calls (which
// all wait for the one registry lock) cannot occupy the workers of the other task commands.
[[nodiscard]] webshell::Runtime& device_runtime();

// A mutex that is handed over in the order it was asked for. A plain mutex lets a worker that just
// released it take it again ahead of one already waiting, so under a steady stream of device calls one
// call could wait behind any number of later ones (a receive overtaken by many later messages of the
// same sender finds its ratchet key gone).
class FairMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    std::lock_guard guard(mutex_);
    ++serving_;
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

class DeviceRegistry {
 public:
  DeviceRegistry(std::filesystem::path devices_dir, std::shared_ptr<webshell::CredentialStore> store);
  ~DeviceRegistry();
  DeviceRegistry(const DeviceRegistry&) = delete;
  DeviceRegistry& operator=(const DeviceRegistry&) = delete;

  [[nodiscard]] const std::filesystem::path& devices_dir() const { return devices_dir_; }
  [[nodiscard]] const std::shared_ptr<webshell::CredentialStore>& store() const { return store_; }

  // The database file of a device, after the name rule.
  [[nodiscard]] std::expected<std::filesystem::path, CommandError> device_database_file(std::string_view name) const;

  // Opens the device (creating its database, key and identity on first use), or answers the identity of
  // the device open under the name when it is the same one.
  [[nodiscard]] std::expected<core::DeviceIdentity, CommandError> open_device(std::string_view name,
                                                                              std::string user_id,
                                                                              std::string device_id);
  // Closes the device if it is open; any name is accepted.
  void close_device(std::string_view name);
  // Closes the device and removes its database files and its key entry.
  [[nodiscard]] std::expected<void, CommandError> delete_device(std::string_view name);

  // Runs `work(core::Client&)` on the open device under the registry lock. `work` answers a
  // std::expected<T, E> where E is CoreError or CommandError; a name that is not open answers
  // "device {} is not open".
  template <class F>
  auto with_device(std::string_view name, F&& work)
      -> std::expected<typename std::invoke_result_t<F, core::Client&>::value_type, CommandError> {
    std::lock_guard lock(mutex_);
    core::Client* client = find_device(name);
    if (client == nullptr) return std::unexpected(not_open(name));
    auto result = std::forward<F>(work)(*client);
    if (!result) return std::unexpected(CommandError(std::move(result.error())));
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
      return {};
    } else {
      return std::move(*result);
    }
  }

  [[nodiscard]] static CommandError not_open(std::string_view name);

 private:
  class BusyName;

  // With mutex_ held.
  [[nodiscard]] core::Client* find_device(std::string_view name);
  void insert_device(std::string name, core::Client client);
  [[nodiscard]] std::optional<core::Client> remove_device(std::string_view name);
  // Waits (with mutex_ held through `lock`) until no open or delete works on the name.
  void wait_until_idle(std::unique_lock<FairMutex>& lock, std::string_view name);

  std::filesystem::path devices_dir_;
  std::shared_ptr<webshell::CredentialStore> store_;
  FairMutex mutex_;
  std::condition_variable_any idle_;
  std::map<std::string, core::Client, std::less<>> open_;
  std::set<std::string, std::less<>> busy_;  // names being opened or deleted
};

}  // namespace vesket::desktop
