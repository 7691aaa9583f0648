import { StyleSheet, Text, View } from 'react-native'
import { useAppInfo } from '../../desktop/app-info'
import { APP_NAME, BRAND } from '../../texts'

export function RootScreen() {
  const info = useAppInfo()
  return (
    <View style={styles.page}>
      <Text style={styles.name} testID="app-name">
        {APP_NAME}
      </Text>
      {info !== null && (
        <Text style={styles.info} testID="app-info" nativeID="app-info">
          {`${APP_NAME} ${info.version} · ${info.ciphersuite}`}
        </Text>
      )}
    </View>
  )
}

const styles = StyleSheet.create({
  page: {
    flex: 1,
    alignItems: 'center',
    justifyContent: 'center',
    gap: 12,
    backgroundColor: BRAND.colors.background,
  },
  name: { fontSize: 32, fontWeight: '700', color: BRAND.colors.primary },
  info: { fontSize: 13, color: BRAND.colors.muted, writingDirection: 'ltr' },
})
