# The layers of src/ as libraries, read from src/layers.txt: NUDGE_LAYERS
# lists them from the ground up, and NUDGE_USES_<layer> names the libraries
# (nudge_<layer>) of the layers each uses. Each folder's CMakeLists.txt makes
# its layer with
#
#   nudge_layer(NAME SOURCE...)
#
# which defines three targets:
#   nudge_NAME_code    the folder's code, a static library linked to the
#                      layers it uses and to nothing else (add platform files
#                      and options to this one);
#   nudge-NAME-links   the link check: a program of every object of the
#                      layer (whole archive) and the layers it uses, so a call
#                      to a layer above or beside is an undefined reference;
#   nudge_NAME         what programs, tests and the layers above link: the
#                      code, built only once its link check has passed.
#
# The check is needed because a program's own link cannot refuse such a
# call: nudge-host links every layer, and a reference from a lower archive
# resolves to any member of a higher one the link has already taken.

# The check's program does nothing; only its link matters.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layers/link-check.cpp CONTENT "int main() { return 0; }\n")

set(NUDGE_LAYERS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/layers.txt)
file(STRINGS ${PROJECT_SOURCE_DIR}/src/layers.txt nudge_layer_lines REGEX "^[a-z]")
foreach(line IN LISTS nudge_layer_lines)
  string(REPLACE " " ";" words "${line}")
  list(POP_FRONT words layer)
  foreach(used IN LISTS words)
    if(NOT used IN_LIST NUDGE_LAYERS)
      message(FATAL_ERROR "src/layers.txt: ${layer} uses ${used}, which is not a layer before it")
    endif()
  endforeach()
  list(APPEND NUDGE_LAYERS ${layer})
  list(TRANSFORM words PREPEND nudge_ OUTPUT_VARIABLE NUDGE_USES_${layer})
endforeach()

function(nudge_layer name)
  add_library(nudge_${name}_code STATIC ${ARGN})
  # Code includes by layer ("base/error.hpp") and is built with the warnings.
  target_include_directories(nudge_${name}_code PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(nudge_${name}_code PUBLIC nudge_warnings)
  target_link_libraries(nudge_${name}_code PUBLIC ${NUDGE_USES_${name}})

  add_executable(nudge-${name}-links ${CMAKE_BINARY_DIR}/layers/link-check.cpp)
  target_link_libraries(nudge-${name}-links PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,nudge_${name}_code>")
  set_target_properties(nudge-${name}-links PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layers)

  add_library(nudge_${name} INTERFACE)
  target_link_libraries(nudge_${name} INTERFACE nudge_${name}_code)
  # Followed by every target that links nudge_NAME, in its place.
  add_dependencies(nudge_${name} nudge-${name}-links)
endfunction()
