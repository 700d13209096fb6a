// An in-memory dialog template: DLGTEMPLATE, then DWORD-aligned DLGITEMTEMPLATEs, for
// DialogBoxIndirectParam and CreateDialogIndirectParam.
#pragma once

#include "app/win32/win32_api.h"

#include <cstddef>
#include <cwchar>
#include <vector>

class CTemplateWriter {
public:
    void Word(WORD value) { Raw(&value, sizeof value); }
    void Dword(DWORD value) { Raw(&value, sizeof value); }
    void Short(short value) { Raw(&value, sizeof value); }
    void Text(const wchar_t* text) { Raw(text, (std::wcslen(text) + 1) * sizeof(wchar_t)); }
    void Align() {
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
    }

    // The dialog's header: style, the number of items, its size in dialog units, caption and font.
    void Dialog(DWORD style, int items, int width, int height, const wchar_t* caption, int fontPoints,
                const wchar_t* fontFace) {
        Dword(style);
        Dword(0);
        Word(static_cast<WORD>(items));
        Short(0);
        Short(0);
        Short(static_cast<short>(width));
        Short(static_cast<short>(height));
        Word(0); // no menu
        Word(0); // the standard dialog class
        Text(caption);
        Word(static_cast<WORD>(fontPoints));
        Text(fontFace);
    }
    // One control, by its window class name, in dialog units.
    void Item(const wchar_t* windowClass, const wchar_t* text, int id, DWORD style, DWORD exStyle, int x,
              int y, int w, int h) {
        Align();
        Dword(style);
        Dword(exStyle);
        Short(static_cast<short>(x));
        Short(static_cast<short>(y));
        Short(static_cast<short>(w));
        Short(static_cast<short>(h));
        Word(static_cast<WORD>(id));
        Text(windowClass);
        Text(text);
        Word(0); // no creation data
    }

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_bytes.data()); }
    std::vector<unsigned char> Take() { return std::move(m_bytes); }

private:
    void Raw(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    std::vector<unsigned char> m_bytes;
};
