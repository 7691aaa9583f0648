import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

export interface Certificate {
  dir: string
  certPath: string
  keyPath: string
  cert: Buffer
  key: Buffer
}

/**
 * A self-signed certificate for "localhost" and 127.0.0.1 (P-256, 7 days, not a CA), made with the
 * openssl CLI. With `dir`, an existing cert.pem/key.pem pair there is reused, else one is made there;
 * without it, a fresh temporary folder is used. Clients trust exactly this certificate (for Node:
 * NODE_EXTRA_CA_CERTS=<certPath>).
 */
export function ensureCertificate(dir?: string): Certificate {
  const folder = dir ?? mkdtempSync(join(tmpdir(), 'vesket-testserver-'))
  mkdirSync(folder, { recursive: true })
  const certPath = join(folder, 'cert.pem')
  const keyPath = join(folder, 'key.pem')
  if (!existsSync(certPath) || !existsSync(keyPath)) {
    execFileSync(
      'openssl',
      [
        'req',
        '-x509',
        '-newkey',
        'ec',
        '-pkeyopt',
        'ec_paramgen_curve:P-256',
        '-nodes',
        '-keyout',
        keyPath,
        '-out',
        certPath,
        '-days',
        '7',
        '-subj',
        '/CN=localhost',
        '-addext',
        'subjectAltName=DNS:localhost,IP:127.0.0.1',
        '-addext',
        'basicConstraints=critical,CA:FALSE',
        '-addext',
        'keyUsage=critical,digitalSignature',
        '-addext',
        'extendedKeyUsage=serverAuth',
      ],
      { stdio: ['ignore', 'ignore', 'pipe'] },
    )
  }
  return { dir: folder, certPath, keyPath, cert: readFileSync(certPath), key: readFileSync(keyPath) }
}
