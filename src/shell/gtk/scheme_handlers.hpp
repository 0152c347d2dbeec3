#pragma once
#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "shell/asset_table.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/ipc/file_replies.hpp"
#include "shell/ipc/ipc_protocol.hpp"

namespace quorvalen::gtk {

// quorvalen://localhost/<path>: the shell's asset table.
void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer shell);
// Answers an asset request from the table, with these headers besides (or in place of) the usual ones.
void respond_with_asset(WebKitURISchemeRequest* request, std::span<const EmbeddedAsset> assets,
                        const std::vector<std::pair<std::string, std::string>>& extra_headers);
// ipc://localhost/<command>: the IPC bridge.
void on_ipc_scheme_request(WebKitURISchemeRequest* request, gpointer shell);

// Answers a scheme request; `body` is taken over without a copy.
void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
             std::string_view allow_origin = {});

// Answers a scheme request with a response of the IPC bridge that holds no file, its body taken
// over without a copy.
void respond(WebKitURISchemeRequest* request, IpcResponse response);

// Answers with a piece of a file reply, read as the engine asks for it, with the status and
// headers of `head`. The first of several pieces tells the page the whole length.
void respond_with_file_piece(WebKitURISchemeRequest* request, IpcResponse head, FileReplyPiece piece, bool first);

}  // namespace quorvalen::gtk
