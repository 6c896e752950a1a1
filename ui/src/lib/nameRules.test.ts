import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { cleanNamePart, fileNameProblem } from './nameRules'

// The table the back end's tests read as well, so that the page plans the
// names the back end writes and refuses what it would refuse, in its words.
const table = JSON.parse(readFileSync(resolve(__dirname, '../../../tests/fixtures/name_rules.json'), 'utf8')) as {
  clean: [string, string][]
  problems: [string, string | null][]
}

describe('the name rules shared with the back end', () => {
  it.each(table.clean)('cleans %j as %j', (piece, cleaned) => expect(cleanNamePart(piece)).toBe(cleaned))
  it.each(table.problems)('answers %j with %j', (name, problem) => expect(fileNameProblem(name)).toBe(problem))
})
