// The MLS delivery service. Byte strings are standard base64 with padding, except the delivery verifier
// (base64url, no padding).
import type { ChatKind, ChatRole } from './chats'

// Byte strings are standard base64 with padding, except the delivery verifier (base64url, no padding).
export interface MlsDeviceRef {
  userId: string
  deviceId: string
}

export interface MlsRegistration {
  deviceId: string
  /** Key packages of this device that the server holds. */
  keyPackages: number
  /** Key packages the server wants it to hold. */
  keyPackageStock: number
}

/** "GET /mls/chats/{id}". */
export interface MlsChatState {
  /** 0: no group yet. */
  epoch: number
  kind: ChatKind
  role: ChatRole
  /** Every device that should be in the group. */
  devices: MlsDeviceRef[]
  /** The server holds a delivery verifier for the current epoch. */
  deliveryVerifier: boolean
}

/** An element of the claim answer; devices without a key package are left out. */
export interface MlsClaimedKeyPackage {
  userId: string
  deviceId: string
  keyPackage: string
}

export interface MlsCommitAnswer {
  seq: number
  createdAt: string
  /** The new epoch. */
  epoch: number
}

export interface MlsPendingWelcome {
  /** A decimal string, ordered as a big integer. */
  id: string
  chatId: string
  /** Sequence number of the commit that added the device. */
  commitSeq: number
  welcome: string
}
