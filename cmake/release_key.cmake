# The release public key KVLauncher.exe checks every manifest's signature with. The private
# key stays with the operator and never enters the repository or a deployment's build tree:
# KV_RELEASE_PUBLIC_KEY_FILE names the deployment's public key (PEM, ECDSA P-256). Without
# one the build makes a throwaway pair in the build tree (reused by later builds of that
# tree) so that tests and the demo can publish signed releases:
#   generated/release-test-private.pem   the private key the test tools sign with
#   generated/release-test-public.pem    its public key, built in
# Sets KV_RELEASE_PUBLIC_KEY_PATH, KV_RELEASE_PRIVATE_KEY_PATH (throwaway pair only) and
# writes generated/kv_release_key.h.
find_program(KV_OPENSSL openssl)
if(NOT KV_OPENSSL)
  message(FATAL_ERROR "the openssl command is needed to read the release public key (scripts/deps)")
endif()

set(KV_RELEASE_PRIVATE_KEY_PATH "")
if(KV_RELEASE_PUBLIC_KEY_FILE)
  get_filename_component(KV_RELEASE_PUBLIC_KEY_PATH "${KV_RELEASE_PUBLIC_KEY_FILE}" ABSOLUTE
                         BASE_DIR "${CMAKE_SOURCE_DIR}")
  if(NOT EXISTS "${KV_RELEASE_PUBLIC_KEY_PATH}" OR IS_DIRECTORY "${KV_RELEASE_PUBLIC_KEY_PATH}")
    message(FATAL_ERROR "KV_RELEASE_PUBLIC_KEY_FILE: no such file: ${KV_RELEASE_PUBLIC_KEY_PATH}")
  endif()
  # A tree that built with a throwaway pair before keeps no private key of it.
  file(REMOVE "${CMAKE_BINARY_DIR}/generated/release-test-private.pem"
              "${CMAKE_BINARY_DIR}/generated/release-test-public.pem")
else()
  set(KV_RELEASE_PRIVATE_KEY_PATH "${CMAKE_BINARY_DIR}/generated/release-test-private.pem")
  set(KV_RELEASE_PUBLIC_KEY_PATH "${CMAKE_BINARY_DIR}/generated/release-test-public.pem")
  if(NOT EXISTS "${KV_RELEASE_PRIVATE_KEY_PATH}")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/generated")
    execute_process(COMMAND "${KV_OPENSSL}" ecparam -genkey -name prime256v1 -noout
                            -out "${KV_RELEASE_PRIVATE_KEY_PATH}"
                    RESULT_VARIABLE kv_rc ERROR_VARIABLE kv_err)
    if(NOT kv_rc EQUAL 0)
      file(REMOVE "${KV_RELEASE_PRIVATE_KEY_PATH}")
      message(FATAL_ERROR "cannot generate the throwaway release key: ${kv_err}")
    endif()
    file(CHMOD "${KV_RELEASE_PRIVATE_KEY_PATH}" PERMISSIONS OWNER_READ OWNER_WRITE)
    file(REMOVE "${KV_RELEASE_PUBLIC_KEY_PATH}")
    message(STATUS "release key: generated a throwaway signing pair in the build tree")
  endif()
  if(NOT EXISTS "${KV_RELEASE_PUBLIC_KEY_PATH}")
    execute_process(COMMAND "${KV_OPENSSL}" ec -in "${KV_RELEASE_PRIVATE_KEY_PATH}" -pubout
                            -out "${KV_RELEASE_PUBLIC_KEY_PATH}"
                    RESULT_VARIABLE kv_rc ERROR_QUIET)
    if(NOT kv_rc EQUAL 0)
      message(FATAL_ERROR "cannot write the throwaway release public key")
    endif()
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KV_RELEASE_PUBLIC_KEY_PATH}")

# -pubin refuses a private key: only the public half may go into a deployment's build.
set(kv_der "${CMAKE_BINARY_DIR}/generated/release-public.der")
execute_process(COMMAND "${KV_OPENSSL}" pkey -pubin -in "${KV_RELEASE_PUBLIC_KEY_PATH}" -outform DER
                        -out "${kv_der}"
                RESULT_VARIABLE kv_rc ERROR_VARIABLE kv_err)
if(NOT kv_rc EQUAL 0)
  message(FATAL_ERROR "${KV_RELEASE_PUBLIC_KEY_PATH} is not a PEM public key: ${kv_err}")
endif()
file(READ "${kv_der}" kv_hex HEX)
# SubjectPublicKeyInfo of an uncompressed P-256 point: a fixed 27-byte prefix, then X and Y.
set(kv_prefix "3059301306072a8648ce3d020106082a8648ce3d03010703420004")
string(LENGTH "${kv_hex}" kv_length)
string(SUBSTRING "${kv_hex}" 0 54 kv_head)
if(NOT kv_length EQUAL 182 OR NOT kv_head STREQUAL kv_prefix)
  message(FATAL_ERROR "${KV_RELEASE_PUBLIC_KEY_PATH}: the release key must be an ECDSA P-256 "
                      "(prime256v1) public key")
endif()
string(SUBSTRING "${kv_hex}" 54 128 kv_point)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," KV_RELEASE_KEY_BYTES "${kv_point}")
# The key id names the key in signature files and error lines: the first 16 hex digits of
# the SHA-256 of the DER public key.
file(SHA256 "${kv_der}" kv_der_sha)
string(SUBSTRING "${kv_der_sha}" 0 16 KV_RELEASE_KEY_ID)
configure_file("${CMAKE_SOURCE_DIR}/cmake/kv_release_key.h.in"
               "${CMAKE_BINARY_DIR}/generated/kv_release_key.h" @ONLY)
unset(kv_hex)
unset(kv_point)
