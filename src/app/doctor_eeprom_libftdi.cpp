// The chip's EEPROM through libftdi1, reading only: ftdi_read_eeprom (the
// chip's read-EEPROM vendor request, word by word), ftdi_eeprom_decode,
// and the values by name. Nothing here writes to the chip's EEPROM.
#include "app/doctor_facts.h"

#include <ftdi.h>

#include <memory>
#include <string>

namespace {

struct TContextDeleter {
    void operator()(ftdi_context* context) const
    {
        ftdi_usb_close(context);
        ftdi_free(context);
    }
};

const char* ChipTypeName(ftdi_chip_type type)
{
    switch (type) {
    case TYPE_AM: return "FT8U232AM";
    case TYPE_BM: return "FT232BM";
    case TYPE_2232C: return "FT2232C";
    case TYPE_R: return "FT232R";
    case TYPE_2232H: return "FT2232H";
    case TYPE_4232H: return "FT4232H";
    case TYPE_232H: return "FT232H";
    case TYPE_230X: return "FT-X";
    }
    return "an FTDI chip of unknown type";
}

}  // namespace

TEepromFact ReadChipEeprom(int bus, int address)
{
    TEepromFact fact;
    std::unique_ptr<ftdi_context, TContextDeleter> context(ftdi_new());
    if (!context) {
        fact.error = "libftdi1 could not start";
        return fact;
    }
    // As the provider does: ftdi_sio is detached for the read and given back at close.
    context->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    if (ftdi_usb_open_bus_addr(context.get(), static_cast<std::uint8_t>(bus),
                               static_cast<std::uint8_t>(address)) != 0) {
        fact.error = std::string("the chip does not open: ") + ftdi_get_error_string(context.get());
        return fact;
    }
    if (ftdi_read_eeprom(context.get()) != 0) {
        fact.error = std::string("the read failed: ") + ftdi_get_error_string(context.get());
        return fact;
    }
    if (ftdi_eeprom_decode(context.get(), 0) != 0) {
        fact.error = std::string("its contents do not decode: ") + ftdi_get_error_string(context.get());
        return fact;
    }
    fact.read = true;
    fact.chipType = ChipTypeName(context->type);
    fact.xSeries = context->type == TYPE_230X;
    char description[128] = {};
    char serial[128] = {};
    if (ftdi_eeprom_get_strings(context.get(), nullptr, 0, description, sizeof description, serial,
                                sizeof serial) == 0) {
        fact.description = description;
        fact.serial = serial;
    }
    // FT232R has five CBUS pins, FT-X four; the rest of the ten values are not the chip's.
    const int pins = context->type == TYPE_R ? 5 : context->type == TYPE_230X ? 4 : 0;
    for (int pin = 0; pin < pins; ++pin) {
        int function = -1;
        if (ftdi_get_eeprom_value(context.get(), static_cast<ftdi_eeprom_value>(CBUS_FUNCTION_0 + pin),
                                  &function) != 0) {
            break;
        }
        fact.cbusFunctions.push_back(function);
    }
    return fact;
}
