// The one entry of react-dom that the test pages use (the package ships no type declarations here).
declare module 'react-dom/client' {
  import type { ReactNode } from 'react'
  export function createRoot(container: Element): { render(node: ReactNode): void; unmount(): void }
}
