#pragma once
// The names and meanings of the result codes the protocol returns: the frame
// codes -1 to -5 (protocol/frame.h) and the request checks -6 to -12
// (protocol/bootloader_commands.h), for front ends that explain a failure.
//
// How the core reports results, one convention for every layer:
// - Where the system's own documents fix an integer, the integer stays, at
//   that boundary only, under a name: the byte link's 1 / 0 / -1
//   (LINK_BYTE_STORED, LINK_NO_BYTE, LINK_FAILED in link/byte_link.h), the
//   USB half's 0 / 2 / 3 (USB_LINK_OK, USB_WRITE_FAILED, USB_READ_FAILED in
//   link/usb_link.h), the D2XX status a guarded call hands back (0 success,
//   ENTRY_POINT_MISSING in link/ftdi.h), ConnectUsbDevice's 0 / 1, the passes'
//   0 / -1 and ProgrammingSequence's int (app/programming_sequence.h), and
//   the protocol's codes here, -1 to -12. Such a result is read as zero or
//   more for success, and is compared with its names, never with a literal.
// - A count that can fail (bytes written, read, drained; a reply's stored
//   count) is the count, or a negative value: LINK_FAILED on the link, a
//   code above in the protocol.
// - Everything else answers yes or no with `bool` (true: done), or names its
//   outcomes in an `enum class` (TConnectionOutcome, TSerialSearchOutcome,
//   TPortOpenProblem, ...). No bare numbers, no flags kept in an int; the
//   system's UseUsbLink stays the int it defines.

// The code's name as the protocol spells it, e.g. "ERR_NO_ATTEMPTS_LEFT";
// "" for a code that is not the protocol's.
const char* ResultCodeName(int code);
// What the code means, in a few words; "" for a code that is not the
// protocol's.
const char* ResultCodeMeaning(int code);
