// Media access on the desktop: server files in memory and receipts.

export * from './access'
export * from './errors'
export * from './receipts'
export * from './source'
export * from './store'
export * from './types'
export * from './hooks'
