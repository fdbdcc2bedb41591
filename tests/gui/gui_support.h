#pragma once
// What the window tests share: one QApplication for the process (offscreen
// platform, set by the test's environment), a bounded wait that keeps the
// event loop turning, and a helper to answer a modal box from a timer.

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

// Turns the event loop until `done` holds or `timeoutMs` has passed (real
// time; the window's timers are real). Returns whether `done` held.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// Closes the first modal message box that appears within `timeoutMs`,
// recording its text; polls from a timer so it works inside the box's loop.
class TMessageBoxCloser : public QObject {
public:
    explicit TMessageBoxCloser(int timeoutMs = 10000)
    {
        elapsed_.start();
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this, timeoutMs] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                title = box->windowTitle();
                icon = box->icon();
                ++closed;
                box->done(QMessageBox::Ok);
            } else if (elapsed_.elapsed() > timeoutMs) {
                timer_.stop();
            }
        });
        timer_.start();
    }
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int closed = 0;

private:
    QTimer timer_;
    QElapsedTimer elapsed_;
};
