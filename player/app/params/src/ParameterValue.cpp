/*
 * Holds one value that is nothing, an int, a float or a text, together with its type. Numbers lie
 * as raw bytes in bits_ and texts in text_; the setters reset the half they do not use, and the
 * readers check or switch on the type before they touch either.
 */
#include <player/app/params/ParameterValue.h>

#include <player/app/params/Utf8Text.h>

#include <cstdio>
#include <cstring>

namespace Lumivex {

ParameterValue ParameterValue::fromInt(int32_t v) { ParameterValue p; p.setInt(v); return p; }
ParameterValue ParameterValue::fromFloat(float v) { ParameterValue p; p.setFloat(v); return p; }
ParameterValue ParameterValue::fromString(std::string_view text) { ParameterValue p; p.setString(text); return p; }

void ParameterValue::setInt(int32_t v) {
    text_.clear();
    type_ = ParameterValueType::Int;
    // memcpy keeps the exact bytes without breaking the aliasing rules. It reads sizeof bits_
    // bytes from v, so bits_ must not be wider than the number.
    std::memcpy(&bits_, &v, sizeof bits_);
}

void ParameterValue::setFloat(float v) {
    text_.clear();
    type_ = ParameterValueType::Float;
    std::memcpy(&bits_, &v, sizeof bits_);
}

void ParameterValue::setString(std::string_view text) {
    type_ = ParameterValueType::String;
    bits_ = 0;
    // Text from files (tags, names) that is not UTF-8 has its bad bytes replaced.
    if (isValidUtf8(text)) text_.assign(text.data(), text.size());
    else text_ = toValidUtf8(text);
}

void ParameterValue::clear() {
    type_ = ParameterValueType::None;
    // operator== compares bits_ for everything but texts, so two cleared values are equal only
    // because this is reset.
    bits_ = 0;
    text_.clear();
}

void ParameterValue::assign(const ParameterValue& other) {
    switch (other.type_) {
        case ParameterValueType::String: setString(other.text_); break;
        case ParameterValueType::Int:
        case ParameterValueType::Float:
            text_.clear();
            type_ = other.type_;
            bits_ = other.bits_;
            break;
        default: clear(); break;
    }
}

// Does not convert: a Float of 2.5 read as an int gives 0, not 2.
int32_t ParameterValue::asInt() const noexcept {
    if (type_ != ParameterValueType::Int) return 0;
    int32_t v;
    std::memcpy(&v, &bits_, sizeof v);
    return v;
}

float ParameterValue::asFloat() const noexcept {
    if (type_ != ParameterValueType::Float) return 0.0f;
    float v;
    std::memcpy(&v, &bits_, sizeof v);
    return v;
}

std::string ParameterValue::toString() const {
    char buf[512];
    switch (type_) {
        case ParameterValueType::None: return "<null>";
        case ParameterValueType::String: return text_;
        case ParameterValueType::Float: {
            float f;
            // "%f" prints six decimals, so 0.5 becomes "0.500000".
            std::memcpy(&f, &bits_, sizeof f);
            // Large floats print up to 39 digits plus decimals: the buffer holds them all.
            std::snprintf(buf, sizeof buf, "%f", static_cast<double>(f));
            return buf;
        }
        default: {
            int32_t v;
            std::memcpy(&v, &bits_, sizeof v);
            std::snprintf(buf, sizeof buf, "%d", v);
            return buf;
        }
    }
}

// Numbers are compared by their bytes, so 0.0f and -0.0f differ, while a NaN equals one with the
// same bits. An Int 1 and a Float 1.0 differ by type.
bool operator==(const ParameterValue& a, const ParameterValue& b) noexcept {
    if (a.type_ != b.type_) return false;
    if (a.type_ == ParameterValueType::String) return a.text_ == b.text_;
    return a.bits_ == b.bits_;
}

}  // namespace Lumivex
