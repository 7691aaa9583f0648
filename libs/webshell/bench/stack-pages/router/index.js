// The router's page, started as the app's page starts: the bundler's runtime, expo, then the router
// over the route files of ./app (one stack, two routes) under the head provider.
import '@expo/metro-runtime'
import 'expo'
import { ExpoRoot } from 'expo-router'
import Head from 'expo-router/head'
import { renderRootComponent } from 'expo-router/build/renderRootComponent'

const context = require.context('./app', true, /^\.\/(?:_layout|index|other)\.js$/)

function App() {
  return (
    <Head.Provider>
      <ExpoRoot context={context} />
    </Head.Provider>
  )
}

renderRootComponent(App)
