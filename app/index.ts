// The page's entry. The work the first screen waits on starts before the router's code is evaluated
// (imports run in order); `expo` first installs the loader of the page's chunks, which that work uses.
// The router is rendered over route files split by ./src/screens/root/route-loader.
import '@expo/metro-runtime'
import 'expo'
import './src/boot-start'
import './src/screens/root/root-entry'
