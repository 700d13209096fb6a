// The texts the firmware update, the re-flash of changed sectors and the read-back all show: the
// same phase, the same words, whichever of them runs it.
#pragma once

namespace firmware_text {

// Boxes.
inline const wchar_t* const kIspCaption = L"ISP Update";
inline const wchar_t* const kTooLong = L"Too long file";
inline const wchar_t* const kEraseFailed = L"Erase sector %d failed\n%ls";
inline const wchar_t* const kWriteError = L"Write error at 0x%08X\n%ls";
inline const wchar_t* const kVerifyError = L"Verify error\n%ls";
inline const wchar_t* const kVerifyMismatch = L"Verify error at 0x%08X";
inline const wchar_t* const kReadError = L"Read error at 0x%08X\n%ls"; // a read-back or compare read

// Status lines.
inline const wchar_t* const kErasing = L"Erasing sector %d ...";
inline const wchar_t* const kWriting = L"Writting flash address 0x%08X ...";
inline const wchar_t* const kVerifying = L"Verifying flash address 0x%08X ...";

// Detail texts left in LastError.
inline const wchar_t* const kReceiveLimit = L"RECV CRC attempts limit error";

} // namespace firmware_text
