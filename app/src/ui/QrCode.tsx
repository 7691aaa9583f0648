import { useMemo } from 'react'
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
 * The QR code of the value: one strip per module row, one rectangle per run of dark modules, inside a
 * four-module quiet zone, always left to right. A value too long for any code gives an empty box of
 * the same size, still named by the label.
 */
export function QrCode({ value, size = 264, label }: QrCodeProps) {
  const matrix = useMemo(() => qrMatrix(value), [value])
  if (!matrix) {
    return (
      <View
        role="img"
        aria-label={label}
        testID="qr-empty"
        style={{ width: size, height: size, backgroundColor: FIXED.qrLight, direction: 'ltr' }}
      />
    )
  }
  const { cell, side } = qrMeasures(matrix.modules, size)
  return (
    <View
      role="img"
      aria-label={label}
      style={{ width: side, height: side, padding: 4 * cell, backgroundColor: FIXED.qrLight, direction: 'ltr' }}
    >
      {matrix.rows.map((runs, r) => (
        <View key={r} style={{ height: cell, width: matrix.modules * cell }}>
          {runs.map((run) => (
            <View
              key={run.start}
              style={{
                position: 'absolute',
                left: run.start * cell,
                top: 0,
                width: run.length * cell,
                height: cell,
                backgroundColor: FIXED.qrDark,
              }}
            />
          ))}
        </View>
      ))}
    </View>
  )
}
