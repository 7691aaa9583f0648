// The headless backend's credential store in one file (WEBSHELL_CREDENTIAL_STORE=file:PATH): for a
// host whose device must be the same one in its next process without a desktop keyring, such as the
// test server's demo phone. The file is a JSON object of services, each an object of keys and their
// secrets as hex; it is only ever readable by its owner (0600) and is replaced whole on every change
// (written to a temporary file, flushed, renamed over it), so a stop at any moment leaves the old
// entries or the new ones. Every call reads the file afresh, so stores of the same file agree. A file
// that cannot be read is an error, never "no entry".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "webshell/credential_store.h"

namespace webshell {
namespace {

// Calls on any file store of this process run one at a time: each is a read and, for a change, a write.
std::mutex& file_mutex() {
  static std::mutex mutex;
  return mutex;
}

Error failure(const std::filesystem::path& file, const std::string& what) {
  return {std::string(kCredentialStoreFailed), "the credential file " + file.string() + " " + what};
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]);
    int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

class FileStore final : public CredentialStore {
 public:
  FileStore(std::string service, std::filesystem::path file) : service_(std::move(service)), file_(std::move(file)) {}

  const std::string& service() const override { return service_; }

  std::expected<std::optional<SecretBytes>, Error> get(std::string_view key) override {
    std::lock_guard lock(file_mutex());
    auto all = read();
    if (!all) return std::unexpected(all.error());
    auto entries = all->find(service_);
    if (entries == all->end()) return std::optional<SecretBytes>();
    auto it = entries->find(std::string(key));
    if (it == entries->end()) return std::optional<SecretBytes>();
    auto bytes = it->is_string() ? from_hex(it->get<std::string>()) : std::nullopt;
    if (!bytes) return std::unexpected(failure(file_, "holds an entry that is not hex"));
    return std::optional<SecretBytes>(SecretBytes(std::move(*bytes)));
  }

  std::expected<void, Error> set(std::string_view key, std::span<const std::uint8_t> secret, SecretFormat) override {
    std::lock_guard lock(file_mutex());
    auto all = read();
    if (!all) return std::unexpected(all.error());
    (*all)[service_][std::string(key)] = to_hex(secret);
    return write(*all);
  }

  std::expected<bool, Error> remove(std::string_view key) override {
    std::lock_guard lock(file_mutex());
    auto all = read();
    if (!all) return std::unexpected(all.error());
    auto entries = all->find(service_);
    if (entries == all->end() || entries->erase(std::string(key)) == 0) return false;
    if (auto written = write(*all); !written) return std::unexpected(written.error());
    return true;
  }

 private:
  // Every service's entries; an object without any when there is no file yet.
  std::expected<nlohmann::json, Error> read() const {
    if (file_.empty()) return std::unexpected(Error{std::string(kCredentialStoreUnavailable), "the credential file is not named"});
    std::error_code missing;
    if (!std::filesystem::exists(file_, missing)) {
      if (!missing) return nlohmann::json::object();
      return std::unexpected(failure(file_, "cannot be looked at: " + missing.message()));
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::unexpected(failure(file_, "cannot be opened"));
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json all = nlohmann::json::parse(text.str(), nullptr, false);
    if (all.is_discarded() || !all.is_object()) return std::unexpected(failure(file_, "is not a JSON object"));
    for (const auto& [service, entries] : all.items()) {
      if (!entries.is_object()) return std::unexpected(failure(file_, "holds a service that is not an object"));
    }
    return all;
  }

  std::expected<void, Error> write(const nlohmann::json& all) const {
    const std::string text = all.dump();
    const std::filesystem::path temp = file_.string() + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(failure(file_, std::string("cannot be written: ") + std::strerror(errno)));
    bool ok = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    int saved_errno = errno;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), file_.c_str()) != 0) {
      if (ok) saved_errno = errno;
      ::unlink(temp.c_str());
      return std::unexpected(failure(file_, std::string("cannot be written: ") + std::strerror(saved_errno)));
    }
    return {};
  }

  std::string service_;
  std::filesystem::path file_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_file_credential_store(std::string service, std::filesystem::path file) {
  return std::make_shared<FileStore>(std::move(service), std::move(file));
}

}  // namespace webshell
