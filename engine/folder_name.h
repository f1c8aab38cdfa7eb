#pragma once
// The name of an analysis's output folder, made from the analysed file's name.

#include <filesystem>
#include <string>
#include <string_view>

namespace kartolov {

// The name under which Windows makes a folder called exactly that and nothing else: each
// character that Windows forbids in names (<>:"/\|?* and control characters) and each trailing
// dot or blank (which Windows would silently drop) becomes "_", and a device name (CON, nul.txt,
// "com1 .tar.gz", ...) gets a leading "_". A name that is fine comes back unchanged.
std::wstring WindowsFolderName(std::wstring_view name);

// The output folder's name for a file called `name`: the name itself, except that on Windows
// WindowsFolderName makes it one that cannot name a device or lose characters.
std::filesystem::path::string_type FolderNameFor(const std::filesystem::path::string_type& name);

// Whether picture files inside `folder` can still be opened by their plain path: on Windows the
// folder's path must leave room under MAX_PATH for "\Pic12345.ext". Always true elsewhere.
bool LeavesRoomForPictures(const std::filesystem::path& folder);

}  // namespace kartolov
