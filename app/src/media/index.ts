// Media access on the desktop: server files in memory, receipts, sealed-media sizes.

export * from './access'
export * from './e2e-media'
export * from './errors'
export * from './receipts'
export * from './sealed'
export * from './source'
export * from './store'
export * from './types'
export * from './hooks'
