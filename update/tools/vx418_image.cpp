// vx418-image: makes firmware images for the card and checks existing ones.
// "wrap" appends a footer (device, type, version, date) to a payload; "check"
// looks at an image the way the dialog does and prints what it finds.
#include "link/text.h"
#include "update/firmware_footer.h"
#include "update/firmware_update.h"
#include "update/image_file.h"
#include "vx418_version.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The limits stand here as plain text, so a change to the firmware area's size or to the checks in
// PracticeJbc has to be repeated by hand.
const char* const kHelp =
    "usage: vx418-image wrap PAYLOAD OUTPUT --version TEXT --date TEXT [--device TEXT] [--type TEXT]\n"
    "       vx418-image check IMAGE\n"
    "       vx418-image practice-jbc OUTPUT --version NUMBER [--size BYTES]\n"
    "       vx418-image --help | --version\n"
    "\n"
    "wrap   writes OUTPUT: the bytes of PAYLOAD followed by the firmware footer\n"
    "         "
    "{\"firmware_info\":{\"device\":\"VX-418\",\"type\":\"MAIN\",\"version\":\"...\",\"date\":\"...\"}}\n"
    "       Version and date take at most 15 characters each, no double quote, and none of the\n"
    "       footer's own names (firmware_info, device, type, version, date). --device and\n"
    "       --type default to VX-418 and MAIN, the only values the utility accepts; other values\n"
    "       make images for testing its refusal. The result must fit the card's firmware area\n"
    "       (212992 bytes).\n"
    "check  reads the end of IMAGE as the utility's UPDATE FIRMWARE button does and prints the\n"
    "       footer's version and date, the flash sectors the image needs, and whether the\n"
    "       utility would accept it. Exit status 0 when it would, 1 when not, 2 on wrong usage.\n"
    "practice-jbc\n"
    "       writes OUTPUT: a byte-code file (.jbc) to practise UPDATE HARDWARE on the simulated\n"
    "       card, vx418-cardsim. It holds the byte-code signature, filler and the version record\n"
    "       (USERCODE, NUMBER of 1 to 8 decimal digits), and no program: it is not for a real\n"
    "       card. BYTES (64 to 65536, default 4096) is the file's length.\n";

// Wrong usage exits with 2, which lets a script tell it from a refused image or a failed write,
// both 1.
int Usage() {
    std::fputs(kHelp, stderr);
    return 2;
}

// FooterValueAllowed fills why with the rest of the sentence, so the message reads as name, quoted
// value, reason.
bool ValidValue(const std::string& value, const char* name) {
    std::string why;
    if (FooterValueAllowed(value, why))
        return true;
    std::fprintf(stderr, "vx418-image: the %s \"%s\" %s\n", name, value.c_str(), why.c_str());
    return false;
}

