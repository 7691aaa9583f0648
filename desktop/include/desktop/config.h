#pragma once
// The configuration generated into the executable: identity, the one main window, the content security
// policy, the page's permissions and the facility sections. Nothing of it is read from the machine.

#include <span>
#include <string_view>

#include "webshell/assets.h"
#include "webshell/config.h"

namespace vesket::desktop {

inline constexpr std::string_view kProductName = "Vesket";
inline constexpr std::string_view kVersion = "0.1.0";
// Reverse-domain, 17 characters: the credential store's service name and the app data folder's name.
inline constexpr std::string_view kIdentifier = "app.vesket.client";

// Builds the whole configuration record over the embedded page files.
[[nodiscard]] webshell::Config build_config(std::span<const webshell::EmbeddedAsset> page_assets);

}  // namespace vesket::desktop
