#pragma once
#include <filesystem>
#include <map>
#include <string>

namespace quorvalen {

// What a test build lets the end-to-end tests change in the web views; empty in every other build,
// and empty changes nothing.
struct TestHookSettings {
    // Runs at document end in the top frame of every page of the configured windows.
    std::string page_script;
    // The web views reach every http and https host through this loopback proxy ("http://127.0.0.1:N").
    std::string web_proxy;
    // Host name -> server certificate (PEM file) the web views accept for it, as a test server presents.
    std::map<std::string, std::filesystem::path> accepted_certificates;
};

}  // namespace quorvalen
