import { describe, expect, it } from 'vitest'
import { downloadPercent, releaseDay, showsNotes, updateStatusText, type UpdateView } from './updateText'

const release = { version: '0.2.0', currentVersion: '0.1.2', notes: '修好了\n更快了', date: new Date(2026, 4, 1, 12).getTime() / 1000 }
const view = (over: Partial<UpdateView>): UpdateView => ({ status: 'idle', info: null, downloaded: 0, total: 0, error: '', ...over })

describe('the update block', () => {
  it.each([
    [{}, '启动后会自动检查，有新版会在底部状态栏提示'],
    [{ status: 'checking' }, '正在检查…'],
    [{ status: 'latest' }, '已是最新版本'],
    [{ status: 'available', info: release }, ' 发现新版本 v0.2.0（2026-05-01 发布）'],
    [{ status: 'available', info: { ...release, date: 0 } }, ' 发现新版本 v0.2.0'],
    [{ status: 'downloading', downloaded: 1572864, total: 20971520 }, ' 正在下载 1.5 / 20.0 MB '],
    [{ status: 'downloading', downloaded: 1572864 }, ' 正在下载 1.5 MB '],
    [{ status: 'installing' }, '正在安装…'],
    [{ status: 'ready', info: release }, '新版本 v0.2.0 已装好，重启后生效'],
    [{ status: 'error', error: '网络不通' }, '网络不通'],
  ])('%j reads %j', (over, text) => expect(updateStatusText(view(over))).toBe(text))

  it('shows the download share and the release notes while they matter', () => {
    expect([downloadPercent(999, 1000), downloadPercent(5000, 1000), downloadPercent(10, 0)]).toEqual([99, 100, 0])
    expect([showsNotes(view({ status: 'available', info: release })), showsNotes(view({ status: 'latest', info: release }))]).toEqual([true, false])
    expect(releaseDay(release.date)).toBe('2026-05-01')
  })
})
