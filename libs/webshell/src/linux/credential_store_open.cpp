// The window backend keeps secrets in the desktop's Secret Service.

#include "webshell/credential_store.h"

namespace webshell {

std::shared_ptr<CredentialStore> open_credential_store(std::string service) {
  return make_secret_service_store(std::move(service));
}

}  // namespace webshell
