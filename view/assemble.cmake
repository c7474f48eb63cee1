# Assembles the page's parts at build time, with no tool beyond CMake.
#   cmake -DMODE=script -DOUT=page.js "-DFILES=a.js|b.js" -P assemble.cmake
#     joins the script's files in order inside one function, so that they share one scope
#     and the page gains no global name but the one index.js sets;
#   cmake -DMODE=template -DIN=page.html -DOUT=page.html -P assemble.cmake
#     joins every line that begins with spaces to the line before it, dropping the line
#     break and the spaces: the template is written with one element a line, the page keeps
#     no whitespace between them.
if(MODE STREQUAL "script")
  set(text "// segscope-view's page script, joined at build time from view/page/*.js (see view/README.md).\n'use strict';\n(function () {\n")
  string(REPLACE "|" ";" files "${FILES}")
  foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME)
    file(READ "${file}" content)
    string(APPEND text "\n// ---- ${name} ----\n\n${content}")
  endforeach()
  string(APPEND text "})();\n")
elseif(MODE STREQUAL "template")
  file(READ "${IN}" text)
  string(REGEX REPLACE "\n +" "" text "${text}")
else()
  message(FATAL_ERROR "assemble.cmake: MODE is script or template")
endif()
file(WRITE "${OUT}.tmp" "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
file(REMOVE "${OUT}.tmp")
