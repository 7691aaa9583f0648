// Sealed sending's keys for this server run, part of the one store: the token issuer key (RSA, blind
// signing) and the certificate key (Ed25519), made on first use, and the spent send-token nonces.
import { generateKeyPairSync, randomUUID, type KeyObject } from 'node:crypto'

const TOKEN_KEY_LIFETIME_MS = 30 * 86_400_000

interface TokenIssuer {
  id: string
  privateKey: KeyObject
  publicKey: KeyObject
  jwk: { n: string; e: string }
  spendableUntil: number
}

interface CertificateIssuer {
  id: string
  privateKey: KeyObject
  /** base64url of the raw 32-byte public key. */
  publicKey: string
}

/** The sealed-sending keys of this run, made on first use, and the spent nonces. */
export class SealedState {
  /** Tests switch sealed sending off with this; the server then refuses with "sealed_off". */
  off = false
  private token: TokenIssuer | null = null
  private cert: CertificateIssuer | null = null
  private readonly spent = new Set<string>()

  constructor(private readonly now: () => number) {}

  tokenIssuer(): TokenIssuer {
    if (!this.token) {
      const { privateKey, publicKey } = generateKeyPairSync('rsa', { modulusLength: 2048 })
      const { n, e } = publicKey.export({ format: 'jwk' }) as { n: string; e: string }
      this.token = { id: randomUUID(), privateKey, publicKey, jwk: { n, e }, spendableUntil: this.now() + TOKEN_KEY_LIFETIME_MS }
    }
    return this.token
  }

  certificateIssuer(): CertificateIssuer {
    if (!this.cert) {
      const { privateKey, publicKey } = generateKeyPairSync('ed25519')
      const { x } = publicKey.export({ format: 'jwk' }) as { x: string }
      this.cert = { id: randomUUID(), privateKey, publicKey: x }
    }
    return this.cert
  }

  /** Marks a nonce spent; false when it already was. */
  spend(keyId: string, nonce: Buffer): boolean {
    const key = `${keyId}:${nonce.toString('hex')}`
    if (this.spent.has(key)) return false
    this.spent.add(key)
    return true
  }

  isSpent(keyId: string, nonce: Buffer): boolean {
    return this.spent.has(`${keyId}:${nonce.toString('hex')}`)
  }
}
