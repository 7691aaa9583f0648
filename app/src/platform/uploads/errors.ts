// The failures of uploads, as callers tell them apart.

/** The run was cancelled. */
export class UploadCancelled extends Error {
  readonly code = 'cancelled'
  constructor() {
    super('cancelled')
    this.name = 'UploadCancelled'
  }
}

/** A part failed all its attempts: with the last HTTP status, or with no answer at all. */
export class UploadInterrupted extends Error {
  readonly code = 'network'
  constructor(readonly status?: number) {
    super(status ? `part_http_${status}` : 'part_no_answer')
    this.name = 'UploadInterrupted'
  }
}

/** The server offers no resumable uploads (opening one answered 404 or 415). */
export class DirectUploadUnavailable extends Error {
  constructor(readonly status: number) {
    super('direct_upload_unavailable')
    this.name = 'DirectUploadUnavailable'
  }
}

export type PartFailure = `http_${number}` | 'network' | 'timeout' | 'aborted'

/** One part transfer failed; `status` is 0 when there was no answer. */
export class PartFailed extends Error {
  constructor(
    readonly status: number,
    message: PartFailure,
  ) {
    super(message)
    this.name = 'PartFailed'
  }
}
