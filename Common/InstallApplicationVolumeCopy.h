#pragma once

#include <string>

// Takes an item out of an attached volume, with everything inside it, to
// destination, where nothing may exist yet.
//
// Our volumes are trees that our own disk-image tool lays out for this user
// alone in the private volumes folder, and they are detached once the items are
// out. So an item of this user's in such a volume is moved out when the
// destination is on the same file system, instead of being copied byte by byte:
// the tree, its modes and its times arrive as a copy would have them, and no
// other user ever had a way to any of it. A file that also has another name (a
// hard link of the image) gets a copy of its own, so that nothing taken out
// shares an inode with anything else. Anything else (another file system,
// another user's volume, any other folder) is copied.
//
// An attached volume is read-only, down to its mode bits: nothing in it carries a
// write bit. What is taken out belongs to the user who took it, so each folder
// and file gets its owner's write bit back; otherwise that user could neither
// replace nor delete it later. Links stay as they are.
bool TakeOutOfVolume(const std::string& source, const std::string& destination);
