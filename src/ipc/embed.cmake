# Writes a C++ source holding every file under ROOT as a byte array, with its
# request path and MIME type, plus the injected page script (INJECT).
# Run as: cmake -DROOT=... -DINJECT=... -DOUTPUT=... -P embed.cmake
cmake_minimum_required(VERSION 3.25)

function(mime_of file out)
  get_filename_component(ext "${file}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  # Pairs of extension and type, "|" between them: a type's "; charset"
  # parameter would split an ordinary CMake list.
  set(types
    ".html|text/html|utf8" ".js|text/javascript|utf8" ".mjs|text/javascript|utf8"
    ".css|text/css|utf8" ".txt|text/plain|utf8" ".json|application/json|" ".map|application/json|"
    ".svg|image/svg+xml|" ".png|image/png|" ".jpg|image/jpeg|" ".jpeg|image/jpeg|" ".gif|image/gif|"
    ".webp|image/webp|" ".ico|image/x-icon|" ".woff2|font/woff2|" ".woff|font/woff|" ".ttf|font/ttf|"
    ".otf|font/otf|")
  set(result "application/octet-stream")
  foreach(entry ${types})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 e)
    if(e STREQUAL ext)
      list(GET parts 1 result)
      list(GET parts 2 utf8)
      if(utf8)
        string(APPEND result "; charset=utf-8")
      endif()
      break()
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# A trailing zero keeps every array non-empty and text NUL-terminated; the
# recorded size leaves it out.
function(byte_array file name out)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR size "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  set(${out} "alignas(16) const unsigned char ${name}[] = {\n${bytes}0x00};\nconstexpr std::size_t ${name}_size = ${size};\n" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/*")
list(SORT files)

set(body "")
set(table "")
set(i 0)
foreach(rel ${files})
  byte_array("${ROOT}/${rel}" "file${i}" arr)
  mime_of("${rel}" mime)
  string(APPEND body "${arr}")
  string(APPEND table "    {\"/${rel}\", \"${mime}\", {reinterpret_cast<const char*>(file${i}), file${i}_size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
byte_array("${INJECT}" "inject" arr)
string(APPEND body "${arr}")

file(WRITE "${OUTPUT}.tmp" "// Generated from ${ROOT} by embed.cmake; do not edit.
#include <cstddef>
#include <span>

#include \"ipc/assets.hpp\"

namespace vt::assets {
namespace {
${body}
const Asset kAssets[] = {
${table}};
}  // namespace

std::span<const Asset> all() { return kAssets; }
std::string_view injectedScript() { return {reinterpret_cast<const char*>(inject), inject_size}; }

}  // namespace vt::assets
")
# Only touch the output when it changed, so an unrelated rebuild compiles nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
