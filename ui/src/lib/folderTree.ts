// The folder tree of the side panel: one tree per library folder, counting the
// photos of every sub-folder into each of its ancestors.
import { baseName, isInsideRoot, parentPath } from '../bridge/paths'
import type { FolderInfo } from '../bridge/types'

export interface FolderNode {
  path: string
  name: string
  count: number
  children: FolderNode[]
  root: boolean
  missing: boolean
  /** Photos of moves cut short that wait for this library folder (or one inside it); 0 below the roots. */
  waiting: number
}

const collator = new Intl.Collator('zh-CN', { numeric: true })

export function folderTree(folders: FolderInfo[], photoFolders: Iterable<string>): FolderNode[] {
  const counts = new Map<string, number>()
  for (const f of photoFolders) counts.set(f, (counts.get(f) ?? 0) + 1)
  return folders.map((folder) => {
    const root: FolderNode = { path: folder.path, name: baseName(folder.path), count: 0, children: [], root: true, missing: folder.missing, waiting: folder.waiting ?? 0 }
    const nodes = new Map<string, FolderNode>([[folder.path, root]])
    const parents = new Map<FolderNode, FolderNode>()
    const nodeFor = (path: string): FolderNode => {
      const known = nodes.get(path)
      if (known) return known
      const node: FolderNode = { path, name: baseName(path), count: 0, children: [], root: false, missing: false, waiting: 0 }
      nodes.set(path, node)
      const parent = parentPath(path)
      const holder = parent !== path && isInsideRoot(parent, folder.path) ? nodeFor(parent) : root
      holder.children.push(node)
      parents.set(node, holder)
      return node
    }
    for (const [path, n] of counts) {
      if (!isInsideRoot(path, folder.path)) continue
      for (let node: FolderNode | undefined = nodeFor(path); node; node = parents.get(node)) node.count += n
    }
    const sortChildren = (n: FolderNode) => {
      n.children.sort((a, b) => collator.compare(a.name, b.name))
      n.children.forEach(sortChildren)
    }
    sortChildren(root)
    return root
  })
}
