export * from "./constants";
export * from "./create";
export * from "./errors";
export * from "./journal";
export * from "./manager";
export * from "./pace";
export * from "./source";
export * from "./transport";
