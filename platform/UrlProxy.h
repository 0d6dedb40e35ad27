#pragma once

// Internal to the URL layer: which proxy a request goes through.

#include <optional>
#include <string>

namespace platform {

// What the transfer is told about proxies.
struct ProxyChoice {
    // Nothing: libcurl follows http_proxy, https_proxy and no_proxy itself.
    // An empty text: straight to the server. Otherwise the proxy's URL, with
    // the credentials it asks for when it names them ("http://user:secret@host:port").
    std::optional<std::string> proxy;
};

// A proxy named in the environment in the usual form is left to libcurl, as
// before. Otherwise, and when the environment names a configuration rather
// than a proxy ("pac+http://…/proxy.pac", "wpad://"), the desktop's proxy
// settings are asked through libproxy: the desktop's own settings, a PAC file
// or WPAD. Only http, https and SOCKS proxies are taken.
ProxyChoice ChooseProxy(const std::string& url);

// The proxy URL without its credentials, for log lines.
std::string ProxyForLog(const std::string& proxy);

}  // namespace platform
