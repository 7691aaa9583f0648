#pragma once
// The content security policy the product's configuration gives the page, as the tests use it.

#include "webshell/config.h"

namespace webshell::test {

inline ContentSecurityPolicy product_csp() {
  return {{{"base-uri", "'none'"},
           {"connect-src", "'self' ipc: http://ipc.localhost https: wss:"},
           {"default-src", "'self'"},
           {"font-src", "'self' data:"},
           {"form-action", "'none'"},
           {"img-src", "'self' data: blob: https:"},
           {"media-src", "'self' blob: https:"},
           {"object-src", "'none'"},
           {"script-src", "'self'"},
           {"style-src", "'self' 'unsafe-inline'"}},
          {"style-src"}};
}

}  // namespace webshell::test
