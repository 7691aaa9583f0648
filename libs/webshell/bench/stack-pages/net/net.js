// The network pages' script (beside the list's own): what any page of a messenger does on the network
// and no more. It reads the server and a session's token from server.json (the benchmark writes it),
// makes one authenticated request over HTTPS and opens a signed-in WebSocket, kept open as a messenger
// page keeps its socket; it marks "stack-socket-ready" once the socket has said hello.
;(async () => {
  const { origin, token } = await (await fetch('/server.json')).json()
  const me = await fetch(`${origin}/me`, { headers: { authorization: `Bearer ${token}` } })
  if (!me.ok) throw new Error(`GET /me answered ${me.status}`)
  await me.json()
  const socket = new WebSocket(`${origin.replace(/^https:/, 'wss:')}/ws`)
  socket.onopen = () => socket.send(JSON.stringify({ type: 'auth', token }))
  socket.onmessage = (event) => {
    if (JSON.parse(event.data).type === 'hello') performance.mark('stack-socket-ready')
  }
  socket.onclose = (event) => {
    document.title = `socket closed: ${event.code} ${event.reason}`
  }
  window.stackSocket = socket
})().catch((error) => {
  document.title = `failed: ${error.message}`
})
