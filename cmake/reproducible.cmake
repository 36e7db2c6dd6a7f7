# The shipped build gives the same bytes wherever the tree lies: the paths
# of the source and build folders, which reach the objects through
# __FILE__, assertions and debug information, are written relative. The
# binary folder comes last, as it may lie inside the source folder and the
# last map that matches wins. Debug builds keep their full paths, for the
# debugger to find the source.
set(corvexan_release "$<CONFIG:Release,MinSizeRel>")
add_compile_options(
  "$<${corvexan_release}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
  "$<${corvexan_release}:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/>")
