# The test build parses the common outside headers (cmake/precompiled/Precompiled.h) once,
# and compiles their inline functions once into an object of their own, instead of in every
# file: a small file's compile there is mostly those headers. Clang refuses a file whose
# options differ from the header's in what matters (optimisation, processor features,
# sanitizers, a macro defined otherwise), so a target is left out when its sources have
# options of their own.
#
# The compiler records the header's path and its working folder in what it writes. Both sit
# at one place per user outside the clone, so that every clone writes the same bytes and the
# compiler cache serves another clone the files that use them.
option(MB_PRECOMPILED "compile the common outside headers once (test build)" OFF)

function(mb_precompiled_setup)
  if(NOT MB_PRECOMPILED)
    return()
  endif()
  if(NOT MB_HAS_LLD)
    message(STATUS "MB_PRECOMPILED needs lld to link the headers' object; they are compiled in every file")
    return()
  endif()
  set(source ${PROJECT_SOURCE_DIR}/cmake/precompiled/Precompiled.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(SHA256 hash "${text}")
  string(SUBSTRING ${hash} 0 16 hash)
  if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(cache "$ENV{XDG_CACHE_HOME}")
  elseif(NOT "$ENV{HOME}" STREQUAL "")
    set(cache "$ENV{HOME}/.cache")
  else()
    message(STATUS "MB_PRECOMPILED: no home folder, the headers are compiled in every file")
    return()
  endif()
  # Named by its contents, so a clone with other headers never reads this one.
  set(home ${cache}/murmurbridge-build/precompiled-${hash})
  set(header ${home}/Precompiled.h)
  if(NOT EXISTS ${header})
    file(MAKE_DIRECTORY ${home})
    # Written whole under another name first: another clone may be configuring beside us.
    string(RANDOM LENGTH 8 tag)
    file(WRITE ${header}.${tag} "${text}")
    file(RENAME ${header}.${tag} ${header})
  endif()

  set(out ${PROJECT_BINARY_DIR}/precompiled)
  # The files that use it list the header, not this file, among what they depend on: a new
  # header gets a new name here, and their command lines change with it.
  set(pch ${out}/Precompiled-${hash}.pch)
  set(obj ${out}/Precompiled-${hash}.o)
  find_package(Threads REQUIRED)
  add_library(mb_precompiled STATIC ${obj})
  set_source_files_properties(${obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set_target_properties(mb_precompiled PROPERTIES LINKER_LANGUAGE CXX)
  target_link_libraries(mb_precompiled PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Test QCoro6::Core Threads::Threads)
  # Some libraries' own flags (GLib's) turn on -pthread, which the header must match.
  target_compile_options(mb_precompiled PUBLIC -pthread)
  # The object holds every inline function of the headers, a few of which call what their
  # libraries keep to themselves (libstdc++'s path internals). Each function in a section of
  # its own, and the linker dropping the sections nothing reaches, leaves those out.
  target_link_options(mb_precompiled INTERFACE -Wl,--gc-sections)

  # The same options as the files that use it: the build's, the directory's and those the
  # libraries above ask of their users.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  list(APPEND flags ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} ${CMAKE_CXX_COMPILE_OPTIONS_PIC})
  # Quoted where used: a list's separators inside a generator expression would split it.
  set(t mb_precompiled)
  set(defs "-D$<JOIN:$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${t},COMPILE_DEFINITIONS>>,;-D>")
  # Without the compiler's own folder, as for any target: named again, it would come before
  # the standard library's wrappers and break their #include_next.
  set(incs "$<FILTER:$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>>,EXCLUDE,^/usr/include/?$>")
  set(incs "-isystem;$<JOIN:${incs},;-isystem;>")
  set(opts "$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${t},COMPILE_OPTIONS>>")
  set(cxx ${CMAKE_CXX_COMPILER_LAUNCHER} ${CMAKE_CXX_COMPILER})
  add_custom_command(OUTPUT ${pch} ${obj}
    COMMAND ${cxx} ${flags} "${defs}" "${incs}" "${opts}" -Xclang -fno-pch-timestamp
      -fpch-codegen -fpch-instantiate-templates -x c++-header ${header} -o ${pch}
    COMMAND ${cxx} ${flags} "${defs}" "${incs}" "${opts}" -ffunction-sections -fdata-sections -c ${pch} -o ${obj}
    DEPENDS ${source}
    WORKING_DIRECTORY ${home}
    COMMENT "Compiling the common headers once"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(mb_precompiled_header DEPENDS ${pch})
  add_dependencies(mb_precompiled mb_precompiled_header)
  set_property(GLOBAL PROPERTY MB_PRECOMPILED_PCH ${pch})
endfunction()

# Lets `target` use the compiled headers, unless a source of its own has options that differ
# from them. Called when the target's folder is done, with every source property set.
function(mb_precompiled_use target)
  get_property(pch GLOBAL PROPERTY MB_PRECOMPILED_PCH)
  if(NOT pch)
    return()
  endif()
  get_target_property(options ${target} COMPILE_OPTIONS)
  foreach(o ${MB_RUNTIME_OPTIONS})
    if(options AND o IN_LIST options)
      return()
    endif()
  endforeach()
  get_target_property(srcs ${target} SOURCES)
  foreach(s ${srcs})
    foreach(p COMPILE_OPTIONS COMPILE_FLAGS)
      get_source_file_property(v ${s} ${p})
      if(v)
        return()
      endif()
    endforeach()
  endforeach()
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -include-pch -Xclang ${pch}>")
  target_link_libraries(${target} PRIVATE mb_precompiled)
  add_dependencies(${target} mb_precompiled_header)
endfunction()
