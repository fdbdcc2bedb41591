#pragma once
// What the window tests share: one QApplication for the process (offscreen
// platform, set by the test's environment), a bounded wait that keeps the
// event loop turning, a driver for FormCreate's modal loop, screenshots, and
// a helper to answer a modal box from a timer.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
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

// Runs `form`'s FormCreate (its modal loop), calling `step` every 20 ms while
// the loop runs, until `step` returns true (then the window is closed) or
// `limitMs` of real time have passed. A step may be called from inside an
// upgrade's waits; the window refuses a close there, so the close is asked
// again on every tick until it is taken. Returns whether `step` finished in
// time. TForm is the Qt TForm1; a template keeps this header free of it.
template <typename TForm>
bool RunWindow(TForm& form, const std::function<bool()>& step, int limitMs)
{
    bool finished = false;
    bool closing = false;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!form.isVisible() || !form.InModalLoop()) {
            return;
        }
        if (!closing && (elapsed.elapsed() > limitMs || step())) {
            finished = elapsed.elapsed() <= limitMs;
            closing = true;
        }
        if (closing) {
            form.close();
        }
    });
    driver.start();
    form.FormCreate(&form);
    driver.stop();
    return finished;
}

// Saves a picture of `widget` as `dir`/`name` and names the file on stdout.
inline void SaveShot(QWidget& widget, const QString& dir, const char* name)
{
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", path.toStdString().c_str());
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
