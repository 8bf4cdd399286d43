cmake_minimum_required(VERSION 3.25)
# The layering of src/, checked at every build (cmake -DSRC=<src> -P this file).
#
# One rule marks platform code: everything that touches GLib, GIO, GObject,
# GTK, GDK, WebKit, JavaScriptCore, libsoup or libsecret lives in src/shell/ (the entry
# point included), and no file outside src/shell/ includes one of its headers
# or a platform header. Folders import downwards only:
#
#   url, foundation  <-  bridge, main, saved_logins, whatsapp_browser  <-  client  <-  shell
#
# bridge/ is the page-call plumbing every command's call goes through (the
# bridge script, the page key, page calls and their answers, the calls in
# flight); it stands beside the subsystems under the same rule.
# "config.hpp" and "embedded/*.hpp" are generated for every folder. A folder
# that is not listed below counts as a subsystem.
set(platform "^(glib|gio|gobject|gmodule|gtk|gdk|gdk-pixbuf|graphene|pango|cairo|webkit|webkitgtk|jsc|libsoup|libsecret)[/.-]")
set(subsystems main saved_logins whatsapp_browser)
set(plumbing bridge)
set(allowed_url url)
set(allowed_foundation url foundation)
set(allowed_subsystem url foundation)
set(allowed_client url foundation ${plumbing} ${subsystems} client)

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.hpp ${SRC}/*.h ${SRC}/*.cc)
set(failed "")
foreach(f IN LISTS files)
  string(REGEX MATCH "^[^/]+" folder "${f}")
  if(folder STREQUAL "shell" OR NOT f MATCHES "/")
    if(NOT f MATCHES "/")
      list(APPEND failed "${f}: a source file outside every folder")
    endif()
    continue()
  endif()
  if(folder STREQUAL "url")
    set(allowed ${allowed_url})
  elseif(folder STREQUAL "foundation")
    set(allowed ${allowed_foundation})
  elseif(folder STREQUAL "client")
    set(allowed ${allowed_client})
  else()
    set(allowed ${allowed_subsystem} ${folder})
  endif()
  file(STRINGS "${SRC}/${f}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>")
      if(CMAKE_MATCH_1 MATCHES "${platform}")
        list(APPEND failed "${f}: platform header <${CMAKE_MATCH_1}> outside src/shell/")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(header "${CMAKE_MATCH_1}")
      if(header MATCHES "${platform}")
        list(APPEND failed "${f}: platform header \"${header}\" outside src/shell/")
      elseif(header STREQUAL "config.hpp" OR header MATCHES "^embedded/")
        # generated for every folder
      elseif(header MATCHES "^([^/]+)/")
        set(target "${CMAKE_MATCH_1}")
        if(target STREQUAL "shell")
          list(APPEND failed "${f}: includes \"${header}\" of the platform layer")
        elseif(NOT target IN_LIST allowed)
          list(APPEND failed "${f}: includes \"${header}\"; ${folder}/ may include only ${allowed}")
        endif()
      else()
        list(APPEND failed "${f}: includes \"${header}\", which names no folder")
      endif()
    endif()
  endforeach()
endforeach()
if(failed)
  string(REPLACE ";" "\n" failed "${failed}")
  message(FATAL_ERROR "The layering of src/ is broken:\n${failed}")
endif()
