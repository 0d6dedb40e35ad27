#include "platform/UrlProxy.h"

#include <proxy.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform {

namespace {

// The variables in which libcurl looks for a proxy.
constexpr std::array kProxyVariables{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

// A value that names where the configuration is, which only libproxy reads.
bool NamesAConfiguration(std::string_view value) { return value.starts_with("pac+") || value.starts_with("wpad:"); }

bool EnvironmentNamesAProxy() {
    bool proxy = false;
    for (const char* name : kProxyVariables) {
        const char* value = std::getenv(name);
        if (!value || *value == '\0') continue;
        if (NamesAConfiguration(value)) return false;
        proxy = true;
    }
    return proxy;
}

struct ProxyListDeleter {
    void operator()(char** proxies) const { px_proxy_factory_free_proxies(proxies); }
};

// One factory for the process, made at the first request: it keeps what it
// learnt (a fetched PAC file) for the next one. It is never freed, since a
// detached transfer thread may still ask it while the process exits. Its
// look-ups are made one at a time. Anything that fails means no proxy.
std::string FirstProxyFromDesktop(const std::string& url) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    static pxProxyFactory* const factory = px_proxy_factory_new();
    if (!factory) return std::string();
    const std::unique_ptr<char*, ProxyListDeleter> proxies(px_proxy_factory_get_proxies(factory, url.c_str()));
    if (!proxies) return std::string();
    for (char** entry = proxies.get(); *entry; ++entry) {
        const std::string_view proxy(*entry);
        if (proxy.starts_with("direct://")) return std::string();
        for (std::string_view scheme : {"http://", "https://", "socks5://", "socks4://", "socks://"}) {
            if (!proxy.starts_with(scheme)) continue;
            // libproxy's "socks://" is what libcurl calls SOCKS5, host names resolved by the proxy.
            if (scheme == "socks://" || scheme == "socks5://") return "socks5h://" + std::string(proxy.substr(scheme.size()));
            return std::string(proxy);
        }
    }
    return std::string();
}

}  // namespace

ProxyChoice ChooseProxy(const std::string& url) {
    if (EnvironmentNamesAProxy()) return ProxyChoice{};
    return ProxyChoice{FirstProxyFromDesktop(url)};
}

std::string ProxyForLog(const std::string& proxy) {
    const auto schemeEnd = proxy.find("://");
    const auto at = proxy.rfind('@');
    if (schemeEnd == std::string::npos || at == std::string::npos || at < schemeEnd) return proxy;
    return proxy.substr(0, schemeEnd + 3) + proxy.substr(at + 1);
}

}  // namespace platform
