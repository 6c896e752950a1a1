// The icon of a clade, chosen from words in its name.
import { Bird, Bug, Leaf, PawPrint, Sprout } from 'lucide-vue-next'

export function cladeIcon(clade: string) {
  if (clade.includes('鸟')) return Bird
  if (['昆虫', '蝶', '蛾'].some((w) => clade.includes(w))) return Bug
  if (['兽', '哺乳'].some((w) => clade.includes(w))) return PawPrint
  if (['植物', '花'].some((w) => clade.includes(w))) return Sprout
  return Leaf
}
