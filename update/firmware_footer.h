// The footer that ends every firmware image: a short text near the file's end
// naming the device, the image type, and optionally its version and date.
#pragma once

#include "update/image_file.h"

#include <cstddef>
#include <string>
#include <string_view>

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
// The same search on tail, the file's last 256 bytes or the whole of a shorter file (never
// ReadFailed).
FooterCheck ParseFirmwareFooter(std::string_view tail, FirmwareFooter& footer);

// Whether value can stand in a footer so that the check reads it back as it is: at most
// FOOTER_VALUE_MAX characters, no double quote or NUL, and not one of the footer's own names
// ("firmware_info", "device", "type", "version", "date"): the check finds those by their quoted
// text, and a value in quotes would be taken for them. false with why set otherwise.
bool FooterValueAllowed(const std::string& value, std::string& why);

// The footer text that ends an image, with the device and type the check requires
// ("VX-418", "MAIN") or others, and the version and date given.
std::string FormatFirmwareFooter(const std::string& device, const std::string& type,
                                 const std::string& version, const std::string& date);
