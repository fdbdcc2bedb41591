#pragma once
// The COM port selection as the window sees it (ComboBox1Change): the port
// opened through the link (link/com_port.h) and the outcome shown in Label1,
// Label2 and Button2, and recorded (app/programming_report.h).
//
// Decided here:
// - Selecting a port closes the port of the earlier selection first.
// - With no item selected, the selection does nothing.

// Opens the port selected in ComboBox1 into ComPortHandle. On failure shows
// "Wrong COM Settings" (Label1) and "Change COM" (Label2) and hides Button2;
// on success hides both labels, shows Button2 and applies COM_DEFINITION.
void SelectComPort();

// Makes the COM port, not USB, the device link (UseUsbLink 0). Only a front
// end that was told to use a serial port calls it, before SelectComPort.
void UseComLink();
