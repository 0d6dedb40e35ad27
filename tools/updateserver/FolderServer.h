#pragma once

#include <optional>
#include <string>

#include "platform/UniqueFd.h"

namespace httplib {
class Server;
}

namespace updateserver {

// Serves the regular files below one folder: GET and HEAD of "/a/b" answer the
// file root/a/b with its length and its name as the attachment's file name.
// Nothing outside the folder is reached: "." and ".." components, symbolic links
// and anything that is not a regular file answer 404. Large files are sent in
// pieces, never read whole.
class FolderServer {
public:
    explicit FolderServer(std::string root);
    // Adds the handlers to the server, and lets a restarted server bind its port
    // again at once: connections that it closed first linger in TIME_WAIT there,
    // and the library's default (SO_REUSEPORT alone) would refuse the port for a minute.
    void install(httplib::Server& server) const;

private:
    std::string root_;
};

// Opens the regular file root/relativePath for reading without leaving root:
// every component is a plain name and none is a symbolic link. Nothing otherwise.
std::optional<platform::UniqueFd> OpenServedFile(const std::string& root, const std::string& relativePath);

// The value of a Content-Disposition header that offers the name for saving.
std::string AttachmentDisposition(const std::string& filename);

}  // namespace updateserver
