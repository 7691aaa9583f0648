import { ApiClient } from './client'

/**
 * The page's one client of the server. The app state owns one and sets `token` as the session
 * changes; every feature reaches the server through the resources over it (`resourcesOf`), which
 * own the calls and check each answer.
 */
export class Api extends ApiClient {}
