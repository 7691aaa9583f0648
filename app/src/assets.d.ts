// Images bundled with the page: the bundler answers an asset reference the Image component accepts.
declare module '*.png' {
  const asset: number | string | { uri: string }
  export default asset
}
