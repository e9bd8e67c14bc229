# What the shipped programs carry beyond their code: no trace of the folder
# they were built in, and on Windows the hardening flags, a stack protector,
# the version information and the application manifest.

# Optimized builds compile every path as relative to the source or build
# folder, so the same commit built anywhere gives the same bytes. (Debug,
# sanitizer and coverage builds keep absolute paths for their tools.)
add_compile_options(
  "$<$<CONFIG:Release,MinSizeRel>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
  "$<$<CONFIG:Release,MinSizeRel>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")

if(WIN32)
  enable_language(RC)
  option(NUDGE_STACK_PROTECTOR "Check the stack canary in functions with local arrays" ON)
  # ASLR with 64-bit entropy, no executable data, no compatibility shims for
  # Terminal Server sessions, and no link time in the header (its checksum
  # then depends on the bytes alone).
  add_link_options(-Wl,--dynamicbase,--high-entropy-va,--nxcompat,--tsaware,--no-insert-timestamp)
endif()

# Marks a program as shipped (make dist) and, on Windows, gives it the
# version information and the manifest.
function(nudge_ship target description)
  set_property(GLOBAL APPEND PROPERTY NUDGE_SHIPPED ${target})
  if(NOT WIN32)
    return()
  endif()
  set(NUDGE_PROGRAM ${target})
  set(NUDGE_DESCRIPTION ${description})
  set(NUDGE_MANIFEST ${PROJECT_SOURCE_DIR}/windows/nudge.manifest)
  set(resources ${PROJECT_BINARY_DIR}/windows/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/windows/program.rc.in ${resources} @ONLY)
  # Source properties belong to a folder: set where the program is defined.
  set_source_files_properties(${resources} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${NUDGE_MANIFEST})
  target_sources(${target} PRIVATE ${resources})
endfunction()

# The shipped programs as one target, and release.txt in the build folder:
# the version on the first line, then the path of each program (tools/dist
# packs them).
function(nudge_ship_list)
  get_property(shipped GLOBAL PROPERTY NUDGE_SHIPPED)
  add_custom_target(shipped)
  add_dependencies(shipped ${shipped})
  set(lines "${PROJECT_VERSION}")
  foreach(target IN LISTS shipped)
    string(APPEND lines "\n$<TARGET_FILE:${target}>")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/release.txt CONTENT "${lines}\n")
endfunction()
