// Schools, a file per resource under schools/: classes (each with a group of its teachers and pupils
// and a channel of its pupils' parents), homework posted into the class's group and marked done by
// pupils, exam modes, the pupils with their linked parents, attendance by day, results (a pupil reads
// only their own marks, a parent only their children's), and the set-up's counts.
import type { Router } from '../http.ts'
import { attendanceRoutes } from './schools/attendance.ts'
import { classRoutes } from './schools/classes.ts'
import { examRoutes } from './schools/exams.ts'
import { homeworkRoutes } from './schools/homework.ts'
import { pupilRoutes } from './schools/pupils.ts'
import { resultRoutes } from './schools/results.ts'
import { setupRoutes } from './schools/setup.ts'

export function schoolsRoutes(r: Router): void {
  classRoutes(r)
  homeworkRoutes(r)
  examRoutes(r)
  pupilRoutes(r)
  attendanceRoutes(r)
  resultRoutes(r)
  setupRoutes(r)
}
