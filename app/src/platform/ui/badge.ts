// The text of a person's verified badge, as the chat header and footer show it.

/**
 * "✔ ", the title and " — " when there is one, then the organisation's name; null without a badge. A
 * badge comes from the server: one without an organisation's name gives nothing rather than a
 * half-made line.
 */
export function badgeText(badge: unknown): string | null {
  if (typeof badge !== 'object' || badge === null) return null
  const { title, org } = badge as { title?: unknown; org?: unknown }
  const name = typeof org === 'object' && org !== null ? (org as { name?: unknown }).name : undefined
  if (typeof name !== 'string' || name === '') return null
  return `✔ ${typeof title === 'string' && title ? `${title} — ` : ''}${name}`
}
