# Helpers that give every package the same shape:
#   tovani_paquet(nom SOURCES a.cpp b.cpp POSIX a_posix.cpp [WINDOWS a_windows.cpp] DEPENDS ... PRIVES ...)
# On Windows a package takes its WINDOWS list; without one, each x_posix.cpp is
# replaced by its x_windows.cpp twin. A package missing a twin is left out of
# the build (with a message), and so is everything that needs it.
#   tovani_tests(nom SOURCES a_test.cpp [POSIX b_test.cpp] [WINDOWS c_test.cpp] DEPENDS ...)
# A test file named x_posix_test.cpp or x_windows_test.cpp builds only on its
# system, as do those in the POSIX and WINDOWS lists.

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
  # At the -O1 this build uses, g++ 12 takes a moved-from optional in Asio's
  # completion handlers for an uninitialised one; the other builds keep the warning.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=thread)
endif()
if(TOVANI_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  # clang 16 implements what libstdc++ 12 asks of concepts for std::expected
  # but announces an older level; state the level it has.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined -Wno-builtin-macro-redefined)
  # With that level, Asio's constrained completion tokens made clang see two
  # different async_teardown for a TLS stream under Beast's WebSocket; plain
  # templates agree.
  add_compile_options(-DBOOST_ASIO_DISABLE_CONCEPTS)
  add_link_options(-fsanitize=address,undefined)
endif()

# A package's files, and its tests' files, compile a few at a time in one unit:
# the headers they share (Boost, GoogleTest) are read and instantiated once per
# batch, which nearly halves the build. Names private to a file must then be
# unique within its package.
option(TOVANI_UNITE "Compile each package's files in batches" ON)
set(TOVANI_UNITE_LOT 4 CACHE STRING "Files per batch")

function(tovani_par_lots cible)
  if(TOVANI_UNITE)
    set_target_properties(${cible} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOVANI_UNITE_LOT})
  endif()
endfunction()

function(tovani_avertissements cible)
  target_compile_options(${cible} PRIVATE ${TOVANI_AVERTISSEMENTS})
endfunction()

# The Windows twins of a list of x_posix.cpp files; manquants gets those absent.
function(tovani_jumeaux_windows sortie manquants)
  set(jumeaux)
  set(absents)
  foreach(f IN LISTS ARGN)
    string(REGEX REPLACE "_posix\\.cpp$" "_windows.cpp" w ${f})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${w})
      list(APPEND jumeaux ${w})
    else()
      list(APPEND absents ${w})
    endif()
  endforeach()
  set(${sortie} ${jumeaux} PARENT_SCOPE)
  set(${manquants} ${absents} PARENT_SCOPE)
endfunction()

# The first of ARGN that is a package left out of this build, else "".
function(tovani_dependances_presentes sortie)
  get_property(absents GLOBAL PROPERTY TOVANI_ABSENTS)
  foreach(d IN LISTS ARGN)
    if(d IN_LIST absents)
      set(${sortie} ${d} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${sortie} "" PARENT_SCOPE)
endfunction()

function(tovani_paquet nom)
  cmake_parse_arguments(P "" "" "SOURCES;POSIX;WINDOWS;DEPENDS;PRIVES" ${ARGN})
  set(sources ${P_SOURCES})
  if(WIN32)
    tovani_dependances_presentes(absent ${P_DEPENDS} ${P_PRIVES})
    if(absent)
      message(STATUS "Windows : paquet ${nom} laissé de côté (${absent} absent)")
      set_property(GLOBAL APPEND PROPERTY TOVANI_ABSENTS tovani_${nom})
      return()
    endif()
    if(P_WINDOWS)
      list(APPEND sources ${P_WINDOWS})
    else()
      tovani_jumeaux_windows(jumeaux manquants ${P_POSIX})
      if(manquants)
        message(STATUS "Windows : paquet ${nom} laissé de côté (manque ${manquants})")
        set_property(GLOBAL APPEND PROPERTY TOVANI_ABSENTS tovani_${nom})
        return()
      endif()
      list(APPEND sources ${jumeaux})
    endif()
  elseif(UNIX)
    list(APPEND sources ${P_POSIX})
  endif()
  add_library(tovani_${nom} STATIC ${sources})
  tovani_par_lots(tovani_${nom})
  target_include_directories(tovani_${nom} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tovani_${nom} PUBLIC ${P_DEPENDS} PRIVATE ${P_PRIVES})
  tovani_avertissements(tovani_${nom})
endfunction()

# One test executable and one CTest entry per package.
function(tovani_tests nom)
  cmake_parse_arguments(P "" "" "SOURCES;POSIX;WINDOWS;DEPENDS" ${ARGN})
  if(NOT TOVANI_TESTS OR NOT TARGET tovani_${nom})
    return()
  endif()
  set(sources ${P_SOURCES})
  if(WIN32)
    # Only the packages whose layer Wine carries run their tests there.
    if(NOT nom IN_LIST TOVANI_TESTS_WINDOWS)
      return()
    endif()
    # Tests of a POSIX layer stay on POSIX; a Windows layer's own tests join.
    list(FILTER sources EXCLUDE REGEX "_posix(_test)?\\.cpp$")
    list(APPEND sources ${P_WINDOWS})
    tovani_dependances_presentes(absent ${P_DEPENDS})
    if(absent)
      message(STATUS "Windows : tests de ${nom} laissés de côté (${absent} absent)")
      return()
    endif()
  else()
    list(FILTER sources EXCLUDE REGEX "_windows(_test)?\\.cpp$")
    list(APPEND sources ${P_POSIX})
  endif()
  add_executable(tests_${nom} ${sources})
  target_link_libraries(tests_${nom} PRIVATE tovani_${nom} ${P_DEPENDS} GTest::gmock_main)
  tovani_avertissements(tests_${nom})
  set_target_properties(tests_${nom} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  tovani_par_lots(tests_${nom})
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
