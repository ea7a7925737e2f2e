# The argument the game client expects from its launcher is a deployment value. The build
# stores it only XOR-ed with a rolling byte (seed, then byte * multiplier + increment after
# each character), so the text never stands readable in the executable.
set(KV_GAME_START_ARGUMENT "--from-kvlauncher" CACHE STRING
    "the 17-character argument the game client expects from its launcher (printable ASCII, no blank or quote)")
set(KV_START_ARGUMENT_SEED "167" CACHE STRING "first rolling byte of the stored start argument (0-255)")
set(KV_START_ARGUMENT_MULTIPLIER "101" CACHE STRING "multiplier of the rolling byte (0-255)")
set(KV_START_ARGUMENT_INCREMENT "59" CACHE STRING "increment of the rolling byte (0-255)")

string(LENGTH "${KV_GAME_START_ARGUMENT}" kv_arg_length)
if(NOT kv_arg_length EQUAL 17)
  message(FATAL_ERROR "KV_GAME_START_ARGUMENT must be 17 characters, not ${kv_arg_length}")
endif()
foreach(kv_constant SEED MULTIPLIER INCREMENT)
  if(NOT KV_START_ARGUMENT_${kv_constant} MATCHES "^[0-9]+$" OR KV_START_ARGUMENT_${kv_constant} GREATER 255)
    message(FATAL_ERROR "KV_START_ARGUMENT_${kv_constant} must be a number from 0 to 255")
  endif()
endforeach()

set(kv_rolling ${KV_START_ARGUMENT_SEED})
set(kv_stored "")
foreach(kv_i RANGE 0 16)
  string(SUBSTRING "${KV_GAME_START_ARGUMENT}" ${kv_i} 1 kv_char)
  string(HEX "${kv_char}" kv_hex)
  math(EXPR kv_code "0x${kv_hex}")
  if(kv_code LESS 33 OR kv_code GREATER 126 OR kv_code EQUAL 34)
    message(FATAL_ERROR "KV_GAME_START_ARGUMENT: character ${kv_i} is not printable ASCII without blank or quote")
  endif()
  math(EXPR kv_byte "${kv_code} ^ ${kv_rolling}" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND kv_stored "${kv_byte}, ")
  math(EXPR kv_rolling "(${kv_rolling} * ${KV_START_ARGUMENT_MULTIPLIER} + ${KV_START_ARGUMENT_INCREMENT}) & 255")
endforeach()
set(KV_START_ARGUMENT_STORED "${kv_stored}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kv_start_argument.h.in ${CMAKE_BINARY_DIR}/generated/kv_start_argument.h @ONLY)
