# Shared build rules: warnings, sanitizers and the application bundle layout.

add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough
                    -Wformat=2)
if(KEST_WERROR)
  add_compile_options(-Werror)
endif()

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
function(kest_bundle_executable target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${KEST_MACOS_DIR}"
    BUILD_RPATH "\$ORIGIN/../Library"
    INSTALL_RPATH "\$ORIGIN/../Library")
  install(TARGETS ${target} RUNTIME DESTINATION "${KEST_INSTALL_CONTENTS_DIR}/MacOS")
endfunction()

# A shared library of the bundle: Contents/Library.
function(kest_bundle_library target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${KEST_LIBRARY_DIR}"
    BUILD_RPATH "\$ORIGIN"
    INSTALL_RPATH "\$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION "${KEST_INSTALL_CONTENTS_DIR}/Library")
endfunction()

# A program of the test bed (stand-ins for the gateway and the tunnel service).
function(kest_testbed_executable target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${KEST_TESTBED_DIR}"
    BUILD_RPATH "${KEST_LIBRARY_DIR}")
endfunction()

# Tests that use the fixed /tmp paths of the shared memory or UDP port 4444
# must never run at the same time.
set(KEST_FIXED_RESOURCES "kest_tmp_and_udp4444" CACHE INTERNAL "")
