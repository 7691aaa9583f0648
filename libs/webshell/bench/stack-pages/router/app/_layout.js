// The root layout's shape: one stack without headers, two routes.
import { Stack } from 'expo-router'
import { View } from 'react-native'

export default function RootLayout() {
  return (
    <View style={{ flex: 1 }}>
      <Stack screenOptions={{ headerShown: false, contentStyle: { backgroundColor: '#faf9fe' } }}>
        <Stack.Screen name="index" />
        <Stack.Screen name="other" />
      </Stack>
    </View>
  )
}
