# Each Windows executable carries its icon, its manifest (the UTF-8 code page,
# per-monitor DPI awareness, the common controls of today) and version
# information matching --version.
if(NOT WIN32)
  function(bench_tools_windows_resources)
  endfunction()
  return()
endif()
enable_language(RC)

function(bench_tools_windows_resources target program description)
  set(BENCH_TOOLS_RC_PROGRAM ${program})
  set(BENCH_TOOLS_RC_DESCRIPTION ${description})
  set(BENCH_TOOLS_RC_ICON ${PROJECT_SOURCE_DIR}/data/icons/${program}.ico)
  set(BENCH_TOOLS_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${program}.manifest)
  string(REPLACE "." "," BENCH_TOOLS_RC_VERSION_COMMAS ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/program.manifest.in ${BENCH_TOOLS_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc APPEND PROPERTY OBJECT_DEPENDS
               ${BENCH_TOOLS_RC_ICON} ${BENCH_TOOLS_RC_MANIFEST})
endfunction()
