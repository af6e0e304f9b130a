# The build's own test release key pair, made once with minisign when the build is configured, in
# build/e2e-release-key/; player copies carry its public key in the configuration's form (the
# public-key file in base64), zq_test_release_pubkey. Included by every test folder that runs a
# player copy against a release service; each inclusion sets the same variables.
find_program(UPDATER_E2E_MINISIGN minisign REQUIRED)
find_program(UPDATER_E2E_BASE64 base64 REQUIRED)

set(zq_release_key_dir ${CMAKE_BINARY_DIR}/e2e-release-key)
if(NOT EXISTS ${zq_release_key_dir}/release.key)
  file(MAKE_DIRECTORY ${zq_release_key_dir})
  execute_process(COMMAND ${UPDATER_E2E_MINISIGN} -G -W -f -p ${zq_release_key_dir}/release.pub
                          -s ${zq_release_key_dir}/release.key
                  RESULT_VARIABLE zq_key_made OUTPUT_QUIET ERROR_QUIET)
  if(NOT zq_key_made EQUAL 0)
    message(FATAL_ERROR "minisign could not make the test release key")
  endif()
endif()
execute_process(COMMAND ${UPDATER_E2E_BASE64} -w0 ${zq_release_key_dir}/release.pub
                OUTPUT_VARIABLE zq_test_release_pubkey RESULT_VARIABLE zq_key_read)
if(NOT zq_key_read EQUAL 0)
  message(FATAL_ERROR "the test release key could not be read")
endif()
