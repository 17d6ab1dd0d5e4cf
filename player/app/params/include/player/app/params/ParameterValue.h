#pragma once
// The tagged value every named parameter holds: nothing, a signed 32-bit int,
// a 32-bit float or a UTF-8 text (invalid bytes replaced by U+FFFD).

#include <cstdint>
#include <string>
#include <string_view>

namespace Lumivex {

enum class ParameterValueType : uint8_t { None = 0, Int = 1, Float = 2, String = 3 };

class ParameterValue {
public:
    ParameterValue() = default;
    static ParameterValue fromInt(int32_t v);
    static ParameterValue fromFloat(float v);
    static ParameterValue fromString(std::string_view text);

    ParameterValueType getType() const noexcept { return type_; }
    bool isNone() const noexcept { return type_ == ParameterValueType::None; }

    void setInt(int32_t v);
    void setFloat(float v);
    void setString(std::string_view text);
    void clear();
    // A String is copied, Int and Float are copied, any other type makes this None.
    void assign(const ParameterValue& other);

    // Payload views; meaningful only for the matching type (0, 0.0f or "" otherwise).
    int32_t asInt() const noexcept;
    float asFloat() const noexcept;
    const std::string& asString() const noexcept { return text_; }
    uint32_t rawBits() const noexcept { return bits_; }

    // "<null>", the text itself, "%f" of the float widened to double, or "%d".
    std::string toString() const;

    // Types equal and payloads equal; Int and Float compare their raw 4 bytes
    // (0.0 differs from -0.0, a NaN equals the same NaN bits).
    friend bool operator==(const ParameterValue& a, const ParameterValue& b) noexcept;

private:
    ParameterValueType type_ = ParameterValueType::None;
    uint32_t bits_ = 0;
    std::string text_;
};

}  // namespace Lumivex
