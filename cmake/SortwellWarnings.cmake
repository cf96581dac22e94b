# Compiler warnings for the project's own targets only: imported targets and the flags of
# whoever builds the project are left alone.
set(SORTWELL_WARNING_FLAGS -Wall -Wextra)

# Adds the warnings to every compiled target defined in DIR and the folders below it.
function(sortwell_add_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE
        "$<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:${SORTWELL_WARNING_FLAGS}>")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    sortwell_add_warnings(${subdir})
  endforeach()
endfunction()
