# The host projects' tests: the fixture they built or found answers an event line, with the mode
# unset and with "nocommit", and so does the drop-in, which also says why a line gets no answer.
# Included by each host project beside check_answer.cmake, check_watch.cmake, their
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

# The drop-in the host built or found answers as the fixture and says why a line gets none.
function(add_watch_tests target)
  foreach(mode IN ITEMS "" nocommit)
    set(name ${mode})
    if(NOT name)
      set(name mode_unset)
    endif()
    add_test(NAME "host.watch.${name}"
             COMMAND "${CMAKE_COMMAND}" "-DFIXTURE=$<TARGET_FILE:${target}>" "-DMODE=${mode}"
                     "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/work"
                     "-DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/protocol.h"
                     -P "${CMAKE_CURRENT_SOURCE_DIR}/check_watch.cmake")
  endforeach()
endfunction()
