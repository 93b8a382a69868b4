# Fails when a source file includes a header from a layer it may not use.
#
#   cmake -DSOURCE_DIR=<folder holding core/, link/, ...> -P check_layers.cmake
#
# The product's layers, lowest first: core <- link, flash <- wizard <- gui
# <- app. flash speaks to the controller over link's SerialPort and
# CommTimer, so flash may include link; link may not include flash. sim (the
# virtual controller) stands beside them on core, link and flash; simapp
# (qz-sim) on sim; app uses sim for the demo mode. A library's link line in
# src/CMakeLists.txt names the layers below it, but every library sees the
# whole src/ folder as its include path, so a header that points up still
# compiles; this check is what keeps the rule.
#
# Every file of a folder this table does not know is reported too: a new
# layer gets its line here before its first file.

cmake_minimum_required(VERSION 3.22)

set(qz_layer_core   core)
set(qz_layer_link   core link)
set(qz_layer_flash  core link flash)
set(qz_layer_wizard core link flash wizard)
set(qz_layer_gui    core link flash wizard gui)
set(qz_layer_app    core link flash wizard gui sim app)
set(qz_layer_sim    core link flash sim)
set(qz_layer_simapp core link flash sim simapp)
set(qz_layers core link flash wizard gui app sim simapp)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src folder> -P check_layers.cmake")
endif()
get_filename_component(root "${SOURCE_DIR}" ABSOLUTE)
if(NOT IS_DIRECTORY "${root}")
  message(FATAL_ERROR "${root} is not a folder")
endif()

file(GLOB_RECURSE sources RELATIVE "${root}" LIST_DIRECTORIES false
  "${root}/*.h" "${root}/*.hpp" "${root}/*.cpp" "${root}/*.cc")
list(SORT sources)

set(broken "")
foreach(rel IN LISTS sources)
  string(REGEX MATCH "^[^/]+" layer "${rel}")
  if(rel STREQUAL layer)
    continue() # a file beside the layer folders (none today)
  endif()
  if(NOT layer IN_LIST qz_layers)
    list(APPEND broken "${root}/${rel}: ${layer}/ is not a known layer (give it its line in check_layers.cmake)")
    continue()
  endif()
  set(allowed ${qz_layer_${layer}})

  # One list element per line. Semicolons, brackets and backslashes would
  # split or join elements, so they are masked first; an include line has
  # none that matter.
  file(READ "${root}/${rel}" text)
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" ":" text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    # "../wizard/screen.h" from src/core/ is wizard/screen.h.
    string(REGEX REPLACE "^(\\./|\\.\\./)+" "" target "${header}")
    string(REGEX MATCH "^[^/]+" target_layer "${target}")
    if(target STREQUAL target_layer OR NOT target_layer IN_LIST qz_layers)
      continue() # same folder, Qt, the standard library, the system
    endif()
    if(NOT target_layer IN_LIST allowed)
      string(REPLACE ";" ", " may "${allowed}")
      list(APPEND broken
        "${root}/${rel}:${number}: ${layer} includes ${header}, but ${layer} may include only ${may}")
    endif()
  endforeach()
endforeach()

if(broken)
  foreach(line IN LISTS broken)
    message("${line}")
  endforeach()
  message(FATAL_ERROR "Includes that break the layer rule (see cmake/check_layers.cmake)")
endif()
message("Layers: every include of ${root} points down or sideways as allowed")
