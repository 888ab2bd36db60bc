# The launcherTarget build setting: the target whose release the launcher installs, one of the
# target names release documents take. Any other stops the configuration, since no policy could
# name a release for it. The launcher checks it again when it starts. Also runs as a script:
# cmake -DlauncherTarget=... -P cmake/launcher_target.cmake
function(launcher_check_target target)
  set(targets darwin-amd64 darwin-arm64 linux-386 linux-amd64 linux-arm linux-arm64 windows-386
              windows-amd64 windows-arm windows-arm64)
  list(FIND targets "${target}" found)
  if(found EQUAL -1)
    list(JOIN targets ", " names)
    message(FATAL_ERROR "launcherTarget: not a target \"${target}\"; use one of ${names}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  launcher_check_target("${launcherTarget}")
endif()
