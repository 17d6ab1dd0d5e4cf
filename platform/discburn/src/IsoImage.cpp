// The ISO 9660 tree of a data disc, made by libisofs with Joliet and Rock
// Ridge names so that Windows and Unix systems both see the full names.
#include <platform/discburn/VirtualDiscDrive.h>

#include "IsoImage.h"
#include "UdfImage.h"

// The burn_source type comes from libisofs' own copy of libburn's interface.
#define LIBISOFS_WITHOUT_LIBBURN 1
#include <libisofs/libisofs.h>

#include <cstdlib>

#include <mutex>
#include <vector>

namespace Lumivex {

namespace {

// Runs the libisofs setup once per process and remembers the outcome, so after a failure each
// later call returns false without another try. The character set tells libisofs to read local
// file names as UTF-8 whatever the locale is.
bool initialiseIsofs() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = iso_init() == 1;
        static char utf8[] = "UTF-8";
        if (ok) iso_set_local_charset(utf8, 0);
    });
    return ok;
}

// Holds the image while make() builds it, so that each early return drops the reference.
struct ImageRef {
    IsoImage* image = nullptr;
    ~ImageRef() {
        if (image) iso_image_unref(image);
    }
};

// Trailing separators go first, so "/music/Album/" gives "Album"; a path of separators alone gives
// an empty name, which make() rejects.
std::string lastComponent(std::string path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Drops one reference to the stream and frees it by hand when none is left, as libburn would do;
// the stream goes before the image it was made from.
IsoBurnSource::~IsoBurnSource() {
    if (auto* source = static_cast<burn_source*>(source_); source && --source->refcount <= 0) {
        if (source->free_data) source->free_data(source);
        std::free(source);
    }
    if (image_) iso_image_unref(static_cast<IsoImage*>(image_));
}

std::unique_ptr<IsoBurnSource> IsoBurnSource::make(const CUdfFileList& files) {
    if (!initialiseIsofs()) return nullptr;
    const std::string label = utf16ToUtf8(files.GetName().empty() ? std::u16string(u"DISC") : files.GetName());
    ImageRef ref;
    if (iso_image_new(label.c_str(), &ref.image) != 1) return nullptr;
    // Symbolic links are stored as links, so a folder cannot pull in files from outside through
    // them.
    iso_tree_set_follow_symlinks(ref.image, 0);
    IsoDir* root = iso_image_get_root(ref.image);
    for (const auto& path : files.GetPaths()) {
        const std::string name = lastComponent(path);
        if (name.empty()) return nullptr;
        // A trailing separator alone marks a folder; the file system is not asked. The folder gets
        // its own directory in the root, and its contents are added below that.
        const bool folder = path.back() == '/' || path.back() == '\\';
        if (folder) {
            IsoDir* dir = nullptr;
            if (iso_tree_add_new_dir(root, name.c_str(), &dir) < 0) return nullptr;
            if (iso_tree_add_dir_rec(ref.image, dir, path.c_str()) < 0) return nullptr;
        } else {
            IsoNode* node = nullptr;
            if (iso_tree_add_new_node(ref.image, root, name.c_str(), path.c_str(), &node) < 0) return nullptr;
        }
    }
    IsoWriteOpts* opts = nullptr;
    if (iso_write_opts_new(&opts, 0) != 1) return nullptr;
    iso_write_opts_set_rockridge(opts, 1);
    iso_write_opts_set_joliet(opts, 1);
    // Joliet's 64-character limit would cut long titles; allow its long form.
    iso_write_opts_set_joliet_longer_paths(opts, 1);
    burn_source* source = nullptr;
    const int made = iso_image_create_burn_source(ref.image, opts, &source);
    iso_write_opts_free(opts);
    if (made != 1 || source == nullptr) return nullptr;
    auto out = std::unique_ptr<IsoBurnSource>(new IsoBurnSource());
    out->source_ = source;
    out->image_ = ref.image;
    // The reference now belongs to the result; clearing it here keeps ImageRef from releasing it a
    // second time.
    ref.image = nullptr;
    out->bytes_ = static_cast<int64_t>(source->get_size(source));
    return out;
}

// Feeds the image to the sink block by block and returns true only when it is complete. A cancel
// is noticed between blocks, and a sink that returns false ends the run. Progress gets the total
// first, then the bytes done.
bool makeIsoImage(const CUdfFileList& files, const std::function<bool(const uint8_t*, size_t)>& sink,
                  const std::function<void(int64_t, int64_t)>& progress, const std::atomic<bool>& cancel) {
    // The UDF bridge where its writer is installed and takes the files; ISO 9660 alone otherwise.
    if (auto udf = UdfImageStream::open(files)) {
        std::vector<uint8_t> block(65536);
        int64_t done = 0;
        for (;;) {
            if (cancel) return false;
            const int64_t got = udf->read(block.data(), block.size());
            if (got == 0) break;
            if (got < 0 || !sink(block.data(), static_cast<size_t>(got))) return false;
            done += got;
            if (progress) progress(udf->bytes(), done);
        }
        return udf->finish();
    }
    auto iso = IsoBurnSource::make(files);
    if (!iso) return false;
    auto* source = static_cast<burn_source*>(iso->source());
    const int64_t total = iso->bytes();
    std::vector<uint8_t> block(2048);  // one sector per read, as a burner reads it
    int64_t done = 0;
    bool ok = true;
    for (;;) {
        if (cancel) {
            ok = false;
            break;
        }
        const int got = source->read_xt ? source->read_xt(source, block.data(), static_cast<int>(block.size()))
                                        : source->read(source, block.data(), static_cast<int>(block.size()));
        if (got == 0) break;
        if (got < 0 || !sink(block.data(), static_cast<size_t>(got))) {
            ok = false;
            break;
        }
        done += got;
        if (progress) progress(total, done);
    }
    // After a cancel or an error the stream is told to stop, since its producer may still have
    // data to deliver. Version 0 of the structure has no cancel entry, hence the test of the
    // version first.
    if (!ok && source->version > 0 && source->cancel) source->cancel(source);
    // A stream that ends early without an error still counts as failed, because the bytes
    // delivered must match the announced size.
    return ok && done == total;
}

}  // namespace Lumivex