// Makes every check on the arguments, the payload and the size before it opens the output, because
// opening truncates whatever file is there. Then it copies the payload in blocks and puts the
// footer straight after it.
int Wrap(int argc, char** argv) {
    if (argc < 4)
        return Usage();
    const std::string payloadPath = argv[2];
    const std::string outputPath = argv[3];
    std::string device = "VX-418", type = "MAIN", version, date;
    bool haveVersion = false, haveDate = false;
    // Options come in name and value pairs, so i moves by two and a name without a value is wrong
    // usage. When an option is repeated, the last one counts.
    for (int i = 4; i < argc; i += 2) {
        if (i + 1 >= argc)
            return Usage();
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--version") {
            version = value;
            haveVersion = true;
        } else if (option == "--date") {
            date = value;
            haveDate = true;
        } else if (option == "--device") {
            device = value;
        } else if (option == "--type") {
            type = value;
        } else {
            return Usage();
        }
    }
    // The flags record that an option was given, whatever its value. An empty version therefore
    // goes on to ValidValue instead of being taken for a missing option.
    if (!haveVersion || !haveDate)
        return Usage();
    if (!ValidValue(version, "version") || !ValidValue(date, "date") || !ValidValue(device, "device") ||
        !ValidValue(type, "type"))
        return 1;

    CImageFile payload;
    std::wstring failure;
    if (!payload.Open(Widen(payloadPath), failure)) {
        std::fprintf(stderr, "vx418-image: %s\n", Narrow(failure).c_str());
        return 1;
    }
    const std::string footer = FormatFirmwareFooter(device, type, version, date);
    // The footer takes up room in the firmware area too. With the area of 212992 bytes and a
    // footer of 80, a payload of 212912 bytes just fits and one of 212913 is refused.
    const std::uint64_t total = payload.GetLength() + footer.size();
    if (total > FIRMWARE_AREA_SIZE) {
        std::fprintf(stderr, "vx418-image: the image would have %llu bytes; the firmware area holds %u\n",
                     static_cast<unsigned long long>(total), FIRMWARE_AREA_SIZE);
        return 1;
    }
    // equivalent compares the files themselves, so a link or another spelling of the payload's
    // path is recognised. The error_code form does not throw when the output does not exist yet,
    // which is the usual case; it returns false and the copy goes ahead.
    std::error_code same;
    if (std::filesystem::equivalent(payloadPath, outputPath, same)) {
        std::fprintf(stderr, "vx418-image: the output would overwrite the payload %s\n", payloadPath.c_str());
        return 1;
    }
    // From here on the previous content of the output is gone, and a later failure leaves an
    // incomplete file behind.
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "vx418-image: %s cannot be written\n", outputPath.c_str());
        return 1;
    }
    char buffer[4096];
    for (;;) {
        const std::ptrdiff_t n = payload.Read(buffer, sizeof buffer);
        if (n < 0) {
            std::fprintf(stderr, "vx418-image: %s\n", Narrow(payload.ReadFailureText()).c_str());
            return 1;
        }
        if (n == 0)
            break;
        out.write(buffer, n);
    }
    out.write(footer.data(), static_cast<std::streamsize>(footer.size()));
    // Closing flushes the stream's buffer, so an error such as a full disk may show only now. The
    // stream is tested after the close for that reason, and this one test also covers the writes
    // in the loop.
    out.close();
    if (!out) {
        std::fprintf(stderr, "vx418-image: writing %s failed\n", outputPath.c_str());
        return 1;
    }
    std::printf("%s: %llu bytes, version %s, date %s\n", outputPath.c_str(),
                static_cast<unsigned long long>(total), version.c_str(), date.c_str());
    return 0;
}

// Prints its findings to stdout, refusals included, since they are the result asked for. The first
// reason to refuse ends the check with 1.
int Check(const std::string& path) {
    CImageFile file;
    std::wstring failure;
    if (!file.Open(Widen(path), failure)) {
        std::printf("%s\n", Narrow(failure).c_str());
        return 1;
    }
    const std::uint64_t length = file.GetLength();
    std::printf("file     %s\nlength   %llu bytes\n", path.c_str(), static_cast<unsigned long long>(length));
    FirmwareFooter footer;
    const FooterCheck check = CheckFirmwareFooter(file, footer);
    // Only Ok leaves the switch; the other cases return. The lines below can therefore rely on a
    // footer with the right device and type, and print those two as fixed text.
    switch (check) {
    case FooterCheck::Ok:
        break;
    case FooterCheck::NoFooter:
        std::printf("footer   none in the last 256 bytes: refused (No footer)\n");
        return 1;
    case FooterCheck::WrongDevice:
        std::printf(
            "footer   found, but without \"device\":\"VX-418\" and \"type\":\"MAIN\" after its marker: "
            "refused (Incorrect Device or Type)\n");
        return 1;
    case FooterCheck::SeekFailed:
        std::printf("footer   none, and the file is shorter than the 256 bytes searched: refused (%s)\n",
                    Narrow(file.SeekFailureText()).c_str());
        return 1;
    case FooterCheck::ReadFailed:
        std::printf("%s\n", Narrow(file.ReadFailureText()).c_str());
        return 1;
    }
    // A cut version or date is only pointed out; it does not make the image refused.
    std::printf("device   VX-418, type MAIN\nversion  %s%s\ndate     %s%s\n", footer.version.c_str(),
                footer.versionCut ? " (cut: the value is longer than 15 characters)" : "",
                footer.date.c_str(), footer.dateCut ? " (cut: the value is longer than 15 characters)" : "");
    // The length is that of the whole image, footer included, because the footer is written to the
    // card's sectors along with the payload.
    const int last = LastFirmwareSector(length);
    if (last > LAST_FIRMWARE_SECTOR) {
        std::printf("sectors  more than 6 to 10: refused (Too long file, the area holds %u bytes)\n",
                    FIRMWARE_AREA_SIZE);
        return 1;
    }
    std::printf("sectors  %d to %d\nresult   accepted\n", FIRST_FIRMWARE_SECTOR, last);
    return 0;
}

