export interface WaitOptions<T> {
  /** How long to keep asking (60 s by default). */
  timeoutMs?: number;
  /** When the answer will do; by default, when it is truthy. */
  until?: (answer: T) => boolean;
}

/** Asks `probe` until its answer will do and returns it; fails naming `what` after the time runs out. */
export function waitFor<T>(probe: () => T | Promise<T>, what: string, options: WaitOptions<T> & { until: (answer: T) => boolean }): Promise<T>;
export function waitFor<T>(probe: () => T | Promise<T>, what: string, options?: number | WaitOptions<T>): Promise<Exclude<T, false | null | undefined | 0 | "">>;
