// Which tiles a call screen draws and how the grid fits them into the area.

/** At most 8 other participants and the user are drawn. */
export const MAX_TILES = 9

export interface GridShape {
  columns: number
  rows: number
  tileWidth: number
  tileHeight: number
}

/** The column count whose tiles of the given aspect (width / height) are largest within the area; the first on ties. */
export function gridShape(count: number, width: number, height: number, aspect: number): GridShape {
  let best: GridShape = { columns: 1, rows: Math.max(1, count), tileWidth: 0, tileHeight: 0 }
  let bestArea = 0
  for (let columns = 1; columns <= Math.max(1, count); columns++) {
    const rows = Math.ceil(count / columns)
    let tileWidth = width / columns
    let tileHeight = tileWidth / aspect
    if (rows * tileHeight > height) {
      tileHeight = height / rows
      tileWidth = tileHeight * aspect
    }
    const area = tileWidth * tileHeight
    if (area > bestArea) {
      bestArea = area
      best = { columns, rows, tileWidth, tileHeight }
    }
  }
  return best
}

/**
 * The identities drawn, in tile order with the user last, and how many others are left out. When
 * everyone fits all are drawn; else `max` - 1 others are chosen: the recent speakers present first,
 * in their order, then the rest in tile order.
 */
export function visibleTiles(
  identities: readonly string[],
  recentSpeakers: readonly string[],
  self: string | null,
  max: number,
): { shown: string[]; hidden: number } {
  const others = identities.filter((id) => id !== self)
  const own = self !== null && identities.includes(self) ? [self] : []
  if (others.length + own.length <= max) return { shown: [...others, ...own], hidden: 0 }
  const room = max - 1
  const chosen = new Set<string>()
  for (const id of recentSpeakers) {
    if (chosen.size >= room) break
    if (id !== self && others.includes(id)) chosen.add(id)
  }
  for (const id of others) {
    if (chosen.size >= room) break
    chosen.add(id)
  }
  return { shown: [...others.filter((id) => chosen.has(id)), ...own], hidden: others.length - chosen.size }
}

/**
 * The big tile of the speaker layout, among the shown ones: the most recent speaker other than the
 * user, else the first other participant, else the first tile.
 */
export function speakerMain<T extends { identity: string; isLocal: boolean }>(
  shown: readonly T[],
  recentSpeakers: readonly string[],
  self: string | null,
): T | null {
  for (const id of recentSpeakers) {
    if (id === self) continue
    const tile = shown.find((t) => t.identity === id)
    if (tile) return tile
  }
  return shown.find((t) => !t.isLocal) ?? shown[0] ?? null
}
