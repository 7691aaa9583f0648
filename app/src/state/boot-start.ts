// Evaluated by the page's entry ahead of the router.
import { bootEarly } from './boot'

bootEarly()
