// Sizes, labels and wallet timings of sealed sending.

/** Required modulus size of a token issuer key, in bits, and its length k in bytes. */
export const TOKEN_KEY_BITS = 2048
export const TOKEN_KEY_BYTES = 256
export const SEND_TOKEN_NONCE_BYTES = 32

/** The MLS exporter label of the delivery token; the native core accepts no other. */
export const DELIVERY_TOKEN_LABEL = 'vesket delivery token v1'
export const DELIVERY_TOKEN_BYTES = 32

/** Prefix of the bytes the server signs in a sender certificate (ends in a line feed). */
export const CERTIFICATE_CONTEXT_TEXT = 'vesket sender certificate v1\n'
/** Lifetime of a certificate as the server issues it; the page relies on `expiresAt` instead. */
export const CERTIFICATE_TTL_MS = 86_400_000
export const CERTIFICATE_MAX_CHARS = 2048

export const SEND_TOKEN_PREFIX_TEXT = 'vesket send token v1\n'
export const VERIFIER_PREFIX_TEXT = 'vesket delivery verifier v1\n'

/** Salt length of the blind signatures' EMSA-PSS encoding (RSABSSA-SHA384-PSS). */
export const PSS_SALT_BYTES = 48

export const WALLET_LOW_MARK = 20
export const WALLET_TARGET = 40
/** A certificate expiring sooner than this is renewed. */
export const CERTIFICATE_RENEW_MARGIN_MS = 6 * 3_600_000
/** A certificate or token key must stay valid at least this much longer to be used. */
export const USABLE_MARGIN_MS = 3_600_000
export const MAINTENANCE_MIN_MS = 20_000
export const MAINTENANCE_SPAN_MS = 160_000
