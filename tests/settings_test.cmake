# The configure step refuses malformed deployment settings and names the
# setting in its message; well-formed ones pass.
#   cmake -DSETTINGS=<path to cmake/Settings.cmake> -P settings_test.cmake
set(cases
  "KORVEL_ERP_ORIGIN|https://erp.example.com|ok"
  "KORVEL_ERP_ORIGIN|https://erp-1.example.co.uk|ok"
  "KORVEL_ERP_ORIGIN|http://erp.example.com|bad"
  "KORVEL_ERP_ORIGIN|https://staging.example:8443|ok"
  "KORVEL_ERP_ORIGIN|https://localhost:1|ok"
  "KORVEL_ERP_ORIGIN|https://erp.example.com:65535|ok"
  "KORVEL_ERP_ORIGIN|https://erp.example.com:443|bad"
  "KORVEL_ERP_ORIGIN|https://erp.example.com:65536|bad"
  "KORVEL_ERP_ORIGIN|https://erp.example.com:08443|bad"
  "KORVEL_ERP_ORIGIN|https://erp.example.com:0|bad"
  "KORVEL_ERP_ORIGIN|https://erp.example.com:|bad"
  "KORVEL_ERP_ORIGIN|https://erp.example.com:8443/|bad"
  "KORVEL_ERP_ORIGIN|https://:8443|bad"
  "KORVEL_ERP_ORIGIN|https://erp.example.com/|bad"
  "KORVEL_ERP_ORIGIN|https://erp.example.com/login|bad"
  "KORVEL_ERP_ORIGIN|https://ERP.example.com|bad"
  "KORVEL_ERP_ORIGIN|https://user@erp.example.com|bad"
  "KORVEL_ERP_ORIGIN|erp.example.com|bad"
  "KORVEL_WHATSAPP_ORIGIN|https://web.whatsapp.com|ok"
  "KORVEL_WHATSAPP_ORIGIN|https://web.whatsapp.com?x|bad"
  "KORVEL_WHATSAPP_ORIGIN|https://web.whatsapp.com:8443|bad"
  "KORVEL_APP_ID|com.example.erp.desktop|ok"
  "KORVEL_APP_ID|com.example.erp|bad"
  "KORVEL_APP_ID|desktop|bad"
  "KORVEL_APP_ID|com.example.erp.desktop.|bad"
  "KORVEL_APP_ID|com/example.desktop|bad")
set(failures "")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 value)
  list(GET parts 2 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} "-D${name}=${value}" -P "${SETTINGS}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(expected STREQUAL "ok" AND NOT rc EQUAL 0)
    list(APPEND failures "${name}=${value} was refused: ${err}")
  elseif(expected STREQUAL "bad" AND (rc EQUAL 0 OR NOT err MATCHES "${name}"))
    list(APPEND failures "${name}=${value} was not refused with a message naming it")
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
