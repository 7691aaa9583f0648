// The credential store over Windows Credential Manager: one generic credential per entry. Its target
// name is "<service>/<key>" (unique across applications, and what the system's credential tools list),
// its user name the key, its blob the secret's bytes unchanged (zero bytes included). Entries persist
// on this machine only: the device databases they unlock stay on this machine too.
//
// The platform's limits are checked before anything is written, so a refused call leaves the entry as it
// was: a secret of more than CRED_MAX_CREDENTIAL_BLOB_SIZE bytes, a key or service that is not UTF-8
// or holds a NUL, and names beyond the platform's lengths are "invalid_input". The Credential Manager
// calls are safe from any thread; nothing here shows a prompt.
// clang-format off
#include "win_backend.h"  // windows.h, which wincred.h needs first
// clang-format on

#include <wincred.h>

#include <memory>

#include "webshell/credential_store.h"

namespace webshell {
namespace {

Error invalid(std::string message) {
  return Error{std::string(kCredentialStoreInvalid), std::move(message)};
}

Error store_failure(std::string_view what, DWORD code) {
  const std::string text =
      "the credential store cannot " + std::string(what) + ": " + win::system_message(code);
  // No logon session: the user's credential set cannot be reached at all.
  if (code == ERROR_NO_SUCH_LOGON_SESSION) return Error{std::string(kCredentialStoreUnavailable), text};
  return Error{std::string(kCredentialStoreFailed), text};
}

struct CredentialHolder {
  PCREDENTIALW credential = nullptr;
  ~CredentialHolder() {
    if (!credential) return;
    if (credential->CredentialBlob && credential->CredentialBlobSize > 0) {
      SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    }
    CredFree(credential);
  }
};

class WinCredStore final : public CredentialStore {
 public:
  explicit WinCredStore(std::string service) : service_(std::move(service)) {}

  const std::string& service() const override { return service_; }

  std::expected<std::optional<SecretBytes>, Error> get(std::string_view key) override {
    auto names = entry_names(key);
    if (!names) return std::unexpected(names.error());
    CredentialHolder found;
    if (!CredReadW(names->target.c_str(), CRED_TYPE_GENERIC, 0, &found.credential)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return std::optional<SecretBytes>();
      return std::unexpected(store_failure("read the entry", code));
    }
    const auto* data = found.credential->CredentialBlob;
    const std::size_t size = found.credential->CredentialBlobSize;
    SecretBytes bytes(size == 0 ? std::span<const std::uint8_t>()
                                : std::span<const std::uint8_t>(data, size));
    return std::optional<SecretBytes>(std::move(bytes));
  }

  std::expected<void, Error> set(std::string_view key, std::span<const std::uint8_t> secret,
                                 SecretFormat) override {
    auto names = entry_names(key);
    if (!names) return std::unexpected(names.error());
    if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
      return std::unexpected(invalid("the credential store holds at most " +
                                     std::to_string(CRED_MAX_CREDENTIAL_BLOB_SIZE) +
                                     " bytes per secret, not " + std::to_string(secret.size())));
    }
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = names->target.data();
    credential.UserName = names->user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    // CredWriteW only reads the blob; the cast is the API's.
    credential.CredentialBlob = secret.empty() ? nullptr : const_cast<LPBYTE>(secret.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&credential, 0)) return std::unexpected(store_failure("write the entry", GetLastError()));
    return {};
  }

  std::expected<bool, Error> remove(std::string_view key) override {
    auto names = entry_names(key);
    if (!names) return std::unexpected(names.error());
    if (!CredDeleteW(names->target.c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return false;
      return std::unexpected(store_failure("delete the entry", code));
    }
    return true;
  }

 private:
  struct Names {
    std::wstring target;
    std::wstring user;
  };

  std::expected<Names, Error> entry_names(std::string_view key) const {
    if (key.empty()) return std::unexpected(invalid("a credential key must not be empty"));
    auto user = win::widen(key);
    if (!user) return std::unexpected(invalid("a credential key must be UTF-8 text without NUL"));
    auto service = win::widen(service_);
    if (!service || service->empty()) {
      return std::unexpected(invalid("the credential service must be non-empty UTF-8 text without NUL"));
    }
    if (user->size() > CRED_MAX_USERNAME_LENGTH) {
      return std::unexpected(
          invalid("a credential key is at most " + std::to_string(CRED_MAX_USERNAME_LENGTH) + " characters"));
    }
    std::wstring target = *service + L"/" + *user;
    if (target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH) {
      return std::unexpected(invalid("the credential's name is longer than the store allows"));
    }
    return Names{std::move(target), std::move(*user)};
  }

  std::string service_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_windows_credential_store(std::string service) {
  return std::make_shared<WinCredStore>(std::move(service));
}

std::shared_ptr<CredentialStore> open_credential_store(std::string service) {
  return make_windows_credential_store(std::move(service));
}

}  // namespace webshell
