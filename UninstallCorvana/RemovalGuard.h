#pragma once

#include <optional>
#include <string>

// The install record is outside input, so whatever it names is checked before
// anything is deleted. Answers why path must never be deleted, or nothing when
// it may be: it must be absolute, must not climb with "..", and must be neither
// the root, nor the home folder, nor a folder that holds the home folder (also
// after following the links of the folders on the way, and ignoring case).
std::optional<std::string> WhyProtected(const std::string& path, const std::string& homeFolder);
