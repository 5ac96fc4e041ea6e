# The Windows build: Orvane.dll (32-bit, mingw-w64 i686, Windows backend),
# its import library, and the programs that test it under Wine. Configure with
# the toolchain file cmake/toolchains/i686-w64-mingw32.cmake, or
# x86_64-w64-mingw32.cmake for the 64-bit DLL.
enable_language(RC)

# printf-family formatting as the C standard has it (an exact tie rounds to
# even, "%.2f" of 1.125 is "1.12"), from mingw's own implementation rather
# than the old msvcrt's. PUBLIC, so that everything linking the logic formats
# alike.
target_compile_definitions(orvane_core PUBLIC __USE_MINGW_ANSI_STDIO=1)

# Double arithmetic rounded to double precision at every operation, as on
# the Linux build, rather than in the x87's wider registers: the lifetime and
# history figures come out bit for bit the same on both builds.
target_compile_options(orvane_core PRIVATE -msse2 -mfpmath=sse)

# Only system DLLs at run time: the GCC runtime goes in statically. (The
# default win32 thread model of Debian's compiler needs no winpthread; the
# export table check fails if any other DLL is imported.)
set(ORVANE_STATIC_RUNTIME -static-libgcc -static-libstdc++)

add_library(orvane_windows STATIC
  src/platform/windows/clock.cpp
  src/platform/windows/debug_output.cpp
  src/platform/windows/drives.cpp
  src/platform/windows/machine_platform.cpp
  src/platform/windows/nvme.cpp
  src/platform/windows/profile.cpp
  src/platform/windows/request_layout.cpp
  src/platform/windows/sat_transport.cpp
  src/platform/windows/transport.cpp
  src/platform/windows/volumes.cpp
)
target_link_libraries(orvane_windows PUBLIC orvane_core)

add_library(Orvane SHARED
  ${ORVANE_API_SOURCES}
  src/api/dll_main.cpp
  src/api/version.rc
  src/platform/windows/default_platform.cpp
  "${ORVANE_EXPORTS_DIR}/Orvane.def"
)
target_link_libraries(Orvane PRIVATE orvane_windows)
target_link_options(Orvane PRIVATE ${ORVANE_STATIC_RUNTIME})
# Exactly "Orvane.dll", and the import library "Orvane.lib", the name that
# both MSVC and GNU linkers take for -lOrvane / Orvane.lib.
set_target_properties(Orvane PROPERTIES
  PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib" OUTPUT_NAME Orvane)

# OrvaneSim.dll: the same exports over virtual drives, for the developers of
# Windows hosts. The simulated backend takes its files, clock, debug output
# and profile file from the Windows host services.
add_library(orvane_sim_windows STATIC
  src/platform/sim/faults.cpp
  src/platform/sim/sim_platform.cpp
  src/platform/sim/simulated_platform.cpp
  src/platform/sim/volumes.cpp
  src/platform/windows/sim_host.cpp
)
target_link_libraries(orvane_sim_windows PUBLIC orvane_core orvane_windows)

file(READ "${ORVANE_EXPORTS_DIR}/Orvane.def" orvane_def)
string(REPLACE "LIBRARY Orvane.dll" "LIBRARY OrvaneSim.dll" orvane_sim_def "${orvane_def}")
file(CONFIGURE OUTPUT "${ORVANE_EXPORTS_DIR}/OrvaneSim.def" CONTENT "${orvane_sim_def}")

add_library(OrvaneSim SHARED
  ${ORVANE_API_SOURCES}
  src/api/dll_main.cpp
  src/api/version.rc
  src/platform/sim/default_platform.cpp
  "${ORVANE_EXPORTS_DIR}/OrvaneSim.def"
)
target_link_libraries(OrvaneSim PRIVATE orvane_sim_windows)
target_link_options(OrvaneSim PRIVATE ${ORVANE_STATIC_RUNTIME})
# The version resource names the module.
target_compile_definitions(OrvaneSim PRIVATE ORVANE_MODULE_SIM=1)
set_target_properties(OrvaneSim PROPERTIES
  PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib" OUTPUT_NAME OrvaneSim)

# orvane.exe, the command-line host, and the example drives beside it.
add_subdirectory(src/cli)

# cmake --install puts the 64-bit DLL's files under x64/ (OrvaneInstall.cmake).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVANE_INSTALL_ARCH "x64/" CACHE STRING "Folder under the prefix for this build's binaries")
else()
  set(ORVANE_INSTALL_ARCH "" CACHE STRING "Folder under the prefix for this build's binaries")
endif()

if(ORVANE_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

# The Win32 API's figure for the profile benchmark (bench/profile_bench.cpp
# has ours): run it under Wine.
add_executable(profile_wine_bench bench/profile_wine_bench.cpp src/platform/windows/default_platform.cpp)
target_link_libraries(profile_wine_bench PRIVATE orvane_windows)
target_link_options(profile_wine_bench PRIVATE ${ORVANE_STATIC_RUNTIME})
set_target_properties(profile_wine_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# The Win32 profile API's time for one history call's key sequence, run by
# hand under Wine (see bench/wine_history_bench.cpp).
if(ORVANE_BUILD_BENCHMARKS)
  add_executable(wine_history_bench bench/wine_history_bench.cpp)
  target_link_libraries(wine_history_bench PRIVATE orvane_windows)
  target_link_options(wine_history_bench PRIVATE ${ORVANE_STATIC_RUNTIME})
endif()
