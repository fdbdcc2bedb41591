#pragma once
// What the D2XX library tells about one attached FTDI device, for the
// commands that pick or list devices by more than their description.

#include <functional>
#include <string>

#include "platform/d2xx_types.h"

struct TDeviceDetails {
    std::string serialNumber;
    std::string description;
    DWORD locationId = 0;  // where the chip sits on USB (FT_GetDeviceInfoDetail's LocId)
};

// Reads entry `index` of the library's device-information list, which
// CFTDI::CreateDeviceInfoList must have built. Returns false, leaving
// *details unchanged, when the library gives no details for it.
bool ReadDeviceDetails(DWORD index, TDeviceDetails* details);

// Whether the loaded library can build and read a device-information list
// (both entry points found). False when the library is missing.
bool DeviceListingAvailable();

// Builds the library's device-information list (FT_CreateDeviceInfoList),
// storing the number of devices in *count. Returns the library's status; 1
// when the library is missing or lacks the entry point.
int BuildDeviceList(DWORD* count);

// Builds the library's device-information list and hands its entries, in
// order, to `visit`: the index, and the details, or null when the library
// gives none for that entry. The walk ends after the first entry for which
// `visit` returns false, so the library is asked no more than the caller
// needs. Stores the number of devices listed in *count. Returns the
// library's status of building the list (BuildDeviceList); nothing is
// visited unless it is 0. Every walk of the list is this one.
int WalkDeviceList(DWORD* count,
                   const std::function<bool(DWORD index, const TDeviceDetails* details)>& visit);

// Whether `description` names the target device.
bool IsTargetDescription(const std::string& description);
