/*
 * Turns the choice in ComboBox1 into an open port and mirrors the outcome in both the controls and
 * the recorded state.
 */
#include "app/com_selection.h"

#include <string>

#include "app/programming_report.h"
#include "app/serial_route.h"
#include "app/window_operations.h"
#include "link/com_port.h"
#include "platform/last_error.h"
#include "platform/serial_port.h"

void SelectComPort()
{
    const int index = WindowOps->ComboBox1ItemIndex();
    if (index < 0) {
        return;
    }
    const std::string name = WindowOps->ComboBox1ItemText(index);
    // Cleared before the open, so that an error left by earlier work is not taken for this one's.
    ClearLastSystemError();
    if (!OpenSelectedComPort(name)) {
        RecordPortOpenProblem(PortOpenProblemOf(LastSerialOpenError()));
        WindowOps->SetLabel1Text("Wrong COM Settings");
        WindowOps->ShowLabel1(true);
        WindowOps->ShowLabel2(true);
        WindowOps->ShowButton2(false);
        RecordConnectionOutcome(TConnectionOutcome::OPEN_FAILED);
        return;
    }
    RecordPortOpenProblem(TPortOpenProblem::NONE);
    WindowOps->ShowLabel1(false);
    WindowOps->ShowLabel2(false);
    WindowOps->ShowButton2(true);
    RecordConnectionOutcome(TConnectionOutcome::CONNECTED);
    // The settings go to the port just opened, so this cannot move above the open.
    ApplyComDefinition();
}

void UseComLink()
{
    UseUsbLink = 0;
}
