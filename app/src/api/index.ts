export { Api } from "./api";
export { ApiClient, FileLostError, type ApiOptions, type FileInput, type FormFields, type HttpMethod } from "./client";
export { API_URL, REALTIME_URL } from "./config";
export { ApiError, BadAnswerError, InvalidIdError } from "./errors";
export { MalformedAnswerError } from "./check";
export { connectRealtime, type RealtimeConnection, type RealtimeOptions } from "./realtime";
export type * from "./contract";
