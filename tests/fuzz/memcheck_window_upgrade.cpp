// A whole upgrade in the window program, for the memory check: the real
// TForm1 under Qt's offscreen platform, driven as a user would drive it (wait
// for "USB Connected", press "Upgrade software", wait for the result, close
// the window twice), against the simulated libftd2xx.so found on
// LD_LIBRARY_PATH. The fixed pauses run on a virtual clock that the simulated
// device shares, so the run takes seconds rather than three minutes.
// Exits 0 after "Programming Succesfull", 1 after "Programming error", 2 when
// the window never got that far (no device found, or no result in time).

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "gui/unit1.h"
#include "platform/clock.h"
#include "sim_d2xx_control.h"

namespace {

// Wall-clock patience for each step: a run under valgrind is slow.
constexpr qint64 STEP_PATIENCE_MS = 300'000;

std::uint64_t ClockSeamNow(void*)
{
    return NowMicros();
}

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!ksim::d2xx::SimD2xxAvailable()) {
        return 2;
    }
    TVirtualClock clock;
    TScopedClock scopedClock(clock);
    ksim::d2xx::SimSetTimeSource(&ClockSeamNow, nullptr);

    int result = 2;
    auto* form = new TForm1;
    enum class TStep { WAIT_FOR_DEVICE, WAIT_FOR_RESULT, CLOSE_AGAIN, DONE } step = TStep::WAIT_FOR_DEVICE;
    QElapsedTimer sinceStep;
    sinceStep.start();
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (sinceStep.elapsed() > STEP_PATIENCE_MS) {
            step = TStep::DONE;
            QApplication::quit();
            form->close();
            return;
        }
        if (form->InUpgradeRun()) {
            return;  // inside an upgrade's waits the window refuses a close
        }
        switch (step) {
        case TStep::WAIT_FOR_DEVICE:
            if (form->Button2->isVisible()) {
                step = TStep::WAIT_FOR_RESULT;
                sinceStep.restart();
                form->Button2->click();  // phase 0; Timer1's tick runs phase 1
            }
            break;
        case TStep::WAIT_FOR_RESULT: {
            const QString text = form->Label1->text();
            if (!form->Timer1->Enabled() && (text == "Programming Succesfull" || text == "Programming error")) {
                result = text == "Programming Succesfull" ? 0 : 1;
                step = TStep::CLOSE_AGAIN;
                sinceStep.restart();
                form->close();  // ends the modal loop of FormCreate
            }
            break;
        }
        case TStep::CLOSE_AGAIN:
            if (!form->InModalLoop() && form->isVisible()) {
                step = TStep::DONE;
                form->close();  // the second close ends the program
                QApplication::quit();
            }
            break;
        case TStep::DONE:
            break;
        }
    });
    driver.start();
    form->FormCreate(form);
    if (step != TStep::DONE) {
        form->show();
        QApplication::exec();
    }
    delete form;
    ksim::d2xx::SimSetTimeSource(nullptr, nullptr);
    return result;
}
