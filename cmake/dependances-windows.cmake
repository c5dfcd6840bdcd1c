# The Windows build's libraries: static, from the cross prefix of
# scripts/windows-dependances.sh, MinGW's zlib, and Boost header-only from
# Debian's Linux headers (Asio, Beast and JSON need no compiled Boost library).
find_package(PkgConfig REQUIRED)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${TOVANI_PREFIXE_WINDOWS})
find_package(OpenSSL 3 REQUIRED)
# Static OpenSSL on Windows needs the system's socket and crypto libraries.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
find_package(fmt REQUIRED)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
find_package(PNG REQUIRED)
add_library(PkgConfig::PNG ALIAS PNG::PNG)
find_package(simdjson REQUIRED)
find_package(CURL REQUIRED)
add_library(PkgConfig::CURL ALIAS CURL::libcurl)
# libjpeg-turbo and giflib are found by the packages that use them, in the prefix.
# hote links Xrandr by name on Linux.
add_library(Xrandr INTERFACE)

# Boost's headers only, seen through a folder of their own so that no other
# Linux header can be picked up.
set(boost_entetes ${PROJECT_BINARY_DIR}/boost-entetes)
if(NOT EXISTS ${boost_entetes}/boost)
  file(MAKE_DIRECTORY ${boost_entetes})
  file(CREATE_LINK /usr/include/boost ${boost_entetes}/boost SYMBOLIC)
endif()
add_library(tovani_boost_entetes INTERFACE)
target_include_directories(tovani_boost_entetes SYSTEM INTERFACE ${boost_entetes})
# Windows 10 1809 is the oldest system the product runs on: ConPTY came with it.
# localtime_r and gmtime_r, which MinGW offers under this name.
target_compile_definitions(tovani_boost_entetes INTERFACE _WIN32_WINNT=0x0A00 NTDDI_VERSION=0x0A000006 WIN32_LEAN_AND_MEAN NOMINMAX
  _POSIX_THREAD_SAFE_FUNCTIONS)
target_link_libraries(tovani_boost_entetes INTERFACE ws2_32 mswsock)
add_library(Boost::headers ALIAS tovani_boost_entetes)
# Boost.JSON compiled once, from its src.hpp.
add_library(tovani_boost_json STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_json.cpp)
target_link_libraries(tovani_boost_json PUBLIC tovani_boost_entetes)
add_library(Boost::json ALIAS tovani_boost_json)
link_libraries(tovani_boost_entetes)

# Linux desktop libraries have no Windows form: their Windows twins use the
# system's own, so these names stand for nothing.
foreach(nom IN ITEMS AVAHI X11 XEXT XTST SYSTEMD GTK)
  add_library(PkgConfig::${nom} INTERFACE IMPORTED)
endforeach()

# The packages whose tests run under Wine: their Windows layer works there.
set(TOVANI_TESTS_WINDOWS systeme modeles console qr conversations jumelage installation outils)
if(TOVANI_TESTS)
  # GoogleTest from the sources Debian ships, built for the target.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
