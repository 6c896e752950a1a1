// The toolbar's view controls, shared by the toolbar and its overflow menu,
// which holds whatever the toolbar has folded away.
import { shortcutLabel } from '../../bridge/text'
import type { LibraryStore } from '../../stores/library'

export const RATING_CHOICES = [
  [0, '全部星级'],
  [1, '★ 1 星及以上'],
  [2, '★★ 2 星及以上'],
  [3, '★★★ 3 星及以上'],
  [4, '★★★★ 4 星及以上'],
  [5, '★★★★★ 5 星'],
] as const

export const COMPARE_TITLE = '并排对比 (C)：选中 2–4 张照片对比；只选一张连拍照片时，对比它那一组里最清晰的几张'
export const exportTitle = () => `导出照片 (${shortcutLabel('E')})：可缩小、加水印，按物种或日期分文件夹`
export const gridStyleTitle = (lib: LibraryStore) =>
  lib.gridStyle === 'card' ? '当前：卡片视图（点击切换为紧凑方格视图）' : '当前：紧凑方格视图（点击切换为卡片视图）'
export const scalingTitle = (lib: LibraryStore) =>
  lib.gridScaling === 'cover' ? '当前：裁切铺满网格（点击切换为完整显示原图比例）' : '当前：完整显示原图比例（点击切换为裁切铺满网格）'

export function switchGridStyle(lib: LibraryStore) {
  lib.gridStyle = lib.gridStyle === 'card' ? 'tile' : 'card'
  lib.savePrefs()
}

export function switchScaling(lib: LibraryStore) {
  lib.gridScaling = lib.gridScaling === 'cover' ? 'contain' : 'cover'
  lib.savePrefs()
}

export function toggleCompare(lib: LibraryStore) {
  if (lib.compareOpen) lib.closeCompare()
  else lib.openCompare()
}
