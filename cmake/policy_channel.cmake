# The policyChannel build setting: the channel whose signed policy the launcher accepts, by the
# launcher's own rule for a channel name: 1 to 64 lower-case letters, digits, "-", "_" and ".",
# the first a letter or a digit. A name that does not read stops the configuration, since no
# publisher could sign for it. The launcher checks it again when it starts. Also runs as a
# script: cmake -DpolicyChannel=... -P cmake/policy_channel.cmake
function(launcher_check_policy_channel channel)
  string(LENGTH "${channel}" length)
  if(length GREATER 64 OR NOT channel MATCHES "^[a-z0-9][-a-z0-9_.]*$")
    message(FATAL_ERROR "policyChannel: invalid channel name \"${channel}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  launcher_check_policy_channel("${policyChannel}")
endif()
