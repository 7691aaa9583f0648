// Handing a text to WhatsApp, the system share sheet or the clipboard.

/** WhatsApp's public click-to-chat page. */
const WHATSAPP_WEB = 'https://wa.me'

/** The address that opens WhatsApp with the text ready to send: its web page, or the app's scheme. */
export function whatsappUrl(text: string, web: boolean): string {
  const encoded = encodeURIComponent(text)
  return web ? `${WHATSAPP_WEB}/?text=${encoded}` : `whatsapp://send?text=${encoded}`
}

/** Opens WhatsApp's web share page in a new browsing context; nothing without a window. */
export function shareWhatsApp(text: string): void {
  if (typeof window === 'undefined' || typeof window.open !== 'function') return
  window.open(whatsappUrl(text, true), '_blank', 'noopener')
}

/**
 * The system share sheet when the browser has one, else the clipboard. A failure is ignored. Answers
 * "copied" when the text went to the clipboard, so that the screen can say so (the share sheet
 * speaks for itself), else "shared" or "none".
 */
export async function shareText(text: string): Promise<'shared' | 'copied' | 'none'> {
  try {
    const nav = typeof navigator === 'undefined' ? undefined : navigator
    if (nav && typeof nav.share === 'function') {
      await nav.share({ text })
      return 'shared'
    } else if (nav?.clipboard) {
      await nav.clipboard.writeText(text)
      return 'copied'
    }
  } catch {
    // Cancelled or refused: nothing to tell the user.
  }
  return 'none'
}
