// libFuzzer program for FuzzFirmwareFooter.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzFirmwareFooter(data, size);
}
