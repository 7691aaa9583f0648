import { createHash, createHmac, timingSafeEqual, type Hash } from "node:crypto";
import { randomUUID } from "node:crypto";
import { closeSync, openSync, readSync, unlinkSync, writeSync, writevSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { PartUrlsAnswer, UploadOpenAnswer } from "../../../app/src/api/contract.ts";
import { PART_URL_BATCH } from "../../../app/src/api/contract.ts";
import { auth, param, HttpError, int, jsonBody, str, type BodySink, type Ctx, type Deps, type Router, type SinkFactory } from "../http.ts";
import { fileAnswer, type Upload } from "../store.ts";

/** Largest upload accepted. */
const MAX_UPLOAD_BYTES = 2 * 1024 ** 3;
/** Where part URLs point; served by this server without a token, authorised by the URL's signature. */
export const PARTS_PREFIX = "/upload-parts";

function partLength(u: Upload, n: number): number {
  return n < u.partCount ? u.partSize : u.size - u.partSize * (u.partCount - 1);
}

function signature(deps: Deps, uploadId: string, n: number, exp: number): string {
  return createHmac("sha256", deps.secret).update(`${uploadId}.${n}.${exp}`).digest("base64url");
}

/** Most pieces written in one call. */
const WRITE_PIECES = 64;
/** Bytes of a part body gathered before they are written: the calls, more than the bytes, cost. */
const WRITE_BATCH = 512 * 1024;

/** Bytes read back from a spool at a time, through one buffer that every read reuses. */
const READ_PIECE = 1024 * 1024;
let readBuffer: Buffer | null = null;

/** Closes the file of a spool that was dropped without being closed. */
const closeDropped = new FinalizationRegistry<{ fd: number; open: boolean }>((handle) => {
  if (!handle.open) return;
  handle.open = false;
  try {
    closeSync(handle.fd);
  } catch {
    // already gone
  }
});

/**
 * An upload's bytes, written at each part's place in a temporary file and read back when needed: the
 * received parts do not take the process's memory, and writing them costs far less than filling fresh
 * memory. The file loses its name as soon as it is opened, so nothing is left behind on disk.
 */
class Spool {
  private readonly handle: { fd: number; open: boolean };

  constructor(readonly size: number) {
    const name = path.join(tmpdir(), `vesket-upload-${randomUUID()}`);
    const fd = openSync(name, "wx+", 0o600);
    try {
      unlinkSync(name);
    } catch (err) {
      closeSync(fd);
      throw err;
    }
    this.handle = { fd, open: true };
    closeDropped.register(this, this.handle, this.handle);
  }

  get open(): boolean {
    return this.handle.open;
  }

  /** Writes the pieces one after another from `at`; false when the spool was closed meanwhile. */
  write(pieces: readonly Buffer[], at: number): boolean {
    if (!this.handle.open) return false;
    for (let i = 0; i < pieces.length; i += WRITE_PIECES) {
      const batch = pieces.slice(i, i + WRITE_PIECES);
      let skip = writevSync(this.handle.fd, batch, at);
      // After a short write (rare for a file) the rest goes piece by piece.
      for (const piece of batch) {
        const from = Math.min(skip, piece.length);
        skip -= from;
        for (let done = from; done < piece.length; ) done += writeSync(this.handle.fd, piece, done, piece.length - done, at + done);
        at += piece.length;
      }
    }
    return true;
  }

  /** Hands the bytes from `start` to `end` to `use` piece by piece (each piece is valid only during the call). */
  each(start: number, end: number, use: (piece: Buffer) => void): void {
    if (!this.handle.open) throw new Error("spool closed");
    readBuffer ??= Buffer.allocUnsafe(READ_PIECE);
    for (let at = start; at < end; ) {
      const got = readSync(this.handle.fd, readBuffer, 0, Math.min(READ_PIECE, end - at), at);
      if (got <= 0) throw new Error("spool shorter than its file");
      use(readBuffer.subarray(0, got));
      at += got;
    }
  }

  /** All the bytes in one new buffer. */
  readAll(): Buffer {
    if (!this.handle.open) throw new Error("spool closed");
    const out = Buffer.allocUnsafe(this.size);
    for (let at = 0; at < this.size; ) {
      const got = readSync(this.handle.fd, out, at, this.size - at, at);
      if (got <= 0) throw new Error("spool shorter than its file");
      at += got;
    }
    return out;
  }

  close(): void {
    if (!this.handle.open) return;
    this.handle.open = false;
    closeDropped.unregister(this.handle);
    closeSync(this.handle.fd);
  }
}

/**
 * What an unfinished upload keeps besides its parts: the spool of its bytes, the part bodies being
 * written straight to their place while they arrive (one per part at a time), and the file's SHA-256
 * over the parts confirmed from the first on, so that completing hashes only what is left.
 */
interface Receiving {
  spool: Spool | null;
  writers: Map<number, PartReceiver>;
  /** The running digest of parts 1..hashed; null once a hashed part was written again. */
  sha: Hash | null;
  hashed: number;
}

const receiving = new WeakMap<Upload, Receiving>();

function receivingOf(upload: Upload): Receiving {
  let r = receiving.get(upload);
  if (!r) {
    r = { spool: null, writers: new Map(), sha: createHash("sha256"), hashed: 0 };
    receiving.set(upload, r);
  }
  return r;
}

function spoolOf(upload: Upload): Spool {
  const rx = receivingOf(upload);
  rx.spool ??= new Spool(upload.size);
  return rx.spool;
}

/** Drops an unfinished upload with the bytes received so far. */
function dropUpload(deps: Deps, upload: Upload): void {
  deps.store.uploads.delete(upload.id);
  receiving.get(upload)?.spool?.close();
  receiving.delete(upload);
}

/** True when the part URL's signature is this server's and the URL has not expired. */
function signedAndLive(deps: Deps, uploadId: string, n: number, exp: number, sigText: string): boolean {
  const sig = Buffer.from(sigText);
  const want = Buffer.from(signature(deps, uploadId, n, exp));
  return sig.length === want.length && timingSafeEqual(sig, want) && exp > deps.store.now();
}

/**
 * A part body on its way in: hashed for the ETag as it arrives and, while its part is unconfirmed and
 * nobody else writes it, written in batches straight to the part's place in the spool. Bytes of an
 * unconfirmed part are never read, so a request refused in the end leaves nothing that counts; the
 * handler writes the kept body itself whenever the bytes did not all land in place.
 */
class PartReceiver implements BodySink {
  readonly md5 = createHash("md5");
  private at: number;
  private readonly end: number;
  private inPlace = true;
  private pending: Buffer[] = [];
  private pendingBytes = 0;

  constructor(
    readonly upload: Upload,
    readonly n: number,
    private readonly rx: Receiving,
  ) {
    this.at = (n - 1) * upload.partSize;
    this.end = this.at + partLength(upload, n);
  }

  write(chunk: Buffer): void {
    this.md5.update(chunk);
    if (!this.inPlace) return;
    if (!this.mayWrite() || this.at + this.pendingBytes + chunk.length > this.end) return this.stop();
    this.pending.push(chunk);
    this.pendingBytes += chunk.length;
    if (this.pendingBytes >= WRITE_BATCH || this.at + this.pendingBytes === this.end) this.flush();
  }

  /** True when the whole part landed in place and no other request confirmed the part meanwhile. */
  landed(): boolean {
    this.flush();
    return this.inPlace && this.at === this.end && this.mayWrite();
  }

  /** Writing in place goes on only while the part is unconfirmed and this sending holds it. */
  private mayWrite(): boolean {
    return !this.upload.file && !!this.rx.spool?.open && !this.upload.parts.has(this.n) && this.rx.writers.get(this.n) === this;
  }

  private flush(): void {
    if (!this.inPlace || this.pendingBytes === 0) return;
    if (!this.mayWrite()) return this.stop();
    let ok: boolean;
    try {
      ok = this.rx.spool!.write(this.pending, this.at);
    } catch {
      // a failed write (a full disk) only ends writing in place: the handler writes the body and reports
      ok = false;
    }
    if (!ok) return this.stop();
    this.at += this.pendingBytes;
    this.pending = [];
    this.pendingBytes = 0;
  }

  private stop(): void {
    this.inPlace = false;
    this.pending = [];
    this.pendingBytes = 0;
  }

  release(): void {
    if (this.rx.writers.get(this.n) === this) this.rx.writers.delete(this.n);
  }
}

/** The receiver of a signed part PUT for a live upload; null when the handler will refuse it anyway. */
const partSink: SinkFactory = ({ req, res, query, params, deps }) => {
  const id = params.id ?? "";
  const n = Number(params.n);
  if (!signedAndLive(deps, id, n, Number(query.get("exp")), query.get("sig") ?? "")) return null;
  const upload = deps.store.uploads.get(id);
  if (!upload || upload.file || upload.expiresAt <= deps.store.now()) return null;
  if (!Number.isSafeInteger(n) || n < 1 || n > upload.partCount) return null;
  const rx = receivingOf(upload);
  const receiver = new PartReceiver(upload, n, rx);
  // Only a body of the part's length, for an unconfirmed part nobody else is writing, goes in place.
  if (Number(req.headers["content-length"]) === partLength(upload, n) && !upload.parts.has(n) && !rx.writers.has(n)) {
    spoolOf(upload);
    rx.writers.set(n, receiver);
    // Held until the answer is sent or the connection is gone (a hung request keeps it till then).
    res.once("close", () => receiver.release());
  }
  return receiver;
};

/** Feeds the parts that now follow the hashed ones without a gap to the file's running digest. */
function advanceDigest(upload: Upload): void {
  const rx = receiving.get(upload);
  const sha = rx?.sha;
  if (!sha || !rx.spool) return;
  while (rx.hashed < upload.partCount && upload.parts.has(rx.hashed + 1)) {
    const start = rx.hashed * upload.partSize;
    rx.spool.each(start, start + partLength(upload, rx.hashed + 1), (piece) => sha.update(piece));
    rx.hashed++;
  }
}

function uploadOf(ctx: Ctx): Upload {
  const { user } = auth(ctx);
  const upload = ctx.deps.store.uploads.get(param(ctx, "id"));
  if (!upload || upload.ownerId !== user.id) throw new HttpError(404, "not_found");
  if (!upload.file && upload.expiresAt <= ctx.deps.store.now()) {
    dropUpload(ctx.deps, upload);
    throw new HttpError(404, "not_found");
  }
  return upload;
}

export function uploadsRoutes(r: Router): void {
  r.on("POST", "/uploads", (ctx) => {
    const { user } = auth(ctx);
    const { store, config } = ctx.deps;
    const body = jsonBody(ctx);
    const size = int(body, "size");
    const mime = str(body, "mime", 255) || "application/octet-stream";
    const name = str(body, "name", 255);
    if (size === 0) throw new HttpError(400, "bad_request", { field: "size" });
    if (size > MAX_UPLOAD_BYTES) throw new HttpError(413, "too_large");
    const upload: Upload = {
      id: randomUUID(),
      ownerId: user.id,
      size,
      mime,
      name,
      partSize: config.partSize,
      partCount: Math.ceil(size / config.partSize),
      expiresAt: store.now() + config.uploadTtlSec * 1000,
      parts: new Map(),
      file: null,
    };
    store.uploads.set(upload.id, upload);
    const answer: UploadOpenAnswer = {
      uploadId: upload.id,
      partSize: upload.partSize,
      partCount: upload.partCount,
      expiresAt: new Date(upload.expiresAt).toISOString(),
    };
    return answer;
  });

  r.on("POST", "/uploads/:id/parts", (ctx) => {
    const upload = uploadOf(ctx);
    const { deps } = ctx;
    const parts = jsonBody(ctx).parts;
    if (
      !Array.isArray(parts) ||
      parts.length === 0 ||
      parts.length > PART_URL_BATCH ||
      !parts.every((n) => Number.isSafeInteger(n) && n >= 1 && n <= upload.partCount)
    ) {
      throw new HttpError(400, "bad_request", { field: "parts" });
    }
    const ttl = deps.config.partUrlTtlSec;
    const exp = deps.store.now() + ttl * 1000;
    const answer: PartUrlsAnswer = {
      expiresInSec: ttl,
      parts: (parts as number[]).map((n) => ({
        partNumber: n,
        url: `${deps.origin()}${PARTS_PREFIX}/${upload.id}/${n}?exp=${exp}&sig=${signature(deps, upload.id, n, exp)}`,
      })),
    };
    return answer;
  });

  r.on("POST", "/uploads/:id/complete", (ctx) => {
    const upload = uploadOf(ctx);
    if (upload.file) return upload.file;
    const missing: number[] = [];
    for (let n = 1; n <= upload.partCount; n++) if (!upload.parts.has(n)) missing.push(n);
    if (missing.length) throw new HttpError(409, "missing_parts", { missing });
    // Every part is in place, so the spool holds the whole file: it becomes the stored file, read in
    // when its bytes are first asked for. The digest was mostly taken as the parts came in; it is
    // taken afresh when a hashed part was written again.
    const rx = receivingOf(upload);
    const spool = spoolOf(upload);
    let sha = rx.sha && rx.hashed === upload.partCount ? rx.sha : null;
    if (!sha) {
      const full = createHash("sha256");
      spool.each(0, upload.size, (piece) => full.update(piece));
      sha = full;
    }
    const sha256 = sha.digest("hex");
    receiving.delete(upload);
    const file = ctx.deps.store.addFile({
      ownerId: upload.ownerId,
      kind: "file",
      name: upload.name,
      mime: upload.mime,
      size: upload.size,
      load: () => {
        const data = spool.readAll();
        spool.close();
        return data;
      },
      extra: { sha256 },
    });
    upload.parts.clear();
    upload.file = fileAnswer(file);
    return upload.file;
  });

  r.on("DELETE", "/uploads/:id", (ctx) => {
    const upload = uploadOf(ctx);
    if (upload.file) ctx.deps.store.uploads.delete(upload.id);
    else dropUpload(ctx.deps, upload);
    return {};
  });

  /** A part, sent to the URL that "parts" answered: 403 once the URL expired or when it was altered. */
  r.on(
    "PUT",
    `${PARTS_PREFIX}/:id/:n`,
    (ctx) => {
      const { deps } = ctx;
      const n = Number(param(ctx, "n"));
      const exp = Number(ctx.query.get("exp"));
      const sig = Buffer.from(ctx.query.get("sig") ?? "");
      const want = Buffer.from(signature(deps, param(ctx, "id"), n, exp));
      if (sig.length !== want.length || !timingSafeEqual(sig, want)) throw new HttpError(403, "forbidden");
      if (!(exp > deps.store.now())) throw new HttpError(403, "expired");
      const upload = deps.store.uploads.get(param(ctx, "id"));
      if (!upload || upload.file || upload.expiresAt <= deps.store.now()) throw new HttpError(404, "not_found");
      if (ctx.bodySize !== partLength(upload, n)) throw new HttpError(400, "bad_part_size");
      const receiver = ctx.sink instanceof PartReceiver && ctx.sink.upload === upload && ctx.sink.n === n ? ctx.sink : null;
      const rx = receivingOf(upload);
      let etag: string;
      if (receiver?.landed()) {
        etag = `"${receiver.md5.digest("hex")}"`;
      } else {
        // The body did not all land in place (or arrived without a receiver): its pieces are written to
        // the part's place now (a part sent again overwrites the same bytes), without joining them first.
        const md5 = receiver ? receiver.md5 : createHash("md5");
        if (!receiver) for (const chunk of ctx.bodyChunks) md5.update(chunk);
        spoolOf(upload).write(ctx.bodyChunks, (n - 1) * upload.partSize);
        etag = `"${md5.digest("hex")}"`;
        // Bytes already in the running digest changed: completing hashes the whole file instead.
        if (n <= rx.hashed) rx.sha = null;
      }
      receiver?.release();
      upload.parts.set(n, { etag });
      ctx.res.writeHead(200, { etag, "content-length": 0 });
      ctx.res.end();
      advanceDigest(upload);
      return undefined;
    },
    { sink: partSink },
  );
}
