// The image plugin as pages call it, with gdk-pixbuf decoding: through the access check, argument
// decoding, the handler and the reply; images held as resources until closed.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>

#include "harness/ipc_call.hpp"
#include "shell/gtk/pixbuf_decoder.hpp"
#include "shell/plugins/core/resource_table.hpp"
#include "shell/plugins/image/page_images.hpp"
#include "shell/plugins/plugin_router.hpp"

namespace quorvalen {
namespace {

using testing::IpcCaller;
using testing::TempDir;
using testing::TestShell;

// A width by height picture whose pixel (x, y) is (x, y, 7, 255), saved in `type`.
std::string saved_picture(int width, int height, const char* type) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            guchar* p = pixels + y * stride + x * 4;
            p[0] = static_cast<guchar>(x);
            p[1] = static_cast<guchar>(y);
            p[2] = 7;
            p[3] = 255;
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr)) << type;
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

std::string expected_rgba(int width, int height) {
    std::string out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) out += {static_cast<char>(x), static_cast<char>(y), 7, static_cast<char>(255)};
    }
    return out;
}

Json byte_array(std::string_view bytes) {
    Json array = Json::array();
    for (const unsigned char b : bytes) array.push_back(b);
    return array;
}

std::string png_bomb() {
    // IHDR of a 65535 by 65535 RGBA picture, CRC included, then the end chunk.
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xff\xff\0\0\xff\xff\x08\x06\0\0\0\x4e\x4d\x88\xba"
                       "\0\0\0\0IEND\xae\x42\x60\x82",
                       8 + 25 + 12);
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Bytes and images a page holds.
using Held = std::pair<std::size_t, std::size_t>;

class ImageCommands : public ::testing::Test {
protected:
    ImageCommands() { shell.add_window("main", page); }

    Result<Json> call(std::string_view command, Json args) {
        return ipc.call_json("main", page, "plugin:image|" + std::string(command), std::move(args));
    }
    Result<InvokeReply> call_raw(std::string_view command, Json args) {
        return ipc.call("main", page, "plugin:image|" + std::string(command), std::move(args));
    }
    // The size of the image a call made, or its error.
    Result<Json> size_of(const Result<Json>& made) {
        if (!made) return made;
        return call("size", Json{{"rid", *made}});
    }

    // Holds every decode until opened (a safety limit keeps a broken test from hanging).
    struct Gate {
        std::promise<void> opened;
        std::shared_future<void> wait = opened.get_future().share();
        std::atomic<bool> closed{false};
    };

    TempDir dir;
    TestShell shell{dir.path()};
    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    IpcCaller ipc{shell, plugin_router({image_plugin([d = decodes, g = gate](std::string_view bytes, ImageFormat format) {
                                            ++*d;
                                            if (g->closed) (void)g->wait.wait_for(std::chrono::seconds(20));
                                            return gtk::decode_with_pixbuf(bytes, format);
                                        }),
                                        resources_plugin()})};
    const std::string page = testing::remote_page_url("regional-cdn", "/icons");
};

