#include "commands/update_image.h"

#include "link/text.h"
#include "update/firmware_texts.h"
#include "update/firmware_update.h"
#include "update/hardware_update.h"
#include "update/version_record.h"

namespace {

const wchar_t* const kFirmwareCaption = L"Firmware update";
const wchar_t* const kHardwareCaption = L"Hardware update";
const wchar_t* const kHardwareUpdateCaption = L"Hardware Update";
// The report of a file too short for its footer carries the program's caption, as the dialog's.
const wchar_t* const kApplicationCaption = L"VX-418 Utility";
// Marks a footer value that was longer than the 15 characters it may have.
const wchar_t* const kCutMark = L"...";
const wchar_t* const kNoFooter = L"Unable to update\nInvalid firmware file\nNo footer";
const wchar_t* const kWrongDevice = L"Unable to update\nInvalid firmware file\nIncorrect Device or Type";
const wchar_t* const kTooShort =
    L"%ls\nThe file is too short to be a firmware image: it has %llu bytes and no footer.";
const wchar_t* const kFirmwareText = L"%ls (%ls)";
// The card checks the start of byte code before it runs it, and the whole file goes into its RAM
// first: a file that does not start like byte code (a firmware image chosen by mistake) is said
// before the question. It is not refused: what the card runs is the card's to judge.
const wchar_t* const kNotByteCode =
    L"%ls does not start like Jam STAPL byte code (\"JAM\" and a format version of 0 or 1): it may be "
    L"another kind of file, such as a firmware image. The card will most likely refuse to run it, "
    L"after the whole file has been loaded into its RAM; its CPLD is not touched then.";
// A file longer than this is refused by its checks; only a shorter one is held in memory.
constexpr std::uint64_t kHeldInMemory = 1u << 20;
// Every image that fits the firmware area is held, so no update of one reads its file.
static_assert(FIRMWARE_AREA_SIZE <= kHeldInMemory);

std::wstring FooterValueText(const std::string& value, bool cut) {
    std::wstring text = Widen(value);
    if (cut)
        text += kCutMark;
    return text;
}

// The file whole in memory, read by file from its start; false when the system refused a read.
bool HoldInMemory(CImageFile& file, UpdateImage& image) {
    if (file.GetLength() > kHeldInMemory)
        return true;
    image.bytes = file.ReadWhole();
    if (!image.bytes)
        return false;
    image.OpenReader(file);
    return true;
}

// The firmware file's own checks: read whole, its footer found and for this card.
bool CheckFirmwareFile(CImageFile& file, UpdateImage& image, CardMessage& refusal, FooterCheck& footer) {
    footer = FooterCheck::Ok;
    if (!HoldInMemory(file, image)) {
        refusal = {kFirmwareCaption, file.ReadFailureText(), MsgIcon::Error};
        return false;
    }
    footer = CheckFirmwareFooter(file, image.footer);
    switch (footer) {
    case FooterCheck::Ok:
        break;
    case FooterCheck::NoFooter:
        refusal = {kFirmwareCaption, kNoFooter, MsgIcon::Error};
        return false;
    case FooterCheck::WrongDevice:
        refusal = {kFirmwareCaption, kWrongDevice, MsgIcon::Error};
        return false;
    case FooterCheck::SeekFailed:
        refusal = {kApplicationCaption,
                   FormatW(kTooShort, file.SeekFailureText().c_str(),
                           static_cast<unsigned long long>(file.GetLength())),
                   MsgIcon::Stop};
        return false;
    case FooterCheck::ReadFailed:
        refusal = {kFirmwareCaption, file.ReadFailureText(), MsgIcon::Error};
        return false;
    }
    image.length = file.GetLength();
    image.newVersion = FooterValueText(image.footer.version, image.footer.versionCut);
    image.newDate = FooterValueText(image.footer.date, image.footer.dateCut);
    return true;
}

bool LoadFirmware(CImageFile& file, UpdateImage& image, CardMessage& refusal) {
    FooterCheck footer = FooterCheck::Ok;
    if (!CheckFirmwareFile(file, image, refusal, footer))
        return false;
    // An image that cannot fit is refused before anything is sent, with the update's own text.
    if (LastFirmwareSector(image.length) > LAST_FIRMWARE_SECTOR) {
        refusal = {firmware_text::kIspCaption, firmware_text::kTooLong, MsgIcon::Error};
        return false;
    }
    return true;
}

bool LoadHardware(CImageFile& file, UpdateImage& image, CardMessage& refusal, CNotifier* notifier,
                  const std::wstring& shownName) {
    image.length = file.GetLength();
    // The update's own refusals (empty, too large), before anything is read or sent.
    if (const wchar_t* problem = HardwareImageProblem(image.length)) {
        refusal = {kHardwareUpdateCaption, problem, MsgIcon::Error};
        return false;
    }
    if (!HoldInMemory(file, image) ||
        FindUsercodeVersion(file, image.newVersion, notifier) == VersionSearch::ReadFailed) {
        refusal = {kHardwareCaption, file.ReadFailureText(), MsgIcon::Error};
        return false;
    }
    image.length = file.GetLength();
    if (!StartsLikeByteCode(file))
        image.warning = {kHardwareCaption, FormatW(kNotByteCode, shownName.c_str()), MsgIcon::Warning};
    return true;
}

bool OpenImageFile(ImageKind kind, const std::wstring& path, CImageFile& file, UpdateImage& image,
                   CardMessage& refusal) {
    image = UpdateImage{};
    image.kind = kind;
    image.path = path;
    std::wstring failure;
    if (!file.Open(path, failure)) {
        refusal = {UpdateCaption(kind), failure, MsgIcon::Error};
        return false;
    }
    return true;
}

} // namespace

const wchar_t* UpdateCaption(ImageKind kind) {
    return kind == ImageKind::Firmware ? kFirmwareCaption : kHardwareCaption;
}

std::wstring FirmwareText(const std::wstring& version, const std::wstring& date) {
    return FormatW(kFirmwareText, version.c_str(), date.c_str());
}

std::wstring UpdateImage::Offered() const {
    return kind == ImageKind::Firmware ? FirmwareText(newVersion, newDate) : newVersion;
}

void UpdateImage::AddMembers(CJsonObject& members, const std::string& name) const {
    members.Add("file", name)
        .Add("bytes", static_cast<std::int64_t>(length))
        .Add("new_version", Narrow(newVersion));
    if (kind == ImageKind::Firmware)
        members.Add("new_date", Narrow(newDate));
}

bool LoadUpdateImage(ImageKind kind, const std::wstring& path, UpdateImage& image, CardMessage& refusal,
                     CNotifier* notifier) {
    CImageFile file;
    if (!OpenImageFile(kind, path, file, image, refusal))
        return false;
    return kind == ImageKind::Firmware ? LoadFirmware(file, image, refusal)
                                       : LoadHardware(file, image, refusal, notifier, path);
}

bool LoadFirmwareFile(const std::wstring& path, UpdateImage& image, CardMessage& refusal,
                      FooterCheck& footer) {
    footer = FooterCheck::Ok;
    CImageFile file;
    return OpenImageFile(ImageKind::Firmware, path, file, image, refusal) &&
           CheckFirmwareFile(file, image, refusal, footer);
}
