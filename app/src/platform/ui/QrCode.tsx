import { memo, useMemo } from 'react'
import { View } from 'react-native'
import { qrMatrix, qrMeasures } from './qr'
import { FIXED } from './theme'

export interface QrCodeProps {
  value: string
  size?: number
  /** The accessible name of the image. */
  label: string
}

/**
 * The QR code of the value: its dark modules as one path of an SVG drawn in whole-pixel modules, inside
 * a four-module quiet zone, always left to right. One element instead of one per run of dark modules: a
 * code of a long link has some 400 runs, and the linking screen redraws every second for its countdown.
 * A value too long for any code gives an empty box of the same size, still named by the label.
 */
export const QrCode = memo(function QrCode({ value, size = 264, label }: QrCodeProps) {
  const code = useMemo(() => {
    const matrix = qrMatrix(value)
    if (!matrix) return null
    const path = matrix.rows.map((runs, r) => runs.map((run) => `M${run.start} ${r}h${run.length}v1h-${run.length}z`).join('')).join('')
    return { modules: matrix.modules, path }
  }, [value])
  if (!code) {
    return (
      <View
        role="img"
        aria-label={label}
        testID="qr-empty"
        style={{ width: size, height: size, backgroundColor: FIXED.qrLight, direction: 'ltr' }}
      />
    )
  }
  const { cell, side } = qrMeasures(code.modules, size)
  const drawn = code.modules * cell
  return (
    <View
      role="img"
      aria-label={label}
      style={{ width: side, height: side, padding: 4 * cell, backgroundColor: FIXED.qrLight, direction: 'ltr' }}
    >
      <svg
        width={drawn}
        height={drawn}
        viewBox={`0 0 ${code.modules} ${code.modules}`}
        shapeRendering="crispEdges"
        aria-hidden
        style={{ display: 'block' }}
      >
        <path d={code.path} fill={FIXED.qrDark} />
      </svg>
    </View>
  )
})
