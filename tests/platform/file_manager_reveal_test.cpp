#include "platform/file_manager_reveal.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "fakes/private_session_bus.hpp"

namespace quorvalen {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFileManagerInterface = R"XML(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)XML";

// Owns org.freedesktop.FileManager1 on the bus and notes what it is asked to show; a silent one
// never answers.
class FakeFileManager {
public:
    FakeFileManager(const std::string& address, bool silent) : silent_(silent) {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_clear_error(&error);
        if (bus_ == nullptr) return;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerInterface, nullptr);
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (reply == nullptr) return;
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        owns_name_ = answer == 1;
    }
    ~FakeFileManager() {
        for (auto* invocation : held_) g_object_unref(invocation);
        if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
        if (bus_ != nullptr) g_object_unref(bus_);
    }

    bool ready() const { return owns_name_; }
    std::vector<std::vector<std::string>> shown;
    std::vector<std::string> startup_ids;

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeFileManager*>(data);
        if (std::string(method) != "ShowItems") return;
        GVariantIter* uris = nullptr;
        const gchar* startup_id = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup_id);
        std::vector<std::string> items;
        const gchar* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri)) items.emplace_back(uri);
        g_variant_iter_free(uris);
        self->shown.push_back(std::move(items));
        self->startup_ids.emplace_back(startup_id);
        if (self->silent_) {
            self->held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    bool silent_;
    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
    bool owns_name_ = false;
    std::vector<GDBusMethodInvocation*> held_;
};

struct Outcome {
    std::optional<Status> status;
    std::vector<std::string> opened_folders;
    std::chrono::steady_clock::duration took{};
};

// Runs one reveal on this thread's main loop until it reports, for at most 20 s.
Outcome reveal(std::vector<std::string> paths, std::string bus_address, std::chrono::milliseconds limit = 5000ms,
               std::optional<std::string> open_error = std::nullopt) {
    Outcome outcome;
    FileManagerRevealSettings settings;
    settings.bus_address = std::move(bus_address);
    settings.limit = limit;
    settings.open_folder = [&](const std::string& uri) -> Status {
        if (open_error) return fail(*open_error);
        outcome.opened_folders.push_back(uri);
        return {};
    };
    const auto start = std::chrono::steady_clock::now();
    reveal_in_file_manager(std::move(paths), settings, [&](Status status) { outcome.status = std::move(status); });
    while (!outcome.status && std::chrono::steady_clock::now() - start < 20s) g_main_context_iteration(nullptr, FALSE);
    outcome.took = std::chrono::steady_clock::now() - start;
    return outcome;
}

TEST(FileManagerReveal, TheFileManagerIsAskedToShowTheItems) {
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    FakeFileManager manager(bus.address(), false);
    ASSERT_TRUE(manager.ready());
    const auto outcome = reveal({"/home/u/Downloads/my file.txt", "/home/u/Music/a#b.ogg"}, bus.address());
    ASSERT_TRUE(outcome.status);
    EXPECT_TRUE(*outcome.status);
    ASSERT_EQ(manager.shown.size(), 1u);
    EXPECT_EQ(manager.shown[0],
              (std::vector<std::string>{"file:///home/u/Downloads/my%20file.txt", "file:///home/u/Music/a%23b.ogg"}));
    EXPECT_EQ(manager.startup_ids, std::vector<std::string>{""});
    EXPECT_TRUE(outcome.opened_folders.empty());
}

TEST(FileManagerReveal, WithoutAFileManagerTheFoldersOpenOnceEach) {
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    const auto outcome = reveal({"/home/u/Downloads/a.txt", "/home/u/Downloads/b.txt", "/home/u/Music"}, bus.address());
    ASSERT_TRUE(outcome.status);
    EXPECT_TRUE(*outcome.status);
    EXPECT_EQ(outcome.opened_folders, (std::vector<std::string>{"file:///home/u/Downloads", "file:///home/u"}));
}

TEST(FileManagerReveal, WithoutABusTheFolderOpens) {
    const auto outcome = reveal({"/home/u/Downloads/a.txt"}, "unix:path=/nonexistent/quorvalen-test-bus");
    ASSERT_TRUE(outcome.status);
    EXPECT_TRUE(*outcome.status);
    EXPECT_EQ(outcome.opened_folders, std::vector<std::string>{"file:///home/u/Downloads"});
}

TEST(FileManagerReveal, AFileManagerThatNeverAnswersGivesWayToTheFolderAfterTheLimit) {
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    FakeFileManager manager(bus.address(), true);
    ASSERT_TRUE(manager.ready());
    const auto outcome = reveal({"/home/u/Downloads/a.txt"}, bus.address(), 300ms);
    ASSERT_TRUE(outcome.status);
    EXPECT_TRUE(*outcome.status);
    EXPECT_EQ(manager.shown.size(), 1u);
    EXPECT_EQ(outcome.opened_folders, std::vector<std::string>{"file:///home/u/Downloads"});
    EXPECT_GE(outcome.took, 300ms);
    EXPECT_LT(outcome.took, 10s);
}

TEST(FileManagerReveal, FoldersOpenOffTheCallingThreadWhoseLoopKeepsRunning) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> opening{false};
    std::thread::id opened_on;
    FileManagerRevealSettings settings;
    settings.bus_address = "unix:path=/nonexistent/quorvalen-test-bus";
    settings.open_folder = [&](const std::string&) -> Status {
        opened_on = std::this_thread::get_id();
        opening = true;
        // A launch that takes its time; the limit only keeps a broken test from hanging.
        (void)released.wait_for(20s);
        return {};
    };
    std::optional<Status> status;
    reveal_in_file_manager({"/home/u/a.txt"}, settings, [&](Status done) { status = std::move(done); });
    // While the launch waits, this thread's loop still runs other work.
    bool other_work = false;
    g_idle_add(
        [](gpointer ran) -> gboolean {
            *static_cast<bool*>(ran) = true;
            return G_SOURCE_REMOVE;
        },
        &other_work);
    const auto start = std::chrono::steady_clock::now();
    while ((!other_work || !opening) && std::chrono::steady_clock::now() - start < 20s) {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_TRUE(other_work);
    EXPECT_TRUE(opening);
    EXPECT_FALSE(status);
    release.set_value();
    while (!status && std::chrono::steady_clock::now() - start < 20s) g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(status);
    EXPECT_TRUE(*status);
    EXPECT_NE(opened_on, std::this_thread::get_id());
}

TEST(FileManagerReveal, AFolderThatCannotBeOpenedIsReported) {
    const auto outcome =
        reveal({"/home/u/a.txt"}, "unix:path=/nonexistent/quorvalen-test-bus", 5000ms, "Could not open file:///home/u");
    ASSERT_TRUE(outcome.status);
    ASSERT_FALSE(*outcome.status);
    EXPECT_EQ(outcome.status->error(), "Could not open file:///home/u");
}

}  // namespace
}  // namespace quorvalen
