# One interface target carries the language level, warnings and sanitizer flags for every
# target of the project, so no target sets its own.
option(VELMORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELMORA_WERROR "Treat warnings as errors" ON)
# The libFuzzer harnesses of tests/fuzz (clang only; bench/fuzz configures and runs them). The
# libraries are built with the fuzzer's coverage hooks and the sanitizers, the harnesses link
# libFuzzer itself.
option(VELMORA_FUZZ "Build the libFuzzer harnesses (needs clang)" OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_library(velmora_common INTERFACE)
target_compile_features(velmora_common INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(velmora_common INTERFACE -Wall -Wextra)
if(VELMORA_WERROR)
  target_compile_options(velmora_common INTERFACE -Werror)
endif()
# No plain C string turns into a QString or back behind one's back, in the program, its tests,
# benchmarks and tools alike: every text says whether it is Latin-1, UTF-8 or a literal.
target_compile_definitions(velmora_common INTERFACE
  QT_NO_FOREACH QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
if(VELMORA_SANITIZE)
  target_compile_options(velmora_common INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velmora_common INTERFACE -fsanitize=address,undefined)
endif()
if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(VELMORA_SANITIZE)
    message(FATAL_ERROR "VELMORA_FUZZ already builds with the sanitizers; leave VELMORA_SANITIZE off")
  endif()
  target_compile_options(velmora_common INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(velmora_common INTERFACE -fsanitize=address,undefined)
endif()
