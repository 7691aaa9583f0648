// The conversation's logic: rows, stickers, voice notes, attachments, actions and menus.
export * from "./actions";
export * from "./attachments";
export * from "./composer";
export * from "./links";
export * from "./menus";
export * from "./rows";
export * from "./sticker-store";
export * from "./stickers";
export * from "./voice";
