# The layers of src/ as libraries. Each folder's CMakeLists.txt makes its
# layer with
#
#   nudge_layer(NAME SOURCE... [BELOW LAYER...])
#
# which defines three targets:
#   nudge_NAME_code    the folder's code, a static library linked to the
#                      layers BELOW and to nothing else (add platform files
#                      and options to this one);
#   nudge-NAME-links   the link check: a program of every object of the
#                      layer (whole archive) and the layers below, so a call
#                      to a layer above or beside is an undefined reference;
#   nudge_NAME         what programs, tests and the layers above link: the
#                      code, built only once its link check has passed.
#
# The check is needed because a program's own link cannot refuse such a
# call: nudge-host links every layer, and a reference from a lower archive
# resolves to any member of a higher one the link has already taken.

# The check's program does nothing; only its link matters.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layers/link-check.cpp CONTENT "int main() { return 0; }\n")

function(nudge_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "BELOW")
  add_library(nudge_${name}_code STATIC ${layer_UNPARSED_ARGUMENTS})
  # Code includes by layer ("base/error.hpp") and is built with the warnings.
  target_include_directories(nudge_${name}_code PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(nudge_${name}_code PUBLIC nudge_warnings)
  foreach(below IN LISTS layer_BELOW)
    target_link_libraries(nudge_${name}_code PUBLIC nudge_${below})
  endforeach()

  add_executable(nudge-${name}-links ${CMAKE_BINARY_DIR}/layers/link-check.cpp)
  target_link_libraries(nudge-${name}-links PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,nudge_${name}_code>")
  set_target_properties(nudge-${name}-links PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layers)

  add_library(nudge_${name} INTERFACE)
  target_link_libraries(nudge_${name} INTERFACE nudge_${name}_code)
  # Followed by every target that links nudge_NAME, in its place.
  add_dependencies(nudge_${name} nudge-${name}-links)
endfunction()
