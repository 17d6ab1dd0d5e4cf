/*
 * Gives disc types their display names, matches them to a drive's write capabilities, tidies
 * volume labels and converts text between UTF-16 and UTF-8. The functions share no state. The
 * converters put U+FFFD where a surrogate has no partner or a byte sequence breaks off, and report
 * no error to the caller. IsoBurnSource::make passes the label kept here through utf16ToUtf8 to
 * name the volume.
 */
#include <platform/discburn/DiscBurnTypes.h>

namespace Lumivex {

const char* discTypeName(int type) {
    static const char* const kNames[] = {"Unknown disc type", "CD-ROM", "CD-R", "CD-RW", "DVD-ROM", "DVD-R",
                                         "DVD-RAM", "DVD-RW", "DVD+RW", "DD CD-ROM", "DD CD-R", "DD CD-RW",
                                         "DVD+R", "DVD+R DL", "DVD-R DL", "BD-ROM", "BD-R", "BD-RE",
                                         "HD DVD-ROM", "HD DVD-R", "HD DVD-RW"};
    // The type is used directly as an index, so the names must stay in the order of the DiscType
    // values; numbers outside the table give an empty string.
    if (type < 0 || type > DiscType::kHdDvdRw) return "";
    return kNames[type];
}

bool DiscDriveRecord::writesDiscType(int type) const {
    switch (type) {
    case DiscType::kCdR: return writesCdR;
    case DiscType::kCdRw: return writesCdRw;
    case DiscType::kDvdR: return writesDvdR;
    case DiscType::kDvdRam: return writesDvdRam;
    case DiscType::kDvdRw: return writesDvdRw;
    case DiscType::kDvdPlusRw: return writesDvdPlusRw;
    case DiscType::kDvdPlusR: return writesDvdPlusR;
    case DiscType::kDvdPlusRDl: return writesDvdPlusRDl;
    case DiscType::kDvdRDl: return writesDvdRDl;
    default: return false;
    }
}

// The cut to 32 UTF-16 units comes first, so spaces that the cut leaves at the end are dropped
// too. A label of spaces alone ends up empty.
void CUdfFileList::SetName(const std::u16string& label) {
    name_ = label.substr(0, 32);
    while (!name_.empty() && name_.back() == u' ') name_.pop_back();
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        size_t n = 1;
        if (b < 0x80) c = b;
        else if ((b >> 5) == 6) c = b & 0x1F, n = 2;
        else if ((b >> 4) == 14) c = b & 0x0F, n = 3;
        else if ((b >> 3) == 30) c = b & 0x07, n = 4;
        if (n > 1) {
            if (i + n > text.size()) {
                c = 0xFFFD, n = 1;
            } else {
                for (size_t k = 1; k < n; ++k) {
                    const auto t = static_cast<unsigned char>(text[i + k]);
                    if ((t & 0xC0) != 0x80) {
                        // Only the bytes before the bad one are consumed, so that one is read
                        // again as a new start: E2 82 41 gives U+FFFD and then "A".
                        c = 0xFFFD, n = k;
                        break;
                    }
                    c = (c << 6) | (t & 0x3F);
                }
            }
        }
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace Lumivex
