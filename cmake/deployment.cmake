# Deployment settings: host names, identity and update trust. Placeholders under the
# reserved .example domain; a release build sets its own values on the cmake command line.
set(QUORVALEN_IDENTIFIER "example.quorvalen.app" CACHE STRING "Application identifier")
set(QUORVALEN_HOST_MAIN_ENTRY "quorvalen.example" CACHE STRING "")
set(QUORVALEN_HOST_MAIN_APP "app.quorvalen.example" CACHE STRING "Route global application host")
set(QUORVALEN_HOST_MAIN_APP_REGIONAL "app-regional.quorvalen.example" CACHE STRING "")
set(QUORVALEN_HOST_MAIN_CDN_REGIONAL "cdn-regional.quorvalen.example" CACHE STRING "")
set(QUORVALEN_HOST_MAIN_CDN "cdn.quorvalen.example" CACHE STRING "")
set(QUORVALEN_HOST_REGIONAL_APP "app.quorvalen-regional.example" CACHE STRING "Route iran application host (trusted main application)")
set(QUORVALEN_HOST_REGIONAL_CDN "cdn.quorvalen-regional.example" CACHE STRING "")
set(QUORVALEN_HOST_REGIONAL_HEALTH "health.quorvalen-regional.example" CACHE STRING "")
set(QUORVALEN_HOST_MAIN_DOWNLOAD "download.quorvalen.example" CACHE STRING "")
set(QUORVALEN_HOST_MAIN_VOICE "voice.quorvalen.example" CACHE STRING "")
set(QUORVALEN_HOST_MAIN_VOICE_REGIONAL "voice-regional.quorvalen.example" CACHE STRING "")
set(QUORVALEN_HOST_UPDATE_DOWNLOAD "download.quorvalen-regional.example" CACHE STRING "Update download host")
set(QUORVALEN_UPDATE_ENDPOINT "https://download.quorvalen-regional.example/desktop/latest.json" CACHE STRING "Update manifest URL")
set(QUORVALEN_UPDATE_PUBLIC_KEY "" CACHE STRING "minisign public key (base64) that update packages must be signed with")

if(QUORVALEN_TEST_HOOKS)
  set(QUORVALEN_TEST_HOOKS_VALUE true)
  set(QUORVALEN_TEST_SETTINGS_VARIABLE QUORVALEN_TEST_SETTINGS)
else()
  set(QUORVALEN_TEST_HOOKS_VALUE false)
  set(QUORVALEN_TEST_SETTINGS_VARIABLE "")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/config/deployment_settings.hpp @ONLY)
