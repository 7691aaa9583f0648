#pragma once
// The shell's table of open MLS devices (managed state "devices"). A device named N lives in the file
// "N.db" of the devices folder, keyed by 32 random bytes that only the credential store holds (entry
// "device-database.N" under the application identifier), and stays open as a `core::Client` until it is
// closed or deleted.
//
// The registry's mutex guards only the map: the lookup, insertion and removal of devices. Each open
// device has a lock of its own, held from the lookup to the end of its database and MLS work,
// transaction included, so one device's slow work never holds up another device. Credential-store calls
// and opening the database are made without the registry's mutex (a slow or hung store must not hold up
// every other device), and a name that is being opened or deleted is marked busy meanwhile, so no other
// open or delete of that name can interleave and no command can reach the device before its files and
// key are settled.
//
// A database that cannot be read (its key does not open it, or it is damaged) is never deleted and never
// replaced by a new one under the same name: opening it moves its files aside, as
// "N.damaged-{UTC time}.db" or "N.wrong-key-{UTC time}.db" with their "-wal" and "-shm", and answers the
// error; later opens of N, with only such a file there, answer the same error. A new device then comes
// under a new name (the page registers a new server device).
//
// Opening a device authenticates only what the open reads (page 1, the write-ahead log, the schema and
// identity rows); the rest of the file is checked afterwards by the registry's audit thread, a slice of
// pages at a time at the lowest scheduling priority, reading the file directly without the device's lock.
// Pages that fail are read again under the device's lock; damage confirmed there stops the device's writes
// as damage found by a failed read does, and the device's files are set aside when it is closed, so that
// its next open answers the damage.
//
// The dispatcher runs device commands on `device_queues()`: one serial queue per device name, so each
// device's calls keep their arrival order and a device waiting on the credential store or on long work
// holds up only its own calls.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/chat.h"
#include "core/client.h"
#include "core/device_database.h"
#include "core/device_identity.h"
#include "desktop/command_error.h"
#include "desktop/serial_queues.h"
#include "webshell/credential_store.h"
#include "webshell/runtime.h"

namespace vesket::desktop {

// "a device name is 1 to 64 letters, digits, '-' or '_'"
[[nodiscard]] std::expected<void, CommandError> device_name_valid(std::string_view name);
// The credential-store key of a device's database key: "device-database." followed by the name.
[[nodiscard]] std::string device_key_entry(std::string_view name);

// The executor that device commands run on, keyed by device name: a device's calls run one at a time in
// arrival order, different devices' calls side by side, and none occupies the workers of the other task
// commands.
[[nodiscard]] SerialQueues& device_queues();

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
  // the device open under the name when it is the same one. A database that cannot be read is moved
  // aside (see above).
  [[nodiscard]] std::expected<core::DeviceIdentity, CommandError> open_device(std::string_view name,
                                                                              std::string user_id,
                                                                              std::string device_id);
  // Closes the device if it is open; any name is accepted.
  void close_device(std::string_view name);
  // Closes the device and removes its database files and its key entry.
  [[nodiscard]] std::expected<void, CommandError> delete_device(std::string_view name);

