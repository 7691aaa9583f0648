// The server's wire contract, one module per resource in this folder: the shapes that cross HTTPS and the
// WebSocket, shared by the page (app/src/platform/api) and the local test server (testserver/, which imports these
// files by relative path). Types and constants only: nothing here may import from the rest of the page.
//
// This module: what every answer shares (the error body and its codes) and the origins allowed to call the
// server.

/** Error codes that the server puts in `{"error": code}`; any other string is possible too. */
export type ErrorCode =
  | 'error'
  | 'bad_request'
  | 'unauthorized'
  | 'forbidden'
  | 'not_found'
  | 'method_not_allowed'
  | 'too_large'
  | 'bad_phone'
  | 'bad_code'
  | 'rate_limited'
  | 'banned'
  | 'stale_epoch'
  | 'missing_parts'
  | 'expired'
  | 'injected'
  | 'members_changed'
  | 'no_mls_device'
  | 'not_founder'
  | 'stale_key'
  | 'sealed_off'
  | 'sealed_not_allowed'
  | 'cannot_message'
  | 'token_spent'
  | 'bad_send_token'
  | 'bad_delivery_token'
  | 'link_refused'
  | 'link_used'
  | 'too_many_devices'
  | 'phone_mismatch'
  | 'not_registered'
  | 'not_allowed'
  | 'file_too_large'
  | 'staff_only'
  | (string & {})

export interface ErrorBody {
  error: ErrorCode
  [member: string]: unknown
}

/** Origins allowed to call the server from a browser: the desktop page's own scheme, and the dev server. */
export const APP_ORIGINS = ['webshell://localhost', 'http://localhost:8081'] as const
