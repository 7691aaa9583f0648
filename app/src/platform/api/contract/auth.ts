// Signing in with a one-time code.

export interface OtpRequestAnswer {
  /** The number as the server normalised it. */
  phone: string
  requestId: string
  /** Only servers in development mode answer the code itself. */
  devCode?: string
}

export interface OtpVerifyAnswer {
  token: string
  userId: string
}
