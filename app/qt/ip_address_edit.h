// The IPv4 address control: four decimal fields of 0..255 in one line edit.
// Its address text is always a dotted IPv4 address; an empty field reads as 0.
#pragma once

#include "app/qt/guarded_line_edit.h"

#include <array>

class CIpAddressEdit final : public CGuardedLineEdit {
    Q_OBJECT
public:
    explicit CIpAddressEdit(QWidget* parent = nullptr);

    // "a.b.c.d", each field a number 0..255, empty fields as 0.
    QString address() const;
    // Takes a dotted text: up to four fields; a field that is not all digits is left empty,
    // a value above 255 becomes 255. An empty text empties every field.
    void setAddress(const QString& dotted);
    // The shown fields (empty ones included), for tests and the accessible text.
    QString fieldText(int field) const { return m_fields.at(static_cast<std::size_t>(field)); }

signals:
    // The text changed, by typing or from the program.
    void addressChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void CutRequest() override;
    void PasteRequest() override;
    void ClearRequest() override;
    void CommitText(const QString& text) override;

private:
    static constexpr int kFields = 4;
    static constexpr int kFieldDigits = 3;
    static constexpr int kFieldMax = 255;

    struct Caret {
        int field = 0;
        int offset = 0;
    };
    using Fields = std::array<QString, kFields>;

    Caret CaretAt(int position) const;
    int PositionOf(Caret caret) const;
    int FieldStart(int field) const;
    // Removes the digits inside the selection; the caret ends where the selection began.
    Caret DeleteSelection();
    void TypeDigit(QChar digit);
    void NextField();
    void Backspace();
    void Delete();
    // Shows the fields, places the caret (selecting the whole field when asked) and reports a change.
    void Apply(const Fields& fields, Caret caret, bool selectField = false);

    Fields m_fields;
};
