# The one configuration of build-asan/, which tools/sanitize.sh and tools/fuzz.sh both use
# (cmake -C): clang, the sanitizers, the fuzz target and the tests. clang rather than GCC because
# under -fsanitize=address GCC 12 warns of uninitialized values inside std::variant that are not
# there, and warnings are errors.
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(OLBRA_SANITIZE ON CACHE BOOL "")
set(OLBRA_FUZZ ON CACHE BOOL "")
set(BUILD_TESTING ON CACHE BOOL "")
set(CMAKE_COMPILE_WARNING_AS_ERROR ON CACHE BOOL "")
