# Sanitizer and fuzzing builds.
#
# ORVANE_SANITIZE: every target (libraries, tests, tools) with AddressSanitizer
# and UndefinedBehaviorSanitizer; any finding ends the program with an error.
# ORVANE_FUZZ: the same, built with clang, plus the coverage instrumentation
# libFuzzer steers by, and the harnesses of tests/fuzz.
if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  set(ORVANE_SANITIZE ON CACHE BOOL "" FORCE)
endif()

if(ORVANE_SANITIZE)
  set(ORVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                             -fno-omit-frame-pointer)
  add_compile_options(${ORVANE_SANITIZER_FLAGS})
  add_link_options(${ORVANE_SANITIZER_FLAGS})
endif()

if(ORVANE_FUZZ)
  # Coverage for every object, so that a harness linked with the libraries
  # learns from their branches; the libFuzzer runtime itself is linked into
  # the harnesses only (tests/fuzz).
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
