// Generates firmware/korvat.hex, the firmware image the program carries.
//
// The device's real firmware is not ours to ship, so the image is a stand-in
// with the same shape: a PIC18-style memory map (program memory 0x0000-0x1FFF
// with the resident bootloader in 0x0000-0x01FF, EEPROM at 0xF00000,
// configuration bytes at 0x300000, ID bytes at 0x200000) filled with
// instruction words, tables and erased (0xFF) gaps that look like a real
// build. Everything comes from a fixed-seed generator of our own, so the
// output is the same on every platform and compiler.
//
// Usage: make_firmware [output-path]   (standard output when no path is given)

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t PROGRAM_SIZE = 0x2000;
constexpr std::size_t BOOTLOADER_END = 0x0200;
constexpr std::size_t EEPROM_SIZE = 0x100;
constexpr std::uint32_t SEED = 0x4B565231u;  // "KVR1"

// xorshift32: tiny and fully specified, unlike the standard distributions.
class TRandom {
public:
    explicit TRandom(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // A number in [low, high].
    std::uint32_t Range(std::uint32_t low, std::uint32_t high) { return low + Next() % (high - low + 1); }

private:
    std::uint32_t state_;
};

// Writes PIC18 instruction words, little-endian, into program memory.
class TAssembler {
public:
    TAssembler(std::vector<std::uint8_t>& memory, std::size_t origin) : memory_(memory), pc_(origin) {}

