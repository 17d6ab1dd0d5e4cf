#pragma once
// The "Alert/" parameters are the one message box of the browser user
// interface; the dialog manager fills them and reads the answer back.

namespace Lumivex {

class AlertParameter {
public:
    // The "Alert/IconType" item of an icon type (0 none, 1 question, 2 warning,
    // 3 information); 0 ("NoIcon") for any other number.
    static int getIconTypeIndex(int iconType) noexcept;
};

}  // namespace Lumivex
