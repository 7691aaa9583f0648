#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "core/bytes.h"
#include "core/database_log.h"
#include "core/device_database.h"
#include "core/signer.h"
#include "desktop/boundary_values.h"
#include "desktop/device_registry.h"
#include "webshell/input_limits.h"
#include "webshell/private_files.h"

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

// The path as UTF-8 text: on POSIX systems its bytes as they are (checked below), on Windows its UTF-16
// converted (a lone surrogate, which UTF-8 cannot hold, is refused the same way).
std::expected<std::string, CommandError> utf8_path(const fs::path& path) {
  std::u8string text;
  try {
    text = path.u8string();
  } catch (const std::exception&) {
    return std::unexpected(CommandError::invalid("the app data folder is not valid UTF-8"));
  }
  const std::string native(text.begin(), text.end());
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

// A database that cannot be read is never deleted and never opened anew: its files are moved aside,
// under "{name}.{tag}-{UTC time}.db" (companions with "-wal" and "-shm" after that), where the tag says
// why. The key entry stays under the device's name, where the device's deletion (at sign-out) takes it.
constexpr std::string_view kDamagedTag = "damaged";
constexpr std::string_view kWrongKeyTag = "wrong-key";
constexpr std::array<const char*, 3> kFileSuffixes = {"", "-wal", "-shm"};

std::string utc_stamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text.data();
}

// Moves the database file and its companions aside; answers the new database file's name.
std::expected<std::string, CommandError> set_aside(const fs::path& file, std::string_view name, std::string_view tag) {
  const std::string base = std::string(name) + "." + std::string(tag) + "-" + utc_stamp();
  auto taken = [](const fs::path& target) {
    std::error_code ignored;
    for (const char* suffix : kFileSuffixes) {
      fs::path path = target;
      path += suffix;
      if (fs::exists(path, ignored)) return true;
    }
    return false;
  };
  fs::path target = file.parent_path() / (base + ".db");
  for (int n = 2; taken(target); ++n) target = file.parent_path() / (base + "-" + std::to_string(n) + ".db");
  // The database first: a log left behind beside no database is never read.
  for (const char* suffix : kFileSuffixes) {
    fs::path from = file;
    from += suffix;
    fs::path to = target;
    to += suffix;
    std::error_code error;
    if (!fs::exists(from, error)) {
      if (error) return std::unexpected(storage_error(error));
      continue;
    }
    fs::rename(from, to, error);
    if (error) return std::unexpected(storage_error(error));
  }
  return target.filename().string();
}

// The refusal for a name whose database was set aside earlier and that has none in its place: the same
// error as when it was set aside, so the page tells the user again instead of a new identity being made
// under the same device id.
std::optional<core::CoreError> set_aside_refusal(const fs::path& dir, std::string_view name) {
  const std::string prefix = std::string(name) + ".";
  std::optional<core::CoreError> refusal;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with(prefix) || !file.ends_with(".db")) continue;
    const std::string_view tag = std::string_view(file).substr(prefix.size());
    if (tag.starts_with(std::string(kDamagedTag) + "-")) {
      return core::CoreError::damaged_database("it was set aside as " + file);
    }
    if (tag.starts_with(std::string(kWrongKeyTag) + "-")) refusal = core::CoreError::wrong_database_key();
  }
  return refusal;
}

// Sets the database aside for a verdict that it cannot be read, and answers the verdict (a damaged one
// naming where the file went), or the error of moving it.
CommandError refuse_unreadable(const fs::path& file, std::string_view name, const core::CoreError& verdict) {
  const bool damaged = verdict.kind() == core::CoreErrorKind::DamagedDatabase;
  auto moved = set_aside(file, name, damaged ? kDamagedTag : kWrongKeyTag);
  if (!moved) return moved.error();
  if (!damaged) return CommandError(verdict);
  return CommandError(core::CoreError::damaged_database(verdict.text() + "; it was set aside as " + *moved));
}

// The audit thread yields the processor to every other thread of the program and of the desktop.
void lower_priority() {
#ifdef __linux__
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
#endif
}

// Pages per slice of the audit: 256 KiB of a 4 KiB-page file, well under a millisecond of work.
constexpr std::uint32_t kAuditSlicePages = 64;

