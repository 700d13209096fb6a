// The real dialog window with a recorder in place of the dialog's logic, and
// masked edits of its own on the three masked fields.
#pragma once

#include "app/mac_addr_edit.h"
#include "app/qt/qt_window.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

struct CommandRecorder final : CDialogEvents {
    void OnCommand(int id, ControlEvent event) override { events.emplace_back(id, event); }
    int Count(int id, ControlEvent event) const {
        int n = 0;
        for (const auto& e : events)
            n += e.first == id && e.second == event;
        return n;
    }
    std::vector<std::pair<int, ControlEvent>> events;
};

class GuiWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.SetEvents(&recorder);
        for (CMACAddrEdit* edit : {&editMac, &editSetSn, &editSetMac})
            window.SetMaskedEdit(edit->GetDlgCtrlID(), edit);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override { window.Detach(); }

    // Gives a control the focus and waits until it has it.
    void Focus(QWidget* widget) {
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([widget] { return widget->hasFocus(); }));
    }
    static void SetClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }
    static QString Clipboard() { return QGuiApplication::clipboard()->text(); }

    CQtWindow window;
    CommandRecorder recorder;
    CMACAddrEdit editMac{window, dlgres::IDC_MAC};
    CMACAddrEdit editSetSn{window, dlgres::IDC_SET_SN};
    CMACAddrEdit editSetMac{window, dlgres::IDC_SET_MAC};
};
