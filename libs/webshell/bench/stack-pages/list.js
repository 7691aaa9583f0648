// The list in react-native's components (react-native-web in the page): the same list for the page
// without a router and for the router's first route.
import { useEffect } from 'react'
import { FlatList, StyleSheet, Text, TextInput, View } from 'react-native'
import { markDrawn, ROWS, SEARCH, TITLE } from './rows'

function Row({ row }) {
  return (
    <View testID={`row-${row.id}`} style={styles.row}>
      <View style={styles.texts}>
        <Text style={styles.name}>{row.name}</Text>
        <Text style={styles.last} numberOfLines={1}>
          {row.last}
        </Text>
      </View>
      <Text style={styles.time}>{row.time}</Text>
    </View>
  )
}

export function List() {
  useEffect(markDrawn, [])
  return (
    <View style={styles.screen}>
      <Text style={styles.title}>{TITLE}</Text>
      <TextInput placeholder={SEARCH} style={styles.search} />
      <FlatList data={ROWS} keyExtractor={(row) => row.id} renderItem={({ item }) => <Row row={item} />} initialNumToRender={20} />
    </View>
  )
}

const styles = StyleSheet.create({
  screen: { flex: 1, backgroundColor: '#faf9fe' },
  title: { padding: 16, fontSize: 22, fontWeight: '700' },
  search: { marginHorizontal: 16, marginBottom: 8, padding: 8, borderRadius: 8, borderWidth: 1, borderColor: '#ddd' },
  row: { flexDirection: 'row', paddingVertical: 10, paddingHorizontal: 16, borderBottomWidth: 1, borderColor: '#eee' },
  texts: { flex: 1 },
  name: { fontWeight: '600' },
  last: { color: '#666' },
  time: { color: '#999' },
})
