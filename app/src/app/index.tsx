import { RootScreen } from '../screens/root/RootScreen'

export default function IndexRoute() {
  return <RootScreen />
}
