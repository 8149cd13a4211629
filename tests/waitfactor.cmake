# Read by CTest before the tests of the tree are declared (TEST_INCLUDE_FILES of tests/): on a
# machine loaded beyond what the suite was written for, MORVA_TEST_WAIT_FACTOR (a whole number from
# 1 to 20, set by scripts/test.sh and scripts/stress.sh) stretches each test's time-out as the tests
# stretch their own waits (support/waitbound.h). The time-out only ends a test that hangs; a test
# that merely runs slower on a busy machine must not reach it. The declarations CTest reads after
# this file go through the wrapper below, which multiplies the TIMEOUT it is given and passes every
# argument on as it came (an ENVIRONMENT list keeps its semicolons).
set(_morva_factor "$ENV{MORVA_TEST_WAIT_FACTOR}")
if(NOT _morva_factor MATCHES "^[1-9][0-9]?$" OR _morva_factor GREATER 20)
  return()
endif()
# Qt Test's own watchdog ends a test function after five minutes: a bound for a hang too, which
# stretches likewise (the tests inherit CTest's environment), unless it is set already.
if(NOT DEFINED ENV{QTEST_FUNCTION_TIMEOUT})
  math(EXPR _morva_watchdog_ms "300000 * ${_morva_factor}")
  set(ENV{QTEST_FUNCTION_TIMEOUT} "${_morva_watchdog_ms}")
endif()
function(set_tests_properties)
  set(_code "_set_tests_properties(")
  set(_next_is_timeout FALSE)
  math(EXPR _last "${ARGC} - 1")
  foreach(_i RANGE ${_last})
    set(_arg "${ARGV${_i}}")
    if(_next_is_timeout AND _arg MATCHES "^[0-9]+$")
      math(EXPR _arg "${_arg} * ${_morva_factor}")
    endif()
    set(_next_is_timeout FALSE)
    if(_arg STREQUAL "TIMEOUT")
      set(_next_is_timeout TRUE)
    endif()
    string(APPEND _code " [==[${_arg}]==]")
  endforeach()
  cmake_language(EVAL CODE "${_code})")
endfunction()
