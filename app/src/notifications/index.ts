// Notification policy, read receipts and page visibility.

export * from './policy'
export * from './reads'
export * from './types'
export * from './visibility'
