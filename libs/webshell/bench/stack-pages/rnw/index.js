// React, react-dom and react-native-web: the list started the way react-native-web starts an app.
import { AppRegistry } from 'react-native'
import { List } from './list'

AppRegistry.registerComponent('main', () => List)
AppRegistry.runApplication('main', { rootTag: document.getElementById('root') })
