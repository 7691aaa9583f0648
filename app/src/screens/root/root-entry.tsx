/// <reference types="expo/types/metro-require" />
// Renders the router over the route files (src/app) as ./route-loader splits them: the first routes in
// this script, every other route file in a chunk of its own. The bundler resolves each context at build
// time, so the patterns are literals: the first one names the files of ./first-routes, the second any
// route file but those (the router's own pattern, which leaves out API, middleware, HTML and native
// intent files).
import { ExpoRoot } from 'expo-router'
import Head from 'expo-router/head'
import { renderRootComponent } from 'expo-router/build/renderRootComponent'
import { routeContext } from './route-loader'

const context = routeContext(
  require.context('../../app', true, /^\.\/(?:_layout|index|login|link-device)\.tsx$/),
  require.context(
    '../../app',
    true,
    /^\.\/(?!(?:_layout|index|login|link-device)\.tsx$)(?!(?:.*\+api|\+middleware|\+html|\+native-intent)\.[tj]sx?$).*\.[tj]sx?$/,
    'lazy',
  ),
)

function App() {
  return (
    <Head.Provider>
      <ExpoRoot context={context} />
    </Head.Provider>
  )
}

renderRootComponent(App)
