// The route files that the first screen of a start can be: the frame, the chat list and sign-in. They
// are part of the page's entry script; every other route file is fetched when first shown
// (./route-loader). The patterns of ./root-entry name the same files.
export const FIRST_ROUTES = ['./_layout.tsx', './index.tsx', './login.tsx', './link-device.tsx'] as const