TEST_F(ImageCommands, MakeReadAndFreeImages) {
    const auto made = call("new", Json{{"rgba", byte_array(expected_rgba(2, 1))}, {"width", 2u}, {"height", 1u}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(call("size", Json{{"rid", *made}}), Json::parse(R"({"width":2,"height":1})"));
    const auto pixels = call_raw("rgba", Json{{"rid", *made}});
    ASSERT_TRUE(pixels);
    EXPECT_EQ(std::get<RawBytes>(*pixels).bytes, expected_rgba(2, 1));

    const auto png = call("from_bytes", Json{{"bytes", byte_array(saved_picture(3, 2, "png"))}});
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(std::get<RawBytes>(*call_raw("rgba", Json{{"rid", *png}})).bytes, expected_rgba(3, 2));
    EXPECT_EQ(size_of(call("from_bytes", Json{{"bytes", byte_array(saved_picture(16, 16, "ico"))}})),
              Json::parse(R"({"width":16,"height":16})"));

    EXPECT_EQ(ipc.call_json("main", page, "plugin:resources|close", Json{{"rid", *png}}), Json());
    EXPECT_EQ(call("size", Json{{"rid", *png}}),
              Result<Json>(fail("resource id " + std::to_string(png->get<int>()) + " is invalid")));
    EXPECT_EQ(ipc.call_json("main", testing::start_page_url(), "plugin:image|size", Json{{"rid", *made}}),
              Json::parse(R"({"width":2,"height":1})"));
    EXPECT_EQ(ipc.call_json("voice-overlay", testing::overlay_page_url(), "plugin:image|size", Json{{"rid", *made}})
                  .error(),
              "Command plugin:image|size not allowed by ACL");
}

TEST_F(ImageCommands, BadArgumentsAndFilesAreRefusedWithTheirText) {
    const std::string too_large = "The image is larger than the 4096 by 4096 pixels an image may have.";
    const struct {
        const char* command;
        Json args;
        std::string error;
    } cases[] = {
        {"new", Json{{"rgba", byte_array("abc")}, {"width", 1u}, {"height", 1u}},
         "The image has 3 bytes of RGBA pixels; 1 by 1 pixels take 4."},
        {"new", Json{{"rgba", Json::array()}, {"width", 5000u}, {"height", 1u}}, too_large},
        {"new", Json{{"rgba", Json::array({1, 2, 3, 256})}, {"width", 1u}, {"height", 1u}},
         "invalid args `rgba` for command `new`: expected a sequence of bytes (0 to 255)"},
        {"new", Json{{"rgba", "AAAA"}, {"width", 1u}, {"height", 1u}},
         "invalid args `rgba` for command `new`: invalid type: a string, expected a sequence"},
        {"new", Json{{"rgba", Json::array()}, {"height", 1u}},
         "invalid args `width` for command `new`: command new missing required key width"},
        {"from_bytes", Json{{"bytes", byte_array(png_bomb())}}, too_large},
        {"from_bytes", Json{{"bytes", byte_array("GIF89a\x01\x00\x01\x00")}}, "The image is neither a PNG nor an ICO file."},
        {"from_bytes", Json::object(),
         "invalid args `bytes` for command `from_bytes`: command from_bytes missing required key bytes"},
        {"rgba", Json{{"rid", 999u}}, "resource id 999 is invalid"},
        {"size", Json{{"rid", "1"}},
         "invalid args `rid` for command `size`: invalid type: a string, expected an unsigned 32-bit integer"},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.command, c.args);
        EXPECT_EQ(answer ? answer->dump() : answer.error(), c.error) << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(*decodes, 0);
    // A PNG cut off after its header reaches the decoder, which says what is wrong.
    const auto cut = saved_picture(8, 8, "png").substr(0, 40);
    const auto answer = call("from_bytes", Json{{"bytes", byte_array(cut)}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("The image could not be decoded: ")) << answer.error();
}

TEST_F(ImageCommands, APictureClaimingAHugeSizeIsRefusedWithoutAllocatingIt) {
    const long before = peak_kib();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(call("from_bytes", Json{{"bytes", byte_array(png_bomb())}}));
    }
    EXPECT_EQ(*decodes, 0);
    EXPECT_LT(peak_kib() - before, 64 * 1024);
}

TEST_F(ImageCommands, FromPathReadsOnlyInsideTheFoldersPagesMayName) {
    const auto pictures = dir.path() / "base-8";
    std::filesystem::create_directories(pictures / "album");
    std::ofstream(pictures / "album/a.png") << saved_picture(4, 3, "png");
    std::ofstream(dir.path() / "secret.png") << saved_picture(5, 5, "png");
    std::filesystem::create_symlink(dir.path() / "secret.png", pictures / "escape.png");
    std::filesystem::create_symlink("album/a.png", pictures / "inside.png");
    std::filesystem::create_symlink("/etc/hostname", pictures / "absolute.png");
    ASSERT_EQ(::mkfifo((pictures / "pipe.png").c_str(), 0600), 0);
    const std::string p = pictures.string();
    const std::string outside = "The image path is outside the folders pages may read.";
    const struct {
        std::string path;
        Result<Json> size;
    } cases[] = {
        {p + "/album/a.png", Json::parse(R"({"width":4,"height":3})")},
        {p + "/album/../album/./a.png", Json::parse(R"({"width":4,"height":3})")},
        {p + "/inside.png", Json::parse(R"({"width":4,"height":3})")},
        {p + "/escape.png", fail(outside)},
        {p + "/absolute.png", fail(outside)},
        {p + "/../secret.png", fail(outside)},
        {(dir.path() / "secret.png").string(), fail(outside)},
        {"base-8/album/a.png", fail(outside)},
        {"/etc/hostname", fail(outside)},
        {p + "/pipe.png", fail("Not a regular file")},
        {p + "/album", fail("Is a directory (os error 21)")},
        {p + "/missing.png", fail("No such file or directory (os error 2)")},
        {p + std::string("/album/a.png\0.txt", 17), fail(outside)},
    };
    for (const auto& c : cases) EXPECT_EQ(size_of(call("from_path", Json{{"path", c.path}})), c.size) << c.path;
}

TEST_F(ImageCommands, ImagesEndWithThePageThatMadeThemAndStayWithItsWindow) {
    const auto made = call("from_bytes", Json{{"bytes", byte_array(saved_picture(3, 2, "png"))}});
    ASSERT_TRUE(made) << made.error();
    const auto rid = made->get<std::uint32_t>();
    EXPECT_TRUE(image_resource(shell, "main", rid));
    EXPECT_FALSE(image_resource(shell, "popout", rid));
    EXPECT_EQ(page_images(shell)->held("main"), Held(3 * 2 * 4, 1));

    // A reload: the window stays, its page is a new one.
    shell.page_ends().notify("main");
    EXPECT_EQ(call("size", Json{{"rid", rid}}), Result<Json>(fail("resource id " + std::to_string(rid) + " is invalid")));
    EXPECT_EQ(page_images(shell)->held("main"), Held(0, 0));
    EXPECT_TRUE(call("from_bytes", Json{{"bytes", byte_array(saved_picture(3, 2, "png"))}}));
}

TEST_F(ImageCommands, DecodingRunsOffTheUiThreadAndKeepsNothingForAPageThatEnded) {
    const auto kept = call("new", Json{{"rgba", byte_array(expected_rgba(1, 1))}, {"width", 1u}, {"height", 1u}});
    ASSERT_TRUE(kept);
    gate->closed = true;
    // The call is dispatched here, as the UI thread would; were the decode on this thread, it would
    // return only once the gate opened.
    auto decoding = ipc.start("main", page, "plugin:image|from_bytes", Json{{"bytes", byte_array(saved_picture(4, 4, "png"))}});
    EXPECT_EQ(decoding.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Meanwhile another page's command answers.
    EXPECT_EQ(ipc.call_json("main", testing::start_page_url(), "plugin:image|size", Json{{"rid", *kept}}),
              Json::parse(R"({"width":1,"height":1})"));
    EXPECT_EQ(decoding.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // The page ends while its image decodes: the image is dropped and its bytes counted no more.
    shell.page_ends().notify("main");
    gate->opened.set_value();
    const auto answer = decoding.get();
    EXPECT_EQ(answer ? std::string("an image") : answer.error(), "The page that asked for the image has ended.");
    EXPECT_EQ(page_images(shell)->held("main"), Held(0, 0));
}

TEST_F(ImageCommands, APageHoldsImagesUpToItsBounds) {
    // Bounds of 1 MiB and five images, as the real ones (256 MiB, 4096 images) are kept.
    ASSERT_TRUE(manage_page_images(shell, std::make_shared<PageImages>(resource_table(shell), std::size_t{1} << 20, 5)));
    const auto quarter = byte_array(saved_picture(256, 256, "png"));
    std::vector<std::uint32_t> rids;
    for (int i = 0; i < 4; ++i) {
        const auto made = call("from_bytes", Json{{"bytes", quarter}});
        ASSERT_TRUE(made) << made.error();
        rids.push_back(made->get<std::uint32_t>());
    }
    const std::string full = "A page may hold at most 1 MiB of image pixels; close the images it no longer needs.";
    const int decoded = *decodes;
    // Refused from the header, before a decoder allocates.
    EXPECT_EQ(call("from_bytes", Json{{"bytes", quarter}}), Result<Json>(fail(full)));
    EXPECT_EQ(call("new", Json{{"rgba", byte_array(expected_rgba(1, 1))}, {"width", 1u}, {"height", 1u}}),
              Result<Json>(fail(full)));
    EXPECT_EQ(*decodes, decoded);
    // What the page closes makes room again.
    EXPECT_TRUE(ipc.call_json("main", page, "plugin:resources|close", Json{{"rid", rids.back()}}));
    rids.pop_back();
    EXPECT_TRUE(call("new", Json{{"rgba", byte_array(expected_rgba(1, 1))}, {"width", 1u}, {"height", 1u}}));
    EXPECT_TRUE(call("new", Json{{"rgba", Json::array()}, {"width", 0u}, {"height", 0u}}));
    EXPECT_EQ(call("new", Json{{"rgba", Json::array()}, {"width", 0u}, {"height", 0u}}),
              Result<Json>(fail("A page may hold at most 5 images; close the images it no longer needs.")));
    EXPECT_EQ(page_images(shell)->held("main"), Held(3 * (256 * 256 * 4) + 4, 5));
}

}  // namespace
}  // namespace quorvalen
