// Metro's settings for the page: Expo's, with requires inlined, so a module runs when its code is
// first used instead of when the module importing it runs.
// eslint-disable-next-line @typescript-eslint/no-require-imports -- Metro loads its settings as CommonJS
const { getDefaultConfig } = require('expo/metro-config')

const config = getDefaultConfig(__dirname)
const transformOptions = config.transformer.getTransformOptions
config.transformer.getTransformOptions = async (...args) => {
  const options = await transformOptions(...args)
  return { ...options, transform: { ...options.transform, inlineRequires: true } }
}

module.exports = config
