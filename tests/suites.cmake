# Run by ctest before the tests (see CMakeLists.txt here): registers one ctest test
# per test suite of a test program, each running that suite's tests in one process.
# A process per test cost more than most tests themselves (a sanitized program
# takes about half a second to start and to check for leaks at exit); a suite
# still gets a fresh process, so suites stay independent of each other.
#
# In: MIRELO_SUITES_EXE (the program), MIRELO_SUITES_AREA (its folder under
# tests/, the names' prefix), MIRELO_SUITES_FILE (where the list is kept; made
# again when the program, this script or MIRELO_SUITES_CONFIG, the file that sets
# these, is newer), MIRELO_SUITES_SHARD (the most tests of a suite in one process).
if(NOT EXISTS "${MIRELO_SUITES_EXE}")
  add_test("${MIRELO_SUITES_AREA}_NOT_BUILT" "${MIRELO_SUITES_AREA}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${MIRELO_SUITES_FILE}" OR NOT "${MIRELO_SUITES_FILE}" IS_NEWER_THAN "${MIRELO_SUITES_EXE}"
   OR NOT "${MIRELO_SUITES_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
   OR NOT "${MIRELO_SUITES_FILE}" IS_NEWER_THAN "${MIRELO_SUITES_CONFIG}")
  get_filename_component(dir "${MIRELO_SUITES_EXE}" DIRECTORY)
  execute_process(COMMAND "${MIRELO_SUITES_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${dir}" TIMEOUT 60
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${MIRELO_SUITES_EXE} failed (${rc}):\n${out}${err}")
  endif()
  # Suites are the unindented lines ending in a dot ("Suite." or, for value- and
  # type-parameterised ones, "Prefix/Suite/0.  # TypeParam = ..."); their tests
  # follow indented.
  string(REPLACE ";" "," out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      list(APPEND suites "${CMAKE_MATCH_1}")
      set(count_${CMAKE_MATCH_1} 0)
    elseif(line MATCHES "^  [^ ]" AND suites)
      list(GET suites -1 suite)
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
  # A suite of more tests than the shard size runs in shards (gtest's own sharding
  # within the suite's filter), so a suite of slow tests does not hold one core
  # for the whole run.
  set(content "")
  foreach(suite IN LISTS suites)
    set(n ${count_${suite}})
    math(EXPR shards "(${n} + ${MIRELO_SUITES_SHARD} - 1) / ${MIRELO_SUITES_SHARD}")
    if(shards LESS 1)
      set(shards 1)
    endif()
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      set(name "${MIRELO_SUITES_AREA}/${suite}")
      set(env "MIRELO_TEST=1")
      if(shards GREATER 1)
        string(APPEND name "/${i}")
        string(APPEND env ";GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
      endif()
      # No COST property: one set here would take the place of the times ctest
      # measured in earlier runs, which is what orders the run (longest first).
      # The comment counts the shard's tests for ./dev.
      math(EXPR tests "(${n} + ${shards} - 1 - ${i}) / ${shards}")
      string(APPEND content
        "# TESTS ${tests}\n"
        "add_test([==[${name}]==] [==[${MIRELO_SUITES_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${dir}]==] ENVIRONMENT \"${env}\")\n")
    endforeach()
  endforeach()
  file(WRITE "${MIRELO_SUITES_FILE}" "${content}")
endif()
include("${MIRELO_SUITES_FILE}")
