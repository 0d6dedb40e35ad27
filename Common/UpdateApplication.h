#pragma once

#include <optional>
#include <string>

// Copies the installer application "SetupCorvana.app" out of a downloaded updater
// image into the working folder <temporary folder>/Corvana/, so that it can run
// after the launcher has quit. The image itself is only read.
//
// Answers 0 when the copy is in place, 1 on any failure. installerPath receives
// the copy's path as soon as the image has been attached (so also on later
// failures); it is left alone when the attach fails. imageDescriptor, when given,
// is the image open for reading (the file whose signature was checked): the
// private copy is made from it, whatever imagePath names by then.
int UpdateApplication(const std::string& imagePath, std::optional<std::string>* installerPath,
                      std::optional<int> imageDescriptor = std::nullopt);
