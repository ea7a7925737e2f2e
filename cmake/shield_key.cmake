# The game shield key that KVLauncher.exe carries as a resource. It is a credential of the
# shield service and never lives in the repository: KV_SHIELD_KEY_FILE names the deployment's
# key file; without one the build makes a throwaway key for the stand-in shield, kept in the
# build tree and reused by later builds of that tree.
# Sets KV_SHIELD_KEY_PATH to the file the resource is built from.
if(KV_SHIELD_KEY_FILE)
  get_filename_component(KV_SHIELD_KEY_PATH "${KV_SHIELD_KEY_FILE}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
  if(NOT EXISTS "${KV_SHIELD_KEY_PATH}" OR IS_DIRECTORY "${KV_SHIELD_KEY_PATH}")
    message(FATAL_ERROR "KV_SHIELD_KEY_FILE: no such file: ${KV_SHIELD_KEY_PATH}")
  endif()
  file(SIZE "${KV_SHIELD_KEY_PATH}" kv_key_size)
  if(kv_key_size EQUAL 0)
    message(FATAL_ERROR "KV_SHIELD_KEY_FILE: the file is empty: ${KV_SHIELD_KEY_PATH}")
  endif()
else()
  set(KV_SHIELD_KEY_PATH "${CMAKE_BINARY_DIR}/generated/shield-test.key")
  if(NOT EXISTS "${KV_SHIELD_KEY_PATH}")
    string(RANDOM LENGTH 9212
           ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
           kv_test_key)
    file(WRITE "${KV_SHIELD_KEY_PATH}" "${kv_test_key}")
    unset(kv_test_key)
    message(STATUS "shield key: generated a throwaway test key in the build tree")
  endif()
endif()
