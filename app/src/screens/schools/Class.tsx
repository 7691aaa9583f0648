// A class: its exam notice, its chats, homework (posted by staff, marked done by pupils), results,
// and for staff the pupils' join link, parents' links, attendance and exam mode. The class's model
// holds its data and actions; each section draws one part of it.
import { ScrollView, View } from 'react-native'
import { useClass } from '@/features/schools/use-class'
import { isolate } from '@/shared/texts/bidi'
import { tCount } from '@/shared/texts'
import { Banner, Header, IconBtn, s } from '@/platform/ui'
import ClassResults from './ClassResults'
import { Attendance, ClassChats, ClassLink, ExamMode, ExamNotice, HomeworkList, NewHomework, ParentLinks } from './ClassSections'

export interface ClassProps {
  orgId: string
  classId: string
}

export default function Class({ orgId, classId }: ClassProps) {
  const m = useClass(orgId, classId)
  const { t, lang, cls } = m
  const staff = cls !== null && m.reader.staff
  return (
    <View style={s.screen} testID="class-screen">
      <Header
        title={isolate(cls?.name)}
        sub={cls ? tCount(lang, 'students', cls.students) : ''}
        left={<IconBtn label={t('back')} onPress={m.back} testID="back" />}
      />
      <Banner kind={m.notice?.kind} text={m.notice?.text} testID="class-banner" />
      <ScrollView contentContainerStyle={{ paddingBottom: 32 }}>
        <ExamNotice m={m} />
        <ClassChats m={m} />
        <ClassLink m={m} />
        {cls ? <HomeworkList m={m} /> : null}
        {cls ? <ClassResults classId={classId} /> : null}
        {staff ? <NewHomework m={m} /> : null}
        {staff && m.pupils.length > 0 ? <ParentLinks m={m} /> : null}
        {staff ? <Attendance m={m} /> : null}
        {staff ? <ExamMode m={m} /> : null}
      </ScrollView>
    </View>
  )
}
