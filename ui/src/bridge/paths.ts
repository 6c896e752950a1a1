// Pure helpers on path texts. A separator is "/" or "\"; the page never
// normalises a path beyond trimming the separators a dialog may leave.

export const pathSeparator = (p: string) => (p.includes('\\') && !p.includes('/') ? '\\' : '/')

export function trimTrailingSeparators(p: string): string {
  const sep = pathSeparator(p)
  let out = p
  while (out.length > 1 && out.endsWith(sep) && out[out.length - 2] !== ':') {
    out = out.slice(0, -1)
  }
  return out
}

/** A plain prefix test on texts: /a/bc is not inside /a/b. */
export function isInsideRoot(path: string, root: string): boolean {
  if (path === root) return true
  const prefix = root.endsWith('/') || root.endsWith('\\') ? root : root + pathSeparator(root)
  return path.startsWith(prefix)
}

export function baseName(p: string): string {
  const parts = p.split(/[/\\]/).filter((s) => s !== '')
  return parts.length > 0 ? parts[parts.length - 1] : p
}

/** The parent of /a is /a itself, which the folder tree uses as its stop. */
export function parentPath(p: string): string {
  const i = p.lastIndexOf(pathSeparator(p))
  return i <= 0 ? p : p.slice(0, i)
}

export function joinPath(folder: string, name: string): string {
  const sep = pathSeparator(folder)
  return folder.endsWith(sep) ? folder + name : folder + sep + name
}

/** A name such as .hidden has no extension. */
export function splitExtension(name: string): [string, string] {
  const i = name.lastIndexOf('.')
  return i > 0 ? [name.slice(0, i), name.slice(i)] : [name, '']
}
