/*
 * Two separate switches turn a protocol result code into its name and into a short explanation for
 * the user. They share no state and neither calls the other. A new code therefore needs a case in
 * both, or one of them answers with empty text while the other knows it.
 */
#include "protocol/result_codes.h"

#include "protocol/bootloader_commands.h"
#include "protocol/frame.h"

// The pointer is to a string literal, valid for the whole run; the caller must not free it.
const char* ResultCodeName(int code)
{
    switch (code) {
    case ERR_LINK: return "ERR_LINK";
    case ERR_NO_BYTE: return "ERR_NO_BYTE";
    case ERR_FRAME_TOO_LONG: return "ERR_FRAME_TOO_LONG";
    case ERR_BAD_CHECKSUM: return "ERR_BAD_CHECKSUM";
    case ERR_NO_ATTEMPTS_LEFT: return "ERR_NO_ATTEMPTS_LEFT";
    case ERR_BAD_COMMAND: return "ERR_BAD_COMMAND";
    case ERR_BLOCK_TOO_SMALL: return "ERR_BLOCK_TOO_SMALL";
    case ERR_LENGTH_TOO_LARGE: return "ERR_LENGTH_TOO_LARGE";
    case ERR_LENGTH_NOT_MULTIPLE: return "ERR_LENGTH_NOT_MULTIPLE";
    case ERR_UNIT_WIDTH_ZERO: return "ERR_UNIT_WIDTH_ZERO";
    case ERR_UNIT_WIDTH_TOO_LARGE: return "ERR_UNIT_WIDTH_TOO_LARGE";
    case ERR_ADDRESS_TOO_WIDE: return "ERR_ADDRESS_TOO_WIDE";
    // Zero and positive results end here too, so the answer is never null.
    default: return "";
    }
}

const char* ResultCodeMeaning(int code)
{
    switch (code) {
    case ERR_LINK: return "the link to the device failed";
    case ERR_NO_BYTE: return "the device sent nothing within the link's wait";
    case ERR_FRAME_TOO_LONG: return "the reply was longer than the reply buffer";
    case ERR_BAD_CHECKSUM: return "the reply's checksum was wrong";
    case ERR_NO_ATTEMPTS_LEFT: return "no good reply to any attempt";
    case ERR_BAD_COMMAND: return "the write request's command is not a write";
    case ERR_BLOCK_TOO_SMALL: return "the write request's block is smaller than its unit";
    // The limits in these texts are typed out and do not follow a changed check.
    case ERR_LENGTH_TOO_LARGE: return "the write request is longer than 250 bytes";
    case ERR_LENGTH_NOT_MULTIPLE: return "the write request's length is not whole blocks";
    case ERR_UNIT_WIDTH_ZERO: return "the write request's unit width is 0";
    case ERR_UNIT_WIDTH_TOO_LARGE: return "the write request's unit width is above 2";
    case ERR_ADDRESS_TOO_WIDE: return "the request's bytes reach past its 24-bit addresses";
    default: return "";
    }
}
