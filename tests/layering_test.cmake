cmake_minimum_required(VERSION 3.25)
# Feeds cmake/CheckLayering.cmake small trees, each with one planted
# violation or a clean layout, and checks that it fails exactly on the bad
# ones and names the offending file.
#   cmake -DCHECK=<CheckLayering.cmake> -DWORK=<scratch dir> -P layering_test.cmake

# name | file | line | expect ("pass" or "fail")
set(cases
  "core_includes_shell_header|main/navigation_policy.cpp|#include \"shell/app_context.hpp\"|fail"
  "spaced_include_of_shell|main/navigation_policy.cpp|  #  include   \"shell/gtk_shell.hpp\"|fail"
  "gtk_in_a_subsystem|saved_logins/store.cpp|#include <gtk/gtk.h>|fail"
  "webkit_in_the_table|client/commands.cpp|#include <webkit/webkit.h>|fail"
  "libsecret_in_a_subsystem|saved_logins/libsecret_store.cpp|#include <libsecret/secret.h>|fail"
  "entry_point_outside_shell|main/main.cpp|#include <gio/gio.h>|fail"
  "glib_in_a_new_folder|assist/script.cpp|#include <glib.h>|fail"
  "foundation_includes_a_subsystem|foundation/app.hpp|#include \"main/navigation_policy.hpp\"|fail"
  "subsystem_includes_another|saved_logins/commands.cpp|#include \"whatsapp_browser/browser_pane.hpp\"|fail"
  "subsystem_includes_the_table|whatsapp_browser/bind.cpp|#include \"client/commands.hpp\"|fail"
  "bridge_includes_a_subsystem|bridge/page_call.cpp|#include \"main/navigation_policy.hpp\"|fail"
  "subsystem_includes_the_bridge|whatsapp_browser/bind.cpp|#include \"bridge/page_call.hpp\"|fail"
  "bridge_includes_the_table|bridge/page_call.cpp|#include \"client/commands.hpp\"|fail"
  "url_includes_foundation|url/url.cpp|#include \"foundation/utf8.hpp\"|fail"
  "shell_uses_the_platform|shell/main.cpp|#include <gtk/gtk.h>|pass"
  "shell_includes_the_table|shell/page_call.cpp|#include \"client/commands.hpp\"|pass"
  "table_includes_subsystems|client/commands.cpp|#include \"saved_logins/commands.hpp\"|pass"
  "shell_includes_the_bridge|shell/page_call.cpp|#include \"bridge/page_call.hpp\"|pass"
  "bridge_includes_foundation|bridge/calls_in_flight.hpp|#include \"foundation/command.hpp\"|pass"
  "subsystem_includes_foundation|main/navigation_policy.cpp|#include \"foundation/erp.hpp\"|pass"
  "generated_headers|bridge/bridge.cpp|#include \"embedded/bridge_js.hpp\"|pass"
)

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 line)
  list(GET fields 3 expect)
  set(tree "${WORK}/${name}")
  file(REMOVE_RECURSE "${tree}")
  # A clean neighbour in every tree, so a check that fails on everything
  # would be noticed by the passing cases.
  file(WRITE "${tree}/foundation/ok.hpp" "#pragma once\n#include <string>\n#include \"url/url.hpp\"\n")
  file(WRITE "${tree}/${file}" "// planted\n#include <vector>\n${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${tree} -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "fail")
    if(status EQUAL 0)
      list(APPEND failures "${name}: the check passed a tree with ${file}: ${line}")
    elseif(NOT err MATCHES "${file}")
      list(APPEND failures "${name}: the check failed without naming ${file}: ${err}")
    endif()
  elseif(NOT status EQUAL 0)
    list(APPEND failures "${name}: the check refused a good tree: ${err}")
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
