// Texts of the photo inspector: the capture data formatted for reading, the
// sharpness sentence of a burst member, and the notes of an identification.
import type { RecognitionResult, SpeciesCandidate } from '../bridge/types'
import type { BurstInfo } from './bursts'
import { exposureParts, megapixels } from './cellText'
import type { PageIdentification } from './marks'

/** The camera: the model alone when it already names the maker, else maker and model. */
export function cameraText(make: string | null | undefined, model: string | null | undefined): string {
  if (!model) return make ?? ''
  if (!make) return model
  const makerWord = make.toLowerCase().split(' ').find((w) => w !== '') ?? ''
  return model.toLowerCase().startsWith(makerWord) ? model : `${make} ${model}`
}

/** Focal length, aperture, exposure time and ISO, as far as known, joined by " · ". */
export const exposureLine = (p: Parameters<typeof exposureParts>[0]) => exposureParts(p).join(' · ')

export function pixelSize(width: number | null | undefined, height: number | null | undefined): string {
  if (!width || !height) return ''
  return `${width} × ${height} · ${(width / height).toFixed(2)}:1 (${megapixels(width, height)} MP)`
}

export function coordinates(lat: number | null | undefined, lon: number | null | undefined): string {
  if (typeof lat !== 'number' || typeof lon !== 'number') return '无 GPS 记录'
  const part = (v: number, plus: string, minus: string) => `${Math.abs(v).toFixed(5)}° ${v >= 0 ? plus : minus}`
  return `${part(lat, 'N', 'S')}，${part(lon, 'E', 'W')}`
}

const percent = (v: number) => Math.round(v * 100)

export const confidenceText = (result: RecognitionResult | null | undefined) =>
  typeof result?.confidence === 'number' ? `把握度 ${percent(result.confidence)}%` : ''

export const scoreText = (c: SpeciesCandidate) => `${percent(c.score ?? 0)}% `

/** The genus the model settled on, when it could name no species. */
export function genusText(result: RecognitionResult | null | undefined): string {
  if (!result || result.abstain || result.rankLevel !== 'genus' || !result.genus) return ''
  const { latin, cn } = result.genus
  return cn ? `${cn}（${latin}）` : `${latin} 属`
}

/** The note over the candidates of an identification without a species. */
export function speciesNote(id: PageIdentification): string {
  if (id.status === 'unidentified') {
    const why = id.result?.abstainWhy
    return why ? `模型没有给出结论：${why}。下面是最接近的候选，仅供参考。` : '模型没能判断出这是什么物种。'
  }
  const genus = genusText(id.result)
  if (genus) return `模型只能确定到属：${genus}。具体是哪一种，请从下方候选点击确认。`
  return '模型把握不大，请从下方候选中点击确认。'
}

/**
 * The burst mate an identification is inherited from: by its position in the
 * burst and file name, else its file name, else its path.
 */
export function inheritedSourceName(from: string, fileName: string | undefined, burst: BurstInfo | undefined): string {
  if (fileName === undefined) return from
  return burst ? `第 ${burst.index} 张（${fileName}）` : fileName
}

export const inheritanceNote = (source: string) =>
  ` 这张没有单独识别，沿用同组连拍${source}的结果。在那张上更正物种，沿用它的照片都会跟着改。 `

/** The sentence under the sharpness bar of a scored burst member. */
export function sharpnessSentence(info: Pick<BurstInfo, 'best' | 'rank' | 'relative'>): string {
  if (info.best) return '这是本组最清晰的一张。'
  const soft = info.relative !== null && info.relative < SOFT_THRESHOLD ? '，明显偏软' : ''
  return ` 本组第 ${info.rank} 清晰（最清晰的记为 100）${soft}。 `
}

/** Relative sharpness below this is soft. */
export const SOFT_THRESHOLD = 70

/** The colour role of a relative sharpness: the sharpest, a soft frame, or neither. */
export const sharpnessTone = (info: Pick<BurstInfo, 'best' | 'relative'>) =>
  info.best ? 'best' : info.relative !== null && info.relative < SOFT_THRESHOLD ? 'soft' : 'plain'

/** A candidate is the chosen one when its Latin name is the species'. */
export const isChosen = (c: SpeciesCandidate, id: PageIdentification) => !!id.species && id.species.latin === c.latin
