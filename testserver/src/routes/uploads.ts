import { createHash, createHmac, timingSafeEqual } from "node:crypto";
import { randomUUID } from "node:crypto";
import type { PartUrlsAnswer, UploadOpenAnswer } from "../../../app/src/api/contract.ts";
import { PART_URL_BATCH } from "../../../app/src/api/contract.ts";
import { auth, param, HttpError, int, jsonBody, str, type Ctx, type Deps, type Router } from "../http.ts";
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

function uploadOf(ctx: Ctx): Upload {
  const { user } = auth(ctx);
  const upload = ctx.deps.store.uploads.get(param(ctx, "id"));
  if (!upload || upload.ownerId !== user.id) throw new HttpError(404, "not_found");
  if (!upload.file && upload.expiresAt <= ctx.deps.store.now()) {
    ctx.deps.store.uploads.delete(upload.id);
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
      data: null,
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
    // Every part is in place, so the buffer is the whole file: no joining of the parts here.
    const data = upload.data!;
    const file = ctx.deps.store.addFile({
      ownerId: upload.ownerId,
      kind: "file",
      name: upload.name,
      mime: upload.mime,
      data,
      extra: { sha256: createHash("sha256").update(data).digest("hex") },
    });
    upload.parts.clear();
    upload.data = null;
    upload.file = fileAnswer(file);
    return upload.file;
  });

  r.on("DELETE", "/uploads/:id", (ctx) => {
    const upload = uploadOf(ctx);
    ctx.deps.store.uploads.delete(upload.id);
    return {};
  });

  /** A part, sent to the URL that "parts" answered: 403 once the URL expired or when it was altered. */
  r.on("PUT", `${PARTS_PREFIX}/:id/:n`, (ctx) => {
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
    // The body's pieces are copied straight to the part's place in the file (a part sent again
    // overwrites the same bytes) and hashed on the way, without joining them into one buffer first.
    upload.data ??= Buffer.allocUnsafe(upload.size);
    const md5 = createHash("md5");
    let at = (n - 1) * upload.partSize;
    for (const chunk of ctx.bodyChunks) {
      md5.update(chunk);
      at += chunk.copy(upload.data, at);
    }
    const etag = `"${md5.digest("hex")}"`;
    upload.parts.set(n, { etag });
    ctx.res.writeHead(200, { etag, "content-length": 0 });
    ctx.res.end();
    return undefined;
  });
}
