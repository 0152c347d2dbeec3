#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/core/resource_table.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

// What one window's page may hold as images at once, decoding ones included: 256 MiB of RGBA
// pixels (four images of the largest size) and 4,096 images.
inline constexpr std::size_t kMaxPageImageBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxPageImages = 4096;

class PageImages;

// Pixel bytes counted against one page, from before an image is decoded until the image is gone
// (closed, and let go by every menu and tray that shows it).
class ImageBytes {
public:
    ImageBytes() = default;
    ImageBytes(ImageBytes&& other) noexcept { *this = std::move(other); }
    ImageBytes& operator=(ImageBytes&& other) noexcept;
    ~ImageBytes();

    const std::string& window() const { return window_; }
    std::size_t size() const { return size_; }
    // Counts `size` bytes in place of what was counted; refused beyond the page's bound, and once
    // the page that counted them has ended.
    Status resize(std::size_t size);

private:
    friend class PageImages;
    // Weak: the table that holds the image is the page images' own.
    std::weak_ptr<PageImages> owner_;
    std::string window_;
    std::uint64_t page_ = 0;
    std::size_t size_ = 0;
};

// The images each window's page holds: their bytes within the bounds, and their resources, which
// end with the page. A decode still running when its page ends has its image dropped.
class PageImages : public std::enable_shared_from_this<PageImages> {
public:
    PageImages(std::shared_ptr<ResourceTable> table, std::size_t max_bytes = kMaxPageImageBytes,
               std::size_t max_images = kMaxPageImages)
        : table_(std::move(table)), max_bytes_(max_bytes), max_images_(max_images) {}

    // Counts one more image of `bytes` for the window's page, or says why it may not have it.
    Result<ImageBytes> reserve(std::string_view window, std::size_t bytes);
    // The image becomes a resource of the page that reserved its bytes, unless that page ended.
    Result<std::uint32_t> keep(std::shared_ptr<Resource> image, const ImageBytes& bytes);
    // Closes every image the window's page made.
    void page_ended(std::string_view window);

    // What the window's page holds: bytes and images.
    std::pair<std::size_t, std::size_t> held(std::string_view window) const;
    // How many windows' pages have an entry: those that hold or decode an image.
    std::size_t pages() const;

private:
    friend class ImageBytes;
    struct Page {
        // Which page of the window this is; a page end makes it a new one.
        std::uint64_t generation = 0;
        std::size_t bytes = 0;
        std::size_t images = 0;
        std::vector<std::uint32_t> rids;
    };

    Status resize(ImageBytes& counted, std::size_t size);
    void release(ImageBytes& counted);

    const std::shared_ptr<ResourceTable> table_;
    const std::size_t max_bytes_;
    const std::size_t max_images_;
    mutable std::mutex mutex_;
    std::uint64_t last_generation_ = 0;
    // Only pages that hold or decode an image have an entry.
    std::map<std::string, Page, std::less<>> pages_;
};

// Makes `images` the application's, told of every page end; false when it has some already.
bool manage_page_images(Shell& app, std::shared_ptr<PageImages> images);
// The application's page images, made with the bounds above on first use.
std::shared_ptr<PageImages> page_images(Shell& app);

}  // namespace quorvalen