  // Runs `work(core::Client&)` on the open device under the device's own lock (the registry's mutex is
  // held for the lookup only). `work` answers a std::expected<T, E> where E is CoreError or
  // CommandError; a name that is not open answers
  // "device {} is not open".
  template <class F>
  auto with_device(std::string_view name, F&& work)
      -> std::expected<typename std::invoke_result_t<F, core::Client&>::value_type, CommandError> {
    std::shared_ptr<Slot> slot = find_device(name);
    if (slot == nullptr) return std::unexpected(not_open(name));
    std::lock_guard lock(slot->work);
    if (!slot->client) return std::unexpected(not_open(name));  // closed while this call waited
    end_batch(*slot);  // the receives before this call are stored and answered first
    auto result = std::forward<F>(work)(*slot->client);
    if (!result) {
      // Once the file is known to be damaged, a failure of the database (reported by the MLS library
      // as its own storage error) is answered as what it is.
      if constexpr (std::is_same_v<typename decltype(result)::error_type, core::CoreError>) {
        if (result.error().kind() == core::CoreErrorKind::Storage) {
          if (auto damage = slot->client->database_damage()) return std::unexpected(CommandError(std::move(*damage)));
        }
      }
      return std::unexpected(CommandError(std::move(result.error())));
    }
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
      return {};
    } else {
      return std::move(*result);
    }
  }

  [[nodiscard]] static CommandError not_open(std::string_view name);

  // What a receive answers: the entry it stored, null when the chat had handled the number already, or
  // its error.
  using ReceiveResult = std::expected<std::optional<core::HistoryEntry>, CommandError>;
  using ReceiveAnswer = std::function<void(ReceiveResult)>;
  // The most receives that one commit takes.
  static constexpr std::size_t kMaxBatch = 16;

  // Receives the message on the open device like `core::receive_message`, in the device's batch of
  // receives (`core::ReceiveBatch`, begun by the first), so that a run of queued receives is stored with
  // one commit. The answer is given only once the message is durable: the batch commits at once unless
  // `more_follow` (the device's next queued call is another receive), this receive succeeded and the
  // batch holds fewer than kMaxBatch messages; a commit gives every waiting answer in order, each
  // success turned into the commit's failure when the commit fails. Every other call of the device ends
  // an open batch first (`with_device`, closing), so nothing waits behind a batch.
  void receive(std::string_view name, std::string_view chat_id, std::uint64_t seq, std::int64_t sent_at_ms,
               core::BytesView message, bool sealed, bool more_follow, ReceiveAnswer answer);
  // Commits the device's open batch of receives, if any, and gives its answers.
  void end_receive_batch(std::string_view name);

  // Once the device's calls have settled: moves what its write-ahead log holds into its database file
  // (when it wrote since the last time), so that a crash finds the device's state in the file rather
  // than in the log alone. A failure is left for the next time.
  void settle(std::string_view name);
  // Closes every open device, once its running work is done (closing moves each log into its file).
  // For the program's end; later calls find no device open.
  void close_all();

 private:
  class BusyName;

  // One open device: its identity (fixed while it is open) and the client, which `work` guards. A slot
  // that was removed from the map has its client closed (under `work`) and stays empty.
  struct Slot {
    Slot(core::DeviceIdentity id, core::Client c) : identity(std::move(id)), client(std::move(c)) {}
    const core::DeviceIdentity identity;
    std::mutex work;
    std::optional<core::Client> client;
    // Receives stored but not committed yet, with their answers (under `work`).
    std::unique_ptr<core::ReceiveBatch> batch;
    std::vector<std::pair<ReceiveResult, ReceiveAnswer>> waiting;
    // The connection's write count at the last checkpoint (under `work`); none yet at first.
    std::int64_t settled_writes = -1;
  };
  struct AuditJob {
    std::weak_ptr<Slot> slot;
    core::DatabaseAudit audit;
  };
  // The audit thread: checks the queued devices' files slice by slice until the registry goes.
  void run_audits();
  void queue_audit(const std::shared_ptr<Slot>& slot, core::DatabaseAudit audit);

  // With the slot's `work` held: commits its open batch and gives the answers that waited for it.
  static void end_batch(Slot& slot);
  // A failure of the device's work as answered: a storage failure of a file known to be damaged is
  // answered as the damage.
  static CommandError device_failure(Slot& slot, core::CoreError error);

  // Each takes mutex_ for the map only.
  [[nodiscard]] std::shared_ptr<Slot> find_device(std::string_view name);
  // Closes the slot's client once its running work is done; true when its file was found damaged.
  static bool close_slot(std::shared_ptr<Slot> slot);
  // Closes a slot taken out of the map under `name`, and sets its files aside when they are damaged.
  void close_and_keep_damage(std::string_view name, std::shared_ptr<Slot> slot);
  // With mutex_ held.
  [[nodiscard]] std::shared_ptr<Slot> remove_device(std::string_view name);
  // Waits (with mutex_ held through `lock`) until no open or delete works on the name.
  void wait_until_idle(std::unique_lock<std::mutex>& lock, std::string_view name);

  std::filesystem::path devices_dir_;
  std::shared_ptr<webshell::CredentialStore> store_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> open_;
  std::set<std::string, std::less<>> busy_;  // names being opened or deleted

  std::mutex audit_mutex_;
  std::condition_variable audit_changed_;
  std::deque<AuditJob> audits_;  // under audit_mutex_
  std::atomic<bool> stopping_ = false;
  std::thread auditor_;          // started with the first audit
};

}  // namespace vesket::desktop
