# The three deployment settings of the client. They are fixed when the build is
# configured; the program reads no configuration of its own at run time.
set(KORVEL_ERP_ORIGIN "https://erp.korvel.com" CACHE STRING
    "ERP origin the main window shows (https://host or https://host:port, no path)")
set(KORVEL_WHATSAPP_ORIGIN "https://web.whatsapp.com" CACHE STRING
    "WhatsApp Web origin the pane shows (https://host, no port, no path)")
set(KORVEL_APP_ID "com.korvel.erp.desktop" CACHE STRING
    "Reverse-domain application identifier, last label \"desktop\"")
option(KORVEL_TEST_FIXTURES
       "Test build: trust the fixture certificate and reach the fixture origins through the loopback proxy" OFF)

# An origin in the serialization the client compares against: lower-case
# scheme https, a lower-case DNS host, no path, no trailing slash. The ERP
# origin may name a port (a staging or local ERP); 443 is left out, as the
# serialization leaves it out. The WhatsApp Web origin has none.
set(_korvel_label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
set(_korvel_origin_re "^https://${_korvel_label}(\\.${_korvel_label})*$")

function(korvel_check_origin name allow_port)
  set(value "${${name}}")
  set(port "")
  if(allow_port AND value MATCHES "^(.*):([0-9]+)$")
    set(value "${CMAKE_MATCH_1}")
    set(port "${CMAKE_MATCH_2}")
  endif()
  set(port_ok TRUE)
  if(NOT port STREQUAL "" AND (NOT port MATCHES "^[1-9][0-9]*$" OR port GREATER 65535 OR port EQUAL 443))
    set(port_ok FALSE)
  endif()
  if(NOT value MATCHES "${_korvel_origin_re}" OR NOT port_ok)
    if(allow_port)
      set(shape "https://erp.example.com or https://staging.example.com:8443 (lower-case host, a port from 1 to 65535 "
                "other than 443 or none, no path, no trailing slash)")
    else()
      set(shape "https://erp.example.com (lower-case host, no port, no path, no trailing slash)")
    endif()
    string(REPLACE ";" "" shape "${shape}")
    message(FATAL_ERROR "${name} is \"${${name}}\": it must be an https origin such as ${shape}")
  endif()
endfunction()

korvel_check_origin(KORVEL_ERP_ORIGIN TRUE)
korvel_check_origin(KORVEL_WHATSAPP_ORIGIN FALSE)
if(NOT KORVEL_APP_ID MATCHES "^[a-z][a-z0-9-]*(\\.[a-z0-9][a-z0-9-]*)*\\.desktop$")
  message(FATAL_ERROR
    "KORVEL_APP_ID is \"${KORVEL_APP_ID}\": it must be a reverse-domain identifier whose "
    "last label is \"desktop\", such as com.example.erp.desktop")
endif()
# The host alone: the engine trusts a test certificate per host, all ports.
string(REGEX REPLACE "^https://([^:]*)(:[0-9]+)?$" "\\1" KORVEL_ERP_HOST "${KORVEL_ERP_ORIGIN}")
string(REGEX REPLACE "^https://" "" KORVEL_WHATSAPP_HOST "${KORVEL_WHATSAPP_ORIGIN}")

# What the desktop and the package say about the application.
set(KORVEL_PRODUCT_NAME "岚舟外贸工具")
set(KORVEL_DESCRIPTION "岚舟外贸工具 桌面客户端")
set(KORVEL_RELEASE_DATE "2026-12-20")
set(KORVEL_HOMEPAGE "https://korvel.com" CACHE STRING "Home page named in the AppStream data and the package")
set(KORVEL_DEVELOPER_NAME "Korvel" CACHE STRING "Developer named in the AppStream data")
set(KORVEL_PACKAGE_MAINTAINER "Korvel <desktop@korvel.com>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")
