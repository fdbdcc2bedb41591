#pragma once
// What the window's events do in the core, for front ends that should not
// see the link's headers (the Win32 window: <windows.h> and the D2XX types
// cannot share a translation unit). Each is one call of a handler; the
// window supplies the toolkit's part (hiding, the modal loop).

// FormCreate's core steps: fills the image table from WindowOps's Memo1
// lines (the result is not examined) and loads the D2XX library once.
void LoadImageAndUsbLibrary();

// Timer2Timer: one detection tick (DetectDevice: D2XX, else the serial route).
void DetectionTick();

// Button14Click: runs OpenDialog1 through WindowOps and, when a file was
// chosen, appends its records to the image table (LoadImageFile).
void AddImageFileFromDialog();
