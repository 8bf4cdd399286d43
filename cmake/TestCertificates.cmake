# Test builds only: a certificate authority and one server certificate for the
# loopback fixture origins, made with openssl when the build is configured.
#
#   KORVEL_TEST_CERT_FILE  server certificate (PEM); the test client accepts it
#                          per host in the web engine
#   KORVEL_TEST_KEY_FILE   its private key (PEM), for the fixture server
#   KORVEL_TEST_CA_FILE    the authority (PEM); the test client's HTTP client
#                          verifies the fixture server against it alone
#
# Nothing is installed into the system's trust store: only a client built with
# these paths trusts them. The files are made once per build directory and made
# again when one is missing or the list of host names below changes.

set(KORVEL_TEST_CERT_HOSTS
    erp.korvel.test       # the ERP origin
    wa.fixture.test       # the WhatsApp Web origin
    "*.fixture.test"      # further fixture sites
    other.korvel.test     # "another site" next to the ERP
    korvel.test
    localhost)

find_program(KORVEL_OPENSSL openssl)
if(NOT KORVEL_OPENSSL)
  message(FATAL_ERROR "openssl is needed to make the test certificates (Debian package openssl)")
endif()

set(_dir "${CMAKE_BINARY_DIR}/fixture-certs")
set(_ca_key "${_dir}/ca.key")
set(_ca_pem "${_dir}/ca.pem")
set(_key "${_dir}/server.key")
set(_csr "${_dir}/server.csr")
set(_pem "${_dir}/server.pem")
set(_stamp "${_dir}/hosts.txt")

set(_san "")
foreach(h IN LISTS KORVEL_TEST_CERT_HOSTS)
  string(APPEND _san "DNS:${h},")
endforeach()
string(APPEND _san "IP:127.0.0.1")

set(_fresh TRUE)
foreach(f "${_ca_key}" "${_ca_pem}" "${_key}" "${_pem}" "${_stamp}")
  if(NOT EXISTS "${f}")
    set(_fresh FALSE)
  endif()
endforeach()
if(_fresh)
  file(READ "${_stamp}" _old_san)
  if(NOT _old_san STREQUAL _san)
    set(_fresh FALSE)
  endif()
endif()

function(_korvel_openssl)
  execute_process(COMMAND "${KORVEL_OPENSSL}" ${ARGN}
                  WORKING_DIRECTORY "${_dir}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

if(NOT _fresh)
  message(STATUS "Making the fixture certificates in ${_dir}")
  file(REMOVE_RECURSE "${_dir}")
  file(MAKE_DIRECTORY "${_dir}")
  file(WRITE "${_dir}/ca.cnf" "[req]
distinguished_name = dn
prompt = no
x509_extensions = ext
[dn]
CN = Korvel fixture CA (tests only)
[ext]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
")
  file(WRITE "${_dir}/server.cnf" "[req]
distinguished_name = dn
prompt = no
[dn]
CN = erp.korvel.test
")
  file(WRITE "${_dir}/server-ext.cnf" "basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = ${_san}
")
  _korvel_openssl(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
                  -keyout "${_ca_key}" -out "${_ca_pem}" -days 3650 -sha256 -config ca.cnf)
  _korvel_openssl(req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
                  -keyout "${_key}" -out "${_csr}" -config server.cnf)
  _korvel_openssl(x509 -req -in "${_csr}" -CA "${_ca_pem}" -CAkey "${_ca_key}" -CAcreateserial
                  -out "${_pem}" -days 3650 -sha256 -extfile server-ext.cnf)
  _korvel_openssl(verify -CAfile "${_ca_pem}" "${_pem}")
  file(WRITE "${_stamp}" "${_san}")
endif()

set(KORVEL_TEST_CERT_FILE "${_pem}" CACHE FILEPATH "Fixture server certificate (generated)" FORCE)
set(KORVEL_TEST_KEY_FILE "${_key}" CACHE FILEPATH "Fixture server private key (generated)" FORCE)
set(KORVEL_TEST_CA_FILE "${_ca_pem}" CACHE FILEPATH "Fixture certificate authority (generated)" FORCE)
set(KORVEL_TEST_CERT_FILE "${_pem}")
set(KORVEL_TEST_KEY_FILE "${_key}")
set(KORVEL_TEST_CA_FILE "${_ca_pem}")