// A byte-code file that the simulated card runs and takes the version of: the signature, the
// version record and filler that holds no program.
int PracticeJbc(int argc, char** argv) {
    // The shortest valid call has five arguments: program, command, output, and --version with its
    // number.
    if (argc < 5)
        return Usage();
    const std::string outputPath = argv[2];
    std::string version;
    unsigned long size = 4096;
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc)
            return Usage();
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        // Checking for digits and limiting the length keeps std::stoul from throwing: a size is at
        // most 99999 and a version at most 99999999. A value that fails falls through to the usage
        // text, just like an unknown option.
        const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        if (option == "--version" && digits && value.size() <= 8) {
            version = value;
        } else if (option == "--size" && digits && value.size() <= 5) {
            size = std::stoul(value);
        } else {
            return Usage();
        }
    }
    // An empty version can only mean that the option was not given, since the loop refuses empty
    // values. The minimum of 64 bytes leaves room for the version record, which ends at offset 34.
    if (version.empty() || size < 64 || size > 65536)
        return Usage();
    // The buffer gets its full length first. Each replace below swaps in as many bytes as it takes
    // out, so the file keeps exactly the requested size.
    std::string bytes(size, '\xFF');
    bytes.replace(0, 4, std::string("JAM\x01", 4));
    // The length 10 is needed because the literal starts with a NUL, at which a plain C string
    // would end. The version is padded to eight digits: 42 becomes 00000042, and the record is 10
    // + 8 + 1 = 19 bytes.
    const std::string record = std::string("\0USERCODE\0", 10) + std::string(8 - version.size(), '0') +
                               version + std::string(1, '\0');
    bytes.replace(16, record.size(), record);
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    // A failed open is not tested separately: the stream then stays in its failed state through
    // write and close, and the test below reports it.
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "vx418-image: writing %s failed\n", outputPath.c_str());
        return 1;
    }
    // std::stoul drops leading zeros, so a version given as 0042 is shown as 42.
    std::printf("%s: %lu bytes, hardware version %lu (for the simulated card only)\n", outputPath.c_str(),
                size, std::stoul(version));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        // Help that was asked for goes to stdout with status 0; Usage sends the same text to
        // stderr with status 2.
        std::fputs(kHelp, stdout);
        return 0;
    }
    // First on the line only: after "wrap", --version is the footer's version.
    if (command == "--version") {
        // Help options after --version are tolerated but have no effect; any other argument is
        // wrong usage.
        for (int i = 2; i < argc; ++i)
            if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0)
                return Usage();
        std::printf("vx418-image %s\n", VX418_VERSION);
        return 0;
    }
    if (command == "wrap")
        return Wrap(argc, argv);
    // With a missing or an extra argument, check falls through to Usage at the end.
    if (command == "check" && argc == 3)
        return Check(argv[2]);
    if (command == "practice-jbc")
        return PracticeJbc(argc, argv);
    return Usage();
}
