import type { Profile } from "../../../app/src/api/contract.ts";
import { auth, HttpError, jsonBody, type Router } from "../http.ts";
import type { User } from "../store.ts";

const LANGS = ["ar", "ckb", "en"];

export const profileOf = (user: User): Profile => ({ id: user.id, phone: user.phone, name: user.name, lang: user.lang });

export function meRoutes(r: Router): void {
  r.on("GET", "/me", (ctx) => profileOf(auth(ctx).user));

  r.on("PATCH", "/me", (ctx) => {
    const { user } = auth(ctx);
    const body = jsonBody(ctx);
    if (body.name !== undefined) {
      if (typeof body.name !== "string" || Array.from(body.name.trim()).length > 64) {
        throw new HttpError(400, "bad_request", { field: "name" });
      }
      user.name = body.name.trim();
    }
    if (body.lang !== undefined) {
      if (typeof body.lang !== "string" || !LANGS.includes(body.lang)) throw new HttpError(400, "bad_request", { field: "lang" });
      user.lang = body.lang;
    }
    return profileOf(user);
  });
}
