// The plain page's only script: marks the list drawn, as the other pages do.
requestAnimationFrame(() => performance.mark('stack-list-drawn'))
