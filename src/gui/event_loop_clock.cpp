/*
 * Waits on the inner clock while Qt's events keep being handled.
 */
#include "gui/event_loop_clock.h"

#include <QCoreApplication>

#include <algorithm>

void TEventLoopClock::SleepMicros(std::uint64_t micros)
{
    // Fixed before any event is handled, so time spent on events counts towards the wait.
    const std::uint64_t end = inner_.NowMicros() + micros;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (std::uint64_t now = inner_.NowMicros(); now < end; now = inner_.NowMicros()) {
        inner_.SleepMicros(std::min(end - now, slice_));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}
