// Sealed sending: token and certificate keys, certificates, blind-signed send tokens.

export interface SealedTokenKey {
  id: string
  /** base64url big-endian integers. */
  jwk: { n: string; e: string }
  /** ms since the epoch. */
  spendableUntil: number
}

export interface SealedCertificateKey {
  id: string
  /** base64url of a 32-byte Ed25519 public key. */
  publicKey: string
}

export interface SealedKeysAnswer {
  /** The first one issues tokens. */
  tokenKeys: SealedTokenKey[]
  certificateKeys: SealedCertificateKey[]
}

export interface SealedCertificateAnswer {
  certificate: string
  expiresAt: number
}

export interface SealedTokensAnswer {
  /** base64url blind signatures, in request order. */
  signatures: string[]
}

/** A send token as a sealed post carries it: one use, then spent. */
export interface SealedSendToken {
  keyId: string
  /** base64url of 32 bytes. */
  nonce: string
  /** base64url of the unblinded signature. */
  signature: string
}
