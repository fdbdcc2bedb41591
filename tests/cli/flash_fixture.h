/*
 * Gives tests a single call that takes command-line arguments through parsing and, if parsing asks
 * for it, on to the command, and returns the exit status with both output streams as text.
 */
#pragma once
// Runs korvat-flash's commands in this process against the simulated D2XX
// library on the virtual clock (support/simulated_usb_test.h).

#include "cli/flash_main.h"
#include "cli/flash_options.h"
#include "support/simulated_usb_test.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

struct TFlashRun {
    int status = -1;
    std::string out;
    std::string err;
};

class FlashOnSimulatedUsb : public SimulatedUsbTest {
protected:
    TFlashRun Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "korvat-flash");
        // Holds pointers into the strings of args, which must not change from here on.
        std::vector<const char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        TFlashRun run;
        std::ostringstream out;
        std::ostringstream err;
        TFlashOptions options;
        run.status = ParseFlashOptions(static_cast<int>(argv.size()), argv.data(), &options, out,
                                       err);
        // A negative status means parsing left a command to run; otherwise it is already the run's
        // result.
        if (run.status < 0) {
            TFlashIo io{out, err, false};
            run.status = RunFlashCommand(options, io, "");
        }
        run.out = out.str();
        run.err = err.str();
        return run;
    }
};
