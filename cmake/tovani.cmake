# Helpers that give every package the same shape:
#   tovani_paquet(nom SOURCES a.cpp b.cpp POSIX a_posix.cpp DEPENDS ... PRIVES ...)
#   tovani_tests(nom SOURCES a_test.cpp DEPENDS ...)

# Warnings are errors where the code is checked (the debug, sanitizer and fuzz
# presets); a user's release build never fails on a compiler's warning.
option(TOVANI_WERROR "Treat warnings as errors" OFF)
set(TOVANI_AVERTISSEMENTS -Wall -Wextra -Wpedantic)
if(TOVANI_WERROR)
  list(APPEND TOVANI_AVERTISSEMENTS -Werror)
endif()

if(TOVANI_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TOVANI_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # Asio's fences are not understood by the sanitizer; g++ warns about each.
  add_compile_options(-Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
if(TOVANI_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  # clang 16 implements what libstdc++ 12 asks of concepts for std::expected
  # but announces an older level; state the level it has.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined -Wno-builtin-macro-redefined)
  # With that level, Asio's constrained completion tokens make clang see two
  # different async_teardown for Beast's TLS stream; plain templates agree.
  add_compile_options(-DBOOST_ASIO_DISABLE_CONCEPTS)
  add_link_options(-fsanitize=address,undefined)
endif()

function(tovani_avertissements cible)
  target_compile_options(${cible} PRIVATE ${TOVANI_AVERTISSEMENTS})
endfunction()

function(tovani_paquet nom)
  cmake_parse_arguments(P "" "" "SOURCES;POSIX;DEPENDS;PRIVES" ${ARGN})
  set(sources ${P_SOURCES})
  if(UNIX)
    list(APPEND sources ${P_POSIX})
  endif()
  add_library(tovani_${nom} STATIC ${sources})
  target_include_directories(tovani_${nom} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tovani_${nom} PUBLIC ${P_DEPENDS} PRIVATE ${P_PRIVES})
  tovani_avertissements(tovani_${nom})
endfunction()

# One test executable and one CTest entry per package.
function(tovani_tests nom)
  cmake_parse_arguments(P "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT TOVANI_TESTS)
    return()
  endif()
  add_executable(tests_${nom} ${P_SOURCES})
  target_link_libraries(tests_${nom} PRIVATE tovani_${nom} ${P_DEPENDS} GTest::gmock_main)
  tovani_avertissements(tests_${nom})
  set_target_properties(tests_${nom} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  add_test(NAME ${nom} COMMAND tests_${nom})
  set_tests_properties(${nom} PROPERTIES TIMEOUT 600 ENVIRONMENT "TOVANI_BIN=${PROJECT_BINARY_DIR}/bin")
endfunction()

# libFuzzer target, built only with TOVANI_FUZZ (clang).
function(tovani_fuzz nom)
  cmake_parse_arguments(P "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT TOVANI_FUZZ)
    return()
  endif()
  add_executable(fuzz_${nom} ${P_SOURCES})
  target_link_libraries(fuzz_${nom} PRIVATE ${P_DEPENDS})
  target_link_options(fuzz_${nom} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${nom} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()
