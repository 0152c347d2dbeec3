/*
 * Counts image bytes and images per window, and closes a page's image resources when the page
 * ends. reserve hands out an ImageBytes claim, resize corrects its size, keep makes the image a
 * table resource, and the claim's destructor gives the count back. Counts and rids sit in pages_
 * behind mutex_. A page end gives the entry a new generation, so older claims still count against
 * the window but can no longer be resized or kept.
 */
#include "shell/plugins/image/page_images.hpp"

#include <algorithm>

#include "shell/plugins/image/image_texts.hpp"

namespace quorvalen {

ImageBytes& ImageBytes::operator=(ImageBytes&& other) noexcept {
    if (this == &other) return *this;
    // The old claim goes back first, while window_ and size_ still describe it; afterwards release
    // would subtract the wrong amount.
    if (const auto owner = owner_.lock()) owner->release(*this);
    owner_ = std::move(other.owner_);
    window_ = std::move(other.window_);
    page_ = other.page_;
    size_ = other.size_;
    // Without an owner the moved-from object's destructor releases nothing, so the bytes are not
    // subtracted twice.
    other.owner_.reset();
    other.size_ = 0;
    return *this;
}

ImageBytes::~ImageBytes() {
    if (const auto owner = owner_.lock()) owner->release(*this);
}

Status ImageBytes::resize(std::size_t size) {
    const auto owner = owner_.lock();
    if (!owner) return fail(std::string(kImagePageEndedText));
    return owner->resize(*this, size);
}

Result<ImageBytes> PageImages::reserve(std::string_view window, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    auto found = pages_.find(window);
    // Checked before an entry is made, so that a refused claim leaves none behind.
    const Page none;
    const Page& held = found == pages_.end() ? none : found->second;
    if (held.images >= max_images_) return fail(page_images_count_text(max_images_));
    // held.bytes stays at or below max_bytes_, so this subtraction cannot wrap, whereas adding
    // bytes to the held count could.
    if (bytes > max_bytes_ - held.bytes) return fail(page_image_bytes_text(max_bytes_));
    if (found == pages_.end()) found = pages_.emplace(std::string(window), Page{++last_generation_, 0, 0, {}}).first;
    Page& page = found->second;
    page.bytes += bytes;
    ++page.images;
    ImageBytes counted;
    counted.owner_ = shared_from_this();
    counted.window_ = std::string(window);
    counted.page_ = page.generation;
    counted.size_ = bytes;
    return counted;
}

Status PageImages::resize(ImageBytes& counted, std::size_t size) {
    std::lock_guard lock(mutex_);
    // at() finds the entry because this claim is itself one of page.images, and release erases an
    // entry only at zero.
    Page& page = pages_.at(counted.window_);
    if (page.generation != counted.page_) return fail(std::string(kImagePageEndedText));
    // With a bound of 256 MiB, 200 held and 64 of them this claim's, the others are 136 and the
    // claim may grow to 120.
    const std::size_t others = page.bytes - counted.size_;
    if (size > max_bytes_ - others) return fail(page_image_bytes_text(max_bytes_));
    page.bytes = others + size;
    counted.size_ = size;
    return {};
}

void PageImages::release(ImageBytes& counted) {
    std::lock_guard lock(mutex_);
    const auto found = pages_.find(counted.window_);
    if (found == pages_.end()) return;
    Page& page = found->second;
    page.bytes -= counted.size_;
    --page.images;
    counted.size_ = 0;
    // Nothing of the window's is left that a page end would still have to close.
    if (page.images == 0) pages_.erase(found);
}

Result<std::uint32_t> PageImages::keep(std::shared_ptr<Resource> image, const ImageBytes& bytes) {
    std::lock_guard lock(mutex_);
    const auto found = pages_.find(bytes.window_);
    if (bytes.owner_.lock().get() != this || found == pages_.end() || found->second.generation != bytes.page_) {
        return fail(std::string(kImagePageEndedText));
    }
    auto& rids = found->second.rids;
    // What the page closed itself is no longer its to end.
    std::erase_if(rids, [&](std::uint32_t rid) { return !table_->holds(rid); });
    // The generation check and this recording share one lock, so a page end comes either before,
    // and the check fails, or after, and finds the rid.
    const auto rid = table_->add(std::move(image), bytes.window_);
    rids.push_back(rid);
    return rid;
}

void PageImages::page_ended(std::string_view window) {
    std::vector<std::uint32_t> rids;
    {
        std::lock_guard lock(mutex_);
        const auto found = pages_.find(window);
        if (found == pages_.end()) return;
        rids = std::move(found->second.rids);
        found->second.rids.clear();
        found->second.generation = ++last_generation_;
    }
    // Outside the lock: an image that goes gives its bytes back.
    for (const auto rid : rids) (void)table_->close(rid);
}

std::pair<std::size_t, std::size_t> PageImages::held(std::string_view window) const {
    std::lock_guard lock(mutex_);
    const auto found = pages_.find(window);
    if (found == pages_.end()) return {0, 0};
    return {found->second.bytes, found->second.images};
}

std::size_t PageImages::pages() const {
    std::lock_guard lock(mutex_);
    return pages_.size();
}

bool manage_page_images(Shell& app, std::shared_ptr<PageImages> images) {
    if (!app.states().manage(images)) return false;
    // Weak, so that the watcher does not keep the counts alive by itself.
    app.page_ends().watch([weak = std::weak_ptr(images)](std::string_view window) {
        if (const auto held = weak.lock()) held->page_ended(window);
    });
    return true;
}

std::shared_ptr<PageImages> page_images(Shell& app) {
    if (auto existing = app.state<PageImages>()) return existing;
    (void)manage_page_images(app, std::make_shared<PageImages>(resource_table(app)));
    // Read again instead of returning the object just made, because another thread may have
    // registered its own first.
    return app.state<PageImages>();
}

}  // namespace quorvalen