bool unreadable(const core::CoreError& error) {
  return error.kind() == core::CoreErrorKind::WrongDatabaseKey || error.kind() == core::CoreErrorKind::DamagedDatabase;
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

DeviceRegistry::~DeviceRegistry() {
  {
    std::lock_guard lock(audit_mutex_);
    stopping_ = true;
  }
  audit_changed_.notify_all();
  if (auditor_.joinable()) auditor_.join();
  std::lock_guard lock(mutex_);
  while (!open_.empty()) {
    auto it = open_.begin();
    const std::string name = it->first;
    std::shared_ptr<Slot> slot = std::move(it->second);
    open_.erase(it);
    close_and_keep_damage(name, std::move(slot));
  }
}

void DeviceRegistry::queue_audit(const std::shared_ptr<Slot>& slot, core::DatabaseAudit audit) {
  std::lock_guard lock(audit_mutex_);
  if (stopping_) return;
  audits_.push_back(AuditJob{slot, std::move(audit)});
  if (!auditor_.joinable()) auditor_ = std::thread([this] { run_audits(); });
  audit_changed_.notify_all();
}

void DeviceRegistry::run_audits() {
  lower_priority();
  std::unique_lock lock(audit_mutex_);
  for (;;) {
    audit_changed_.wait(lock, [&] { return stopping_ || !audits_.empty(); });
    if (stopping_) return;
    AuditJob job = std::move(audits_.front());
    audits_.pop_front();
    lock.unlock();
    // Slice by slice without any lock; the device's lock only to confirm what failed, and at the end.
    while (!stopping_) {
      auto more = job.audit.step(kAuditSlicePages);
      const bool done = !more || !*more;
      if (more && (job.audit.has_suspects() || done)) {
        std::shared_ptr<Slot> slot = job.slot.lock();
        if (slot == nullptr) break;
        std::lock_guard work(slot->work);
        if (!slot->client) break;  // closed meanwhile: the file may be another device's by now
        if (job.audit.confirm(*slot->client)) break;
      }
      if (done || job.slot.expired()) break;
      std::this_thread::yield();
    }
    lock.lock();
  }
}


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

bool DeviceRegistry::close_slot(std::shared_ptr<Slot> slot) {
  if (slot == nullptr) return false;
  std::lock_guard work(slot->work);
  end_batch(*slot);
  const bool damaged = slot->client && slot->client->database_damage().has_value();
  slot->client.reset();  // closes it: the signer's private key is wiped
  return damaged;
}

void DeviceRegistry::close_and_keep_damage(std::string_view name, std::shared_ptr<Slot> slot) {
  if (!close_slot(std::move(slot))) return;
  // Damage found while the device was open: its files go aside now, as its next open would have put
  // them, so that the next open answers the damage rather than a device that works until it is checked.
  if (auto file = device_database_file(name)) (void)set_aside(*file, name, kDamagedTag);
}

CommandError DeviceRegistry::device_failure(Slot& slot, core::CoreError error) {
  if (error.kind() == core::CoreErrorKind::Storage && slot.client) {
    if (auto damage = slot.client->database_damage()) return CommandError(std::move(*damage));
  }
  return CommandError(std::move(error));
}

void DeviceRegistry::end_batch(Slot& slot) {
  if (slot.batch == nullptr && slot.waiting.empty()) return;
  std::optional<CommandError> failed;
  if (slot.batch) {
    if (auto committed = slot.batch->commit(); !committed) failed = device_failure(slot, std::move(committed.error()));
    slot.batch.reset();
  }
  auto waiting = std::move(slot.waiting);
  slot.waiting.clear();
  for (auto& [result, answer] : waiting) {
    if (failed && result) result = std::unexpected(*failed);
    answer(std::move(result));
  }
}

void DeviceRegistry::receive(std::string_view name, std::string_view chat_id, std::uint64_t seq,
                             std::int64_t sent_at_ms, core::BytesView message, bool sealed, bool more_follow,
                             ReceiveAnswer answer) {
  std::shared_ptr<Slot> slot = find_device(name);
  if (slot == nullptr) return answer(std::unexpected(not_open(name)));
  std::lock_guard lock(slot->work);
  if (!slot->client) return answer(std::unexpected(not_open(name)));  // closed while this call waited
  if (slot->batch == nullptr) slot->batch = std::make_unique<core::ReceiveBatch>(*slot->client);
  auto received = slot->batch->receive(chat_id, seq, sent_at_ms, message, sealed);
  const bool ok = received.has_value();
  ReceiveResult result = ok ? ReceiveResult(std::move(*received))
                            : ReceiveResult(std::unexpected(device_failure(*slot, std::move(received.error()))));
  slot->waiting.emplace_back(std::move(result), std::move(answer));
  // A failure ends the batch: the messages before it are kept, as one at a time would have kept them.
  if (ok && more_follow && slot->waiting.size() < kMaxBatch) return;
  end_batch(*slot);
}

void DeviceRegistry::end_receive_batch(std::string_view name) {
  std::shared_ptr<Slot> slot = find_device(name);
  if (slot == nullptr) return;
  std::lock_guard lock(slot->work);
  end_batch(*slot);
}

void DeviceRegistry::settle(std::string_view name) {
  std::shared_ptr<Slot> slot = find_device(name);
  if (slot == nullptr) return;
  std::lock_guard lock(slot->work);
  if (!slot->client) return;
  end_batch(*slot);
  const std::int64_t writes = core::database_writes(*slot->client);
  if (writes == slot->settled_writes) return;
  if (core::checkpoint_database(*slot->client)) slot->settled_writes = writes;
}

void DeviceRegistry::close_all() {
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> open;
  {
    std::lock_guard lock(mutex_);
    open.swap(open_);
  }
  for (auto& [name, slot] : open) close_slot(std::move(slot));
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
  for (std::string_view id : {std::string_view(identity->user_id()), std::string_view(identity->device_id())}) {
    if (auto checked = check_user_id(id); !checked) return std::unexpected(CommandError(std::move(checked.error())));
  }

  std::unique_lock lock(mutex_);
  wait_until_idle(lock, name);
  if (auto it = open_.find(name); it != open_.end()) {
    const core::DeviceIdentity& open = it->second->identity;
    if (open == *identity) return *identity;
    return std::unexpected(CommandError(core::CoreError::identity_mismatch(identity->display())));
  }
  BusyName busy(*this, std::string(name), lock);
  lock.unlock();

  {
    std::error_code error;
    const bool exists = fs::exists(*file, error);
    if (error) return std::unexpected(storage_error(error));
    if (!exists) {
      if (auto refusal = set_aside_refusal(devices_dir_, name)) return std::unexpected(CommandError(std::move(*refusal)));
    }
  }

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
    if (exists) {
      const bool empty = fs::file_size(*file, error) == 0 && !error;
      return std::unexpected(refuse_unreadable(
          *file, name, empty ? core::CoreError::damaged_database("the database file is empty") : core::CoreError::wrong_database_key()));
    }
    if (!core::system_random()(key.bytes)) {
      return std::unexpected(CommandError(CommandError::Storage{"the system's random source failed"}));
    }
    if (auto written = store_->set(entry, key.bytes); !written) return std::unexpected(keychain_error(written.error()));
  }
  if (*stored) stored->reset();

  // The database is opened without the registry's mutex too: the name is busy, so nothing else
  // touches it meanwhile.
  // The folder and the database's files are the user's alone; files an older run left readable by
  // others are tightened before the database opens (its log then takes the file's permissions).
  if (std::error_code error = webshell::make_private_folder(devices_dir_)) return std::unexpected(storage_error(error));
  for (const char* suffix : kFileSuffixes) {
    fs::path companion = *file;
    companion += suffix;
    webshell::tighten_private(companion);
  }
  auto path = utf8_path(*file);
  if (!path) return std::unexpected(path.error());
  auto client = core::open_database(*path, *identity, key.bytes);
  OPENSSL_cleanse(key.bytes.data(), key.bytes.size());
  if (!client && unreadable(client.error())) return std::unexpected(refuse_unreadable(*file, name, client.error()));
  if (!client) return std::unexpected(CommandError(client.error()));
  // What the open did not read is checked in the background; a file it cannot begin on is left to the
  // reads of the device's own work, which find damage as they reach it.
  auto audit = core::DatabaseAudit::begin(*client);
  auto slot = std::make_shared<Slot>(*identity, std::move(*client));
  if (audit && audit->has_value()) queue_audit(slot, std::move(**audit));
  lock.lock();
  open_.insert_or_assign(std::string(name), std::move(slot));
  return *identity;
}

void DeviceRegistry::close_device(std::string_view name) {
  std::unique_lock lock(mutex_);
  // An open device's name is never busy: opens and deletes mark a name only while it has no device.
  std::shared_ptr<Slot> slot = remove_device(name);
  if (slot == nullptr) return;
  // Until a damaged file is set aside, no open of this name can start.
  BusyName busy(*this, std::string(name), lock);
  lock.unlock();
  close_and_keep_damage(name, std::move(slot));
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
