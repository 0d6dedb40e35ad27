/*
 * Builds ISO 9660 images in memory through libarchive, and can afterwards patch a name in the
 * finished bytes. The writer hands its output to a callback that appends to a string, and a status
 * other than success becomes an exception. Patching works on the raw image, so it has to come
 * after the image is complete.
 */
#include "tests/diskimage/CraftedImage.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace diskimagetest {
namespace {

// Frees the writer also when Check throws halfway through an image.
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Returning the full size tells libarchive that the whole block was taken; a smaller number would
// count as a partial write.
la_ssize_t AppendToString(archive*, void* image, const void* data, size_t size) {
    static_cast<std::string*>(image)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// Warnings throw too, since they differ from ARCHIVE_OK. The error string can be null, hence the
// fallback text.
void Check(archive* writer, int status) {
    if (status != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(writer) ? archive_error_string(writer) : "archive error");
    }
}

}  // namespace

std::string CraftImage(const std::vector<CraftedEntry>& entries, const std::map<std::string, std::string>& hardLinks) {
    // Declared before the writer so that it is destroyed after it: freeing a writer that is still
    // open closes it, which can append here.
    std::string image;
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    Check(writer.get(), archive_write_set_format_iso9660(writer.get()));
    // Strict Rock Ridge keeps modes as given, where the default form would drop bits such as
    // set-uid. Without Joliet there is no second set of names that a rename would miss.
    Check(writer.get(), archive_write_set_options(writer.get(), "rockridge=strict,!joliet,!pad"));
    Check(writer.get(), archive_write_open(writer.get(), &image, nullptr, AppendToString, nullptr));
    for (const CraftedEntry& crafted : entries) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), crafted.path.c_str());
        archive_entry_set_filetype(entry.get(), crafted.type);
        archive_entry_set_perm(entry.get(), crafted.permissions);
        archive_entry_set_mtime(entry.get(), 1000000000, 0);
        if (crafted.type == S_IFLNK) {
            archive_entry_set_symlink(entry.get(), crafted.contents.c_str());
        }
        if (crafted.type == S_IFCHR) {
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
        }
        const auto hardLink = hardLinks.find(crafted.path);
        if (hardLink != hardLinks.end()) {
            archive_entry_set_hardlink(entry.get(), hardLink->second.c_str());
            archive_entry_set_nlink(entry.get(), 2);
        }
        // The target of a link needs the raised count as well, so both ends say 2. This fits one
        // link per target.
        for (const auto& [linkPath, target] : hardLinks) {
            if (target == crafted.path) archive_entry_set_nlink(entry.get(), 2);
        }
        // A hard link entry carries no data of its own; its contents are those of the target.
        const bool hasData = crafted.type == S_IFREG && hardLink == hardLinks.end();
        archive_entry_set_size(entry.get(), hasData ? static_cast<la_int64_t>(crafted.contents.size()) : 0);
        Check(writer.get(), archive_write_header(writer.get(), entry.get()));
        if (hasData && !crafted.contents.empty()) {
            archive_write_data(writer.get(), crafted.contents.data(), crafted.contents.size());
        }
    }
    // The ISO writer lays out the image on closing, so the string is not complete before this.
    // Closing here also lets a failure throw, which the deleter would ignore.
    Check(writer.get(), archive_write_close(writer.get()));
    return image;
}

bool RenameInImage(std::string& image, const std::string& from, const std::string& to) {
    // Rock Ridge name entry: "NM", length, version 1, flags 0, the name.
    const auto field = [](const std::string& name) {
        // The length byte makes the match exact: "qq" is stored with length 7, so it does not
        // match the start of "qqq", stored with 8. The bytes are added one by one because a
        // literal would end at the zero.
        return std::string("NM") + static_cast<char>(5 + name.size()) + '\x01' + '\x00' + name;
    };
    const std::string pattern = field(from);
    const size_t at = image.find(pattern);
    if (from.size() != to.size() || at == std::string::npos) {
        return false;
    }
    // Equal lengths keep the records and offsets that follow in place. Just the first occurrence
    // is changed.
    image.replace(at, pattern.size(), field(to));
    return true;
}

}  // namespace diskimagetest
