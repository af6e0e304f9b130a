# The build's test certificate authority and the loopback server certificate it signed, plus a
# second, untrusted authority with a server certificate of its own, and two more certificates of
# the test authority that are each wrong in one way only (another host name; expired): made once
# with openssl when the build is configured, in build/test-authority/. Test player copies carry the authority's
# certificate built in (EXTRA_AUTHORITIES); the shipped program carries none. Included by every
# test folder that serves https; each inclusion sets the same variables.
find_program(ZQ_OPENSSL openssl REQUIRED)
set(ZQ_TEST_AUTHORITY_DIR ${CMAKE_BINARY_DIR}/test-authority)

function(zq_test_authority_run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${ZQ_TEST_AUTHORITY_DIR}
                  RESULT_VARIABLE made OUTPUT_QUIET ERROR_VARIABLE error_output)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test authority: ${error_output}")
  endif()
endfunction()

# An authority `name`.pem and a server certificate `name`-server.pem for 127.0.0.1 signed by it.
function(zq_make_test_authority name)
  set(curve -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  zq_test_authority_run(${ZQ_OPENSSL} req -x509 ${curve} -keyout ${name}-key.pem
    -out ${name}.pem -days 3650 -subj "/CN=ZandrelQuove ${name}"
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign)
  zq_test_authority_run(${ZQ_OPENSSL} req ${curve} -keyout ${name}-server-key.pem
    -out ${name}-server.csr -subj /CN=127.0.0.1)
  file(WRITE ${ZQ_TEST_AUTHORITY_DIR}/server.ext
    "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
  zq_test_authority_run(${ZQ_OPENSSL} x509 -req -in ${name}-server.csr -CA ${name}.pem
    -CAkey ${name}-key.pem -CAcreateserial -out ${name}-server.pem -days 3650
    -extfile server.ext)
endfunction()

# A server certificate `name`.pem signed by the test authority through `openssl ca`, which can
# set any validity period: `extensions` gives the certificate's host names, the options after it
# its period.
function(zq_make_authority_certificate name common_name extensions)
  set(work ${ZQ_TEST_AUTHORITY_DIR}/ca-work)
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/index.txt "")
  file(WRITE ${work}/serial.txt "01\n")
  file(WRITE ${work}/ca.cnf
    "[ca]\ndefault_ca = authority\n"
    "[authority]\ndatabase = ${work}/index.txt\nserial = ${work}/serial.txt\n"
    "new_certs_dir = ${work}\ndefault_md = sha256\n"
    "policy = any\nunique_subject = no\ncopy_extensions = none\n"
    "[any]\ncommonName = supplied\n"
    "[server]\n${extensions}\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n")
  zq_test_authority_run(${ZQ_OPENSSL} req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout ${name}-key.pem -out ${work}/${name}.csr -subj /CN=${common_name})
  zq_test_authority_run(${ZQ_OPENSSL} ca -batch -notext -rand_serial -config ${work}/ca.cnf
    -cert test-authority.pem -keyfile test-authority-key.pem -extensions server
    -in ${work}/${name}.csr -out ${name}.pem ${ARGN})
  file(REMOVE_RECURSE ${work})
endfunction()

set(zq_wrong_certificates test-authority-other-host.pem test-authority-expired.pem)
if(NOT EXISTS ${ZQ_TEST_AUTHORITY_DIR}/rogue-authority-server.pem)
  file(MAKE_DIRECTORY ${ZQ_TEST_AUTHORITY_DIR})
  zq_make_test_authority(test-authority)
  zq_make_test_authority(rogue-authority)
  # Certificates of an earlier authority are not this one's.
  list(TRANSFORM zq_wrong_certificates PREPEND ${ZQ_TEST_AUTHORITY_DIR}/ OUTPUT_VARIABLE stale)
  file(REMOVE ${stale})
endif()
if(NOT EXISTS ${ZQ_TEST_AUTHORITY_DIR}/test-authority-other-host.pem OR
   NOT EXISTS ${ZQ_TEST_AUTHORITY_DIR}/test-authority-expired.pem)
  # Valid in every other way: trusted, current, for a server, only not for 127.0.0.1.
  zq_make_authority_certificate(test-authority-other-host elsewhere.zandrelquove.test
    "subjectAltName = DNS:elsewhere.zandrelquove.test" -days 3650)
  # For 127.0.0.1 and trusted, but its period ended years ago.
  zq_make_authority_certificate(test-authority-expired 127.0.0.1
    "subjectAltName = IP:127.0.0.1,DNS:localhost"
    -startdate 20200101000000Z -enddate 20210101000000Z)
endif()

file(READ ${ZQ_TEST_AUTHORITY_DIR}/test-authority.pem ZQ_TEST_AUTHORITY_PEM)

# The files a test program serves or trusts, as compile definitions.
function(zq_use_test_authority target)
  set(dir ${ZQ_TEST_AUTHORITY_DIR})
  target_compile_definitions(${target} PRIVATE
    ZQ_TEST_AUTHORITY_FILE="${dir}/test-authority.pem"
    ZQ_TEST_SERVER_CERTIFICATE="${dir}/test-authority-server.pem"
    ZQ_TEST_SERVER_KEY="${dir}/test-authority-server-key.pem"
    ZQ_ROGUE_SERVER_CERTIFICATE="${dir}/rogue-authority-server.pem"
    ZQ_ROGUE_SERVER_KEY="${dir}/rogue-authority-server-key.pem"
    ZQ_OTHER_HOST_SERVER_CERTIFICATE="${dir}/test-authority-other-host.pem"
    ZQ_OTHER_HOST_SERVER_KEY="${dir}/test-authority-other-host-key.pem"
    ZQ_EXPIRED_SERVER_CERTIFICATE="${dir}/test-authority-expired.pem"
    ZQ_EXPIRED_SERVER_KEY="${dir}/test-authority-expired-key.pem")
endfunction()
