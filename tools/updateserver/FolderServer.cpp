#include "FolderServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace updateserver {

namespace {

constexpr std::size_t kPieceSize = 1024 * 1024;

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// One file being sent, shared by the pieces of its response.
struct OpenFile {
    UniqueFd fd;
    std::vector<char> piece = std::vector<char>(kPieceSize);
};

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> components;
    std::stringstream stream(path);
    std::string component;
    while (std::getline(stream, component, '/')) {
        if (!component.empty()) components.push_back(component);
    }
    return components;
}

bool IsPlainName(const std::string& component) {
    return component != "." && component != ".." && component.find('\0') == std::string::npos;
}

void NotFound(httplib::Response& response) {
    response.status = 404;
    response.set_content("Not Found\n", "text/plain");
}

}  // namespace

std::optional<int> OpenBeneath(const std::string& root, const std::string& relativePath) {
    const std::vector<std::string> components = Components(relativePath);
    if (components.empty() || !std::all_of(components.begin(), components.end(), IsPlainName)) return std::nullopt;
    UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::nullopt;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        UniqueFd next(::openat(folder.get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return std::nullopt;
        folder = std::move(next);
    }
    UniqueFd file(::openat(folder.get(), components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return file.release();
}

std::string AttachmentDisposition(const std::string& filename) {
    std::string quoted;
    for (char c : filename) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "attachment; filename=\"" + quoted + "\"";
}

FolderServer::FolderServer(std::string root) : root_(std::move(root)) {}

void FolderServer::install(httplib::Server& server) const {
    server.Get(R"(/.*)", [root = root_](const httplib::Request& request, httplib::Response& response) {
        const std::optional<int> descriptor = OpenBeneath(root, request.path);
        if (!descriptor) return NotFound(response);
        auto file = std::make_shared<OpenFile>();
        file->fd = UniqueFd(*descriptor);
        struct stat status {};
        ::fstat(file->fd.get(), &status);
        response.set_header("Content-Disposition", AttachmentDisposition(Components(request.path).back()));
        // A content provider of no length would leave the length out of the answer.
        if (status.st_size == 0) return response.set_content("", "application/octet-stream");
        response.set_content_provider(
            static_cast<std::size_t>(status.st_size), "application/octet-stream",
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t wanted = std::min(length, file->piece.size());
                const ssize_t got = ::pread(file->fd.get(), file->piece.data(), wanted, static_cast<off_t>(offset));
                if (got <= 0) return false;
                return sink.write(file->piece.data(), static_cast<std::size_t>(got));
            });
    });
}

}  // namespace updateserver
