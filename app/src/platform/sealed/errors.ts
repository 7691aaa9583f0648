// The one error type of sealed sending's codec and crypto: a code that callers branch on and a text.
import { CodedError } from '@/shared/lib/coded-error'

export type SealedErrorCode = 'no_random' | 'bad_encoding' | 'bad_key' | 'bad_signature' | 'bad_certificate'

export class SealedError extends CodedError<SealedErrorCode> {
  override readonly name = 'SealedError'
}
