# The signing key, from the environment of the command that runs this
# (the configure step, which checks it early, and the package step, which
# signs with it; packaging/SignImages.cmake.in):
#   CALVEX_SIGNING_KEY            a PKCS#12 file: the key and its certificate
#   CALVEX_SIGNING_PASSWORD_FILE  a file holding the key's password
# Neither set: nothing is signed. Only the two paths are read here; the
# password stays in its file, which osslsigncode reads itself (-readpass),
# so it is on no command line, in no log and nowhere in the build tree.

# calvex_signing_key(<key variable> <password file variable>)
# Sets both to the two paths, or to empty strings when neither is set;
# stops with the fault when only one is set or a file is not readable.
function(calvex_signing_key key_variable password_variable)
  set(key "$ENV{CALVEX_SIGNING_KEY}")
  set(password_file "$ENV{CALVEX_SIGNING_PASSWORD_FILE}")
  if(key STREQUAL "" AND password_file STREQUAL "")
    set(${key_variable} "" PARENT_SCOPE)
    set(${password_variable} "" PARENT_SCOPE)
    return()
  endif()
  if(key STREQUAL "")
    message(FATAL_ERROR "CALVEX_SIGNING_PASSWORD_FILE is set but CALVEX_SIGNING_KEY is not: "
                        "set both to sign the release, or neither")
  endif()
  if(password_file STREQUAL "")
    message(FATAL_ERROR "CALVEX_SIGNING_KEY is set but CALVEX_SIGNING_PASSWORD_FILE is not: "
                        "name a file holding the key's password (the password itself is never given)")
  endif()
  foreach(variable IN ITEMS CALVEX_SIGNING_KEY CALVEX_SIGNING_PASSWORD_FILE)
    if(NOT IS_ABSOLUTE "$ENV{${variable}}" OR IS_DIRECTORY "$ENV{${variable}}" OR NOT EXISTS "$ENV{${variable}}")
      message(FATAL_ERROR "${variable} names '$ENV{${variable}}', which is no file (the path must be absolute)")
    endif()
  endforeach()
  set(${key_variable} "${key}" PARENT_SCOPE)
  set(${password_variable} "${password_file}" PARENT_SCOPE)
endfunction()
