# The project's one warning policy, for every target it compiles: the product, the tests,
# the benchmarks, the tools and the fuzz targets alike. The top-level CMakeLists.txt links
# marrowfell_warnings into every target added after it (link_libraries), so no target sets
# warnings of its own. Third-party headers come in as system headers and stay quiet.
#
# MARROWFELL_WERROR turns every warning into an error. The test command turns it on, so a
# new warning fails it; a plain build (the demo, a user's own compiler) leaves it off, so
# that a compiler newer than the project's does not stop the build over a new warning.
option(MARROWFELL_WERROR "Treat warnings as errors" OFF)

add_library(marrowfell_warnings INTERFACE)
target_compile_options(marrowfell_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion
  # clang's -Wconversion also warns of every signed/unsigned mix, which g++ leaves to
  # -Wsign-conversion: the same policy with both compilers.
  $<$<CXX_COMPILER_ID:Clang>:-Wno-sign-conversion -Wno-shorten-64-to-32>
  $<$<BOOL:${MARROWFELL_WERROR}>:-Werror>)