    std::size_t Pc() const { return pc_; }
    void Org(std::size_t address) { pc_ = address; }
    void Word(std::uint16_t word)
    {
        if (pc_ + 1 >= memory_.size()) {
            return;
        }
        memory_[pc_] = static_cast<std::uint8_t>(word & 0xFF);
        memory_[pc_ + 1] = static_cast<std::uint8_t>((word >> 8) & 0xFF);
        pc_ += 2;
    }
    void Goto(std::size_t target)
    {
        std::size_t word = target >> 1;
        Word(static_cast<std::uint16_t>(0xEF00 | (word & 0xFF)));
        Word(static_cast<std::uint16_t>(0xF000 | ((word >> 8) & 0x0FFF)));
    }
    void Call(std::size_t target)
    {
        std::size_t word = target >> 1;
        Word(static_cast<std::uint16_t>(0xEC00 | (word & 0xFF)));
        Word(static_cast<std::uint16_t>(0xF000 | ((word >> 8) & 0x0FFF)));
    }

private:
    std::vector<std::uint8_t>& memory_;
    std::size_t pc_;
};

// Special function registers in the access bank, the ones firmware of this
// kind touches most: ports, UART, EEPROM, table pointer, interrupts, status.
constexpr std::array<std::uint8_t, 20> SFRS = {0x80, 0x81, 0x82, 0x89, 0x8A, 0x8B, 0x92, 0x93, 0x94, 0x9E,
                                               0xA6, 0xA8, 0xA9, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xD8, 0xF2};

std::uint8_t Register(TRandom& random)
{
    // Mostly general-purpose RAM (0x00-0x5F), sometimes a special register.
    if (random.Range(0, 9) < 6) {
        return static_cast<std::uint8_t>(random.Range(0x00, 0x5F));
    }
    return SFRS[random.Range(0, SFRS.size() - 1)];
}

// One ordinary instruction (one or two words), drawn with rough real-world
// frequencies. `functions` are earlier routines that a CALL may target.
void EmitInstruction(TAssembler& code, TRandom& random, const std::vector<std::size_t>& functions,
                     std::size_t functionStart)
{
    std::uint32_t pick = random.Range(0, 99);
    std::uint16_t f = Register(random);
    std::uint16_t bit = static_cast<std::uint16_t>(random.Range(0, 7) << 9);
    std::uint16_t literal = static_cast<std::uint16_t>(random.Range(0, 255));
    if (pick < 16) {
        code.Word(0x0E00 | literal);  // MOVLW
    } else if (pick < 30) {
        code.Word(0x6E00 | f);  // MOVWF f
    } else if (pick < 40) {
        code.Word(0x5000 | f);  // MOVF f,W
    } else if (pick < 47) {
        code.Word(0x8000 | bit | f);  // BSF
    } else if (pick < 54) {
        code.Word(0x9000 | bit | f);  // BCF
    } else if (pick < 59) {
        code.Word(0xB000 | bit | f);  // BTFSC
    } else if (pick < 63) {
        code.Word(0xA000 | bit | f);  // BTFSS
    } else if (pick < 67) {
        code.Word(0x6A00 | f);  // CLRF
    } else if (pick < 69) {
        code.Word(0x6800 | f);  // SETF
    } else if (pick < 72) {
        code.Word(0x2A00 | f);  // INCF f,F
    } else if (pick < 74) {
        code.Word(0x2E00 | f);  // DECFSZ f,F
    } else if (pick < 77) {
        code.Word(0x2400 | f);  // ADDWF f,W
    } else if (pick < 79) {
        code.Word(0x0B00 | literal);  // ANDLW
    } else if (pick < 80) {
        code.Word(0x0900 | literal);  // IORLW
    } else if (pick < 81) {
        code.Word(0x0A00 | literal);  // XORLW
    } else if (pick < 84) {
        // MOVFF between RAM and a special register.
        code.Word(static_cast<std::uint16_t>(0xC000 | f));
        code.Word(static_cast<std::uint16_t>(0xF000 | 0xF00 | SFRS[random.Range(0, SFRS.size() - 1)]));
    } else if (pick < 89 && !functions.empty()) {
        code.Call(functions[random.Range(0, functions.size() - 1)]);
    } else if (pick < 93) {
        // BZ / BNZ a few words back, into this routine.
        std::uint16_t back = static_cast<std::uint16_t>(random.Range(1, 12));
        if (code.Pc() - back * 2 < functionStart) {
            back = 1;
        }
        std::uint16_t offset = static_cast<std::uint16_t>((0x100 - back - 1) & 0xFF);
        code.Word(static_cast<std::uint16_t>((random.Range(0, 1) != 0 ? 0xE100 : 0xE000) | offset));
    } else if (pick < 95) {
        code.Word(0x0009);  // TBLRD*+
    } else if (pick < 97) {
        code.Word(0x0004);  // CLRWDT
    } else {
        code.Word(0x0000);  // NOP
    }
}

// A routine of `words` instruction words (roughly) ending with RETURN.
void EmitRoutine(TAssembler& code, TRandom& random, std::vector<std::size_t>& functions, std::size_t words)
{
    std::size_t start = code.Pc();
    while (code.Pc() < start + words * 2) {
        EmitInstruction(code, random, functions, start);
    }
    code.Word(0x0012);  // RETURN
    functions.push_back(start);
}

// Erased gap between routines: linkers leave some, and a section placed at an
// aligned address leaves more. Whole 8-byte runs of 0xFF come from these.
void SkipGap(TAssembler& code, TRandom& random)
{
    std::uint32_t pick = random.Range(0, 9);
    if (pick < 5) {
        return;
    }
    if (pick < 8) {
        code.Org(code.Pc() + random.Range(1, 4) * 2);
        return;
    }
    code.Org(((code.Pc() + 0x1F) & ~static_cast<std::size_t>(0x1F)) + random.Range(0, 1) * 0x10);
}

void FillBootloader(std::vector<std::uint8_t>& memory, TRandom& random)
{
    TAssembler code(memory, 0x0000);
    std::vector<std::size_t> functions;
    // Reset and interrupt vectors: the bootloader keeps 0x0000 and forwards the
    // interrupts to the application's remapped vectors.
    code.Goto(0x0140);
    code.Org(0x0008);
    code.Goto(0x0208);
    code.Org(0x0018);
    code.Goto(0x0218);
    code.Org(0x0020);
    while (code.Pc() < 0x00F8) {
        EmitRoutine(code, random, functions, random.Range(10, 28));
    }
    // Bootloader main at 0x0140: set up the UART and loop on the frame reader.
    code.Org(0x0140);
    code.Word(0x0E19);  // MOVLW 25 (9600 baud)
    code.Word(0x6EAF);  // MOVWF SPBRG
    code.Word(0x0E24);  // MOVLW TXEN|BRGH
    code.Word(0x6EAC);  // MOVWF TXSTA
    code.Word(0x0E90);  // MOVLW SPEN|CREN
    code.Word(0x6EAB);  // MOVWF RCSTA
    std::size_t loop = code.Pc();
    while (code.Pc() < 0x01F0) {
        EmitInstruction(code, random, functions, loop);
    }
    code.Goto(loop);
}

void FillApplication(std::vector<std::uint8_t>& memory, TRandom& random)
{
    TAssembler code(memory, BOOTLOADER_END);
    std::vector<std::size_t> functions;
    code.Goto(0x0300);  // reset vector -> main
    code.Org(0x0208);
    code.Goto(0x0240);  // high-priority interrupt
    code.Org(0x0218);
    code.Goto(0x0280);  // low-priority interrupt
    for (std::size_t isr : {std::size_t{0x0240}, std::size_t{0x0280}}) {
        code.Org(isr);
        std::size_t start = code.Pc();
        while (code.Pc() < isr + 0x30) {
            EmitInstruction(code, random, functions, start);
        }
        code.Word(0x0011);  // RETFIE FAST
    }
    code.Org(0x0300);
    std::size_t start = code.Pc();
    while (code.Pc() < 0x0340) {
        EmitInstruction(code, random, functions, start);
    }
    code.Goto(0x0300);
    code.Org(0x0360);
    while (code.Pc() < 0x19C0) {
        EmitRoutine(code, random, functions, random.Range(8, 90));
        SkipGap(code, random);
    }
    // A RETLW text table, as the firmware's identity string.
    code.Org((code.Pc() + 0x3F) & ~static_cast<std::size_t>(0x3F));
    for (char c : std::string("Korvat 1V03 Nembra")) {
        code.Word(static_cast<std::uint16_t>(0x0C00 | static_cast<std::uint8_t>(c)));
    }
    code.Word(0x0C00);
    // A 256-byte lookup table read with TBLRD (a CRC-8 table, polynomial 0x07).
    std::size_t table = 0x1C00;
    for (std::size_t i = 0; i < 256; ++i) {
        std::uint8_t crc = static_cast<std::uint8_t>(i);
        for (int b = 0; b < 8; ++b) {
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) : (crc << 1));
        }
        memory[table + i] = crc;
    }
    // 0x1D00-0x1FFF stays erased.
}

