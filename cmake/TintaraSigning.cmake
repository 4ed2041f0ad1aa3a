# Code signing of the program and of the plugins built with it. The program
# trusts a plugin only when both were signed with the same certificate.
#
# Packagers pass TINTARA_SIGNING_KEY and TINTARA_SIGNING_CERT. Without them a
# development key is made once per build folder; it never leaves that folder.

find_program(TINTARA_OPENSSL openssl REQUIRED)

set(TINTARA_SIGNING_KEY "" CACHE FILEPATH "Private key (PEM) that signs the program and its plugins")
set(TINTARA_SIGNING_CERT "" CACHE FILEPATH "Certificate (PEM) of TINTARA_SIGNING_KEY")

# tintara_make_signing_key(<key-out> <cert-out> <subject>): a self-signed RSA
# key and certificate, made at configure time unless both files exist.
function(tintara_make_signing_key key cert subject)
  if(EXISTS ${key} AND EXISTS ${cert})
    return()
  endif()
  get_filename_component(dir ${key} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(
    COMMAND ${TINTARA_OPENSSL} req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
            -subj ${subject} -keyout ${key} -out ${cert}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error_text)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not make the signing key ${key}: ${error_text}")
  endif()
  file(CHMOD ${key} PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()

if(TINTARA_SIGNING_KEY AND TINTARA_SIGNING_CERT)
  set(TINTARA_SIGNING_KEY_FILE ${TINTARA_SIGNING_KEY})
  set(TINTARA_SIGNING_CERT_FILE ${TINTARA_SIGNING_CERT})
else()
  set(TINTARA_SIGNING_KEY_FILE ${CMAKE_BINARY_DIR}/signing/development-key.pem)
  set(TINTARA_SIGNING_CERT_FILE ${CMAKE_BINARY_DIR}/signing/development-cert.pem)
  tintara_make_signing_key(${TINTARA_SIGNING_KEY_FILE} ${TINTARA_SIGNING_CERT_FILE}
                           "/CN=Tintara Development/O=Quellbrook/OU=Builds")
endif()

# tintara_sign_target(<target> [KEY <key> CERT <cert>]): signs the target's
# file after every link, with the project key unless another is named. A
# target of another folder is signed by a step of its own whenever its file
# changed.
function(tintara_sign_target target)
  cmake_parse_arguments(S "" "KEY;CERT" "" ${ARGN})
  if(NOT S_KEY)
    set(S_KEY ${TINTARA_SIGNING_KEY_FILE})
    set(S_CERT ${TINTARA_SIGNING_CERT_FILE})
  endif()
  set(sign_command ${PROJECT_SOURCE_DIR}/scripts/sign-file.sh ${S_KEY} ${S_CERT} $<TARGET_FILE:${target}>)
  get_target_property(target_dir ${target} SOURCE_DIR)
  if(target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${sign_command} VERBATIM)
  else()
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/signed-${target}.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${sign_command}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${target} $<TARGET_FILE:${target}> ${S_KEY}
      COMMENT "Signing ${target}"
      VERBATIM)
    add_custom_target(sign-${target} ALL DEPENDS ${stamp})
  endif()
endfunction()
