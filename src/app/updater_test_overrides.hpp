#pragma once
#include "shell/updater/updater_plugin.hpp"
#include "support/result.hpp"

namespace quorvalen {

// Builds with test hooks only: the "updater" object of the QUORVALEN_TEST_SETTINGS file may give
// "caFile", "loopbackPorts" (host name -> port on 127.0.0.1) and "publicKey". Other builds read
// nothing and change nothing.
Status apply_updater_test_overrides(UpdaterSettings& settings);

}  // namespace quorvalen
