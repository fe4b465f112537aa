// A main form of its own for each test, shown and active on the offscreen
// platform, with the helper that schedules actions inside a running loop.
#pragma once

#include "gui/MainForm.h"
#include "signal/SignalModel.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QTimer>

#include <functional>
#include <memory>

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        signal_model::ResetRandom();
        gui::StopRequested = false;
        form = std::make_unique<gui::TForm1>();
        gui::Form1 = form.get();
        form->ShowCentred();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    void TearDown() override { gui::Form1 = nullptr; }

    // Runs action ms milliseconds from now, inside whatever loop is running then.
    static void After(int ms, std::function<void()> action) { QTimer::singleShot(ms, action); }

    // Moves a tool window, closes it and opens it again with reopen: the
    // same window must come back where the user left it.
    static void ExpectReopensInPlace(QWidget* window, const std::function<QWidget*()>& reopen) {
        window->move(window->pos() + QPoint(30, 20));
        const QPoint place = window->pos();
        window->close();
        EXPECT_EQ(reopen(), window);
        EXPECT_EQ(window->pos(), place);
    }

    std::unique_ptr<gui::TForm1> form;
};
