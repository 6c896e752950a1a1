import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { expect, it } from 'vitest'
import { THUMB_EDGES } from './gridLayout'
import { PREVIEW_SIZE } from './zoom'

// While a folder is away the back end finds a photo's cached previews only
// under the edges it knows the page asks at: a size the page asks at and the
// back end does not list would leave such a preview unfound.
it('asks for pictures only at edges the back end looks under while a folder is away', () => {
  const source = readFileSync(resolve(__dirname, '../../../src/pictures/thumb.cpp'), 'utf8')
  const listed = /kPageEdges\[\] = \{([^}]*)\}/.exec(source)?.[1].split(',').map(Number) ?? []
  // The checklist's covers ask at 400.
  for (const edge of [...THUMB_EDGES, PREVIEW_SIZE, 400]) expect(listed).toContain(edge)
})
