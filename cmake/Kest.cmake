# SPDX-License-Identifier: Apache-2.0
# Shared build rules: warnings, sanitizers and the application bundle layout.

add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough
                    -Wformat=2)
if(KEST_WERROR)
  add_compile_options(-Werror)
endif()

# Hardening of every program and library: stack protector, position-
# independent executables, read-only relocations resolved at start, and no
# path of the build machine inside a binary (__FILE__ of OpenSSL's error
# macros, debug information), so a package does not depend on where it was
# built. Fortified functions need optimisation and clash with the sanitizers'
# own interceptors, so they are left out of debug, sanitizer and fuzz builds.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
add_compile_options(-fstack-protector-strong
                    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=" "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
add_link_options(LINKER:-z,relro,-z,now)
if(NOT KEST_SANITIZE AND NOT KEST_FUZZ AND NOT KEST_TSAN)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
# Libraries are found next to the programs only ($ORIGIN), in the build tree
# as installed: no absolute path of the build machine, never an empty or a
# relative entry (which would search the current folder).
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

if(KEST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KEST_FUZZ)
  # Coverage hooks in every library, so the fuzzer sees the code under test
  # and not only its harness; the fuzz targets add libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
if(KEST_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The build tree mirrors the installed bundle, so every path rule holds as written.
set(KEST_BUNDLE_DIR "${CMAKE_BINARY_DIR}/KestVPN-Client.app" CACHE INTERNAL "")
set(KEST_CONTENTS_DIR "${KEST_BUNDLE_DIR}/Contents" CACHE INTERNAL "")
set(KEST_MACOS_DIR "${KEST_CONTENTS_DIR}/MacOS" CACHE INTERNAL "")
set(KEST_LIBRARY_DIR "${KEST_CONTENTS_DIR}/Library" CACHE INTERNAL "")
set(KEST_RESOURCES_DIR "${KEST_CONTENTS_DIR}/Resources" CACHE INTERNAL "")
set(KEST_TESTBED_DIR "${CMAKE_BINARY_DIR}/testbed" CACHE INTERNAL "")
# The same layout below the install prefix (cmake --install build --prefix P).
# The test bed is not installed: it stands in for what is outside the system.
set(KEST_INSTALL_CONTENTS_DIR "KestVPN-Client.app/Contents" CACHE INTERNAL "")

# An executable of the bundle: Contents/MacOS, libraries found in ../Library.
# The build tree has the bundle's layout, so programs and libraries are built
# with the RUNPATH they are installed with: CMake's build RUNPATH would hold
# the build folder and, padded for the install-time rewrite, an empty entry.
function(kest_bundle_executable target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${KEST_MACOS_DIR}"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN/../Library")
  install(TARGETS ${target} RUNTIME DESTINATION "${KEST_INSTALL_CONTENTS_DIR}/MacOS")
endfunction()

# A shared library of the bundle: Contents/Library.
function(kest_bundle_library target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${KEST_LIBRARY_DIR}"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION "${KEST_INSTALL_CONTENTS_DIR}/Library")
endfunction()

# A program of the test bed (stand-ins for the gateway and the tunnel service).
function(kest_testbed_executable target)
  file(RELATIVE_PATH library "${KEST_TESTBED_DIR}" "${KEST_LIBRARY_DIR}")
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${KEST_TESTBED_DIR}"
    BUILD_RPATH "\$ORIGIN/${library}")
endfunction()

# Tests that use the fixed /tmp paths of the shared memory or UDP port 4444
# must never run at the same time.
set(KEST_FIXED_RESOURCES "kest_tmp_and_udp4444" CACHE INTERNAL "")
