# Fails when BINARY exports or imports any sqlite3_* symbol dynamically: our SQLCipher copy must stay
# private to the executable, so the system libsqlite3 that WebKit loads keeps its own symbols.
find_program(NM nm REQUIRED)
execute_process(COMMAND "${NM}" -D "${BINARY}" OUTPUT_VARIABLE dyn RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D ${BINARY} failed: ${err}")
endif()
string(REGEX MATCHALL "[^\n]*sqlite3_[^\n]*" found "${dyn}")
if(found)
  list(JOIN found "\n" lines)
  message(FATAL_ERROR "dynamic sqlite3_ symbols in ${BINARY}:\n${lines}")
endif()
# The static copy must really be linked in (a vacuous pass would hide a build that uses the system one).
execute_process(COMMAND "${NM}" "${BINARY}" OUTPUT_VARIABLE all)
if(NOT all MATCHES "sqlcipher_")
  message(FATAL_ERROR "${BINARY} does not contain the SQLCipher amalgamation")
endif()
message(STATUS "no dynamic sqlite3_ symbols in ${BINARY}")
