/*
 * Gathers the minisign public keys to trust and checks an image's bytes against a signature file,
 * giving back the release named by the verified trusted comment. Keys and signatures come through
 * the same size-limited file read, and failures travel up as problems that gain context at each
 * level. A caller first builds the key list, then passes it to the check together with the image
 * bytes it has already read.
 */
#include "image/signed_image.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

// A key or signature file, whole: minisign's are a few hundred bytes, so one
// past MINISIGN_FILE_MAX_BYTES is no such file and is not read to its end.
TResult<std::string> ReadSmallFile(const std::string& path)
{
    TFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return TProblem("cannot open", std::strerror(errno));
    }
    // The one extra byte tells a file of exactly the limit, which is accepted, from a longer one:
    // only the longer file can fill the whole buffer.
    std::string bytes(MINISIGN_FILE_MAX_BYTES + 1, '\0');
    const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
    // A short count from fread can mean end of file or an error, so this test comes before the
    // count is believed.
    if (std::ferror(file.get()) != 0) {
        return TProblem("read error", std::strerror(errno));
    }
    if (read > MINISIGN_FILE_MAX_BYTES) {
        return TProblem("larger than " + std::to_string(MINISIGN_FILE_MAX_BYTES) +
                        " bytes: not a minisign file");
    }
    bytes.resize(read);
    return bytes;
}

// Replaces only the problem's kind and keeps its text, so a plain read failure can be reported as
// the fault that matters to the caller.
TProblem AsFault(TProblem problem, TSignatureFault fault)
{
    problem.kind = static_cast<int>(fault);
    return problem;
}

bool IsVersion(std::string_view word)
{
    // Splits at the first 'V': "1V04" gives "1" and "04" and passes, "V04" fails on its empty left
    // part, and "1V2V3" fails because "2V3" is not all digits.
    const std::size_t v = word.find('V');
    const auto digits = [](std::string_view part) {
        if (part.empty()) {
            return false;
        }
        for (const char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        return true;
    };
    return v != std::string_view::npos && digits(word.substr(0, v)) &&
           digits(word.substr(v + 1));
}

}  // namespace

TResult<std::vector<TMinisignKey>> TrustedKeys(const std::vector<std::string>& given)
{
    std::vector<TMinisignKey> keys;
    for (const std::string& line : BuiltInTrustedKeys()) {
        TResult<TMinisignKey> key = ParseMinisignKey(line);
        if (!key) {
            return key.Problem().Within("the built-in key " + line);
        }
        keys.push_back(key.Value());
    }
    for (const std::string& each : given) {
        // Text is tried before the file system, so an argument that parses as a key is never
        // opened as a file.
        const TResult<TMinisignKey> asText = ParseMinisignKey(each);
        if (asText) {
            keys.push_back(asText.Value());
            continue;
        }
        // Not a key's text: the name of a file holding one.
        TResult<std::string> text = ReadSmallFile(each);
        if (!text) {
            // Each Within puts its text in front, so the last one, the argument itself, begins the
            // message.
            return AsFault(text.Problem()
                               .Within(asText.Problem().Text() + ", nor a file that can be read")
                               .Within(each),
                           TSignatureFault::KEY_DAMAGED);
        }
        TResult<TMinisignKey> key = ParseMinisignKey(text.Value());
        if (!key) {
            return key.Problem().Within(each);
        }
        keys.push_back(key.Value());
    }
    return keys;
}

std::string DefaultSignaturePath(const std::string& file)
{
    return file + ".minisig";
}

TResult<TImageRelease> CheckImageSignature(std::string_view bytes,
                                           const std::string& signaturePath,
                                           const std::vector<TMinisignKey>& keys)
{
    TResult<std::string> text = ReadSmallFile(signaturePath);
    if (!text) {
        return AsFault(text.Problem().Within("the signature " + signaturePath + " cannot be read"),
                       TSignatureFault::SIGNATURE_MISSING);
    }
    const TResult<TMinisignSignature> signature = ParseMinisignSignature(text.Value());
    if (!signature) {
        return signature.Problem().Within("the signature " + signaturePath + " is damaged");
    }
    TResult<TVerifiedSignature> verified =
        VerifyMinisignSignature(bytes, signature.Value(), keys);
    if (!verified) {
        return verified.Problem();
    }
    // The release is taken from the verification's result, not from the parsed signature, whose
    // comment is still unproven at that point.
    return TImageRelease{ReleaseOfTrustedComment(verified.Value().trustedComment),
                         verified.Value().keyId};
}

std::string ReleaseOfTrustedComment(std::string_view comment)
{
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < comment.size();) {
        const std::size_t start = comment.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        // The last word has no separator after it, so find_first_of gives npos; min turns that
        // into the comment's size, which also ends the loop.
        const std::size_t end = std::min(comment.find_first_of(" \t", start), comment.size());
        words.push_back(comment.substr(start, end - start));
        at = end;
    }
    // Starts at the second word because a version needs a name before it: "1V04" alone is returned
    // as the whole comment.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (IsVersion(words[i])) {
            return std::string(words[i - 1]) + " " + std::string(words[i]);
        }
    }
    return std::string(comment);
}
