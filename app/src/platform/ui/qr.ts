// The module matrix of a QR code as runs of dark modules, and the drawing measures for a size.
import qrcode from 'qrcode-generator'

/** A horizontal run of dark modules in one row. */
export interface QrRun {
  start: number
  length: number
}

export interface QrMatrix {
  /** Modules per side. */
  modules: number
  /** For each row, its dark runs from left to right. */
  rows: QrRun[][]
}

/** The quiet zone on every side, in modules. */
export const QR_QUIET = 4

/**
 * Encodes the value at error-correction level M in the smallest version that holds it. Answers null
 * when the value is too long for the largest version (the library throws then).
 */
export function qrMatrix(value: string): QrMatrix | null {
  let code: ReturnType<typeof qrcode>
  try {
    code = qrcode(0, 'M')
    code.addData(value)
    code.make()
  } catch {
    return null
  }
  const modules = code.getModuleCount()
  const rows: QrRun[][] = []
  for (let r = 0; r < modules; r++) {
    const runs: QrRun[] = []
    let open: QrRun | null = null
    for (let c = 0; c < modules; c++) {
      if (!code.isDark(r, c)) {
        open = null
      } else if (open) {
        open.length += 1
      } else {
        open = { start: c, length: 1 }
        runs.push(open)
      }
    }
    rows.push(runs)
  }
  return { modules, rows }
}

/** The module size for a drawing of at most `size` pixels, and the side of the square drawn. */
export function qrMeasures(modules: number, size: number): { cell: number; side: number } {
  const cell = Math.floor(size / (modules + 2 * QR_QUIET))
  return { cell, side: cell * (modules + 2 * QR_QUIET) }
}
