#pragma once

// The certificate authorities that requests over https trust: the system's own
// (the bundle libcurl was built to read, which update-ca-certificates keeps),
// and, for a company that signs its servers' certificates with an authority of
// its own, the ones of a PEM file that this process names besides them.

#include <memory>
#include <string>

#include "platform/Expected.h"

namespace platform {

// From now on the certificates of the PEM file at path are trusted too, for
// every request this process starts. The file is read now; a file that cannot
// be read or holds no certificate changes nothing and answers its cause.
Status TrustCertificateAuthoritiesToo(const std::string& path);

}  // namespace platform

namespace platform::internal {

// Internal to the URL layer: the PEM bundle that requests over https check
// certificates with, the system's and the ones named; nothing while no file
// has been named (libcurl's own then).
std::shared_ptr<const std::string> TrustedCertificateAuthorities();

}  // namespace platform::internal
