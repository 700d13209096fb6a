// The file of an update, read and checked once per run before anything is sent: the firmware
// image's footer and length, the byte code's length and version record. Its bytes stay in memory
// and every card reads them through a reader of its own; no card opens or seeks in the file.
#pragma once

#include "commands/command_events.h"
#include "link/json_text.h"
#include "update/firmware_footer.h"
#include "update/image_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class ImageKind { Firmware, Hardware };

struct UpdateImage {
    ImageKind kind = ImageKind::Firmware;
    std::wstring path;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::uint64_t length = 0;
    FirmwareFooter footer;   // firmware: as found
    std::wstring newVersion; // firmware: the footer's version as shown; hardware: the byte code's
    std::wstring newDate;    // firmware: the footer's date as shown
    // A warning to show once per run before the question (a hardware file that does not start
    // like byte code); an empty text: none.
    CardMessage warning;

    // A reader of the bytes, at the start, for one card.
    void OpenReader(CImageFile& reader) const { reader.OpenBytes(bytes, path); }
    // The version an update offers, as its question shows it ("2.1.0 (01.02.2026)", "12").
    std::wstring Offered() const;
    // The file's members of a card's JSON object: the file as it was named, its length and
    // version (and date).
    void AddMembers(CJsonObject& members, const std::string& name) const;
};

// Reads and checks an update's file (the front end's notifier, may be null, is given a moment
// while a large byte code is searched). false with the message that says why it is refused.
bool LoadUpdateImage(ImageKind kind, const std::wstring& path, UpdateImage& image, CardMessage& refusal,
                     CNotifier* notifier = nullptr);

// Reads a firmware file whole and checks its footer, as LoadUpdateImage does, less the check of
// the image's length, which the update makes itself before anything is sent. true when image
// holds the checked file; otherwise refusal says why and footer which of the footer's checks
// refused it (Ok when the file did not open or could not be read).
bool LoadFirmwareFile(const std::wstring& path, UpdateImage& image, CardMessage& refusal,
                      FooterCheck& footer);

// An update's caption in its messages and its question ("Firmware update").
const wchar_t* UpdateCaption(ImageKind kind);
// The firmware text of a card or a file: "version (date)".
std::wstring FirmwareText(const std::wstring& version, const std::wstring& date);
