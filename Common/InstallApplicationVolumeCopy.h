#pragma once

#include <string>

// Copies an item out of an attached volume, with everything inside it.
//
// An attached volume is read-only, down to its mode bits: nothing in it carries a
// write bit. A copy taken out of it belongs to the user who made it, so each
// folder and file of the copy gets its owner's write bit back; otherwise that
// user could neither replace nor delete it later. Links stay as they are.
bool CopyOutOfVolume(const std::string& source, const std::string& destination);
