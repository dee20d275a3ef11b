# The host projects' tests: the fixture they built or found answers an event line, with the mode
# unset and with "nocommit". Included by each host project beside check_answer.cmake, its
# read_expected.cmake and the tests' protocol.h, which states the answer.
function(add_answer_test name mode)
  add_test(NAME "host.answer.${name}"
           COMMAND "${CMAKE_COMMAND}" "-DFIXTURE=$<TARGET_FILE:${XLATE_FIXTURE_TARGET}>"
                   "-DMODE=${mode}" "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/work"
                   "-DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/protocol.h"
                   -P "${CMAKE_CURRENT_SOURCE_DIR}/check_answer.cmake")
endfunction()

function(add_answer_tests target)
  set(XLATE_FIXTURE_TARGET ${target})
  add_answer_test(mode_unset "")
  add_answer_test(nocommit nocommit)
endfunction()
