/*
 * Answers GET requests with files from one folder, turning the request path into an open
 * descriptor and that into a streamed attachment. The path is split and checked before anything is
 * opened, and every refusal becomes the same 404. An accepted file stays open in an object shared
 * with the response's content provider, so the handler can return before the body is sent.
 */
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

#include "platform/OpenBeneath.h"
#include "platform/UniqueFd.h"

namespace updateserver {

namespace {

constexpr std::size_t kPieceSize = 1024 * 1024;

// One file being sent, shared by the pieces of its response.
struct OpenFile {
    platform::UniqueFd fd;
    std::vector<char> piece = std::vector<char>(kPieceSize);
};

// Empty components are dropped: "/a//b/" gives "a" and "b", and "/" gives an empty list, which
// OpenServedFile refuses.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> components;
    std::stringstream stream(path);
    std::string component;
    while (std::getline(stream, component, '/')) {
        if (!component.empty()) components.push_back(component);
    }
    return components;
}

// A NUL is refused because system calls take C strings, where the path would end early.
bool IsPlainName(const std::string& component) {
    return component != "." && component != ".." && component.find('\0') == std::string::npos;
}

void NotFound(httplib::Response& response) {
    response.status = 404;
    response.set_content("Not Found\n", "text/plain");
}

}  // namespace

std::optional<platform::UniqueFd> OpenServedFile(const std::string& root, const std::string& relativePath) {
    const std::vector<std::string> components = Components(relativePath);
    if (components.empty() || !std::all_of(components.begin(), components.end(), IsPlainName)) return std::nullopt;
    const platform::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return std::nullopt;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; this way it returns and the
    // S_ISREG test rejects it.
    auto file = platform::OpenBeneath(folder.get(), components, O_RDONLY | O_NONBLOCK);
    struct stat status {};
    // The type is read from the descriptor, not the path, so it describes the very file that is
    // returned.
    if (!file || ::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return std::move(*file);
}

std::string AttachmentDisposition(const std::string& filename) {
    std::string quoted;
    for (char c : filename) {
        // A bare quote would end the quoted string early: a"b is sent as "a\"b".
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "attachment; filename=\"" + quoted + "\"";
}

FolderServer::FolderServer(std::string root) : root_(std::move(root)) {}

void FolderServer::install(httplib::Server& server) const {
    server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    });
    server.Get(R"(/.*)", [root = root_](const httplib::Request& request, httplib::Response& response) {
        std::optional<platform::UniqueFd> descriptor = OpenServedFile(root, request.path);
        if (!descriptor) return NotFound(response);
        auto file = std::make_shared<OpenFile>();
        file->fd = std::move(*descriptor);
        struct stat status {};
        ::fstat(file->fd.get(), &status);
        // back() needs a component; OpenServedFile has already refused paths without one.
        response.set_header("Content-Disposition", AttachmentDisposition(Components(request.path).back()));
        // A content provider of no length would leave the length out of the answer.
        if (status.st_size == 0) return response.set_content("", "application/octet-stream");
        response.set_content_provider(static_cast<std::size_t>(status.st_size), "application/octet-stream",
                                      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          const std::size_t wanted = std::min(length, file->piece.size());
                                          // Each call sends at most one piece, and the library
                                          // calls again with the advanced offset: 2.5 MiB takes at
                                          // least three calls.
                                          const ssize_t got = ::pread(file->fd.get(), file->piece.data(), wanted,
                                                                      static_cast<off_t>(offset));
                                          // Zero means the file became shorter than the announced
                                          // length, so the response is aborted.
                                          if (got <= 0) return false;
                                          return sink.write(file->piece.data(), static_cast<std::size_t>(got));
                                      });
    });
}

}  // namespace updateserver
