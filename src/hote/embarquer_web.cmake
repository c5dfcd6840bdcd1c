# Writes SORTIE, a C++ file holding every file of DOSSIER as bytes, for the
# host to serve the desktop page without reading the disk.
#   cmake -DDOSSIER=… -DSORTIE=… -P embarquer_web.cmake
file(GLOB fichiers RELATIVE ${DOSSIER} ${DOSSIER}/*)
list(SORT fichiers)
set(code "// Generated from web/ at build time: edit the files there.\n#include \"hote/interne.h\"\n\nnamespace tovani::hote {\n\nnamespace {\n\n")
set(table "")
set(n 0)
foreach(nom IN LISTS fichiers)
  if(IS_DIRECTORY ${DOSSIER}/${nom})
    continue()
  endif()
  file(READ ${DOSSIER}/${nom} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," octets "${hex}")
  string(APPEND code "const unsigned char f${n}[] = {\n${octets}0};\n\n")
  string(APPEND table "    {\"${nom}\", {reinterpret_cast<const char*>(f${n}), sizeof f${n} - 1}},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND code "const FichierWeb fichiers[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND code "std::span<const FichierWeb> fichiersWeb() { return fichiers; }\n\n}  // namespace tovani::hote\n")
# Rewritten only when it changes, so an unchanged page rebuilds nothing.
file(WRITE ${SORTIE}.tmp "${code}")
file(COPY_FILE ${SORTIE}.tmp ${SORTIE} ONLY_IF_DIFFERENT)
file(REMOVE ${SORTIE}.tmp)
