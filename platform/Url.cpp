/*
 * Sets and finds headers in lists of name and value pairs, with one comparison for requests and
 * responses.
 */
#include "platform/Url.h"

#include <strings.h>

namespace platform {

namespace {

bool SameHeaderName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void UrlRequest::setHeader(std::string_view name, std::string_view value) {
    // Drops every match, so setting "accept" after "Accept" leaves one entry, now at the end.
    std::erase_if(headers, [&](const auto& header) { return SameHeaderName(header.first, name); });
    headers.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string> UrlResponse::header(std::string_view name) const {
    for (const auto& [headerName, value] : headers) {
        if (SameHeaderName(headerName, name)) return value;
    }
    return std::nullopt;
}

}  // namespace platform
