# Writes the page's assets into a C++ source as byte arrays, so that the
# host serves them without reading files at run time.
#   cmake -DOUT=page_assets.cc -DASSETS="kIndexHtml=index.html|kPageCss=page.css" -P embed.cmake
string(REPLACE "|" ";" ASSETS "${ASSETS}")
set(body "// Made by host/web/embed.cmake from host/web/assets/; edit those files.\n")
string(APPEND body "#include \"host/web/page_assets.h\"\n\nnamespace web {\n")
foreach(pair IN LISTS ASSETS)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char ${name}[] = {${bytes}0};\n")
endforeach()
string(APPEND body "}  // namespace web\n")
file(WRITE "${OUT}" "${body}")
