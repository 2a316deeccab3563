#include "jet/format/text_order.h"
#include "jet/format/utf8.h"

#include <cstdint>

namespace jet {

namespace {

// Weights of one character. Primary: the base letter (case and accent
// removed), digit or symbol; secondary: which accented form, 0 for none.
struct Weight {
    uint32_t primary = 0;
    uint32_t secondary = 0;
};

// Primary weight bands: symbols keep their code point (< 0x800), digits
// come next, then letters, then every other character by code point.
constexpr uint32_t kDigitBase = 0x800;
constexpr uint32_t kLetterBase = 0x1000;
constexpr uint32_t kOtherBase = 0x10000;

constexpr uint32_t letter(char base, uint32_t after = 0) { return kLetterBase + (base - 'a') * 4 + after; }

// Base letter of U+00C0..U+00FF; '*' marks the two symbols × and ÷ there.
constexpr char kLatin1Base[] = "aaaaaaaceeeeiiiidnooooo*ouuuuypsaaaaaaaceeeeiiiidnooooo*ouuuuypy";
// Base letter of U+0100..U+017F, upper-case letters in upper case so that a
// capital followed by its small letter can be folded to it.
constexpr char kLatinExtABase[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTt"
    "UuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(sizeof kLatin1Base == 65);
static_assert(sizeof kLatinExtABase == 129);

// Lower-case form of a Latin-1 / Latin Extended-A code point.
uint32_t lowerCase(uint32_t cp)
{
    if (cp >= 'A' && cp <= 'Z')
        return cp + 32;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)
        return cp + 32;
    if (cp == 0x178)
        return 0xFF;
    if (cp >= 0x100 && cp < 0x180) {
        const char base = kLatinExtABase[cp - 0x100];
        const char next = cp + 1 < 0x180 ? kLatinExtABase[cp + 1 - 0x100] : '\0';
        if (base >= 'A' && base <= 'Z' && next == base + 32)
            return cp + 1;
    }
    return cp;
}

Weight weightOf(uint32_t cp)
{
    if (cp < 0x80) {
        if (cp >= '0' && cp <= '9')
            return {kDigitBase + (cp - '0'), 0};
        if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'))
            return {letter(static_cast<char>(lowerCase(cp))), 0};
        return {cp, 0};
    }
    if (cp < 0xC0)
        return {cp, 0};
    if (cp < 0x100) {
        const uint32_t lower = lowerCase(cp);
        switch (lower) {
        case 0xE6: return {letter('a', 1), 0};  // æ, after every a
        case 0xF0: return {letter('d', 1), 0};  // ð
        case 0xDF: return {letter('s', 1), 0};  // ß
        case 0xFE: return {letter('z', 1), 0};  // þ
        default: break;
        }
        const char base = kLatin1Base[cp - 0xC0];
        if (base == '*')
            return {cp, 0};
        return {letter(base), lower};
    }
    if (cp < 0x180) {
        char base = kLatinExtABase[cp - 0x100];
        if (base >= 'A' && base <= 'Z')
            base = static_cast<char>(base + 32);
        return {letter(base), lowerCase(cp)};
    }
    return {kOtherBase + cp, 0};
}

// Reads UTF-8 one code point at a time; a byte that does not start a valid
// sequence stands for itself (Latin-1).
class Utf8Reader {
public:
    explicit Utf8Reader(std::string_view text) : text_(text) {}
    bool done() const { return at_ >= text_.size(); }

    uint32_t next()
    {
        if (std::optional<uint32_t> cp = decodeUtf8At(text_, at_))
            return *cp;
        return static_cast<unsigned char>(text_[at_++]);
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

int compareText(std::string_view a, std::string_view b)
{
    Utf8Reader ra(a), rb(b);
    int accents = 0;  // the first accent difference, deciding only between equal base letters
    for (;;) {
        if (ra.done() || rb.done()) {
            if (ra.done() && rb.done())
                return accents;
            return ra.done() ? -1 : 1;
        }
        const Weight wa = weightOf(ra.next());
        const Weight wb = weightOf(rb.next());
        if (wa.primary != wb.primary)
            return wa.primary < wb.primary ? -1 : 1;
        if (accents == 0 && wa.secondary != wb.secondary)
            accents = wa.secondary < wb.secondary ? -1 : 1;
    }
}

std::string textEqualityKey(std::string_view text)
{
    std::string key;
    key.reserve(text.size());
    Utf8Reader reader(text);
    while (!reader.done()) {
        const Weight w = weightOf(reader.next());
        // Equal weights give equal code points back, so the key is the text
        // with each character replaced by one representative.
        appendUtf8(key, w.primary);
        if (w.secondary != 0)
            appendUtf8(key, w.secondary);
        key += '\0';
    }
    return key;
}

std::string foldNameCase(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    Utf8Reader reader(name);
    while (!reader.done()) {
        const uint32_t cp = reader.next();
        appendUtf8(out, cp < 0x100 ? lowerCase(cp) : cp);
    }
    return out;
}

}  // namespace jet
