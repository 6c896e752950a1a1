// A stand-in for the 泽岚渡 account and recognition service on 127.0.0.1 (a
// port the system picks), speaking the service's protocol: account replies
// wrapped in {code, data}, recognition answers at the top level. The login
// waits until the test approves it, as the phone would.
import { createServer } from 'node:http'

// A small picture standing in for the login code.
const QR_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 7 7" shape-rendering="crispEdges">' +
  '<rect width="7" height="7" fill="#fff"/><path d="M0 0h3v3H0zM4 0h3v3H4zM0 4h3v3H0zM4 4h1v1H4zM6 6h1v1H6zM5 5h1v1H5z" fill="#000"/></svg>'
export const QR_IMAGE = `data:image/svg+xml;base64,${Buffer.from(QR_SVG).toString('base64')}`

export async function startFakeService({ species = { latin: 'PICA PICA', cn: '喜鹊', clade: 'Aves', score: 0.96 }, freeDaily = 1000 } = {}) {
  const state = { approved: false, scanned: false, freeLeft: freeDaily, recognized: [], inFlight: 0, mostInFlight: 0 }
  const json = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' })
    res.end(JSON.stringify(body))
  }
  const ok = (res, data) => json(res, 200, { code: 0, data })
  const server = createServer((req, res) => {
    let body = ''
    req.on('data', (c) => (body += c))
    req.on('end', async () => {
      const url = new URL(req.url, 'http://127.0.0.1')
      switch (url.pathname) {
        case '/api/qr/create':
          return ok(res, { ticket: 'ab12cd', qr: QR_IMAGE, expires_in: 120 })
        case '/api/qr/poll':
          if (state.approved) return ok(res, { status: 'done', token: 'e2e-token', user: { id: 7, nickname: '青山' } })
          return ok(res, { status: state.scanned ? 'scanned' : 'waiting' })
        case '/api/me':
          return ok(res, { id: 7, nickname: '青山' })
        case '/api/recog/status':
          return ok(res, { free_left: state.freeLeft, free_daily: freeDaily })
        case '/recognize': {
          state.inFlight++
          state.mostInFlight = Math.max(state.mostInFlight, state.inFlight)
          await new Promise((r) => setTimeout(r, 150))
          state.inFlight--
          state.recognized.push(JSON.parse(body || '{}'))
          state.freeLeft = Math.max(0, state.freeLeft - 1)
          return json(res, 200, {
            model: 'whole_knn',
            abstain: false,
            rank_level: 'species',
            size: [480, 320],
            boxes: [{ box: [120, 80, 360, 240], conf: 0.9 }],
            top: [species],
            quota: { free_left: state.freeLeft, free_daily: freeDaily },
          })
        }
        default:
          return json(res, 404, { code: 404, msg: 'not found' })
      }
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const url = `http://127.0.0.1:${server.address().port}`
  return {
    url,
    state,
    close: () => {
      server.closeAllConnections()
      return new Promise((resolve) => server.close(resolve))
    },
  }
}