std::vector<std::uint8_t> MakeEeprom(TRandom& random)
{
    std::vector<std::uint8_t> eeprom(EEPROM_SIZE, 0xFF);
    // 0x00: header: magic, firmware version 1.03, serial number, settings.
    const std::uint8_t header[16] = {'K', 'V', 0x01, 0x03, 0x00, 0x00, 0x27, 0x41,
                                     0x19, 0x00, 0x01, 0x00, 0x64, 0x00, 0x0A, 0x5A};
    for (std::size_t i = 0; i < 16; ++i) {
        eeprom[i] = header[i];
    }
    // 0x10: calibration curve, 24 rising 16-bit points with a little noise.
    std::uint32_t point = 0x0180;
    for (std::size_t i = 0; i < 24; ++i) {
        point += 0x90 + random.Range(0, 0x1F);
        eeprom[0x10 + 2 * i] = static_cast<std::uint8_t>(point & 0xFF);
        eeprom[0x10 + 2 * i + 1] = static_cast<std::uint8_t>((point >> 8) & 0xFF);
    }
    // 0x40-0x5F erased; 0x60: user settings.
    for (std::size_t i = 0x60; i < 0x6C; ++i) {
        eeprom[i] = static_cast<std::uint8_t>(random.Range(0, 0x3F));
    }
    // 0x80: device names, zero-padded to 16 bytes each.
    const char* names[] = {"Korvat", "Nembra", "1V03"};
    for (std::size_t n = 0; n < 3; ++n) {
        std::size_t base = 0x80 + 16 * n;
        for (std::size_t i = 0; i < 16; ++i) {
            eeprom[base + i] = 0x00;
        }
        for (std::size_t i = 0; names[n][i] != '\0'; ++i) {
            eeprom[base + i] = static_cast<std::uint8_t>(names[n][i]);
        }
    }
    // 0xB0: a threshold table; 0xE0-0xF7 erased; 0xF8: counters and a check byte.
    for (std::size_t i = 0xB0; i < 0xE0; ++i) {
        eeprom[i] = static_cast<std::uint8_t>(0x20 + ((i - 0xB0) * 4) + random.Range(0, 3));
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0xF8; i < 0xFF; ++i) {
        eeprom[i] = static_cast<std::uint8_t>(i == 0xF8 ? 0x00 : random.Range(0, 0x0F));
        sum = static_cast<std::uint8_t>(sum + eeprom[i]);
    }
    eeprom[0xFF] = static_cast<std::uint8_t>(0x100 - sum);
    return eeprom;
}

