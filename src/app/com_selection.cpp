#include "app/com_selection.h"

#include <string>

#include "app/programming_report.h"
#include "app/window_operations.h"
#include "link/com_port.h"
#include "platform/serial_port.h"

namespace {

TPortOpenFailure PortOpenFailure()
{
    switch (LastSerialOpenError()) {
    case TSerialOpenError::NONE: return TPortOpenFailure::SETUP_FAILED;
    case TSerialOpenError::BAD_NAME: return TPortOpenFailure::BAD_NAME;
    case TSerialOpenError::NOT_FOUND: return TPortOpenFailure::NOT_FOUND;
    case TSerialOpenError::NO_PERMISSION: return TPortOpenFailure::NO_PERMISSION;
    case TSerialOpenError::IN_USE: return TPortOpenFailure::IN_USE;
    case TSerialOpenError::NOT_A_TERMINAL: return TPortOpenFailure::NOT_A_SERIAL_PORT;
    case TSerialOpenError::OTHER: break;
    }
    return TPortOpenFailure::SETUP_FAILED;
}

}  // namespace

void SelectComPort()
{
    const int index = WindowOps->ComboBox1ItemIndex();
    if (index < 0) {
        return;
    }
    const std::string name = WindowOps->ComboBox1ItemText(index);
    if (!OpenSelectedComPort(name)) {
        WindowOps->SetLabel1Text("Wrong COM Settings");
        WindowOps->ShowLabel1(true);
        WindowOps->ShowLabel2(true);
        WindowOps->ShowButton2(false);
        RecordConnectionOutcome(TConnectionOutcome::OPEN_FAILED);
        RecordPortOpenFailure(PortOpenFailure());
        return;
    }
    WindowOps->ShowLabel1(false);
    WindowOps->ShowLabel2(false);
    WindowOps->ShowButton2(true);
    RecordConnectionOutcome(TConnectionOutcome::CONNECTED);
    RecordPortOpenFailure(TPortOpenFailure::NONE);
    ApplyComDefinition();
}

void UseComLink()
{
    UseUsbLink = 0;
}
