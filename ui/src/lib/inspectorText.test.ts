import { describe, expect, it } from 'vitest'
import type { RecognitionResult } from '../bridge/types'
import {
  cameraText,
  confidenceText,
  coordinates,
  exposureLine,
  genusText,
  inheritanceNote,
  inheritedSourceName,
  pixelSize,
  sharpnessSentence,
  speciesNote,
} from './inspectorText'
import type { Burst } from './bursts'
import type { PageIdentification } from './marks'

describe('capture data', () => {
  it.each([
    ['NIKON CORPORATION', 'NIKON Z 9', 'NIKON Z 9'],
    ['SONY', 'ILCE-7RM4', 'SONY ILCE-7RM4'],
    ['Canon', 'Canon EOS R5', 'Canon EOS R5'],
    ['OLYMPUS IMAGING CORP.', 'E-M1MarkII', 'OLYMPUS IMAGING CORP. E-M1MarkII'],
    ['FUJIFILM', null, 'FUJIFILM'],
    [null, 'X-T5', 'X-T5'],
    [null, null, ''],
  ])('camera of make %s and model %s reads %s', (make, model, want) => {
    expect(cameraText(make, model)).toBe(want)
  })

  it.each([
    [{ focalLength: 400.4, fNumber: 5.6, exposure: '1/2000', iso: 3200 }, '400mm · f/5.6 · 1/2000s · ISO 3200'],
    [{ fNumber: 8 }, 'f/8'],
    [{ fNumber: 7.96, exposure: '' }, 'f/8'],
    [{}, ''],
  ])('exposure line of %j is %s', (p, want) => {
    expect(exposureLine(p)).toBe(want)
  })

  it.each([
    [6000, 4000, '6000 × 4000 · 1.50:1 (24.0 MP)'],
    [4000, 6000, '4000 × 6000 · 0.67:1 (24.0 MP)'],
    [6000, 0, ''],
    [null, 4000, ''],
  ])('pixel size of %s x %s', (w, h, want) => {
    expect(pixelSize(w, h)).toBe(want)
  })

  it.each([
    [-33.8568, 151.2153, '33.85680° S，151.21530° E'],
    [0, 0, '0.00000° N，0.00000° E'],
    [51.5, -0.1275, '51.50000° N，0.12750° W'],
    [47.1, null, '无 GPS 记录'],
    [undefined, 8.5, '无 GPS 记录'],
  ])('coordinates %s, %s', (lat, lon, want) => {
    expect(coordinates(lat, lon)).toBe(want)
  })
})

describe('identification notes', () => {
  const id = (status: PageIdentification['status'], result: RecognitionResult): PageIdentification => ({ status, species: null, result })

  it.each([
    ['genus with a Chinese name', { rankLevel: 'genus', genus: { latin: 'Parus', cn: '山雀属' } }, '山雀属（Parus）'],
    ['genus without one', { rankLevel: 'genus', genus: { latin: 'Parus' } }, 'Parus 属'],
    ['an abstaining answer', { abstain: true, rankLevel: 'genus', genus: { latin: 'Parus' } }, ''],
    ['species rank', { rankLevel: 'species', genus: { latin: 'Parus' } }, ''],
  ])('genus text: %s', (_, result, want) => {
    expect(genusText(result as RecognitionResult)).toBe(want)
  })

  it.each([
    ['unidentified with a reason', id('unidentified', { abstain: true, abstainWhy: '画面太暗' }), '模型没有给出结论：画面太暗。下面是最接近的候选，仅供参考。'],
    ['unidentified without one', id('unidentified', { abstain: true }), '模型没能判断出这是什么物种。'],
    ['pending at genus', id('pending', { rankLevel: 'genus', genus: { latin: 'Parus', cn: '山雀属' } }), '模型只能确定到属：山雀属（Parus）。具体是哪一种，请从下方候选点击确认。'],
    ['pending', id('pending', { top: [] }), '模型把握不大，请从下方候选中点击确认。'],
  ])('note: %s', (_, identification, want) => {
    expect(speciesNote(identification)).toBe(want)
  })

  it.each([
    [{ confidence: 0.874 }, '把握度 87%'],
    [{ confidence: 0 }, '把握度 0%'],
    [{ confidence: null }, ''],
    [{}, ''],
  ])('confidence of %j', (result, want) => {
    expect(confidenceText(result)).toBe(want)
  })

  it('names the source of an inherited identification by burst position, file name or path', () => {
    const burst: Burst = { id: '/a/1.jpg', paths: ['/a/1.jpg', '/a/2.jpg', '/a/3.jpg'] }
    const second = { burst, index: 2, size: 3, cover: '/a/1.jpg', relative: null, rank: null, best: false }
    expect(inheritedSourceName('/a/2.jpg', '2.jpg', second)).toBe('第 2 张（2.jpg）')
    expect(inheritedSourceName('/a/2.jpg', '2.jpg', undefined)).toBe('2.jpg')
    expect(inheritedSourceName('/gone/2.jpg', undefined, undefined)).toBe('/gone/2.jpg')
    expect(inheritanceNote('第 2 张（2.jpg）')).toBe(' 这张没有单独识别，沿用同组连拍第 2 张（2.jpg）的结果。在那张上更正物种，沿用它的照片都会跟着改。 ')
  })
})

describe('the sharpness sentence', () => {
  it.each([
    [{ best: true, rank: 1, relative: 100 }, '这是本组最清晰的一张。'],
    [{ best: false, rank: 2, relative: 99 }, ' 本组第 2 清晰（最清晰的记为 100）。 '],
    [{ best: false, rank: 3, relative: 69 }, ' 本组第 3 清晰（最清晰的记为 100），明显偏软。 '],
    [{ best: false, rank: 3, relative: 70 }, ' 本组第 3 清晰（最清晰的记为 100）。 '],
  ])('%j', (info, want) => {
    expect(sharpnessSentence(info)).toBe(want)
  })
})
