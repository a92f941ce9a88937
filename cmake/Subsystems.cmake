# SPDX-License-Identifier: Apache-2.0
# The subsystems and what each needs. KEST_SUBDIRS chooses a set of them; a
# set that cannot build is a configure error, so no part is ever left out
# without the developer asking for it.

set(KEST_ALL_SUBDIRS "")
set(KEST_SUBSYSTEMS_WITH_TESTS "")

# kest_subsystem(<folder> [NO_TESTS] [NEEDS <folder>...] [TESTS_NEED <folder>...])
# Declares <folder> and its tests in tests/<folder>, in dependency order.
function(kest_subsystem name)
  cmake_parse_arguments(ARG "NO_TESTS" "" "NEEDS;TESTS_NEED" ${ARGN})
  foreach(dep IN LISTS ARG_NEEDS)
    if(NOT dep IN_LIST KEST_ALL_SUBDIRS)
      message(FATAL_ERROR "Subsystem ${name} needs ${dep}, which is not declared before it")
    endif()
  endforeach()
  set(KEST_ALL_SUBDIRS ${KEST_ALL_SUBDIRS} ${name} PARENT_SCOPE)
  set(KEST_NEEDS_${name} ${ARG_NEEDS} PARENT_SCOPE)
  set(KEST_TESTS_NEED_${name} ${ARG_TESTS_NEED} PARENT_SCOPE)
  if(NOT ARG_NO_TESTS)
    set(KEST_SUBSYSTEMS_WITH_TESTS ${KEST_SUBSYSTEMS_WITH_TESTS} ${name} PARENT_SCOPE)
  endif()
endfunction()

# Fails unless every folder in <needed> is in KEST_SUBDIRS; <what> names the
# part that needs them and <hint> says how else to build without it.
function(kest_require_subdirs what hint)
  set(missing "")
  foreach(dep IN LISTS ARGN)
    if(NOT dep IN_LIST KEST_SUBDIRS)
      list(APPEND missing ${dep})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing_text)
    message(FATAL_ERROR "KEST_SUBDIRS=\"${KEST_SUBDIRS}\" cannot build ${what} without ${missing_text}. "
                        "Add ${missing_text} to KEST_SUBDIRS${hint}.")
  endif()
endfunction()

# Checks KEST_SUBDIRS (all subsystems when empty) and puts it in dependency
# order. Every folder under tests/ must belong to a subsystem, so a test
# folder cannot go unbuilt unnoticed. Two belong to none: e2e (built with
# cli) and support (what several test folders share, built with any tests).
macro(kest_resolve_subdirs)
  if(NOT KEST_SUBDIRS)
    set(KEST_SUBDIRS ${KEST_ALL_SUBDIRS})
  endif()
  foreach(dir IN LISTS KEST_SUBDIRS)
    if(NOT dir IN_LIST KEST_ALL_SUBDIRS)
      list(JOIN KEST_ALL_SUBDIRS ", " _kest_known)
      message(FATAL_ERROR "KEST_SUBDIRS names \"${dir}\", which is not a subsystem (${_kest_known})")
    endif()
  endforeach()
  set(_kest_ordered "")
  foreach(dir IN LISTS KEST_ALL_SUBDIRS)
    if(dir IN_LIST KEST_SUBDIRS)
      list(APPEND _kest_ordered ${dir})
    endif()
  endforeach()
  set(KEST_SUBDIRS ${_kest_ordered})

  foreach(dir IN LISTS KEST_SUBDIRS)
    kest_require_subdirs("${dir}" "" ${KEST_NEEDS_${dir}})
    if(KEST_BUILD_TESTS)
      kest_require_subdirs("the tests of ${dir}" " or configure with -DKEST_BUILD_TESTS=OFF"
                           ${KEST_TESTS_NEED_${dir}})
    endif()
  endforeach()
  if(KEST_BUILD_TESTS AND cli IN_LIST KEST_SUBDIRS)
    kest_require_subdirs("the end-to-end tests" " or configure with -DKEST_BUILD_TESTS=OFF" ${KEST_E2E_NEEDS})
  endif()
  if(KEST_BUILD_BENCH)
    kest_require_subdirs("the benchmarks" " or configure with -DKEST_BUILD_BENCH=OFF" ${KEST_BENCH_NEEDS})
  endif()
  if(KEST_FUZZ)
    kest_require_subdirs("the fuzz targets" " or configure without KEST_FUZZ" ${KEST_FUZZ_NEEDS})
  endif()

  set(_kest_shared_test_dirs e2e support)
  file(GLOB _kest_test_dirs LIST_DIRECTORIES true RELATIVE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/*")
  foreach(dir IN LISTS _kest_test_dirs)
    if(IS_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/${dir}" AND NOT dir IN_LIST KEST_SUBSYSTEMS_WITH_TESTS
       AND NOT dir IN_LIST _kest_shared_test_dirs)
      message(FATAL_ERROR "tests/${dir} belongs to no subsystem with tests: declare it with kest_subsystem() "
                          "in the top-level CMakeLists.txt")
    endif()
  endforeach()
  message(STATUS "Subsystems: ${KEST_SUBDIRS}")
endmacro()
