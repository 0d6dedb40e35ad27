/*
 * Walks a source folder with libarchive's disk reader and writes each entry to an ISO 9660 writer.
 * CreateImage checks the source, opens the image file and removes it again if a ToolError comes.
 * ImageWriter sets up both handles in its constructor, and WriteTree then moves headers and file
 * data from one to the other, with paths made relative to the source. The image is complete only
 * after the writer has been closed without an error.
 */
#include "tools/diskimage/ImageCreator.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>

#include "platform/UniqueFd.h"
#include "tools/diskimage/ArchiveHandle.h"
#include "tools/diskimage/ToolError.h"

namespace diskimage {

using platform::UniqueFd;

namespace {

// Rock Ridge "strict" keeps modes and owners as they are; without Joliet the
// Rock Ridge names are the only long names. Folders deeper than eight levels
// are relocated the standard way (turning that off crashes the writer of
// libarchive 3.6), and no padding is added.
constexpr const char* kImageOptions = "rockridge=strict,!joliet,iso-level=3,!pad";

// Lets a unique_ptr own the entry, so that an error thrown halfway through the walk still frees
// it.
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

[[noreturn]] void ThrowArchiveError(archive* handle, const std::string& what) {
    // libarchive returns null when it has recorded no message, and adding a null pointer to a
    // string is undefined.
    const char* message = archive_error_string(handle);
    throw ToolError(what + ": " + (message ? message : "unknown error"));
}

// The volume identifier allows 32 upper-case letters, digits and "_".
std::string VolumeIdentifier(const std::string& name) {
    std::string identifier;
    // Works byte by byte: "Corvana 1.2" becomes "CORVANA_1_2", and a UTF-8 letter of two bytes
    // becomes "__". The test against 0x80 keeps the result ASCII whatever the locale says.
    for (char c : name.substr(0, 32)) {
        const unsigned char u = static_cast<unsigned char>(c);
        identifier += std::isalnum(u) && u < 0x80 ? static_cast<char>(std::toupper(u)) : '_';
    }
    return identifier;
}

std::string WithoutTrailingSlashes(std::string path) {
    // A lone "/" stays as it is. Elsewhere the slashes must go, because WriteEntry compares the
    // paths it reads with this text.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Serves one image: the constructor opens both ends and WriteTree runs once, since it closes the
// writer. The descriptor passed in stays with the caller and must outlive the object.
class ImageWriter {
public:
    ImageWriter(const std::string& sourceFolder, const std::optional<std::string>& volumeName, int imageFd)
        : source_(WithoutTrailingSlashes(sourceFolder)), disk_(archive_read_disk_new()), image_(archive_write_new()) {
        if (!disk_ || !image_) {
            throw ToolError("out of memory");
        }
        // Symbolic links are stored as links; following them could pull in files from outside the
        // source folder.
        archive_read_disk_set_symlink_physical(disk_.get());
        // Leaves extended attributes, ACLs and file flags out of the image. Without sparse
        // handling the data arrives as one unbroken run, which CopyData relies on.
        archive_read_disk_set_behavior(disk_.get(), ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL |
                                                        ARCHIVE_READDISK_NO_FFLAGS | ARCHIVE_READDISK_NO_SPARSE);
        if (archive_read_disk_open(disk_.get(), source_.c_str()) != ARCHIVE_OK) {
            ThrowArchiveError(disk_.get(), "cannot read " + source_);
        }
        // The order matters: the format has to be chosen before its options can be set, and the
        // options have to be set before the output is opened. Without a volume name the writer
        // keeps its default identifier.
        if (archive_write_set_format_iso9660(image_.get()) != ARCHIVE_OK ||
            archive_write_set_options(image_.get(), kImageOptions) != ARCHIVE_OK ||
            (volumeName && archive_write_set_option(image_.get(), "iso9660", "volume-id",
                                                    VolumeIdentifier(*volumeName).c_str()) != ARCHIVE_OK) ||
            archive_write_open_fd(image_.get(), imageFd) != ARCHIVE_OK) {
            ThrowArchiveError(image_.get(), "cannot write image");
        }
    }

    void WriteTree() {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        while (true) {
            // One entry object serves the whole walk, so what the previous file left in it is
            // cleared first.
            archive_entry_clear(entry.get());
            const int status = archive_read_next_header2(disk_.get(), entry.get());
            if (status == ARCHIVE_EOF) {
                break;
            }
            // Warnings count as failures too, so an unreadable file stops the image instead of
            // being missing from it.
            if (status != ARCHIVE_OK) {
                ThrowArchiveError(disk_.get(), "cannot read " + source_);
            }
            // The disk reader enters a folder only when told to; without this call the walk would
            // end after the source folder itself.
            archive_read_disk_descend(disk_.get());
            WriteEntry(entry.get());
        }
        // The ISO writer lays out the image when it is closed, so a full disk may show only here.
        // The destructor could not report that.
        if (archive_write_close(image_.get()) != ARCHIVE_OK) {
            ThrowArchiveError(image_.get(), "cannot write image");
        }
    }

private:
    void WriteEntry(archive_entry* entry) {
        // The path is copied because setting the new name below replaces the entry's own text.
        const std::string path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        if (path == source_) {
            return;  // the root folder of the image is the volume itself
        }
        // For the source "/" the prefix is "/" and not "//". For "/src" it is "/src/", so
        // "/src/a/b" is stored as "a/b".
        const std::string prefix = source_ == "/" ? "/" : source_ + "/";
        if (!path.starts_with(prefix)) {
            throw ToolError("unexpected path while reading " + source_ + ": " + path);
        }
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK) {
            throw ToolError("cannot put a device, FIFO or socket in an image: " + path);
        }
        archive_entry_set_pathname(entry, path.substr(prefix.size()).c_str());
        if (archive_write_header(image_.get(), entry) != ARCHIVE_OK) {
            ThrowArchiveError(image_.get(), "cannot add " + path);
        }
        // Folders and links are complete with their header; regular files alone have data to
        // follow.
        if (type == AE_IFREG) {
            CopyData(path);
        }
    }

    void CopyData(const std::string& path) {
        while (true) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(disk_.get(), &block, &size, &offset);
            if (status == ARCHIVE_EOF) {
                return;
            }
            if (status != ARCHIVE_OK) {
                ThrowArchiveError(disk_.get(), "cannot read " + path);
            }
            // The offset is not used, as blocks come in order without gaps. A short count and a
            // negative error value both differ from size, so either one ends the copy.
            if (archive_write_data(image_.get(), block, size) != static_cast<la_ssize_t>(size)) {
                ThrowArchiveError(image_.get(), "cannot add " + path);
            }
        }
    }

    std::string source_;
    ArchiveReader disk_;
    ArchiveWriter image_;
};

}  // namespace

void CreateImage(const std::string& sourceFolder, const std::optional<std::string>& volumeName,
                 const std::string& imagePath) {
    struct stat info {};
    // Checked before the image is opened, so a mistyped source does not truncate an existing
    // image. stat follows links, so the source itself may be a link to a folder.
    if (stat(sourceFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw ToolError("not a folder: " + sourceFolder);
    }
    UniqueFd imageFd(open(imagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!imageFd.valid()) {
        ThrowSystemError("cannot create image " + imagePath);
    }
    try {
        // The temporary writer is destroyed before the handler runs, so libarchive has let go of
        // the descriptor by the time the partial file is unlinked.
        ImageWriter(sourceFolder, volumeName, imageFd.get()).WriteTree();
    } catch (const ToolError&) {
        unlink(imagePath.c_str());
        throw;
    }
}

}  // namespace diskimage
