// The page's entry. The work the first screen waits on starts before the router's code is evaluated
// (imports run in order); `expo` first installs the loader of the page's chunks, which that work uses.
import '@expo/metro-runtime'
import 'expo'
import './src/boot-start'
import 'expo-router/entry'
