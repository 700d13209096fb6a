// The footer that ends every firmware image: a short text near the file's end
// naming the device, the image type, and optionally its version and date.
#pragma once

#include "update/image_file.h"

#include <cstddef>
#include <string>

enum class FooterCheck {
    Ok,          // marker, device and type found
    NoFooter,    // no marker in the last 256 bytes
    WrongDevice, // marker found, device or type missing after it
    SeekFailed,  // the file is shorter than the stretch being searched
    ReadFailed,  // the system refused a read (the file's ReadFailureText says why)
};

// A version or date keeps at most this many characters; a longer value is cut to it.
inline constexpr std::size_t FOOTER_VALUE_MAX = 15;

struct FirmwareFooter {
    std::string version = "undefined"; // 8-bit text as the file holds it
    std::string date = "undefined";
    bool versionCut = false; // the file's value was longer than FOOTER_VALUE_MAX
    bool dateCut = false;
};

// Searches the end of the file for the footer as the dialog and the command-line tool do.
// version and date keep "undefined" when their key or closing quote is missing.
FooterCheck CheckFirmwareFooter(CImageFile& file, FirmwareFooter& footer);

// The footer text that ends an image, with the device and type the check requires
// ("VX-418", "MAIN") or others, and the version and date given.
std::string FormatFirmwareFooter(const std::string& device, const std::string& type,
                                 const std::string& version, const std::string& date);
