export * from './items'
export * from './outbox'
export * from './send'
