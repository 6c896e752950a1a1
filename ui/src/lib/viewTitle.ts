// The title of the current view, by the kind of its filter.
import { baseName } from '../bridge/paths'
import { splitFilter } from './filters'
import type { CladeCount } from './stats'

const FIXED: Record<string, string> = {
  favorite: '收藏照片',
  pick: '已选 (Picks)',
  reject: '已排除 (Rejected)',
  unreviewed: '待筛选 (Unreviewed)',
  inburst: '连拍照片',
  burst: '连拍组',
  identified: '全部已识别',
  pending: '待人工确认',
  unidentified: '未识别出',
  unprocessed: '还没识别',
}

export function viewTitle(filterKey: string, clades: CladeCount[]): string {
  const [kind, arg] = splitFilter(filterKey)
  if (kind in FIXED) return FIXED[kind]
  switch (kind) {
    case 'rating': {
      const n = Number(arg)
      return n === 0 ? '未评分' : `${'★'.repeat(n)} (${n} 星)`
    }
    case 'day':
    case 'clade':
      return arg
    case 'folder':
      return baseName(arg)
    case 'species': {
      for (const c of clades) {
        const s = c.species.find((x) => x.latin === arg)
        if (s) return `${s.cn} (${s.latin})`
      }
      return arg
    }
    default:
      return '全部照片'
  }
}
