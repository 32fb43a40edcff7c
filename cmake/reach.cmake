# prvosito_prove_reach(<library> [FORBID <symbol regex>...])
#
# Proves what a room's library may reach. An executable links every object
# of the library (whole archive, not just what a program happens to use)
# against the libraries the room declares and nothing else: a call into
# any other room is an undefined reference, and the build fails. The C
# library is always there, so the calls into it that the room must not
# make (files, threads, the console) are named with FORBID and looked for
# among the library's undefined symbols once it is built.
function(prvosito_prove_reach library)
  cmake_parse_arguments(PARSE_ARGV 1 reach "" "" "FORBID")
  set(probe ${library}_reach_probe)
  add_executable(${probe} ${PROJECT_SOURCE_DIR}/cmake/reach_probe.cpp)
  target_link_libraries(${probe} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  if(reach_FORBID)
    string(REPLACE ";" "," forbidden "${reach_FORBID}")
    add_custom_command(TARGET ${probe} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DARCHIVE=$<TARGET_FILE:${library}> -DNM=${CMAKE_NM} "-DFORBIDDEN=${forbidden}"
        -P ${PROJECT_SOURCE_DIR}/cmake/check_reach.cmake
      VERBATIM)
  endif()
endfunction()

# What a room that reaches no file may not call: the C library's calls,
# and C++'s file streams and file system library, whose members the
# standard library builds (libstdc++'s mangled names: a file stream's
# buffer, std::basic_filebuf, opens every one of them).
set(PRVOSITO_FILE_CALLS
  "open(64)?" "openat(64)?" "creat(64)?" "write" "pwrite(64)?" "writev" "fsync" "fdatasync" "sync_file_range"
  "fallocate(64)?" "ftruncate(64)?" "unlink" "unlinkat" "rename" "renameat2?" "link" "linkat" "fopen(64)?" "fdopen"
  "_Z.*basic_(i|o)?fstream.*" "_Z.*basic_filebuf.*" "_Z.*St10filesystem.*")
# What a room that reaches no thread, and no console, may not call.
set(PRVOSITO_THREAD_CALLS "pthread_create" "omp_.*" "GOMP_.*" "__kmpc_.*" "_ZNSt6thread.*")
set(PRVOSITO_CONSOLE_CALLS "printf" "fprintf" "puts" "fputs" "putchar" "fwrite" "fflush" "read" "pread(64)?" "getc" "getchar")
