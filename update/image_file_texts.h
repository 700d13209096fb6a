// The texts of an image file that failed to open or read, the same on every system.
#pragma once

namespace image_file_text {

inline const wchar_t* const kNotFound = L"%ls was not found.";
inline const wchar_t* const kDenied = L"Access to %ls was denied.";
inline const wchar_t* const kDirectory = L"%ls is a folder, not a file.";
inline const wchar_t* const kNotRegular = L"%ls is not a regular file (a device, a pipe or a socket).";
inline const wchar_t* const kOtherOpen = L"%ls could not be opened: %ls.";
inline const wchar_t* const kReadFailed = L"%ls could not be read: %ls.";

} // namespace image_file_text
