// The whole program's dialog on the real Qt window against the card simulator,
// with boxes answered Ok and recorded.
#pragma once

#include "app/qt/qt_window.h"
#include "app/vx418dlg.h"
#include "cardsim/card_simulator.h"
#include "support/test_card.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr const wchar_t* kGuiCardIp = L"127.41.8.10";

class DialogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        sim = StartTestCard(error);
        ASSERT_TRUE(sim) << error;

        window.SetBoxHook([this](const std::wstring& text, const std::wstring& caption, MsgIcon, MsgButtons) {
            boxes.push_back(caption + L": " + text);
            if (onBox)
                onBox();
            return MsgAnswer::Ok;
        });
        dlg = std::make_unique<vx418dlg>(window, LinkTiming{0, sim->Port(), 1, 1000});
        window.Attach(*dlg);
        dlg->OnInitDialog();
        ASSERT_FALSE(window.Ended());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void TearDown() override {
        if (dlg) {
            dlg->OnDestroy();
            window.Detach();
            dlg.reset();
        }
        if (sim)
            sim->Stop();
    }

    // Clicks a button; CONNECT only ever goes to the simulator.
    void Click(int id) {
        ASSERT_EQ(window.GetText(dlgres::IDC_IP), kGuiCardIp) << "the connection row must name the simulator";
        QWidget* button = window.Control(id);
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    bool Shown(int id) const { return window.Control(id)->isVisible(); }

    CQtWindow window;
    std::unique_ptr<cardsim::CardSimulator> sim;
    std::unique_ptr<vx418dlg> dlg;
    std::vector<std::wstring> boxes;
    std::function<void()> onBox; // called inside every box, before it is answered
};
