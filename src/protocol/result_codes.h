#pragma once
// The names and meanings of the result codes the protocol returns: the frame
// codes -1 to -5 (protocol/frame.h) and the write-request checks -6 to -11
// (protocol/bootloader_commands.h), for front ends that explain a failure.

// The code's name as the protocol spells it, e.g. "ERR_NO_ATTEMPTS_LEFT";
// "" for a code that is not the protocol's.
const char* ResultCodeName(int code);
// What the code means, in a few words; "" for a code that is not the
// protocol's.
const char* ResultCodeMeaning(int code);
