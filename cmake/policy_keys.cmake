# The policyKeys build setting: base64 Ed25519 public keys (32 bytes: 44 characters, the last an
# "=") separated by commas, blanks around each allowed; empty for a launcher that reads the
# unsigned policy. A list that does not read stops the configuration, so that no launcher is
# ever built trusting fewer keys than meant. The launcher reads the list by the same rule again
# when it starts. Also runs as a script: cmake -DpolicyKeys=... -P cmake/policy_keys.cmake
function(launcher_check_policy_keys keys)
  string(REGEX REPLACE "^[ \t]+|[ \t]+$" "" trimmed "${keys}")
  if(trimmed STREQUAL "")
    return()
  endif()
  string(REPEAT "[A-Za-z0-9+/]" 42 body)
  # The character before the "=" carries 2 bits beyond the 32 bytes, and they must be zero.
  set(pattern "^${body}[AEIMQUYcgkosw048]=$")
  # A ";" would split a CMake list where the launcher sees none: refuse it whole.
  if(keys MATCHES ";")
    message(FATAL_ERROR "policyKeys: invalid policy key \"${keys}\"")
  endif()
  # Keys of small order, each with the sign bit clear and set: any signature made without a
  # private key can pass under them. The launcher refuses them too; this stops the build first.
  set(weak
      AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA= AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=
      AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA= AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=
      7P///////////////////////////////////////38= 7P////////////////////////////////////////8=
      7f///////////////////////////////////////38= 7f////////////////////////////////////////8=
      7v///////////////////////////////////////38= 7v////////////////////////////////////////8=
      JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU= JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/IU=
      xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA3o= xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA/o=)
  string(REPLACE "," ";" entries "${keys}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^[ \t]+|[ \t]+$" "" entry "${entry}")
    if(NOT entry MATCHES "${pattern}")
      message(FATAL_ERROR "policyKeys: invalid policy key \"${entry}\"")
    endif()
    list(FIND weak "${entry}" small)
    if(NOT small EQUAL -1)
      message(FATAL_ERROR "policyKeys: invalid policy key \"${entry}\": a key of small order "
                          "accepts signatures made without any private key")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  launcher_check_policy_keys("${policyKeys}")
endif()
