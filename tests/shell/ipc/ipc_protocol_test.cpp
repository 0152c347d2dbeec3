#include <gtest/gtest.h>

#include "shell/asset_table.hpp"
#include "shell/ipc/ipc_protocol.hpp"

namespace quorvalen {
namespace {

TEST(IpcProtocol, OriginOfUrl) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"quorvalen://localhost/index.html", "quorvalen://localhost"},
        {"https://app.quorvalen.example/?client=desktop", "https://app.quorvalen.example"},
        {"HTTPS://App.Quorvalen.Example:443/x", "https://app.quorvalen.example"},
        {"https://app.quorvalen.example:8443/x", "https://app.quorvalen.example:8443"},
        {"http://127.0.0.1:80/", "http://127.0.0.1"},
        {"http://127.0.0.1:8080/a#b", "http://127.0.0.1:8080"},
        {"https://user:pass@host.example/", "https://host.example"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"http://[::1]/", "http://[::1]"},
        {"about:blank", "null"},
        {"data:text/html,hi", "null"},
        {"", "null"},
        {"https://", "null"},
        {"file:///etc/passwd", "null"},
        {"quorvalen://LOCALHOST/x", "quorvalen://localhost"},
    };
    for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(IpcProtocol, OnlyTheTopLevelDocumentCounts) {
    const std::string top = "quorvalen://localhost/index.html";
    EXPECT_TRUE(is_top_level_caller("quorvalen://localhost", top));
    // A frame of another origin, a sandboxed frame, a missing header, a web view on about:blank.
    EXPECT_FALSE(is_top_level_caller("https://evil.example", top));
    EXPECT_FALSE(is_top_level_caller("null", top));
    EXPECT_FALSE(is_top_level_caller(std::nullopt, top));
    EXPECT_FALSE(is_top_level_caller("null", "about:blank"));
    EXPECT_TRUE(is_top_level_caller("https://app.quorvalen.example", "https://app.quorvalen.example/room/1"));
    EXPECT_FALSE(is_top_level_caller("http://app.quorvalen.example", "https://app.quorvalen.example/"));
    EXPECT_FALSE(is_top_level_caller("https://app.quorvalen.example:444", "https://app.quorvalen.example/"));
}

TEST(IpcProtocol, CommandNameFromPath) {
    EXPECT_EQ(command_from_ipc_path("/plugin%3Aapp%7Cversion"), "plugin:app|version");
    EXPECT_EQ(command_from_ipc_path("/get_close_to_tray_enabled"), "get_close_to_tray_enabled");
    EXPECT_EQ(command_from_ipc_path("/100%"), "100%");
    EXPECT_EQ(command_from_ipc_path(""), "");
}

TEST(IpcProtocol, RequestBodies) {
    auto json = read_ipc_body("application/json; charset=UTF-8", R"({"enabled":true})");
    ASSERT_TRUE(json);
    EXPECT_EQ(std::get<Json>(*json), Json::parse(R"({"enabled":true})"));

    auto empty = read_ipc_body("application/json", "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(std::get<Json>(*empty), Json::object());

    const std::string bytes("\x00\xff{", 3);
    auto raw = read_ipc_body("application/octet-stream", bytes);
    ASSERT_TRUE(raw);
    EXPECT_EQ(std::get<RawBytes>(*raw).bytes, bytes);

    EXPECT_FALSE(read_ipc_body("application/json", "{"));
    EXPECT_FALSE(read_ipc_body("application/json", std::string("{}\0{\"evil\":1}", 13)));
}

TEST(IpcProtocol, ARepeatedKeyKeepsItsLastValue) {
    const auto body = read_ipc_body("application/json", R"({"a":1,"b":{"c":1,"c":[2]},"a":3})");
    ASSERT_TRUE(body);
    EXPECT_EQ(std::get<Json>(*body).dump(), R"({"a":3,"b":{"c":[2]}})");
}

TEST(IpcProtocol, ARepeatedHeaderKeepsItsFirstValue) {
    std::map<std::string, std::string> headers;
    add_ipc_request_header(headers, "X-Quorvalen-Media-URL", "https%3A%2F%2Ffirst");
    add_ipc_request_header(headers, "x-quorvalen-media-url", "https%3A%2F%2Fsecond");
    add_ipc_request_header(headers, "Content-Type", "application/octet-stream");
    add_ipc_request_header(headers, "CONTENT-TYPE", "application/json");
    const std::map<std::string, std::string> expected = {
        {"x-quorvalen-media-url", "https%3A%2F%2Ffirst"},
        {"content-type", "application/octet-stream"},
    };
    EXPECT_EQ(headers, expected);
}

TEST(IpcProtocol, Replies) {
    auto json = encode_ipc_reply(InvokeReply(Json{{"a", 1}}));
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.content_type, "application/json");
    EXPECT_EQ(json.body, R"({"a":1})");

    auto bytes = encode_ipc_reply(InvokeReply(RawBytes{std::string("\x00\x01", 2)}));
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.content_type, "application/octet-stream");
    EXPECT_EQ(bytes.body.size(), 2u);

    // A file is handed on unread, its length known.
    auto file = encode_ipc_reply(InvokeReply(StreamedFile{nullptr, 5, 0}));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.content_type, "application/octet-stream");
    EXPECT_TRUE(file.body.empty());
    ASSERT_TRUE(file.file);
    EXPECT_EQ(file.file->length, 5u);

    auto error = encode_ipc_reply(std::unexpected<std::string>("Command x not found"));
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(error.body, "Command x not found");

    // Text that is not UTF-8 must not break the reply.
    auto replaced = encode_ipc_reply(InvokeReply(Json(std::string("\xff"))));
    EXPECT_EQ(replaced.status, 200);
}

TEST(AssetTable, ContentTypesAndLookup) {
    const struct {
        const char* key;
        const char* type;
    } types[] = {
        {"/index.html", "text/html"},
        {"/styles.css", "text/css"},
        {"/updater-bootstrap.js", "text/javascript"},
        {"/assets/app-theme-catalog.js", "text/javascript"},
        {"/assets/Outfit-Variable.woff2", "font/woff2"},
        {"/assets/logo.SVG", "image/svg+xml"},
        {"/README", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto& t : types) EXPECT_EQ(asset_content_type(t.key), t.type) << t.key;

    const EmbeddedAsset assets[] = {{"/index.html", "<html>"}, {"/styles.css", "body{}"}};
    EXPECT_EQ(find_asset(assets, "/")->bytes, "<html>");
    EXPECT_EQ(find_asset(assets, "")->bytes, "<html>");
    EXPECT_EQ(find_asset(assets, "/styles.css")->content_type, "text/css");
    EXPECT_FALSE(find_asset(assets, "/missing.js"));
    EXPECT_FALSE(find_asset(assets, "/../index.html"));
}

TEST(AssetTable, BuiltFromTheFrontEndFolder) {
    for (const auto& asset : embedded_assets()) {
        EXPECT_TRUE(asset.key.starts_with("/")) << asset.key;
        EXPECT_FALSE(asset.key.starts_with("/node_modules/")) << asset.key;
        EXPECT_FALSE(asset.key.starts_with("/tests/")) << asset.key;
        EXPECT_NE(asset.key, "/package.json");
    }
}

}  // namespace
}  // namespace quorvalen
