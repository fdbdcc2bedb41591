#pragma once
// The characters of a HEX file for the readers, one at a time: from a file
// they open, or from bytes the caller has read already (a FIFO or a pipe can
// be read only once, so a caller that needs a file's text more than once
// reads it itself and hands the bytes to every reader).

#include <cstdio>
#include <string_view>

class TTextSource {
public:
    explicit TTextSource(std::FILE* file) : file_(file) {}
    explicit TTextSource(std::string_view bytes) : bytes_(bytes) {}

    // The next character as an unsigned char, or EOF at the end (or on a
    // read error: see Failed()).
    int Get()
    {
        if (file_ != nullptr) {
            return std::fgetc(file_);
        }
        if (position_ >= bytes_.size()) {
            return EOF;
        }
        return static_cast<unsigned char>(bytes_[position_++]);
    }
    // Puts back `c`, the character Get() just returned (not EOF).
    void Unget(int c)
    {
        if (file_ != nullptr) {
            std::ungetc(c, file_);
        } else if (position_ > 0) {
            --position_;
        }
    }
    // Whether reading the file failed; bytes never do.
    bool Failed() const { return file_ != nullptr && std::ferror(file_) != 0; }

private:
    std::FILE* file_ = nullptr;
    std::string_view bytes_;
    std::size_t position_ = 0;
};
