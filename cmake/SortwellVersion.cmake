# Generates sortwell_version.h from project()'s version; targets that show the version link
# sortwell_version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/sortwell_version.h.in
               ${PROJECT_BINARY_DIR}/generated/sortwell_version.h @ONLY)
add_library(sortwell_version INTERFACE)
target_include_directories(sortwell_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
