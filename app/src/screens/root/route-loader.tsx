// The router's view of the route files (src/app): the few routes a start can show first are part of the
// page's entry script, and every other route file, with everything it imports, is a script chunk of
// its own, fetched when the route is first shown. The split follows the route files themselves, so a
// new route is split off without anyone writing a loader for it, and what a screen imports never
// lengthens the start of the page.
//
// The router reads route files through one context (a map from file key to module). This one answers a
// first route with its module, and any other with a stand-in whose default export draws the route
// through `LazyRoute`: `Loading` while its chunk is fetched, and when that fails the choice to try
// again or go back. Route files are read only through their default export.
import { createElement, type ComponentType } from 'react'
import { LazyRoute, lazyScreen, registerChatRoute, type LazyScreen } from '@/screens/root/lazy'

/** The conversation's route file, fetched ahead with the conversation's code (`loadChat`). */
export const CHAT_ROUTE = './chat/[id].tsx'

/** A route file context in the bundler's form: a function from key to module, with the keys. */
export interface RouteContext {
  (key: string): unknown
  keys(): string[]
  resolve(key: string): string
  id: string
}

/** The same, answering a promise of the module (the bundler's "lazy" mode). */
export interface LazyRouteContext {
  (key: string): PromiseLike<unknown>
  keys(): string[]
}

type RouteModule = { default: ComponentType<object> }

/**
 * One context over `first` (the first routes, loaded with the entry) and `later` (every other route
 * file, each fetched on first use). Keys of both are answered; a key in both is a first route.
 */
export function routeContext(first: RouteContext, later: LazyRouteContext): RouteContext {
  const firstKeys = new Set(first.keys())
  const laterKeys = later.keys().filter((key) => !firstKeys.has(key))
  const standIns = new Map<string, { module: RouteModule; screen: LazyScreen<object> }>()

  const standIn = (key: string) => {
    let entry = standIns.get(key)
    if (!entry) {
      const screen: LazyScreen<object> = lazyScreen(async () => {
        const loaded = (await later(key)) as Partial<RouteModule> | null
        if (typeof loaded?.default !== 'function' && typeof loaded?.default !== 'object') {
          throw new Error(`the route ${key} has no default export`)
        }
        return loaded as RouteModule
      })
      const Route = (props: object) => createElement(LazyRoute<object>, { screen, props })
      entry = { module: { default: Route }, screen }
      standIns.set(key, entry)
    }
    return entry
  }
  if (laterKeys.includes(CHAT_ROUTE)) registerChatRoute(standIn(CHAT_ROUTE).screen)

  const context = ((key: string) => (firstKeys.has(key) ? first(key) : standIn(key).module)) as RouteContext
  context.keys = () => [...firstKeys, ...laterKeys]
  context.resolve = (key: string) => (firstKeys.has(key) ? first.resolve(key) : key)
  context.id = first.id
  return context
}