// Configuration words CONFIG1L-CONFIG7H: HS oscillator, brown-out reset on,
// watchdog off, MCLR on, low-voltage programming off, no code protection.
const std::vector<std::uint8_t> CONFIG_BYTES = {0x00, 0x02, 0x19, 0x1E, 0x00, 0x83, 0x81,
                                                0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
// ID locations: product code and hardware revision.
const std::vector<std::uint8_t> ID_BYTES = {0x01, 0x03, 0x00, 0x00, 0x4B, 0x56, 0x00, 0x02};

std::string Record(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t count)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string line = ":";
    std::uint8_t sum = 0;
    auto put = [&](std::uint8_t byte) {
        line += DIGITS[(byte >> 4) & 0x0F];
        line += DIGITS[byte & 0x0F];
        sum = static_cast<std::uint8_t>(sum + byte);
    };
    put(static_cast<std::uint8_t>(count));
    put(static_cast<std::uint8_t>((offset >> 8) & 0xFF));
    put(static_cast<std::uint8_t>(offset & 0xFF));
    put(type);
    for (std::size_t i = 0; i < count; ++i) {
        put(data[i]);
    }
    std::uint8_t checksum = static_cast<std::uint8_t>(0x100 - sum);
    line += DIGITS[(checksum >> 4) & 0x0F];
    line += DIGITS[checksum & 0x0F];
    return line;
}

void ExtendedAddress(std::vector<std::string>& lines, std::uint16_t upper)
{
    const std::uint8_t data[2] = {static_cast<std::uint8_t>((upper >> 8) & 0xFF),
                                  static_cast<std::uint8_t>(upper & 0xFF)};
    lines.push_back(Record(4, 0, data, 2));
}

void DataRecords(std::vector<std::string>& lines, const std::vector<std::uint8_t>& bytes, std::size_t perRecord)
{
    for (std::size_t at = 0; at < bytes.size(); at += perRecord) {
        std::size_t count = bytes.size() - at < perRecord ? bytes.size() - at : perRecord;
        lines.push_back(Record(0, static_cast<std::uint16_t>(at), bytes.data() + at, count));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    TRandom random(SEED);
    std::vector<std::uint8_t> program(PROGRAM_SIZE, 0xFF);
    FillBootloader(program, random);
    FillApplication(program, random);
    std::vector<std::uint8_t> eeprom = MakeEeprom(random);

    std::vector<std::string> lines;
    ExtendedAddress(lines, 0x0000);
    DataRecords(lines, program, 16);
    ExtendedAddress(lines, 0x00F0);
    DataRecords(lines, eeprom, 16);
    ExtendedAddress(lines, 0x0030);
    DataRecords(lines, CONFIG_BYTES, 16);
    ExtendedAddress(lines, 0x0020);
    DataRecords(lines, ID_BYTES, 16);
    lines.push_back(Record(1, 0, nullptr, 0));

    std::FILE* out = stdout;
    if (argc > 1) {
        out = std::fopen(argv[1], "wb");
        if (out == nullptr) {
            std::perror(argv[1]);
            return 1;
        }
    }
    for (const std::string& line : lines) {
        std::fputs(line.c_str(), out);
        std::fputc('\n', out);
    }
    bool failed = std::ferror(out) != 0;
    if (out != stdout) {
        failed = std::fclose(out) != 0 || failed;
    }
    return failed ? 1 : 0;
}
